#include "imaging/KitImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIT_HAS_VECTOR_BGR 1
#endif

// Drawing onto a 32-bit surface. Only the destination pixels inside the clip box, the
// caller's clip, the destination rectangle and the buffer are computed, so the cost follows
// the visible area whatever the zoom. Destination column dx (counted from the rectangle's
// left) shows source column dx * W / w, rounded down, and rows likewise counted from the top.

namespace
{

constexpr std::uint32_t OPAQUE = 0xFF000000u;

inline std::uint32_t Argb(std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    return OPAQUE | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

// (a * fg + (255 - a) * bg + 127) / 255 on each colour channel; the result is opaque.
inline std::uint32_t Blend(std::uint32_t fg, std::uint32_t bg, std::uint32_t a)
{
    std::uint32_t out = OPAQUE;
    for (int nShift = 0; nShift < 24; nShift += 8) {
        const std::uint32_t f = (fg >> nShift) & 0xFF, g = (bg >> nShift) & 0xFF;
        out |= ((a * f + (255 - a) * g + 127) / 255) << nShift;
    }
    return out;
}

// The area to compute, in logical coordinates, half-open.
struct Span2D {
    std::int64_t left, top, right, bottom;
};

void Intersect(Span2D& a, std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b)
{
    a.left = std::max(a.left, l);
    a.top = std::max(a.top, t);
    a.right = std::min(a.right, r);
    a.bottom = std::min(a.bottom, b);
}

// Packed-pixel column: byte offset << 3 | right shift that brings the pixel to the low bits.
template <std::uint32_t BPP> inline std::uint32_t PackedColumn(std::uint32_t x)
{
    constexpr std::uint32_t PER_BYTE = 8 / BPP;
    const std::uint32_t nShift = (PER_BYTE - 1 - x % PER_BYTE) * BPP;
    return ((x / PER_BYTE) << 3) | nShift;
}

template <std::uint32_t BPP>
inline std::uint32_t PackedIndex(const std::uint8_t* pRow, std::uint32_t nColumn)
{
    return (pRow[nColumn >> 3] >> (nColumn & 7)) & ((1u << BPP) - 1);
}

// Everything one row of output needs besides the rows themselves.
struct DrawSource {
    const std::uint32_t* lut = nullptr;     // palette as opaque 0xAARRGGBB
    const std::uint32_t* columns = nullptr; // per visible column, in the depth's form
    const std::uint32_t* xSource = nullptr; // per visible column, the source column
    std::uint32_t count = 0;
    int transIndex = -1;           // palette index drawn as nothing, or -1
    std::uint32_t transColour = 0; // 24 bits: colour drawn as nothing, when bTransColour
    bool bTransColour = false;
    // 24 bits: dimmed with dimColour while converting.
    bool bDim = false;
    std::uint32_t dimColour = 0;
    bool bUnitColumns = false; // no scaling: each column follows the one before it
};

#if KIT_HAS_VECTOR_BGR
// Unscaled 24-bit rows, four pixels from each 12 source bytes, with byte shuffles; AVX2 does
// two such groups at once. Dimming happens in the same registers, with KitDimSpan's
// arithmetic. Each function returns the index it stopped at: where a 16-byte load would pass
// the row's last pixel.
// Byte shuffles: BGR to BGR0, and pixels 0 and 1 (lo) or 2 and 3 (hi) to 16-bit lanes.
alignas(16) constexpr std::int8_t SHUFFLE_OPAQUE[16] = {0, 1, 2, -1, 3, 4,  5,  -1,
                                                        6, 7, 8, -1, 9, 10, 11, -1};
alignas(16) constexpr std::int8_t SHUFFLE_LO[16] = {0, -1, 1, -1, 2, -1, -1, -1,
                                                    3, -1, 4, -1, 5, -1, -1, -1};
alignas(16) constexpr std::int8_t SHUFFLE_HI[16] = {6, -1, 7,  -1, 8,  -1, -1, -1,
                                                    9, -1, 10, -1, 11, -1, -1, -1};

// The dimming's factors per 16-bit lane of two pixels.
struct BgrConstants {
    alignas(16) std::int16_t keep[8]; // 255 - a per colour lane, 0 for alpha
    alignas(16) std::int16_t add[8];  // colour x a + 128; 0xFFFF for alpha, which packs to 255
    bool bDim = false;

    explicit BgrConstants(bool bDimmed, std::uint32_t argb) : keep{}, add{}, bDim(bDimmed)
    {
        const std::uint32_t a = argb >> 24;
        for (int i = 0; i < 8; ++i) {
            const int c = i % 4;
            keep[i] = static_cast<std::int16_t>(c == 3 ? 0 : 255 - a);
            add[i] = static_cast<std::int16_t>(c == 3 ? -1 : ((argb >> (8 * c)) & 0xFF) * a + 128);
        }
    }
};

// Whether a load of nLoad bytes from pixel i stays within the bytes of pixels 0 to n - 1.
inline bool FitsLoad(std::uint32_t i, std::uint32_t n, std::uint32_t nLoad)
{
    return 3 * std::uint64_t{i} + nLoad <= 3 * std::uint64_t{n};
}

__attribute__((target("ssse3"))) std::uint32_t ConvertBgrSsse3(const BgrConstants& k,
                                                               const std::uint8_t* pSrc,
                                                               std::uint32_t* pOut, std::uint32_t i,
                                                               std::uint32_t n)
{
    const auto load = [](const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); };
    if (!k.bDim) {
        const __m128i vShuffle = load(SHUFFLE_OPAQUE);
        const __m128i vOpaque = _mm_set1_epi32(static_cast<int>(OPAQUE));
        for (; FitsLoad(i, n, 16); i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + 3 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + i),
                             _mm_or_si128(_mm_shuffle_epi8(v, vShuffle), vOpaque));
        }
        return i;
    }
    const __m128i vLo = load(SHUFFLE_LO), vHi = load(SHUFFLE_HI), vKeep = load(k.keep),
                  vAdd = load(k.add);
    const __m128i v257 = _mm_set1_epi16(257);
    const auto blend = [&](__m128i v) {
        return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v, vKeep), vAdd), v257);
    };
    for (; FitsLoad(i, n, 16); i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + 3 * i));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(pOut + i),
            _mm_packus_epi16(blend(_mm_shuffle_epi8(v, vLo)), blend(_mm_shuffle_epi8(v, vHi))));
    }
    return i;
}

