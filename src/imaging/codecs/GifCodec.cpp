// GIF through giflib, which reads the records, tables and raw image data; the LZW data is
// decompressed by our own reader, which makes only the pixels that land on the screen. Every
// image of a file is a frame; frame i is what an animation shows at that point: images 0..i
// composited onto the logical screen, each frame's disposal and transparent index applied,
// the screen transparent where nothing was drawn. The result is a
// palette image while one palette holds it (with a transparent index for the uncovered
// pixels), else 24 bits with alpha. Writes GIF89a: palette images with their palette,
// 24-bit images reduced to at most 256 colours.

#include "imaging/codecs/Codecs.h"

#include "imaging/KitTexts.h"
#include "imaging/codecs/Quantise.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace
{

constexpr std::size_t GIF_SIGNATURE_BYTES = 6;
constexpr std::uint32_t GIF_MAX_SIDE = 65535; // sides are 16-bit fields
constexpr int GCE_BLOCK_BYTES = 4;
constexpr std::uint8_t ALPHA_OPAQUE = 255;
constexpr std::uint8_t ALPHA_CUTOFF = 128; // alpha below this is written as transparent
#ifdef VEXMOOR_FUZZ_FRAME_CAP
// The fuzz build reads no frame past this one, so that the fuzzers spend their time on new
// inputs rather than on chains of a hundred thousand frames.
constexpr int GIF_FRAME_CAP = VEXMOOR_FUZZ_FRAME_CAP;
#else
constexpr int GIF_FRAME_CAP = INT_MAX;
#endif

enum class EDisposal { Keep, Background, Previous };

bool HasGifSignature(std::span<const std::uint8_t> head)
{
    return head.size() >= GIF_SIGNATURE_BYTES &&
           (std::memcmp(head.data(), GIF87_STAMP, GIF_SIGNATURE_BYTES) == 0 ||
            std::memcmp(head.data(), GIF89_STAMP, GIF_SIGNATURE_BYTES) == 0);
}

const char* GifText(int nError)
{
    const char* sz = GifErrorString(nError);
    return sz ? sz : "unknown giflib error";
}

int ReadFromStream(GifFileType* pGif, GifByteType* pDst, int n)
{
    if (n <= 0)
        return 0;
    return static_cast<int>(
        static_cast<CKitStream*>(pGif->UserData)->Read(pDst, static_cast<std::size_t>(n)));
}

int WriteToStream(GifFileType* pGif, const GifByteType* pSrc, int n)
{
    if (n <= 0)
        return 0;
    return static_cast<CKitStream*>(pGif->UserData)->Write(pSrc, static_cast<std::size_t>(n)) ? n
                                                                                              : 0;
}

struct GifReaderCloser {
    void operator()(GifFileType* p) const
    {
        int nError = 0;
        DGifCloseFile(p, &nError);
    }
};
using GifReaderPtr = std::unique_ptr<GifFileType, GifReaderCloser>;

struct GifWriterCloser {
    void operator()(GifFileType* p) const
    {
        int nError = 0;
        EGifCloseFile(p, &nError);
    }
};
using GifWriterPtr = std::unique_ptr<GifFileType, GifWriterCloser>;

struct ColourMapCloser {
    void operator()(ColorMapObject* p) const { GifFreeMapObject(p); }
};

// A colour table as the kit holds it; files without any table read through a grey ramp.
struct GifTable {
    std::array<RGBQUAD, 256> colours{};
    std::uint32_t count = 0;
};

GifTable TableOf(const ColorMapObject* pMap)
{
    GifTable table;
    if (!pMap || !pMap->Colors || pMap->ColorCount <= 0) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            table.colours[i] = RGBQUAD{v, v, v, 0};
        }
        table.count = 256;
        return table;
    }
    table.count = static_cast<std::uint32_t>(std::min(pMap->ColorCount, 256));
    for (std::uint32_t i = 0; i < table.count; ++i) {
        const GifColorType& c = pMap->Colors[i];
        table.colours[i] = RGBQUAD{c.Blue, c.Green, c.Red, 0};
    }
    return table;
}

// The fields of a graphic control extension that matter for drawing.
struct GifControl {
    EDisposal disposal = EDisposal::Keep;
    int transparent = -1;
};

GifControl ParseControl(const GifByteType* pExt)
{
    GifControl gce;
    if (!pExt || pExt[0] < GCE_BLOCK_BYTES)
        return gce;
    const std::uint8_t nFlags = pExt[1];
    const int nMethod = (nFlags >> 2) & 7;
    gce.disposal = nMethod == 2 ? EDisposal::Background
                                : (nMethod == 3 ? EDisposal::Previous : EDisposal::Keep);
    gce.transparent = (nFlags & 1) ? pExt[4] : -1;
    return gce;
}

// The screen area an image covers, clipped to the screen.
struct ScreenRect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// Skips the compressed data of the current image; false on a read error.
bool SkipImageData(GifFileType* pGif)
{
    int nCodeSize = 0;
    GifByteType* pBlock = nullptr;
    if (DGifGetCode(pGif, &nCodeSize, &pBlock) == GIF_ERROR)
        return false;
    while (pBlock) {
        if (DGifGetCodeNext(pGif, &pBlock) == GIF_ERROR)
            return false;
    }
    return true;
}

// Palette rows of 1, 4 or 8 bits and the screen's 1-bit coverage rows are read and written a
// pixel at a time in the loops below, over every pixel of the screen; these inline forms of
// the kit's KitIndexInRow and KitSetIndexInRow keep that cheap.
inline std::uint8_t IndexAt(const std::uint8_t* pRow, std::uint32_t x, std::uint32_t nBpp)
{
    switch (nBpp) {
    case 1:
        return (pRow[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (x & 1) ? (pRow[x >> 1] & 0x0F) : (pRow[x >> 1] >> 4);
    default:
        return pRow[x];
    }
}

inline void PutIndex(std::uint8_t* pRow, std::uint32_t x, std::uint32_t nBpp, std::uint8_t v)
{
    switch (nBpp) {
    case 1: {
        const auto nBit = static_cast<std::uint8_t>(0x80u >> (x & 7));
        pRow[x >> 3] =
            static_cast<std::uint8_t>((v & 1) ? (pRow[x >> 3] | nBit) : (pRow[x >> 3] & ~nBit));
        break;
    }
    case 4: {
        std::uint8_t& b = pRow[x >> 1];
        b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | (v & 0x0F))
                    : static_cast<std::uint8_t>((b & 0x0F) | (v << 4));
        break;
    }
    default:
        pRow[x] = v;
    }
}

// Sets (or clears) bits [x0, x1) of a 1-bit row.
void SetBits(std::uint8_t* pRow, std::uint32_t x0, std::uint32_t x1, bool bOn)
{
    for (; x0 < x1 && (x0 & 7); ++x0)
        PutIndex(pRow, x0, 1, bOn ? 1 : 0);
    if (x0 < x1) {
        const std::uint32_t nWhole = (x1 - x0) / 8;
        std::memset(pRow + x0 / 8, bOn ? 0xFF : 0, nWhole);
        x0 += 8 * nWhole;
    }
    for (; x0 < x1; ++x0)
        PutIndex(pRow, x0, 1, bOn ? 1 : 0);
}

// Sets pixels [x0, x1) of a row of nBpp bits to index v, whole bytes at a time.
void FillIndices(std::uint8_t* pRow, std::uint32_t x0, std::uint32_t x1, std::uint32_t nBpp,
                 std::uint8_t v)
{
    if (nBpp == 8) {
        std::memset(pRow + x0, v, x1 - x0);
        return;
    }
    const std::uint32_t nPerByte = 8 / nBpp;
    for (; x0 < x1 && x0 % nPerByte; ++x0)
        PutIndex(pRow, x0, nBpp, v);
    if (x0 < x1) {
        const std::uint32_t nWhole = (x1 - x0) / nPerByte;
        const auto nByte =
            static_cast<std::uint8_t>(nBpp == 1 ? ((v & 1) ? 0xFF : 0) : ((v & 0x0F) * 0x11));
        std::memset(pRow + x0 / nPerByte, nByte, nWhole);
        x0 += nPerByte * nWhole;
    }
    for (; x0 < x1; ++x0)
        PutIndex(pRow, x0, nBpp, v);
}

// The first byte of p[i, n) that is not zero, or n; a word at a time, as a mostly blank
// screen has rows of zero bytes far longer than its drawn ones.
std::size_t SkipZeroBytes(const std::uint8_t* p, std::size_t i, std::size_t n)
{
    for (; i < n && (i & 7); ++i) {
        if (p[i])
            return i;
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, sizeof w);
        if (w)
            break;
    }
    while (i < n && !p[i])
        ++i;
    return i;
}