#define KIT_AVX2 __attribute__((target("avx2"), always_inline)) inline

KIT_AVX2 __m256i Broadcast(const void* p)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(static_cast<const __m128i*>(p)));
}

// Two groups of four pixels, one in each 128-bit half: pixels j to j + 3 and j + 4 to j + 7.
KIT_AVX2 __m256i LoadGroups(const std::uint8_t* pSrc, std::uint32_t j)
{
    const std::uint8_t* p = pSrc + 3 * std::size_t{j};
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}

KIT_AVX2 __m256i DimLanes(__m256i v, __m256i vKeep, __m256i vAdd)
{
    return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(v, vKeep), vAdd),
                              _mm256_set1_epi16(257));
}

__attribute__((target("avx2"))) std::uint32_t ConvertBgrAvx2(const BgrConstants& k,
                                                             const std::uint8_t* pSrc,
                                                             std::uint32_t* pOut, std::uint32_t i,
                                                             std::uint32_t n)
{
    if (!k.bDim) {
        const __m256i vShuffle = Broadcast(SHUFFLE_OPAQUE);
        const __m256i vOpaque = _mm256_set1_epi32(static_cast<int>(OPAQUE));
        for (; FitsLoad(i, n, 28); i += 8)
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(pOut + i),
                _mm256_or_si256(_mm256_shuffle_epi8(LoadGroups(pSrc, i), vShuffle), vOpaque));
        return i;
    }
    const __m256i vLo = Broadcast(SHUFFLE_LO), vHi = Broadcast(SHUFFLE_HI),
                  vKeep = Broadcast(k.keep), vAdd = Broadcast(k.add);
    for (; FitsLoad(i, n, 28); i += 8) {
        const __m256i v = LoadGroups(pSrc, i);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(pOut + i),
            _mm256_packus_epi16(DimLanes(_mm256_shuffle_epi8(v, vLo), vKeep, vAdd),
                                DimLanes(_mm256_shuffle_epi8(v, vHi), vKeep, vAdd)));
    }
    return i;
}

const bool s_bSsse3 = __builtin_cpu_supports("ssse3");
const bool s_bAvx2 = __builtin_cpu_supports("avx2");

// Converts what the vector units can of an unscaled row; returns where the rest starts.
std::uint32_t ConvertBgrVector(const std::uint8_t* pSrc, std::uint32_t* pOut, std::uint32_t n,
                               bool bDim, std::uint32_t argb)
{
    if (!s_bSsse3)
        return 0;
    const BgrConstants k(bDim, argb);
    std::uint32_t i = 0;
    if (s_bAvx2)
        i = ConvertBgrAvx2(k, pSrc, pOut, i, n);
    return ConvertBgrSsse3(k, pSrc, pOut, i, n);
}
#endif
// The common case: every visible pixel is replaced.
template <std::uint32_t BPP>
void RowOpaque(const DrawSource& ds, const std::uint8_t* pRow, std::uint32_t* pOut)
{
    const std::uint32_t* pCol = ds.columns;
    const std::uint32_t n = ds.count;
    if constexpr (BPP == 24) {
        std::uint32_t nDone = 0;
#if KIT_HAS_VECTOR_BGR
        if (ds.bUnitColumns)
            nDone = ConvertBgrVector(pRow + pCol[0], pOut, n, ds.bDim, ds.dimColour);
#endif
        for (std::uint32_t i = nDone; i < n; ++i) {
            const std::uint8_t* p = pRow + pCol[i];
            pOut[i] = Argb(p[0], p[1], p[2]);
        }
        // Scaled rows gather first and dim while the row is still in the cache.
        if (ds.bDim)
            KitDimSpan(pOut + nDone, n - nDone, ds.dimColour);
    } else if constexpr (BPP == 8) {
        if (ds.bUnitColumns) {
            const std::uint8_t* pIndex = pRow + pCol[0];
            for (std::uint32_t i = 0; i < n; ++i)
                pOut[i] = ds.lut[pIndex[i]];
            return;
        }
        for (std::uint32_t i = 0; i < n; ++i)
            pOut[i] = ds.lut[pRow[pCol[i]]];
    } else {
        for (std::uint32_t i = 0; i < n; ++i)
            pOut[i] = ds.lut[PackedIndex<BPP>(pRow, pCol[i])];
    }
}

// With a transparent index or colour, or an alpha channel (pAlpha non-null).
template <std::uint32_t BPP>
void RowBlended(const DrawSource& ds, const std::uint8_t* pRow, const std::uint8_t* pAlpha,
                std::uint32_t* pOut)
{
    for (std::uint32_t i = 0; i < ds.count; ++i) {
        std::uint32_t clr;
        if constexpr (BPP == 24) {
            const std::uint8_t* p = pRow + ds.columns[i];
            clr = Argb(p[0], p[1], p[2]);
            if (ds.bTransColour && clr == ds.transColour)
                continue;
        } else {
            std::uint32_t nIndex;
            if constexpr (BPP == 8)
                nIndex = pRow[ds.columns[i]];
            else
                nIndex = PackedIndex<BPP>(pRow, ds.columns[i]);
            if (static_cast<int>(nIndex) == ds.transIndex)
                continue;
            clr = ds.lut[nIndex];
        }
        pOut[i] = pAlpha ? Blend(clr, pOut[i], pAlpha[ds.xSource[i]]) : clr;
    }
}

template <std::uint32_t BPP>
void BuildColumns(const std::vector<std::uint32_t>& aX, std::vector<std::uint32_t>& aCol)
{
    aCol.resize(aX.size());
    for (std::size_t i = 0; i < aX.size(); ++i) {
        if constexpr (BPP == 24)
            aCol[i] = aX[i] * 3;
        else if constexpr (BPP == 8)
            aCol[i] = aX[i];
        else
            aCol[i] = PackedColumn<BPP>(aX[i]);
    }
}

struct RowDrawers {
    void (*opaque)(const DrawSource&, const std::uint8_t*, std::uint32_t*);
    void (*blended)(const DrawSource&, const std::uint8_t*, const std::uint8_t*, std::uint32_t*);
    void (*columns)(const std::vector<std::uint32_t>&, std::vector<std::uint32_t>&);
};

template <std::uint32_t BPP>
constexpr RowDrawers DRAWERS{&RowOpaque<BPP>, &RowBlended<BPP>, &BuildColumns<BPP>};