// The end of the run of wholly clear coverage bytes from pixel x (a multiple of 8) on: the
// first pixel not in such a byte, at most nWidth.
std::uint32_t ClearRunEnd(const std::uint8_t* pCover, std::uint32_t x, std::uint32_t nWidth)
{
    return static_cast<std::uint32_t>(8 * SkipZeroBytes(pCover, x / 8, nWidth / 8));
}

// Calls f(x) for each drawn pixel x of [x0, x1) in a row (x0 a multiple of 8), every pixel when
// there is no coverage row, passing over wholly clear coverage bytes eight pixels at a time.
template <class F>
void ForEachDrawn(const std::uint8_t* pCover, std::uint32_t x0, std::uint32_t x1, F f)
{
    for (std::uint32_t x = x0; x < x1; ++x) {
        if (pCover && !(x & 7)) {
            const std::uint32_t xEnd = ClearRunEnd(pCover, x, x1);
            if (xEnd > x) {
                x = xEnd - 1;
                continue;
            }
        }
        if (!pCover || IndexAt(pCover, x, 1))
            f(x);
    }
}

// Writes n one-byte indices as pixels xDst.. of a row of nBpp bits.
void PackIndices(std::uint8_t* pDst, std::uint32_t xDst, const std::uint8_t* pSrc, std::uint32_t n,
                 std::uint32_t nBpp)
{
    if (nBpp == 8) {
        std::memcpy(pDst + xDst, pSrc, n);
        return;
    }
    const std::uint32_t nPerByte = 8 / nBpp;
    const unsigned nMask = (1u << nBpp) - 1;
    std::uint32_t i = 0;
    for (; i < n && (xDst + i) % nPerByte; ++i)
        PutIndex(pDst, xDst + i, nBpp, pSrc[i]);
    std::uint8_t* p = pDst + (xDst + i) / nPerByte;
    for (; i + nPerByte <= n; i += nPerByte) {
        unsigned b = 0;
        for (std::uint32_t k = 0; k < nPerByte; ++k)
            b = (b << nBpp) | (pSrc[i + k] & nMask);
        *p++ = static_cast<std::uint8_t>(b);
    }
    for (; i < n; ++i)
        PutIndex(pDst, xDst + i, nBpp, pSrc[i]);
}

// Copies n pixels of nBpp bits (1, 4, 8 or 24) from pixel xSrc of one row to pixel xDst of
// another.
void CopyPixels(std::uint8_t* pDst, std::uint32_t xDst, const std::uint8_t* pSrc,
                std::uint32_t xSrc, std::uint32_t n, std::uint32_t nBpp)
{
    if (nBpp >= 8) {
        const std::size_t nBytes = nBpp / 8;
        std::memcpy(pDst + xDst * nBytes, pSrc + xSrc * nBytes, n * nBytes);
        return;
    }
    const std::uint32_t nPerByte = 8 / nBpp;
    std::uint32_t i = 0;
    if (xDst % nPerByte == 0 && xSrc % nPerByte == 0) {
        i = n / nPerByte * nPerByte;
        std::memcpy(pDst + xDst / nPerByte, pSrc + xSrc / nPerByte, n / nPerByte);
    }
    for (; i < n; ++i)
        PutIndex(pDst, xDst + i, nBpp, IndexAt(pSrc, xSrc + i, nBpp));
}

// The depth of a palette image of nEntries colours.
std::uint32_t DepthFor(std::uint32_t nEntries)
{
    return nEntries <= 2 ? 1 : (nEntries <= 16 ? 4 : 8);
}

// The logical screen with the frames drawn so far. It holds palette indices at the depth the
// colours seen so far need while every frame agrees with one colour table, and switches to 24
// bits when a frame brings a table that disagrees. Beside it, once part of the screen may be
// clear, a 1-bit coverage plane marks the pixels drawn.
class CGifScreen
{
public:
    CGifScreen(std::uint32_t nWidth, std::uint32_t nHeight, std::uint64_t nSpareBytes)
        : m_nWidth(nWidth), m_nHeight(nHeight), m_nSpareBytes(nSpareBytes)
    {
    }

    // Makes the screen's pixels, deep enough for nEntries colours; false with the kit's text.
    bool Create(std::uint32_t nEntries)
    {
        return m_canvas.Create(m_nWidth, m_nHeight, DepthFor(nEntries), FORMAT_GIF);
    }
    const char* ErrorText() const { return m_canvas.LastErrorText(); }
    // Refuses the frames for their work; false with the text.
    bool FailWork(std::uint64_t nWork, std::uint64_t nAllowed) const
    {
        return m_canvas.Fail("GIF: frames exceed the work limit (%llu pixels of strings written "
                             "out and not shown, %llu allowed)",
                             static_cast<unsigned long long>(nWork),
                             static_cast<unsigned long long>(nAllowed));
    }

    ScreenRect Clip(const GifImageDesc& desc) const
    {
        ScreenRect rc;
        const auto left = static_cast<std::uint32_t>(std::max(desc.Left, 0));
        const auto top = static_cast<std::uint32_t>(std::max(desc.Top, 0));
        const auto w = static_cast<std::uint32_t>(std::max(desc.Width, 0));
        const auto h = static_cast<std::uint32_t>(std::max(desc.Height, 0));
        rc.x0 = std::min(left, m_nWidth);
        rc.y0 = std::min(top, m_nHeight);
        rc.x1 = std::min(left + w, m_nWidth);
        rc.y1 = std::min(top + h, m_nHeight);
        return rc;
    }

    // Readies the screen for a frame: disposes of the previous frame, brings the colours to a
    // form that holds the frame's table, and, when a later frame is to be drawn (bLater), keeps
    // what disposal "previous" will restore.
    bool BeginFrame(const GifTable& table, const GifControl& gce, const ScreenRect& rc, bool bLater)
    {
        DisposePrevious();
        if (m_bBlank) {
            // Nothing drawn yet: the screen is clear unless this frame paints all of it.
            const bool bCovers =
                rc.x0 == 0 && rc.y0 == 0 && rc.x1 == m_nWidth && rc.y1 == m_nHeight;
            if ((!bCovers || gce.transparent >= 0) && !EnsureCover())
                return false;
            m_bBlank = false;
        }
        if (!m_bRgb) {
            if (!MergeTable(table)) {
                if (!SwitchToRgb())
                    return false;
            } else if (!Deepen(DepthFor(m_nPalette))) {
                return false;
            }
        }
        m_table = table;
        m_gce = gce;
        m_rcFrame = rc;
        if (!rc.Empty()) {
            m_rcDrawn =
                m_rcDrawn.Empty()
                    ? rc
                    : ScreenRect{std::min(m_rcDrawn.x0, rc.x0), std::min(m_rcDrawn.y0, rc.y0),
                                 std::max(m_rcDrawn.x1, rc.x1), std::max(m_rcDrawn.y1, rc.y1)};
        }
        if (gce.disposal == EDisposal::Previous && bLater && !SaveRect(rc))
            return false;
        if (gce.transparent >= 0)
            m_aTransparent.push_back(gce.transparent);
        return true;
    }

    // Draws one row of the current frame, pLine holding the image's row from its left edge
    // nImageLeft. False with a text when the screen could not be made deeper for its indices.
    bool DrawRow(std::uint32_t nScreenRow, const std::uint8_t* pLine, std::uint32_t nImageLeft)
    {
        const int nTrans = m_gce.transparent;
        const std::uint32_t x0 = m_rcFrame.x0, n = m_rcFrame.x1 - m_rcFrame.x0;
        const std::uint8_t* pSrc = pLine + (x0 - nImageLeft);
        if (!m_bRgb) {
            unsigned nAll = 0; // every index bit the row draws
            for (std::uint32_t i = 0; i < n; ++i)
                nAll |= pSrc[i] == nTrans ? 0u : pSrc[i];
            if ((nAll >> m_canvas.BitsPerPixel()) != 0 && !Deepen(DepthFor(nAll + 1)))
                return false;
        }
        const std::uint32_t nBpp = m_canvas.BitsPerPixel();
        const std::uint32_t yKit = m_canvas.KitRowFromTop(nScreenRow);
        std::uint8_t* pDst = m_canvas.RowBits(yKit);
        std::uint8_t* pCover = m_cover.HasPixels() ? m_cover.RowBits(yKit) : nullptr;
        if (nTrans < 0 && !m_bRgb) {
            PackIndices(pDst, x0, pSrc, n, nBpp);
            if (pCover)
                SetBits(pCover, x0, x0 + n, true);
            return true;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t v = pSrc[i];
            if (v == nTrans)
                continue;
            const std::uint32_t x = x0 + i;
            if (m_bRgb) {
                // Indices past a short table show black, as the table's unused entries would.
                const RGBQUAD c = v < m_table.count ? m_table.colours[v] : RGBQUAD{0, 0, 0, 0};
                pDst[3 * x + 0] = c.rgbBlue;
                pDst[3 * x + 1] = c.rgbGreen;
                pDst[3 * x + 2] = c.rgbRed;
            } else {
                PutIndex(pDst, x, nBpp, v);
            }
            if (pCover)
                PutIndex(pCover, x, 1, 1);
        }
        return true;
    }