// Draws the image into the logical rectangle x, y, w, h (w, h > 0). False draws nothing.
bool DrawImage(const CKitImage& image, KitSurface& surface, std::int64_t x, std::int64_t y,
               std::int64_t w, std::int64_t h, const RECT* pClip, bool bHonourTransparency)
{
    const KitPixels src = image.Pixels();
    if (!src.first || w <= 0 || h <= 0 || !surface.bits || surface.width <= 0 ||
        surface.height <= 0)
        return false;
    Span2D vis{x, y, x + w, y + h};
    Intersect(vis, surface.clip.left, surface.clip.top, surface.clip.right, surface.clip.bottom);
    Intersect(vis, surface.originX, surface.originY, std::int64_t{surface.originX} + surface.width,
              std::int64_t{surface.originY} + surface.height);
    if (pClip)
        Intersect(vis, pClip->left, pClip->top, pClip->right, pClip->bottom);
    if (vis.left >= vis.right || vis.top >= vis.bottom)
        return true; // nothing of the image is visible

    const auto nCount = static_cast<std::uint32_t>(vis.right - vis.left);
    const std::uint64_t nW = src.width, nH = src.height;
    const auto dw = static_cast<std::uint64_t>(w), dh = static_cast<std::uint64_t>(h);
    // Visible columns only: a magnified image never costs more than the surface.
    std::vector<std::uint32_t> aX(nCount);
    for (std::uint32_t i = 0; i < nCount; ++i)
        aX[i] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(vis.left + i - x) * nW / dw);

    RowDrawers drawers{};
    switch (src.bpp) {
    case 1:
        drawers = DRAWERS<1>;
        break;
    case 4:
        drawers = DRAWERS<4>;
        break;
    case 8:
        drawers = DRAWERS<8>;
        break;
    default:
        drawers = DRAWERS<24>;
        break;
    }
    std::vector<std::uint32_t> aCol;
    drawers.columns(aX, aCol);

    std::uint32_t aLut[256] = {};
    for (std::uint32_t i = 0; i < image.PaletteSize() && i < 256; ++i) {
        const RGBQUAD c = image.PaletteEntry(i);
        aLut[i] = Argb(c.rgbBlue, c.rgbGreen, c.rgbRed);
    }
    DrawSource ds;
    ds.lut = aLut;
    ds.columns = aCol.data();
    ds.xSource = aX.data();
    ds.count = nCount;
    ds.bUnitColumns = dw == nW;
    const bool bAlpha = bHonourTransparency && image.HasAlpha();
    if (bHonourTransparency && image.TransparentIndex() >= 0) {
        if (src.bpp == 24) {
            const RGBQUAD t = image.TransparentColor();
            ds.bTransColour = true;
            ds.transColour = Argb(t.rgbBlue, t.rgbGreen, t.rgbRed);
        } else if (image.TransparentIndex() < (1 << src.bpp)) {
            ds.transIndex = image.TransparentIndex();
        }
    }
    const bool bOpaque = !bAlpha && !ds.bTransColour && ds.transIndex < 0;

    auto* pBase = reinterpret_cast<std::uint8_t*>(surface.bits);
    const std::int64_t nOutX = vis.left - surface.originX;
    // The part of each row that dimming leaves alone, as offsets into the row.
    const RECT& keep = surface.dimKeep;
    const auto nKeepLeft = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(keep.left, vis.left, vis.right) - vis.left);
    const auto nKeepRight = static_cast<std::uint32_t>(std::max<std::int64_t>(
        std::clamp<std::int64_t>(keep.right, vis.left, vis.right) - vis.left, nKeepLeft));
    // Opaque rows are dimmed as they are converted: through a dimmed palette, or for 24 bits
    // in the converter. Blended rows are dimmed after blending, over what they were blended
    // with.
    std::uint32_t aDimLut[256];
    DrawSource dsDim = ds;
    if (surface.dim && bOpaque) {
        if (src.bpp == 24) {
            dsDim.bDim = true;
            dsDim.dimColour = surface.dimColour;
        } else {
            std::memcpy(aDimLut, aLut, sizeof aLut);
            KitDimSpan(aDimLut, 256, surface.dimColour);
            dsDim.lut = aDimLut;
        }
    }
    const auto drawPart = [&](const DrawSource& whole, std::uint32_t nFrom, std::uint32_t nTo,
                              const std::uint8_t* pRow, std::uint32_t* pOut) {
        if (nFrom >= nTo)
            return;
        DrawSource part = whole;
        part.columns += nFrom;
        part.xSource += nFrom;
        part.count = nTo - nFrom;
        drawers.opaque(part, pRow, pOut + nFrom);
    };
    const auto drawOpaqueRow = [&](const std::uint8_t* pRow, std::uint32_t* pOut, bool bInside) {
        if (!surface.dim) {
            drawers.opaque(ds, pRow, pOut);
        } else if (!bInside) {
            drawers.opaque(dsDim, pRow, pOut);
        } else {
            drawPart(dsDim, 0, nKeepLeft, pRow, pOut);
            drawPart(ds, nKeepLeft, nKeepRight, pRow, pOut);
            drawPart(dsDim, nKeepRight, nCount, pRow, pOut);
        }
    };
    const auto dimRow = [&](std::uint32_t* pOut, bool bInside) {
        if (!bInside) {
            KitDimSpan(pOut, nCount, surface.dimColour);
            return;
        }
        KitDimSpan(pOut, nKeepLeft, surface.dimColour);
        KitDimSpan(pOut + nKeepRight, nCount - nKeepRight, surface.dimColour);
    };

    const std::uint32_t* pPrevOut = nullptr;
    std::uint64_t nPrevTop = UINT64_MAX;
    bool bPrevInside = false;
    for (std::int64_t ly = vis.top; ly < vis.bottom; ++ly) {
        auto* pOut =
            reinterpret_cast<std::uint32_t*>(
                pBase + static_cast<std::size_t>(ly - surface.originY) * surface.strideBytes) +
            nOutX;
        const std::uint64_t nTop = static_cast<std::uint64_t>(ly - y) * nH / dh;
        const bool bInside = ly >= keep.top && ly < keep.bottom;
        if (bOpaque && nTop == nPrevTop && (!surface.dim || bInside == bPrevInside)) {
            // Magnified: this row shows the same source row as the one above (dimmed alike).
            std::memcpy(pOut, pPrevOut, std::size_t{nCount} * 4);
            continue;
        }
        const auto yKit = static_cast<std::uint32_t>(nH - 1 - nTop);
        const std::uint8_t* pRow = src.first + src.rowBytes * yKit;
        if (bOpaque) {
            drawOpaqueRow(pRow, pOut, bInside);
        } else {
            drawers.blended(ds, pRow, bAlpha ? image.AlphaRow(yKit) : nullptr, pOut);
            if (surface.dim)
                dimRow(pOut, bInside);
        }
        pPrevOut = pOut;
        nPrevTop = nTop;
        bPrevInside = bInside;
    }
    return true;
}

} // namespace