    // Ends the current frame; its disposal takes effect when the next frame begins.
    void EndFrame() { m_pendingDisposal = m_gce.disposal; }

    // Turns the screen into the decoded image: a palette image of the depth its entries
    // need, or 24 bits with alpha when one palette cannot hold it. False with a text.
    bool Finish(int nLastTransparent, CKitImage& out)
    {
        if (m_bBlank && !EnsureCover())
            return false;
        if (m_cover.HasPixels() && !AnyClear())
            m_cover = CKitImage();
        if (m_bRgb)
            return FinishRgb(out);
        return FinishIndexed(nLastTransparent, out);
    }

private:
    // The coverage plane, made with every pixel clear or, once frames have been drawn, with
    // every pixel drawn.
    bool EnsureCover()
    {
        if (m_cover.HasPixels())
            return true;
        if (!m_cover.Create(m_nWidth, m_nHeight, 1, FORMAT_GIF))
            return m_canvas.FailFrom(m_cover);
        for (std::uint32_t y = 0; y < m_nHeight && !m_bBlank; ++y)
            std::memset(m_cover.RowBits(y), 0xFF, m_cover.RowBytes());
        return true;
    }

    bool Covered(const std::uint8_t* pCover, std::uint32_t x) const
    {
        return !pCover || IndexAt(pCover, x, 1);
    }

    ScreenRect WholeScreen() const { return ScreenRect{0, 0, m_nWidth, m_nHeight}; }

    // Where pixels may have been drawn, its left edge on a byte of coverage: the frames' area
    // while part of the screen may be clear, else all of it. Outside it every pixel is clear,
    // and its pages of pixels and coverage are still the zero pages they were made with, which
    // reading alone would fill in: the loops over drawn pixels keep to it.
    ScreenRect DrawnArea() const
    {
        if (!m_cover.HasPixels())
            return WholeScreen();
        ScreenRect rc = m_rcDrawn;
        rc.x0 &= ~7u;
        return rc;
    }

    // Rows from the top of rc, as kit rows of the screen's planes.
    template <class F> void ForEachRow(const ScreenRect& rc, F f) const
    {
        for (std::uint32_t r = rc.y0; r < rc.y1; ++r)
            f(m_nHeight - 1 - r);
    }

    bool AnyClear() const
    {
        if (m_rcDrawn.x0 > 0 || m_rcDrawn.y0 > 0 || m_rcDrawn.x1 < m_nWidth ||
            m_rcDrawn.y1 < m_nHeight)
            return true;
        const std::uint32_t nWhole = m_nWidth / 8;
        for (std::uint32_t y = 0; y < m_nHeight; ++y) {
            const std::uint8_t* pCover = m_cover.RowBits(y);
            for (std::uint32_t i = 0; i < nWhole; ++i) {
                if (pCover[i] != 0xFF)
                    return true;
            }
            for (std::uint32_t x = 8 * nWhole; x < m_nWidth; ++x) {
                if (!IndexAt(pCover, x, 1))
                    return true;
            }
        }
        return false;
    }