void KitDimSpan(std::uint32_t* pPixels, std::size_t n, std::uint32_t argb)
{
    // Per channel t = c x (255 - a) + v x a + 128, and t / 255 = t x 257 >> 16 for t < 65535.
    // Sixteen-bit lanes hold a channel each, so one vector multiply serves four channels of
    // two pixels.
    const std::uint32_t a = argb >> 24, keep = 255 - a;
    std::uint16_t aAdd[4];
    for (int c = 0; c < 4; ++c)
        aAdd[c] = static_cast<std::uint16_t>(((argb >> (8 * c)) & 0xFF) * a + 128);
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i vKeep = _mm_set1_epi16(static_cast<short>(keep));
    const __m128i vAdd = _mm_setr_epi16(static_cast<short>(aAdd[0]), static_cast<short>(aAdd[1]),
                                        static_cast<short>(aAdd[2]), static_cast<short>(aAdd[3]),
                                        static_cast<short>(aAdd[0]), static_cast<short>(aAdd[1]),
                                        static_cast<short>(aAdd[2]), static_cast<short>(aAdd[3]));
    const __m128i v257 = _mm_set1_epi16(257);
    const __m128i vZero = _mm_setzero_si128();
    const __m128i vOpaque = _mm_set1_epi32(static_cast<int>(OPAQUE));
    const auto blend = [&](__m128i v) {
        return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v, vKeep), vAdd), v257);
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pPixels + i));
        const __m128i lo = blend(_mm_unpacklo_epi8(p, vZero));
        const __m128i hi = blend(_mm_unpackhi_epi8(p, vZero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pPixels + i),
                         _mm_or_si128(_mm_packus_epi16(lo, hi), vOpaque));
    }