    // The frame's table fits the index screen when both agree on every entry they share.
    bool MergeTable(const GifTable& table)
    {
        const std::uint32_t n = std::min(table.count, m_nPalette);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!(table.colours[i] == m_aPalette[i]))
                return false;
        }
        for (std::uint32_t i = m_nPalette; i < table.count; ++i)
            m_aPalette[i] = table.colours[i];
        m_nPalette = std::max(m_nPalette, table.count);
        return true;
    }

    // The same indices at nBpp bits a pixel, of which only those in rc (from the top, its left
    // edge on a byte) may be other than 0; false with the kit's text when memory fails.
    bool Redepth(CKitImage& image, std::uint32_t nBpp, const ScreenRect& rc)
    {
        const std::uint32_t nOld = image.BitsPerPixel();
        CKitImage deeper;
        if (!deeper.Create(image.ImageWidth(), image.ImageHeight(), nBpp, FORMAT_GIF))
            return m_canvas.FailFrom(deeper);
        const std::uint32_t nPerByte = 8 / nOld;
        const std::size_t nFirst = rc.x0 / nPerByte, nEnd = (rc.x1 + nPerByte - 1) / nPerByte;
        for (std::uint32_t r = rc.y0; r < rc.y1; ++r) {
            const std::uint8_t* pSrc = std::as_const(image).RowBits(image.KitRowFromTop(r));
            std::uint8_t* pDst = deeper.RowBits(deeper.KitRowFromTop(r));
            // The deeper row starts as index 0, so bytes of index 0 (all of a screen nothing has
            // been drawn on yet) cost only their reading.
            for (std::size_t i = SkipZeroBytes(pSrc, nFirst, nEnd); i < nEnd;
                 i = SkipZeroBytes(pSrc, i + 1, nEnd)) {
                const auto x0 = static_cast<std::uint32_t>(i * nPerByte);
                for (std::uint32_t x = x0; x < std::min(rc.x1, x0 + nPerByte); ++x)
                    PutIndex(pDst, x, nBpp, IndexAt(pSrc, x, nOld));
            }
        }
        image = std::move(deeper);
        return true;
    }

    // Makes the index screen (and the area kept for disposal "previous") at least nBpp deep.
    bool Deepen(std::uint32_t nBpp)
    {
        if (m_bRgb || nBpp <= m_canvas.BitsPerPixel())
            return true;
        return Redepth(m_canvas, nBpp, DrawnArea()) &&
               (!m_saved.HasPixels() ||
                Redepth(m_saved, nBpp,
                        ScreenRect{0, 0, m_saved.ImageWidth(), m_saved.ImageHeight()}));
    }

    bool SwitchToRgb()
    {
        const std::uint32_t nBpp = m_canvas.BitsPerPixel();
        CKitImage rgb;
        if (!rgb.Create(m_nWidth, m_nHeight, 24, FORMAT_GIF))
            return m_canvas.FailFrom(rgb);
        // Clear pixels stay black, as disposal leaves them, and untouched.
        const bool bClear = m_cover.HasPixels();
        const ScreenRect rc = DrawnArea();
        ForEachRow(rc, [&](std::uint32_t y) {
            const std::uint8_t* pSrc = std::as_const(m_canvas).RowBits(y);
            std::uint8_t* pDst = rgb.RowBits(y);
            ForEachDrawn(bClear ? m_cover.RowBits(y) : nullptr, rc.x0, rc.x1, [&](std::uint32_t x) {
                const RGBQUAD c = m_aPalette[IndexAt(pSrc, x, nBpp)];
                pDst[3 * x + 0] = c.rgbBlue;
                pDst[3 * x + 1] = c.rgbGreen;
                pDst[3 * x + 2] = c.rgbRed;
            });
        });
        m_canvas = std::move(rgb);
        m_saved = CKitImage(); // nothing is kept while a frame begins or the screen finishes
        m_bRgb = true;
        return true;
    }

    // Keeps the area a frame disposing to previous will give back, at the screen's depth. The
    // copy and the coverage plane are what the screen holds beside its pixels; together they
    // stay within the budget.
    bool SaveRect(const ScreenRect& rc)
    {
        m_rcSaved = rc;
        m_bSavedCover = m_cover.HasPixels();
        m_saved = CKitImage();
        m_savedCover = CKitImage();
        if (rc.Empty())
            return true;
        const std::uint32_t w = rc.x1 - rc.x0, h = rc.y1 - rc.y0;
        const std::uint32_t nBpp = m_canvas.BitsPerPixel();
        const std::uint64_t nSaved =
            std::uint64_t{KitRowBytes(w, nBpp) + (m_bSavedCover ? KitRowBytes(w, 1) : 0)} * h;
        const std::uint64_t nPlane =
            m_bSavedCover ? std::uint64_t{KitRowBytes(m_nWidth, 1)} * m_nHeight : 0;
        if (nSaved + nPlane > m_nSpareBytes) {
            m_rcSaved = ScreenRect{};
            return m_canvas.Fail("GIF: frames disposing to previous exceed the memory limit "
                                 "(%llu bytes to keep, %llu allowed)",
                                 static_cast<unsigned long long>(nSaved + nPlane),
                                 static_cast<unsigned long long>(m_nSpareBytes));
        }
        if (!m_saved.Create(w, h, nBpp, FORMAT_GIF) ||
            (m_bSavedCover && !m_savedCover.Create(w, h, 1, FORMAT_GIF))) {
            m_rcSaved = ScreenRect{};
            const bool bSavedMade = m_saved.HasPixels();
            m_saved = CKitImage();
            return m_canvas.FailFrom(bSavedMade ? m_savedCover : m_saved);
        }
        for (std::uint32_t r = 0; r < h; ++r) {
            const std::uint32_t y = m_canvas.KitRowFromTop(rc.y0 + r);
            const std::uint32_t ySaved = m_saved.KitRowFromTop(r);
            CopyPixels(m_saved.RowBits(ySaved), 0, std::as_const(m_canvas).RowBits(y), rc.x0, w,
                       nBpp);
            if (m_bSavedCover)
                CopyPixels(m_savedCover.RowBits(ySaved), 0, std::as_const(m_cover).RowBits(y),
                           rc.x0, w, 1);
        }
        return true;
    }

    void DisposePrevious()
    {
        const EDisposal disposal = m_pendingDisposal;
        m_pendingDisposal = EDisposal::Keep;
        const std::uint32_t nBpp = m_canvas.BitsPerPixel();
        if (disposal == EDisposal::Background && !m_rcFrame.Empty()) {
            // Restoring the background clears the area: viewers show the page behind it.
            if (!EnsureCover())
                return;
            const ScreenRect rc = m_rcFrame;
            for (std::uint32_t r = rc.y0; r < rc.y1; ++r) {
                const std::uint32_t y = m_canvas.KitRowFromTop(r);
                std::uint8_t* pRow = m_canvas.RowBits(y);
                if (nBpp >= 8) {
                    std::memset(pRow + std::size_t{rc.x0} * (nBpp / 8), 0,
                                std::size_t{rc.x1 - rc.x0} * (nBpp / 8));
                } else {
                    for (std::uint32_t x = rc.x0; x < rc.x1; ++x)
                        PutIndex(pRow, x, nBpp, 0);
                }
                SetBits(m_cover.RowBits(y), rc.x0, rc.x1, false);
            }
        } else if (disposal == EDisposal::Previous && m_saved.HasPixels()) {
            const ScreenRect rc = m_rcSaved;
            const std::uint32_t w = rc.x1 - rc.x0;
            for (std::uint32_t r = rc.y0; r < rc.y1; ++r) {
                const std::uint32_t y = m_canvas.KitRowFromTop(r);
                const std::uint32_t ySaved = m_saved.KitRowFromTop(r - rc.y0);
                CopyPixels(m_canvas.RowBits(y), rc.x0, std::as_const(m_saved).RowBits(ySaved), 0, w,
                           nBpp);
                if (m_bSavedCover)
                    CopyPixels(m_cover.RowBits(y), rc.x0,
                               std::as_const(m_savedCover).RowBits(ySaved), 0, w, 1);
                else if (m_cover.HasPixels())
                    SetBits(m_cover.RowBits(y), rc.x0, rc.x1, true);
            }
        }
        m_saved = CKitImage();
        m_savedCover = CKitImage();
        m_rcSaved = ScreenRect{};
    }

    bool FinishIndexed(int nLastTransparent, CKitImage& out)
    {
        std::array<std::uint64_t, 256> aUsed{};
        const bool bClear = m_cover.HasPixels();
        const std::uint32_t nBpp = m_canvas.BitsPerPixel();
        const ScreenRect rcDrawn = DrawnArea();
        ForEachRow(rcDrawn, [&](std::uint32_t y) {
            const std::uint8_t* pRow = std::as_const(m_canvas).RowBits(y);
            const std::uint8_t* pCover = bClear ? m_cover.RowBits(y) : nullptr;
            if (nBpp == 1) {
                // Eight pixels at a time: the drawn ones of each index, by their bits.
                const std::size_t nFirst = rcDrawn.x0 / 8,
                                  nBytes = (rcDrawn.x1 + std::size_t{7}) / 8;
                for (std::size_t i = pCover ? SkipZeroBytes(pCover, nFirst, nBytes) : nFirst;
                     i < nBytes; i = pCover ? SkipZeroBytes(pCover, i + 1, nBytes) : i + 1) {
                    const auto x = static_cast<std::uint32_t>(8 * i);
                    const std::uint32_t nLeft = std::min<std::uint32_t>(8, m_nWidth - x);
                    std::uint8_t nDrawn = static_cast<std::uint8_t>(0xFF << (8 - nLeft));
                    if (pCover)
                        nDrawn &= pCover[i];
                    aUsed[1] += static_cast<unsigned>(__builtin_popcount(pRow[x / 8] & nDrawn));
                    aUsed[0] += static_cast<unsigned>(
                        __builtin_popcount(static_cast<std::uint8_t>(~pRow[x / 8]) & nDrawn));
                }
                return;
            }
            // A screen drawn over by small frames is mostly clear, and its clear pixels cost
            // no more than reading their coverage.
            ForEachDrawn(pCover, rcDrawn.x0, rcDrawn.x1,
                         [&](std::uint32_t x) { ++aUsed[IndexAt(pRow, x, nBpp)]; });
        });
        // The clear pixels take an index no drawn pixel uses: the file's own transparent
        // index when it is free, else the first free one.
        int nTrans = -1;
        for (auto it = m_aTransparent.rbegin(); it != m_aTransparent.rend() && nTrans < 0; ++it) {
            if (aUsed[static_cast<std::size_t>(*it)] == 0)
                nTrans = *it;
        }
        if (bClear) {
            for (int i = 0; i < 256 && nTrans < 0; ++i) {
                if (aUsed[static_cast<std::size_t>(i)] == 0)
                    nTrans = i;
            }
            if (nTrans < 0)
                return SwitchToRgb() && FinishRgb(out);
        } else if (nTrans != nLastTransparent) {
            nTrans = -1; // no clear pixel: keep only the shown frame's own declared index
        }
        // Clear pixels hold index 0 on the screen: those never drawn are still the zero pages
        // it was made with, and disposal clears to 0. Any other clear index means writing every
        // clear pixel, which on a large screen drawn over by small frames costs far more than
        // the drawing did; there index 0 becomes the clear one, and the drawn pixels of index 0
        // take the first free index instead.
        int nZeroTo = -1; // where drawn pixels of index 0 go, when they move
        if (bClear && nTrans > 0) {
            std::uint64_t nDrawn = 0;
            for (const std::uint64_t n : aUsed)
                nDrawn += n;
            if (std::uint64_t{m_nWidth} * m_nHeight - nDrawn > nDrawn) {
                for (int i = 1; i < 256 && aUsed[0] && nZeroTo < 0; ++i) {
                    if (aUsed[static_cast<std::size_t>(i)] == 0)
                        nZeroTo = i;
                }
                nTrans = 0;
            }
        }
        std::uint32_t nEntries =
            std::max<std::uint32_t>({1, m_nPalette, static_cast<std::uint32_t>(nTrans + 1),
                                     static_cast<std::uint32_t>(nZeroTo + 1)});
        for (std::uint32_t i = 256; i > nEntries; --i) {
            if (aUsed[i - 1]) {
                nEntries = i; // pixels may use indices past a short table
                break;
            }
        }
        const auto Shown = [nZeroTo](std::uint8_t v) {
            return v == 0 && nZeroTo >= 0 ? static_cast<std::uint8_t>(nZeroTo) : v;
        };
        const std::uint32_t nOutBpp = DepthFor(nEntries);
        // Clear pixels of index 0 need no writing: then only the frames' area is gone over.
        const ScreenRect rc = nTrans > 0 ? WholeScreen() : rcDrawn;
        CKitImage result;
        if (nOutBpp == nBpp) {
            // The screen is the picture: only its clear pixels, and moved ones, change.
            result = std::move(m_canvas);
            const bool bRewrite = bClear && (nTrans != 0 || nZeroTo >= 0);
            ForEachRow(bRewrite ? rc : ScreenRect{}, [&](std::uint32_t y) {
                std::uint8_t* pRow = result.RowBits(y);
                const std::uint8_t* pCover = m_cover.RowBits(y);
                for (std::uint32_t x = rc.x0; x < rc.x1; ++x) {
                    if (!(x & 7) && nZeroTo < 0 && pCover[x / 8] == 0xFF && x + 8 <= rc.x1) {
                        x += 7; // eight drawn pixels
                        continue;
                    }
                    if (!(x & 7)) {
                        // A run of wholly clear bytes is filled as one.
                        const std::uint32_t xEnd = ClearRunEnd(pCover, x, rc.x1);
                        if (xEnd > x) {
                            if (nTrans != 0)
                                FillIndices(pRow, x, xEnd, nBpp, static_cast<std::uint8_t>(nTrans));
                            x = xEnd - 1;
                            continue;
                        }
                    }
                    if (!IndexAt(pCover, x, 1)) {
                        if (nTrans != 0)
                            PutIndex(pRow, x, nBpp, static_cast<std::uint8_t>(nTrans));
                    } else if (nZeroTo >= 0 && IndexAt(pRow, x, nBpp) == 0)
                        PutIndex(pRow, x, nBpp, static_cast<std::uint8_t>(nZeroTo));
                }
            });
        } else {
            // A deeper picture starts as index 0: clear pixels of index 0 are left as they are.
            if (!result.Create(m_nWidth, m_nHeight, nOutBpp, FORMAT_GIF))
                return m_canvas.FailFrom(result);
            ForEachRow(rc, [&](std::uint32_t y) {
                const std::uint8_t* pSrc = std::as_const(m_canvas).RowBits(y);
                const std::uint8_t* pCover = bClear ? m_cover.RowBits(y) : nullptr;
                std::uint8_t* pDst = result.RowBits(y);
                for (std::uint32_t x = rc.x0; x < rc.x1; ++x) {
                    if (pCover && !(x & 7)) {
                        const std::uint32_t xEnd = ClearRunEnd(pCover, x, rc.x1);
                        if (xEnd > x) {
                            if (nTrans != 0)
                                FillIndices(pDst, x, xEnd, nOutBpp,
                                            static_cast<std::uint8_t>(nTrans));
                            x = xEnd - 1;
                            continue;
                        }
                    }
                    const std::uint8_t v = Covered(pCover, x) ? Shown(IndexAt(pSrc, x, nBpp))
                                                              : static_cast<std::uint8_t>(nTrans);
                    if (v)
                        PutIndex(pDst, x, nOutBpp, v);
                }
            });
            m_canvas = CKitImage();
        }
        m_cover = CKitImage();
        for (std::uint32_t i = 0; i < result.PaletteSize(); ++i)
            result.SetPaletteEntry(i, i < m_nPalette ? m_aPalette[i] : RGBQUAD{0, 0, 0, 0});
        if (nZeroTo >= 0) {
            const auto nTo = static_cast<std::uint32_t>(nZeroTo);
            const RGBQUAD clrZero = result.PaletteEntry(0);
            result.SetPaletteEntry(0, result.PaletteEntry(nTo));
            result.SetPaletteEntry(nTo, clrZero);
        }
        if (nTrans >= 0) {
            result.SetTransparentIndex(nTrans);
            result.SetTransparentColor(result.PaletteEntry(static_cast<std::uint32_t>(nTrans)));
        }
        out = std::move(result);
        return true;
    }

    // 24-bit screens go back to a palette when their drawn colours and a clear index fit.
    bool FinishRgb(CKitImage& out)
    {
        const bool bClear = m_cover.HasPixels();
        const auto ColourAt = [](const std::uint8_t* pRow, std::uint32_t x) {
            return PackRgb(pRow[3 * x + 2], pRow[3 * x + 1], pRow[3 * x]);
        };
        // Clear pixels are black and clear on the screen, index 0 and clear in a palette
        // picture: only the frames' area is gone over.
        const ScreenRect rc = DrawnArea();
        CColourSet colours;
        ForEachRow(rc, [&](std::uint32_t y) {
            const std::uint8_t* pRow = std::as_const(m_canvas).RowBits(y);
            if (!colours.Overflowed())
                ForEachDrawn(bClear ? m_cover.RowBits(y) : nullptr, rc.x0, rc.x1,
                             [&](std::uint32_t x) { colours.Add(ColourAt(pRow, x)); });
        });
        const std::uint32_t nEntries = colours.Count() + (bClear ? 1 : 0);
        if (colours.Overflowed() || nEntries > 256) {
            if (bClear) {
                // The alpha plane starts clear: only drawn pixels are written.
                if (!m_canvas.CreateAlpha(0))
                    return false;
                ForEachRow(rc, [&](std::uint32_t y) {
                    std::uint8_t* pAlpha = m_canvas.AlphaRow(y);
                    ForEachDrawn(m_cover.RowBits(y), rc.x0, rc.x1,
                                 [&](std::uint32_t x) { pAlpha[x] = ALPHA_OPAQUE; });
                });
            }
            out = std::move(m_canvas);
            return true;
        }
        // Clear pixels take index 0, the value the new picture starts with, and the colours
        // follow it; without clear pixels the colours start at 0.
        const std::uint32_t nFirst = bClear ? 1 : 0;
        const std::uint32_t nBpp = DepthFor(nEntries);
        CKitImage result;
        if (!result.Create(m_nWidth, m_nHeight, nBpp, FORMAT_GIF))
            return m_canvas.FailFrom(result);
        ForEachRow(rc, [&](std::uint32_t y) {
            const std::uint8_t* pRow = std::as_const(m_canvas).RowBits(y);
            std::uint8_t* pDst = result.RowBits(y);
            ForEachDrawn(bClear ? m_cover.RowBits(y) : nullptr, rc.x0, rc.x1, [&](std::uint32_t x) {
                PutIndex(pDst, x, nBpp,
                         static_cast<std::uint8_t>(nFirst + colours.IndexOf(ColourAt(pRow, x))));
            });
        });
        for (std::uint32_t i = 0; i < result.PaletteSize(); ++i) {
            const std::uint32_t n = i - nFirst;
            const std::uint32_t c = i >= nFirst && n < colours.Count() ? colours.ColourAt(n) : 0;
            result.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(c),
                                              static_cast<std::uint8_t>(c >> 8),
                                              static_cast<std::uint8_t>(c >> 16), 0});
        }
        if (bClear) {
            result.SetTransparentIndex(0);
            result.SetTransparentColor(result.PaletteEntry(0));
        }
        out = std::move(result);
        return true;
    }

    std::uint32_t m_nWidth;
    std::uint32_t m_nHeight;
    std::uint64_t m_nSpareBytes; // the memory budget for what the screen keeps beside its pixels
    CKitImage m_canvas;
    CKitImage m_cover; // 1-bit, 1 where a frame drew; absent while every pixel is drawn
    bool m_bRgb = false;
    bool m_bBlank = true;
    std::array<RGBQUAD, 256> m_aPalette{};
    std::uint32_t m_nPalette = 0;
    GifTable m_table;
    GifControl m_gce;
    ScreenRect m_rcFrame;
    ScreenRect m_rcDrawn; // the area of every frame drawn so far
    EDisposal m_pendingDisposal = EDisposal::Keep;
    ScreenRect m_rcSaved;
    bool m_bSavedCover = false;
    CKitImage m_saved;      // the area under a frame disposing to previous, at the screen's depth
    CKitImage m_savedCover; // its coverage, when the screen had a coverage plane
    std::vector<int> m_aTransparent; // transparent indices of the frames drawn, in order
};

enum class EFrameResult { Whole, Partial, Failed };

// giflib appends a record (with a copy of any local colour table) for every image descriptor
// it reads, growing its array one entry at a time: a file of 100,000 tiny frames costs
// quadratic time and memory there. We read frames as a stream and never look at the records,
// so each is dropped as it comes; the library indexes the array by ImageCount, which must go
// back to 0 with it.
void ForgetSavedImages(GifFileType* pGif)
{
    GifFreeSavedImages(pGif);
    pGif->SavedImages = nullptr;
    pGif->ImageCount = 0;
}

// The image row that the file gives as its nIndex-th row: top down, or by interlace passes.
std::uint32_t RowInFileOrder(std::uint32_t nIndex, std::uint32_t nHeight, bool bInterlaced)
{
    if (!bInterlaced)
        return nIndex;
    const std::uint32_t nPass1 = (nHeight + 7) / 8, nPass2 = (nHeight + 3) / 8;
    const std::uint32_t nPass3 = (nHeight + 1) / 4;
    if (nIndex < nPass1)
        return 8 * nIndex;
    nIndex -= nPass1;
    if (nIndex < nPass2)
        return 4 + 8 * nIndex;
    nIndex -= nPass2;
    if (nIndex < nPass3)
        return 2 + 4 * nIndex;
    return 1 + 2 * (nIndex - nPass3);
}