#endif
    for (; i < n; ++i) {
        std::uint32_t out = OPAQUE;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t t = ((pPixels[i] >> (8 * c)) & 0xFF) * keep + aAdd[c];
            out |= (t * 257 >> 16) << (8 * c);
        }
        pPixels[i] = out;
    }
}

bool CKitImage::DrawAt(KitSurface& surface, std::int32_t x, std::int32_t y, std::int32_t nWidth,
                       std::int32_t nHeight, const RECT* pClip, bool bSmooth) const
{
    static_cast<void>(bSmooth); // the kit samples the nearest pixel at every zoom
    const std::int64_t w = nWidth == -1 ? std::int64_t{m_nWidth} : nWidth;
    const std::int64_t h = nHeight == -1 ? std::int64_t{m_nHeight} : nHeight;
    return DrawImage(*this, surface, x, y, w, h, pClip, true);
}

bool CKitImage::DrawInRect(KitSurface& surface, const RECT& rc, const RECT* pClip,
                           bool bSmooth) const
{
    const std::int64_t w = std::int64_t{rc.right} - rc.left;
    const std::int64_t h = std::int64_t{rc.bottom} - rc.top;
    if (w < INT32_MIN || w > INT32_MAX || h < INT32_MIN || h > INT32_MAX)
        return false;
    return DrawAt(surface, rc.left, rc.top, static_cast<std::int32_t>(w),
                  static_cast<std::int32_t>(h), pClip, bSmooth);
}

bool CKitImage::StretchInRect(KitSurface& surface, const RECT& rc) const
{
    return DrawScaled(surface, rc, nullptr, false);
}

bool CKitImage::DrawScaled(KitSurface& surface, const RECT& rcDest, const RECT* pClip,
                           bool bHonourTransparency) const
{
    return DrawImage(*this, surface, rcDest.left, rcDest.top,
                     std::int64_t{rcDest.right} - rcDest.left,
                     std::int64_t{rcDest.bottom} - rcDest.top, pClip, bHonourTransparency);
}

bool CKitImage::ReduceTo(CKitImage& dst, std::uint32_t nWidth, std::uint32_t nHeight) const
{
    if (!HasPixels() || nWidth == 0 || nHeight == 0 || nWidth > m_nWidth || nHeight > m_nHeight)
        return false;
    CKitImage out;
    if (!out.Create(nWidth, nHeight, m_nBpp, m_nFormat) || (HasAlpha() && !out.CreateAlpha()))
        return false;
    for (std::uint32_t i = 0; i < PaletteSize(); ++i)
        out.SetPaletteEntry(i, PaletteEntry(i));
    out.SetTransparentIndex(m_nTransIndex);
    out.SetTransparentColor(m_clrTrans);
    std::vector<std::uint32_t> aX(nWidth);
    for (std::uint32_t i = 0; i < nWidth; ++i)
        aX[i] = static_cast<std::uint32_t>(std::uint64_t{i} * m_nWidth / nWidth);
    for (std::uint32_t r = 0; r < nHeight; ++r) {
        const std::uint32_t ySrc =
            KitRowFromTop(static_cast<std::uint32_t>(std::uint64_t{r} * m_nHeight / nHeight));
        const std::uint32_t yDst = out.KitRowFromTop(r);
        const std::uint8_t* pSrc = RowBits(ySrc);
        std::uint8_t* pDst = out.RowBits(yDst);
        if (m_nBpp == 24) {
            for (std::uint32_t i = 0; i < nWidth; ++i)
                std::memcpy(pDst + 3 * std::size_t{i}, pSrc + 3 * std::size_t{aX[i]}, 3);
        } else if (m_nBpp == 8) {
            for (std::uint32_t i = 0; i < nWidth; ++i)
                pDst[i] = pSrc[aX[i]];
        } else {
            for (std::uint32_t i = 0; i < nWidth; ++i)
                KitSetIndexInRow(pDst, i, m_nBpp, KitIndexInRow(pSrc, aX[i], m_nBpp));
        }
        if (HasAlpha()) {
            const std::uint8_t* pAlpha = AlphaRow(ySrc);
            std::uint8_t* pAlphaOut = out.AlphaRow(yDst);
            for (std::uint32_t i = 0; i < nWidth; ++i)
                pAlphaOut[i] = pAlpha[aX[i]];
        }
    }
    dst = std::move(out);
    return true;
}