// The LZW table's size, and so the longest string a code can stand for.
constexpr std::uint32_t LZW_LONGEST_STRING = 4096;

// Decompresses the current image's LZW data, which giflib hands over as raw sub-blocks, and
// draws the pixels that land on the screen without making the others: a code whose string
// falls wholly off the screen only moves the position on by its length. So an image reaching
// far beyond the screen costs its data and the part shown, not its area. A string is written
// out whole when any of it is shown; those pixels are work, and past nAllowed of them the
// frame fails. Errors take giflib's codes, as its own decompression would report them.
class CFrameLzw
{
public:
    CFrameLzw(GifFileType* pGif, CGifScreen& screen, const ScreenRect& rc, std::uint64_t nAllowed)
        : m_pGif(pGif), m_screen(screen), m_nAllowed(nAllowed),
          m_nLeft(static_cast<std::uint32_t>(pGif->Image.Left)),
          m_nTop(static_cast<std::uint32_t>(pGif->Image.Top)),
          m_nWidth(static_cast<std::uint32_t>(pGif->Image.Width)),
          m_nHeight(static_cast<std::uint32_t>(pGif->Image.Height)),
          m_bInterlaced(pGif->Image.Interlace), m_nShownRows(rc.y1 - rc.y0),
          m_nShownFrom(rc.x0 - m_nLeft), m_nShownTo(rc.x1 - m_nLeft), m_aLine(m_nWidth)
    {
    }

    // Pixels of the strings written out so far that were not shown.
    std::uint64_t Written() const { return m_nWritten; }

    // Draws the image; nRows counts the rows drawn, whatever the result.
    EFrameResult Draw(std::uint32_t& nRows)
    {
        const EFrameResult result = Run();
        nRows = m_nDrawn;
        return result;
    }

private:
    EFrameResult Run()
    {
        int nCodeSize = 0;
        if (DGifGetCode(m_pGif, &nCodeSize, &m_pBlock) == GIF_ERROR)
            return EFrameResult::Partial;
        const std::uint32_t nClear = 1u << nCodeSize, nEnd = nClear + 1;
        for (std::uint32_t c = 0; c < nClear; ++c) {
            m_aSuffix[c] = static_cast<std::uint8_t>(c);
            m_aFirst[c] = static_cast<std::uint8_t>(c);
            m_aLength[c] = 1;
        }
        const std::uint64_t nTotal = std::uint64_t{m_nWidth} * m_nHeight;
        std::uint32_t nBits = static_cast<std::uint32_t>(nCodeSize) + 1, nNext = nClear + 2;
        int nPrev = -1;
        while (m_nPos < nTotal && m_nDrawn < m_nShownRows) {
            std::uint32_t nCode = 0;
            if (!ReadCode(nBits, nCode))
                return EFrameResult::Partial;
            if (nCode == nClear) {
                nBits = static_cast<std::uint32_t>(nCodeSize) + 1;
                nNext = nClear + 2;
                nPrev = -1;
                continue;
            }
            if (nCode == nEnd) {
                // An end code before the last pixel: the rows that came stay, the file goes on.
                return SkipRest() ? EFrameResult::Whole : EFrameResult::Partial;
            }
            if (nPrev < 0) {
                if (nCode > nClear)
                    return Defect();
            } else {
                if (nCode > nNext || (nCode == nNext && nNext >= LZW_LONGEST_STRING))
                    return Defect();
                if (nNext < LZW_LONGEST_STRING) {
                    const auto nPrefix = static_cast<std::uint32_t>(nPrev);
                    m_aPrefix[nNext] = static_cast<std::uint16_t>(nPrefix);
                    m_aSuffix[nNext] = m_aFirst[nCode == nNext ? nPrefix : nCode];
                    m_aFirst[nNext] = m_aFirst[nPrefix];
                    m_aLength[nNext] = static_cast<std::uint16_t>(m_aLength[nPrefix] + 1);
                    if (++nNext == (1u << nBits) && nBits < 12)
                        ++nBits;
                }
            }
            if (!Emit(nCode, nTotal))
                return EFrameResult::Failed;
            nPrev = static_cast<int>(nCode);
        }
        // Every shown row has come: the rest of the data is passed over as giflib does.
        return SkipRest() ? EFrameResult::Whole : EFrameResult::Partial;
    }

    EFrameResult Defect()
    {
        m_pGif->Error = D_GIF_ERR_IMAGE_DEFECT;
        return EFrameResult::Partial;
    }

    // The next nBits of the data, low bits first; false with giflib's code at its end.
    bool ReadCode(std::uint32_t nBits, std::uint32_t& nCode)
    {
        while (m_nHeld < nBits) {
            if (m_nAt >= m_nBlock) {
                if (!m_pBlock) {
                    m_pGif->Error = D_GIF_ERR_IMAGE_DEFECT; // the data ended before its end code
                    return false;
                }
                if (m_bStarted && DGifGetCodeNext(m_pGif, &m_pBlock) == GIF_ERROR)
                    return false;
                m_bStarted = true;
                if (!m_pBlock) {
                    m_pGif->Error = D_GIF_ERR_IMAGE_DEFECT;
                    return false;
                }
                m_nBlock = m_pBlock[0];
                m_nAt = 0;
                continue;
            }
            m_nBuffer |= std::uint32_t{m_pBlock[1 + m_nAt++]} << m_nHeld;
            m_nHeld += 8;
        }
        nCode = m_nBuffer & ((1u << nBits) - 1);
        m_nBuffer >>= nBits;
        m_nHeld -= nBits;
        return true;
    }

    bool SkipRest()
    {
        if (m_bStarted && !m_pBlock)
            return true;
        while (m_pBlock) {
            if (DGifGetCodeNext(m_pGif, &m_pBlock) == GIF_ERROR)
                return false;
        }
        return true;
    }

    // Gives the pixels of nCode's string from the current position on: the parts in shown
    // rows and columns go to the row in hand, and each shown row is drawn once complete.
    bool Emit(std::uint32_t nCode, std::uint64_t nTotal)
    {
        const std::uint32_t nLength = m_aLength[nCode];
        bool bWritten = false;
        std::uint32_t nOffset = 0;
        while (nOffset < nLength && m_nPos < nTotal) {
            const auto nIndex = static_cast<std::uint32_t>(m_nPos / m_nWidth);
            const auto x = static_cast<std::uint32_t>(m_nPos % m_nWidth);
            const std::uint32_t n = std::min(nLength - nOffset, m_nWidth - x);
            const std::uint32_t nRow = RowInFileOrder(nIndex, m_nHeight, m_bInterlaced);
            const bool bShown = nRow < m_nShownRows;
            const std::uint32_t x0 = std::max(x, m_nShownFrom), x1 = std::min(x + n, m_nShownTo);
            if (bShown && x0 < x1) {
                if (!bWritten) {
                    WriteString(nCode);
                    bWritten = true;
                    m_nWritten += nLength;
                }
                std::memcpy(&m_aLine[x0], &m_aString[nOffset + (x0 - x)], x1 - x0);
                m_nWritten -= x1 - x0; // shown pixels are the frame's own work
            }
            nOffset += n;
            m_nPos += n;
            if (m_nWritten > m_nAllowed)
                return m_screen.FailWork(m_nWritten, m_nAllowed);
            if (bShown && m_nPos % m_nWidth == 0) {
                if (!m_screen.DrawRow(m_nTop + nRow, m_aLine.data(), m_nLeft))
                    return false;
                ++m_nDrawn;
            }
        }
        return true;
    }

    // The string of nCode, first pixel first, into m_aString.
    void WriteString(std::uint32_t nCode)
    {
        for (std::uint32_t k = m_aLength[nCode]; k-- > 1;) {
            m_aString[k] = m_aSuffix[nCode];
            nCode = m_aPrefix[nCode];
        }
        m_aString[0] = static_cast<std::uint8_t>(nCode);
    }

    GifFileType* m_pGif;
    CGifScreen& m_screen;
    std::uint64_t m_nAllowed;
    std::uint64_t m_nWritten = 0; // pixels of the strings written out and not shown
    std::uint32_t m_nLeft, m_nTop, m_nWidth, m_nHeight;
    bool m_bInterlaced;
    std::uint32_t m_nShownRows;             // image rows 0.. that land on the screen
    std::uint32_t m_nShownFrom, m_nShownTo; // and their columns, in the image
    std::vector<std::uint8_t> m_aLine;
    std::uint64_t m_nPos = 0; // pixels given so far, in the file's order
    std::uint32_t m_nDrawn = 0;
    GifByteType* m_pBlock = nullptr; // the sub-block in hand: its length, then its bytes
    std::uint32_t m_nBlock = 0;
    std::uint32_t m_nAt = 0;
    bool m_bStarted = false;
    std::uint32_t m_nBuffer = 0;
    std::uint32_t m_nHeld = 0;
    std::array<std::uint16_t, LZW_LONGEST_STRING> m_aPrefix{};
    std::array<std::uint8_t, LZW_LONGEST_STRING> m_aSuffix{};
    std::array<std::uint8_t, LZW_LONGEST_STRING> m_aFirst{};
    std::array<std::uint16_t, LZW_LONGEST_STRING> m_aLength{};
    std::array<std::uint8_t, LZW_LONGEST_STRING> m_aString{};
};

// Decodes the current image of the file onto the screen; bLater when a later frame will be
// drawn over it, nAllowed the work it may do beyond the part of it shown (nSpent says what it
// did). Rows that arrive before an error stay drawn; nRows counts them.
EFrameResult DrawImage(GifFileType* pGif, CGifScreen& screen, const GifControl& gce, bool bLater,
                       std::uint64_t nAllowed, std::uint64_t& nSpent, std::uint32_t& nRows)
{
    nRows = 0;
    nSpent = 0;
    const GifImageDesc& desc = pGif->Image;
    const ScreenRect rc = screen.Clip(desc);
    const GifTable table = TableOf(desc.ColorMap ? desc.ColorMap : pGif->SColorMap);
    if (!screen.BeginFrame(table, gce, rc, bLater))
        return EFrameResult::Failed;
    if (rc.Empty() || desc.Width <= 0 || desc.Height <= 0) {
        screen.EndFrame();
        return SkipImageData(pGif) ? EFrameResult::Whole : EFrameResult::Partial;
    }
    CFrameLzw lzw(pGif, screen, rc, nAllowed);
    const EFrameResult result = lzw.Draw(nRows);
    nSpent = lzw.Written();
    screen.EndFrame();
    return result;
}

bool DecodeGif(CKitImage& image, CKitStream& in)
{
    const std::uint64_t nStart = in.Tell();
    std::uint8_t aHead[GIF_SIGNATURE_BYTES];
    const std::size_t nHead = in.Read(aHead, sizeof aHead);
    if (!HasGifSignature(std::span<const std::uint8_t>(aHead, nHead)))
        return false;
    if (!in.Seek(nStart))
        return image.Fail("GIF: the stream cannot be rewound");

    int nError = 0;
    GifReaderPtr pGif(DGifOpen(&in, &ReadFromStream, &nError));
    if (!pGif)
        return image.Fail("GIF: %s", GifText(nError));
    const auto nScreenWidth = static_cast<std::uint32_t>(std::max(pGif->SWidth, 0));
    const auto nScreenHeight = static_cast<std::uint32_t>(std::max(pGif->SHeight, 0));
    // The work follows the screen the file declares, counted as the one index a pixel that
    // decompression yields, whatever the memory limit: frames are composited up to some
    // screens' worth of pixels, however far their images reach beyond it.
    const KitDecodeBudget budget = KitDecodeBudgetFor(std::uint64_t{nScreenWidth} * nScreenHeight);
    CGifScreen screen(nScreenWidth, nScreenHeight, budget.libraryBytes);
    const ColorMapObject* pGlobal = pGif->SColorMap;
    if (!screen.Create(pGlobal && pGlobal->ColorCount > 0
                           ? static_cast<std::uint32_t>(pGlobal->ColorCount)
                           : 2))
        return image.Fail("%s", screen.ErrorText());

    const int nTarget = image.FrameIndex();
    int nFrames = 0;
    std::uint64_t nWork = 0; // screen pixels of the frames composited so far
    GifControl gce;
    int nShownTransparent = -1;
    bool bTargetDrawn = false;
    bool bTargetEmpty = false;    // the shown frame broke off before its first row
    const char* szStop = nullptr; // why reading ended early, when it did
    bool bDone = false;
    while (!bDone && !szStop) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(pGif.get(), &record) == GIF_ERROR) {
            // A stray byte between records is passed over, as common readers do; each try
            // consumes a byte, so this ends with the file.
            if (pGif->Error == D_GIF_ERR_WRONG_RECORD)
                continue;
            szStop = GifText(pGif->Error);
            break;
        }
        switch (record) {
        case EXTENSION_RECORD_TYPE: {
            int nCode = 0;
            GifByteType* pExt = nullptr;
            if (DGifGetExtension(pGif.get(), &nCode, &pExt) == GIF_ERROR) {
                szStop = GifText(pGif->Error);
                break;
            }
            if (nCode == GRAPHICS_EXT_FUNC_CODE)
                gce = ParseControl(pExt);
            while (pExt) {
                if (DGifGetExtensionNext(pGif.get(), &pExt) == GIF_ERROR) {
                    szStop = GifText(pGif->Error);
                    break;
                }
            }
            break;
        }
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(pGif.get()) == GIF_ERROR) {
                szStop = GifText(pGif->Error);
                break;
            }
            ForgetSavedImages(pGif.get());
            if (nFrames >= GIF_FRAME_CAP) {
                bDone = true;
                break;
            }
            const int nFrame = nFrames++;
            if (nFrame > nTarget) {
                if (!SkipImageData(pGif.get()))
                    szStop = GifText(pGif->Error);
            } else {
                // Each frame up to the one shown is drawn over the screen: refuse before that
                // work passes the budget. A frame wholly off the screen is passed over.
                const ScreenRect rc = screen.Clip(pGif->Image);
                nWork += rc.Empty() ? 0 : std::uint64_t{rc.x1 - rc.x0} * (rc.y1 - rc.y0);
                if (nWork > budget.work)
                    return image.Fail("GIF: frames exceed the work limit (%llu pixels by frame %d, "
                                      "%llu allowed)",
                                      static_cast<unsigned long long>(nWork), nFrame,
                                      static_cast<unsigned long long>(budget.work));
                std::uint32_t nRows = 0;
                std::uint64_t nSpent = 0;
                const EFrameResult result = DrawImage(pGif.get(), screen, gce, nFrame < nTarget,
                                                      budget.work - nWork, nSpent, nRows);
                nWork += nSpent;
                if (result == EFrameResult::Failed)
                    return image.Fail("%s", screen.ErrorText());
                if (nFrame == nTarget) {
                    bTargetDrawn = true;
                    bTargetEmpty = result == EFrameResult::Partial && nRows == 0;
                    nShownTransparent = gce.transparent;
                }
                if (result == EFrameResult::Partial)
                    szStop = GifText(pGif->Error);
            }
            gce = GifControl{};
            break;
        }
        case TERMINATE_RECORD_TYPE:
            bDone = true;
            break;
        default:
            szStop = "unknown record";
            break;
        }
    }
    if (!bTargetDrawn) {
        if (nFrames == 0)
            return image.Fail("GIF: no image in the file%s%s", szStop ? ": " : "",
                              szStop ? szStop : "");
        return image.Fail("GIF: frame %d requested, the file has %d", nTarget, nFrames);
    }
    if (bTargetEmpty)
        return image.Fail("GIF: frame %d has no readable rows: %s", nTarget, szStop);

    CKitImage decoded;
    if (!screen.Finish(nShownTransparent, decoded))
        return image.Fail("%s", screen.ErrorText());
    decoded.SetFormatCode(FORMAT_GIF);
    decoded.SetFrameCount(nFrames);
    image.TakeOver(std::move(decoded));
    return true;
}

// ---- Writing ----

std::uint32_t TableBits(std::uint32_t nEntries)
{
    std::uint32_t nBits = 1;
    while ((1u << nBits) < nEntries)
        ++nBits;
    return nBits;
}

// The pixels to write: one index a pixel, top row first, with the table that goes with them.
struct GifPlan {
    std::vector<GifColorType> table; // a power of two, 2 to 256 entries
    int transparent = -1;
    std::vector<std::uint8_t> indices;
};

void PlanPalette(const CKitImage& image, GifPlan& plan)
{
    const std::uint32_t w = image.ImageWidth(), h = image.ImageHeight(),
                        nBpp = image.BitsPerPixel();
    plan.table.resize(image.PaletteSize());
    for (std::uint32_t i = 0; i < image.PaletteSize(); ++i) {
        const RGBQUAD c = image.PaletteEntry(i);
        plan.table[i] = GifColorType{c.rgbRed, c.rgbGreen, c.rgbBlue};
    }
    const int nTrans = image.TransparentIndex();
    plan.transparent =
        nTrans >= 0 && static_cast<std::uint32_t>(nTrans) < image.PaletteSize() ? nTrans : -1;
    plan.indices.resize(std::size_t{w} * h);
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint8_t* pRow = image.RowBits(image.KitRowFromTop(r));
        std::uint8_t* pDst = &plan.indices[std::size_t{r} * w];
        if (nBpp == 8) {
            std::memcpy(pDst, pRow, w);
            continue;
        }
        for (std::uint32_t x = 0; x < w; ++x)
            pDst[x] = KitIndexInRow(pRow, x, nBpp);
    }
}

// Any image through the quantiser: colours of pixels that are not clear are reduced to what
// one table holds beside the clear pixels' index.
void PlanQuantised(const CKitImage& image, GifPlan& plan)
{
    const std::uint32_t w = image.ImageWidth(), h = image.ImageHeight(),
                        nBpp = image.BitsPerPixel();
    const bool bKeyed = nBpp == 24 && image.TransparentIndex() >= 0;
    const RGBQUAD clrKey = image.TransparentColor();
    std::vector<std::uint8_t> aBgr(std::size_t{w} * 3);
    std::vector<std::uint8_t> aClear(w);
    // Rows as blue, green, red with the clear flags; palette images are expanded first.
    auto rowAt = [&](std::uint32_t r) {
        const std::uint32_t y = image.KitRowFromTop(r);
        const std::uint8_t* pRow = image.RowBits(y);
        const std::uint8_t* pAlpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
        const int nTrans = image.TransparentIndex();
        for (std::uint32_t x = 0; x < w; ++x) {
            bool bClear = pAlpha && pAlpha[x] < ALPHA_CUTOFF;
            if (nBpp == 24) {
                std::memcpy(&aBgr[3 * x], pRow + 3 * x, 3);
                bClear = bClear ||
                         (bKeyed && pRow[3 * x] == clrKey.rgbBlue &&
                          pRow[3 * x + 1] == clrKey.rgbGreen && pRow[3 * x + 2] == clrKey.rgbRed);
            } else {
                const std::uint8_t v = KitIndexInRow(pRow, x, nBpp);
                const RGBQUAD c = image.PaletteEntry(v);
                aBgr[3 * x] = c.rgbBlue;
                aBgr[3 * x + 1] = c.rgbGreen;
                aBgr[3 * x + 2] = c.rgbRed;
                bClear = bClear || v == nTrans;
            }
            aClear[x] = bClear ? 1 : 0;
        }
    };
    CColourQuantiser quantiser;
    bool bAnyClear = false;
    for (std::uint32_t r = 0; r < h; ++r) {
        rowAt(r);
        quantiser.AddBgr(aBgr.data(), aClear.data(), w);
        bAnyClear = bAnyClear || std::find(aClear.begin(), aClear.end(), 1) != aClear.end();
    }
    std::array<RGBQUAD, 256> aPalette{};
    const std::uint32_t nColours = quantiser.Build(bAnyClear ? 255 : 256, aPalette.data());
    const std::uint32_t nEntries = std::max<std::uint32_t>(2, nColours + (bAnyClear ? 1 : 0));
    plan.table.assign(std::size_t{1} << TableBits(nEntries), GifColorType{0, 0, 0});
    for (std::uint32_t i = 0; i < nColours; ++i)
        plan.table[i] = GifColorType{aPalette[i].rgbRed, aPalette[i].rgbGreen, aPalette[i].rgbBlue};
    plan.transparent = bAnyClear ? static_cast<int>(nColours) : -1;
    plan.indices.resize(std::size_t{w} * h);
    for (std::uint32_t r = 0; r < h; ++r) {
        rowAt(r);
        std::uint8_t* pDst = &plan.indices[std::size_t{r} * w];
        for (std::uint32_t x = 0; x < w; ++x)
            pDst[x] = aClear[x] ? static_cast<std::uint8_t>(nColours)
                                : quantiser.IndexOf(aBgr[3 * x + 2], aBgr[3 * x + 1], aBgr[3 * x]);
    }
}

bool EncodeGif(const CKitImage& image, CKitStream& out)
{
    const std::uint32_t w = image.ImageWidth(), h = image.ImageHeight(),
                        nBpp = image.BitsPerPixel();
    if (w == 0 || h == 0 || (nBpp != 1 && nBpp != 4 && nBpp != 8 && nBpp != 24))
        return image.Fail("%s", TEXT_NULL_IMAGE);
    if (w > GIF_MAX_SIDE || h > GIF_MAX_SIDE)
        return image.Fail("GIF: size %ux%u too large (%u at most)", w, h, GIF_MAX_SIDE);

    GifPlan plan;
    if (nBpp <= 8 && !image.HasAlpha())
        PlanPalette(image, plan);
    else
        PlanQuantised(image, plan);

    std::unique_ptr<ColorMapObject, ColourMapCloser> pMap(
        GifMakeMapObject(static_cast<int>(plan.table.size()), plan.table.data()));
    if (!pMap)
        return image.Fail("GIF: %s", GifText(E_GIF_ERR_NOT_ENOUGH_MEM));
    int nError = 0;
    GifWriterPtr pGif(EGifOpen(&out, &WriteToStream, &nError));
    if (!pGif)
        return image.Fail("GIF: %s", GifText(nError));
    EGifSetGifVersion(pGif.get(), true);
    const int nBits = static_cast<int>(TableBits(static_cast<std::uint32_t>(plan.table.size())));
    auto failed = [&]() { return image.Fail("GIF: write failed: %s", GifText(pGif->Error)); };
    if (EGifPutScreenDesc(pGif.get(), static_cast<int>(w), static_cast<int>(h), nBits, 0,
                          pMap.get()) == GIF_ERROR)
        return failed();
    if (plan.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = plan.transparent;
        GifByteType aExt[GCE_BLOCK_BYTES];
        EGifGCBToExtension(&gcb, aExt);
        if (EGifPutExtension(pGif.get(), GRAPHICS_EXT_FUNC_CODE, GCE_BLOCK_BYTES, aExt) ==
            GIF_ERROR)
            return failed();
    }
    if (EGifPutImageDesc(pGif.get(), 0, 0, static_cast<int>(w), static_cast<int>(h), false,
                         nullptr) == GIF_ERROR)
        return failed();
    for (std::uint32_t r = 0; r < h; ++r) {
        if (EGifPutLine(pGif.get(), &plan.indices[std::size_t{r} * w], static_cast<int>(w)) ==
            GIF_ERROR)
            return failed();
    }
    GifFileType* pRaw = pGif.release();
    if (EGifCloseFile(pRaw, &nError) == GIF_ERROR)
        return image.Fail("GIF: write failed: %s", GifText(nError));
    if (!out.Flush())
        return image.Fail("GIF: write failed");
    return true;
}

} // namespace

bool GifIsFormat(std::span<const std::uint8_t> head)
{
    return HasGifSignature(head);
}

bool GifDecode(CKitImage& image, CKitStream& in)
{
    try {
        return DecodeGif(image, in);
    } catch (const std::bad_alloc&) {
        return image.Fail("%s", TEXT_NO_MEMORY);
    }
}

bool GifEncode(const CKitImage& image, CKitStream& out)
{
    try {
        return EncodeGif(image, out);
    } catch (const std::bad_alloc&) {
        return image.Fail("%s", TEXT_NO_MEMORY);
    }
}
