// TIFF through libtiff, read and written over CKitStream with libtiff's client callbacks.
// Every directory of the file's main chain is one page: FrameCount is the number of
// directories (libtiff walks the chain without decoding the pages and stops at a loop), and
// the page FrameIndex() names is decoded.
//
// Reading takes one of two roads. The common layouts (bilevel, grey and palette of 1 to 16
// bits, RGB, RGBA, grey with alpha and CMYK of 8 or 16 bits, JPEG-compressed YCbCr which the
// JPEG codec turns into RGB) are read as raw samples, row by row from strips or band by band
// from tiles and separate planes, and converted straight into the kit's rows; 8-bit palette
// and grey, 1- and 4-bit and 24-bit RGB go into the kit row itself and are fixed up in place.
// Everything else libtiff can decode (other YCbCr, old-style JPEG, Lab, LogLuv, signed or
// odd samples) goes through libtiff's RGBA interface, one band of strips or tiles at a time.
// Samples wider than 8 bits keep their top 8 bits. The Orientation tag is not applied: rows are
// shown as stored, the way the file's own layout runs.
//
// Writing: 1-, 4- and 8-bit images as grey (MinIsBlack; MinIsWhite for a white-black 1-bit
// palette) or palette with a colour map, 24-bit as RGB, and anything with an alpha channel or
// a transparent index as RGB with one unassociated alpha sample (TIFF has no transparent
// index, so the index becomes alpha 0 to keep what the image shows). LZW throughout, with the
// horizontal predictor on 8-bit samples; resolution in inches.

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/KitTexts.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace
{

constexpr std::uint16_t TIFF_CLASSIC = 42;
constexpr std::uint16_t TIFF_BIG = 43;
// The memory budget is shared in halves: one for libtiff's largest block (a strip or tile it
// reads whole, its directory arrays), one for the rows, bands and tiles we assemble pages in.
constexpr std::uint64_t TIFF_BUDGET_SHARES = 2;
// The RGBA interface's raster takes this share of what our buffers may hold.
constexpr std::uint64_t TIFF_RASTER_SHARES = 4;
constexpr char TEXT_TIFF_OVER_BUDGET[] = "TIFF: strips or tiles exceed the memory limit";
constexpr std::size_t TIFF_WRITE_STRIP_BYTES = 64 * 1024;
// Where the raw sample bytes of a 16-bit sample's high half lie once libtiff has swabbed them.
constexpr std::size_t HIGH_BYTE = std::endian::native == std::endian::little ? 1 : 0;

// The stream and what libtiff reported through it. File offsets count from nBase, where the
// TIFF header starts, so a TIFF embedded after other bytes reads as well.
struct TiffClient {
    CKitStream* pStream = nullptr;
    std::uint64_t nBase = 0;
    bool bWriteFailed = false;
    char szError[200] = {};
};

tmsize_t ClientRead(thandle_t h, void* pDst, tmsize_t n)
{
    auto* pClient = static_cast<TiffClient*>(h);
    if (n <= 0)
        return 0;
    return static_cast<tmsize_t>(pClient->pStream->Read(pDst, static_cast<std::size_t>(n)));
}

tmsize_t ClientWrite(thandle_t h, void* pSrc, tmsize_t n)
{
    auto* pClient = static_cast<TiffClient*>(h);
    if (n <= 0)
        return 0;
    if (pClient->pStream->Write(pSrc, static_cast<std::size_t>(n)))
        return n;
    pClient->bWriteFailed = true;
    return -1;
}

toff_t ClientSeek(thandle_t h, toff_t nOffset, int nWhence)
{
    auto* pClient = static_cast<TiffClient*>(h);
    CKitStream& s = *pClient->pStream;
    std::uint64_t nFrom = 0;
    if (nWhence == SEEK_CUR)
        nFrom = s.Tell() - pClient->nBase;
    else if (nWhence == SEEK_END)
        nFrom = s.Size() > pClient->nBase ? s.Size() - pClient->nBase : 0;
    // SEEK_CUR and SEEK_END may move backwards: the offset then arrives as a wrapped value.
    const std::uint64_t nPos = nFrom + nOffset;
    std::uint64_t nAbsolute = 0;
    if (nPos > static_cast<std::uint64_t>(INT64_MAX) ||
        !CheckedAdd(pClient->nBase, nPos, nAbsolute) || !s.Seek(nAbsolute))
        return static_cast<toff_t>(-1);
    return nPos;
}

int ClientClose(thandle_t)
{
    return 0;
}

toff_t ClientSize(thandle_t h)
{
    auto* pClient = static_cast<TiffClient*>(h);
    const std::uint64_t nSize = pClient->pStream->Size();
    return nSize > pClient->nBase ? nSize - pClient->nBase : 0;
}

// Bytes already in memory are handed to libtiff as a mapping, so it decodes from them in
// place instead of copying each strip first. Only read-only memory streams qualify.
int ClientMap(thandle_t h, void** ppBase, toff_t* pSize)
{
    auto* pClient = static_cast<TiffClient*>(h);
    const auto* pMemory = dynamic_cast<const CKitMemoryStream*>(pClient->pStream);
    if (!pMemory)
        return 0;
    const std::span<const std::uint8_t> data = pMemory->Data();
    if (data.empty() || pClient->nBase >= data.size())
        return 0;
    // libtiff only reads through a mapping of a file opened for reading.
    *ppBase = const_cast<std::uint8_t*>(data.data() + pClient->nBase);
    *pSize = data.size() - pClient->nBase;
    return 1;
}

void ClientUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages never reach a terminal: the first error becomes the image's text and
// warnings are dropped. The per-file handlers get every message of an open file; the process
// handlers, which libtiff falls back to where it has no file, print nothing.
int OnTiffError(TIFF*, void* pUser, const char* szModule, const char* szFormat, va_list args)
{
    auto* pClient = static_cast<TiffClient*>(pUser);
    if (pClient && !pClient->szError[0]) {
        constexpr std::size_t nSize = sizeof pClient->szError;
        std::size_t nAt = 0;
        if (szModule && szModule[0]) {
            const int n = std::snprintf(pClient->szError, nSize, "%s: ", szModule);
            nAt = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), nSize - 1);
        }
        std::vsnprintf(pClient->szError + nAt, nSize - nAt, szFormat, args);
    }
    return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

void SilenceProcessHandlers()
{
    // A function-local static runs once, even when several threads open files at once.
    static const bool s_bSilenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)s_bSilenced;
}

struct TiffCloser {
    void operator()(TIFF* p) const { TIFFClose(p); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct TiffOptionsFreer {
    void operator()(TIFFOpenOptions* p) const { TIFFOpenOptionsFree(p); }
};

TiffPtr OpenTiff(TiffClient& client, const char* szMode)
{
    SilenceProcessHandlers();
    std::unique_ptr<TIFFOpenOptions, TiffOptionsFreer> pOptions(TIFFOpenOptionsAlloc());
    if (!pOptions)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(pOptions.get(), &OnTiffError, &client);
    TIFFOpenOptionsSetWarningHandlerExtR(pOptions.get(), &OnTiffWarning, &client);
    // No single block of libtiff's may be larger than its share of the memory budget.
    const std::uint64_t nLimit = KitDecodeBudgetNow().libraryBytes / TIFF_BUDGET_SHARES;
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        pOptions.get(), static_cast<tmsize_t>(std::min<std::uint64_t>(nLimit, INT64_MAX)));
    return TiffPtr(TIFFClientOpenExt("TIFF", szMode, &client, &ClientRead, &ClientWrite,
                                     &ClientSeek, &ClientClose, &ClientSize, &ClientMap,
                                     &ClientUnmap, pOptions.get()));
}

bool FailWith(const CKitImage& image, const TiffClient& client, const char* szWhat)
{
    if (client.szError[0])
        return image.Fail("TIFF: %s (%s)", szWhat, client.szError);
    return image.Fail("TIFF: %s", szWhat);
}

// ---------------------------------------------------------------------------------------
// Reading

// What the page's tags say, read once.
struct TiffPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bps = 1;
    std::uint16_t spp = 1;
    std::uint16_t photometric = 0;
    bool hasPhotometric = false;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t inkSet = INKSET_CMYK;
    std::uint16_t extraCount = 0;
    int alphaSample = -1; // index of the alpha sample within a pixel, -1 without one
    bool alphaAssociated = false;
    bool tiled = false;
};

// How raw samples become kit pixels.
enum class RowKind {
    Packed,    // 1, 4 or 8 bits, one sample: the file's bits are the kit's (palette or grey)
    Inverted,  // 1, 4 or 8 bits of MinIsWhite grey: the kit stores 255 - v on a grey ramp
    Expand2,   // 2 bits to 4: grey (v * 5 on the 16-step ramp) or palette (v)
    Grey16,    // 16-bit grey, high byte
    GreyBits,  // grey of another width (3, 5, 6, 7, 9 to 15 bits), reduced to 8
    GreyAlpha, // grey plus alpha, 8 or 16 bits
    Rgb,       // RGB, 8 or 16 bits, optionally with alpha
    Cmyk,      // CMYK, 8 or 16 bits, optionally with alpha
};

struct RowPlan {
    RowKind kind = RowKind::Packed;
    std::uint32_t kitBpp = 8;
    bool inverted = false; // MinIsWhite
    bool palette = false;  // Expand2 onto a colour map
    bool inPlace = false;  // the raw row can be read into the kit row and fixed up there
};

void ReadPageTags(TIFF* tif, TiffPage& page)
{
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.spp);
    page.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric) == 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &page.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &page.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &page.inkSet);
    std::uint16_t* pExtra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &page.extraCount, &pExtra) != 1 || !pExtra)
        page.extraCount = 0;
    if (page.extraCount >= page.spp)
        page.extraCount = 0; // nonsense; treat every sample as colour
    const int nColour = page.spp - page.extraCount;
    for (int i = 0; i < page.extraCount; ++i) {
        if (pExtra[i] == EXTRASAMPLE_ASSOCALPHA || pExtra[i] == EXTRASAMPLE_UNASSALPHA) {
            page.alphaSample = nColour + i;
            page.alphaAssociated = pExtra[i] == EXTRASAMPLE_ASSOCALPHA;
            break;
        }
    }
    page.tiled = TIFFIsTiled(tif) != 0;
    if (page.spp == 1)
        page.planar = PLANARCONFIG_CONTIG; // one plane either way
}

// The direct plan for the page, or false when the RGBA interface must decode it.
bool PlanDirect(const TiffPage& page, RowPlan& plan)
{
    if (!page.hasPhotometric || page.sampleFormat != SAMPLEFORMAT_UINT)
        return false;
    const int nColour = page.spp - page.extraCount;
    const bool b8or16 = page.bps == 8 || page.bps == 16;
    // Separate planes are interleaved byte-wise, so they need whole-byte samples.
    if (page.planar == PLANARCONFIG_SEPARATE && !b8or16)
        return false;
    switch (page.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        if (nColour != 1 || page.bps == 0 || page.bps > 16)
            return false;
        plan.inverted = page.photometric == PHOTOMETRIC_MINISWHITE;
        if (page.alphaSample >= 0) {
            if (!b8or16)
                return false;
            plan.kind = RowKind::GreyAlpha;
            plan.kitBpp = 8;
            return true;
        }
        if (page.spp != 1 && !b8or16)
            return false; // extra samples of a sub-byte grey: leave to the RGBA interface
        if (page.spp != 1) {
            plan.kind = RowKind::GreyAlpha; // extra samples without alpha are skipped
            plan.kitBpp = 8;
            return true;
        }
        switch (page.bps) {
        case 1:
            // A bilevel MinIsWhite page keeps its bits and gets a white-first palette.
            plan.kind = RowKind::Packed;
            plan.kitBpp = 1;
            plan.inPlace = true;
            return true;
        case 2:
            plan.kind = RowKind::Expand2;
            plan.kitBpp = 4;
            return true;
        case 4:
        case 8:
            plan.kind = plan.inverted ? RowKind::Inverted : RowKind::Packed;
            plan.kitBpp = page.bps;
            plan.inPlace = true;
            return true;
        case 16:
            plan.kind = RowKind::Grey16;
            plan.kitBpp = 8;
            return true;
        default:
            plan.kind = RowKind::GreyBits;
            plan.kitBpp = 8;
            return true;
        }
    case PHOTOMETRIC_PALETTE:
        if (page.spp != 1 || (page.bps != 1 && page.bps != 2 && page.bps != 4 && page.bps != 8))
            return false;
        plan.palette = true;
        plan.kind = page.bps == 2 ? RowKind::Expand2 : RowKind::Packed;
        plan.kitBpp = page.bps == 2 ? 4 : page.bps;
        plan.inPlace = page.bps != 2;
        return true;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR: // only with JPEG compression in RGB colour mode, see ReadPage
        if (nColour != 3 || !b8or16)
            return false;
        plan.kind = RowKind::Rgb;
        plan.kitBpp = 24;
        plan.inPlace = page.bps == 8 && page.spp == 3;
        return true;
    case PHOTOMETRIC_SEPARATED:
        if (page.inkSet != INKSET_CMYK || nColour != 4 || !b8or16)
            return false;
        plan.kind = RowKind::Cmyk;
        plan.kitBpp = 24;
        return true;
    default:
        return false;
    }
}

// One sample of 8 or 16 bits reduced to 8: 16-bit samples keep their high byte.
template <std::size_t BYTES>
inline std::uint8_t Sample(const std::uint8_t* pRow, std::size_t nIndex)
{
    if constexpr (BYTES == 1)
        return pRow[nIndex];
    else
        return pRow[nIndex * 2 + HIGH_BYTE];
}

// Associated alpha is undone by truncating division, so a colour never rises above its
// stored proportion; a fully transparent pixel has no colour to recover.
inline std::uint8_t Unpremultiply(std::uint8_t c, std::uint8_t a)
{
    if (a == 255)
        return c;
    if (a == 0)
        return 0;
    return static_cast<std::uint8_t>(std::min(255u, c * 255u / a));
}

// Stores pixel x of a 24-bit kit row as blue, green, red, and its alpha when the row has an
// alpha plane; associated alpha is undone first.
inline void StorePixel(std::uint8_t* pDst, std::uint8_t* pAlpha, std::uint32_t x, std::uint8_t r,
                       std::uint8_t g, std::uint8_t b, std::uint8_t a, bool bAssociated)
{
    if (pAlpha) {
        if (bAssociated) {
            r = Unpremultiply(r, a);
            g = Unpremultiply(g, a);
            b = Unpremultiply(b, a);
        }
        pAlpha[x] = a;
    }
    pDst[3 * x] = b;
    pDst[3 * x + 1] = g;
    pDst[3 * x + 2] = r;
}

// (255 - c) * (255 - k) / 255, rounded: the plain conversion without colour management.
inline std::uint8_t InkToLight(std::uint8_t c, std::uint8_t k)
{
    const unsigned nk = 255u - k;
    const unsigned t = c * nk + 128u;
    const unsigned cScaled = ((t >> 8) + t) >> 8;
    return static_cast<std::uint8_t>(nk - cScaled);
}

template <std::size_t BYTES>
void ConvertRgb(const std::uint8_t* pSrc, std::uint8_t* pDst, std::uint8_t* pAlpha,
                const TiffPage& page, std::uint32_t nWidth)
{
    const std::size_t spp = page.spp;
    const bool bCmyk = page.photometric == PHOTOMETRIC_SEPARATED;
    if (BYTES == 1 && spp == 3 && !bCmyk && !pAlpha) {
        // The common photo: only red and blue change places (pSrc may be pDst).
        for (std::uint32_t x = 0; x < nWidth; ++x, pSrc += 3, pDst += 3) {
            const std::uint8_t r = pSrc[0], g = pSrc[1], b = pSrc[2];
            pDst[0] = b;
            pDst[1] = g;
            pDst[2] = r;
        }
        return;
    }
    for (std::uint32_t x = 0; x < nWidth; ++x) {
        const std::size_t i = x * spp;
        std::uint8_t r, g, b;
        if (bCmyk) {
            const std::uint8_t k = Sample<BYTES>(pSrc, i + 3);
            r = InkToLight(Sample<BYTES>(pSrc, i), k);
            g = InkToLight(Sample<BYTES>(pSrc, i + 1), k);
            b = InkToLight(Sample<BYTES>(pSrc, i + 2), k);
        } else {
            r = Sample<BYTES>(pSrc, i);
            g = Sample<BYTES>(pSrc, i + 1);
            b = Sample<BYTES>(pSrc, i + 2);
        }
        const std::uint8_t a =
            pAlpha ? Sample<BYTES>(pSrc, i + static_cast<std::size_t>(page.alphaSample)) : 255;
        StorePixel(pDst, pAlpha, x, r, g, b, a, page.alphaAssociated);
    }
}

template <std::size_t BYTES>
void ConvertGreyAlpha(const std::uint8_t* pSrc, std::uint8_t* pDst, std::uint8_t* pAlpha,
                      const TiffPage& page, bool bInverted, std::uint32_t nWidth)
{
    const std::size_t spp = page.spp;
    for (std::uint32_t x = 0; x < nWidth; ++x) {
        std::uint8_t v = Sample<BYTES>(pSrc, x * spp);
        if (bInverted)
            v = static_cast<std::uint8_t>(255 - v);
        if (pAlpha) {
            const std::uint8_t a =
                Sample<BYTES>(pSrc, x * spp + static_cast<std::size_t>(page.alphaSample));
            if (page.alphaAssociated)
                v = Unpremultiply(v, a);
            pAlpha[x] = a;
        }
        pDst[x] = v;
    }
}

// Zero the bits of a packed row's last byte that lie past the width, which files may fill.
void ClearTail(std::uint8_t* pRow, std::uint32_t nWidth, std::uint32_t nBpp)
{
    const std::uint64_t nBits = std::uint64_t{nWidth} * nBpp;
    if (nBits % 8)
        pRow[nBits / 8] &= static_cast<std::uint8_t>(0xFF00u >> (nBits % 8));
}

// Turns raw row pSrc (which may be pDst itself for in-place plans) into kit row pDst.
void ConvertRow(const RowPlan& plan, const TiffPage& page, const std::uint8_t* pSrc,
                std::uint8_t* pDst, std::uint8_t* pAlpha)
{
    const std::uint32_t w = page.width;
    switch (plan.kind) {
    case RowKind::Packed: {
        const std::size_t nBytes = (std::size_t{w} * plan.kitBpp + 7) / 8;
        if (pSrc != pDst)
            std::memcpy(pDst, pSrc, nBytes);
        ClearTail(pDst, w, plan.kitBpp);
        break;
    }
    case RowKind::Inverted: {
        const std::size_t nBytes = (std::size_t{w} * plan.kitBpp + 7) / 8;
        for (std::size_t i = 0; i < nBytes; ++i)
            pDst[i] = static_cast<std::uint8_t>(~pSrc[i]);
        ClearTail(pDst, w, plan.kitBpp);
        break;
    }
    case RowKind::Expand2:
        for (std::uint32_t x = 0; x < w; x += 2) {
            std::uint8_t aIndex[2] = {0, 0};
            for (std::uint32_t k = 0; k < 2 && x + k < w; ++k) {
                const std::uint32_t n = x + k;
                std::uint8_t v = static_cast<std::uint8_t>((pSrc[n >> 2] >> (6 - 2 * (n & 3))) & 3);
                if (!plan.palette)
                    v = static_cast<std::uint8_t>((plan.inverted ? 3 - v : v) * 5);
                aIndex[k] = v;
            }
            pDst[x >> 1] = static_cast<std::uint8_t>((aIndex[0] << 4) | aIndex[1]);
        }
        break;
    case RowKind::Grey16:
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t v = Sample<2>(pSrc, x);
            pDst[x] = plan.inverted ? static_cast<std::uint8_t>(255 - v) : v;
        }
        break;
    case RowKind::GreyBits: {
        const std::uint32_t nBits = page.bps;
        const std::uint32_t nMax = (1u << nBits) - 1;
        std::uint64_t nPos = 0;
        for (std::uint32_t x = 0; x < w; ++x, nPos += nBits) {
            std::uint32_t v = 0;
            for (std::uint32_t b = 0; b < nBits; ++b) {
                const std::uint64_t n = nPos + b;
                v = (v << 1) | ((pSrc[n >> 3] >> (7 - (n & 7))) & 1u);
            }
            // Wider samples keep their top 8 bits, as 16-bit ones keep their high byte;
            // narrower ones are stretched over 0..255.
            const auto g = static_cast<std::uint8_t>(nBits > 8 ? v >> (nBits - 8)
                                                               : (v * 255u + nMax / 2) / nMax);
            pDst[x] = plan.inverted ? static_cast<std::uint8_t>(255 - g) : g;
        }
        break;
    }
    case RowKind::GreyAlpha:
        if (page.bps == 8)
            ConvertGreyAlpha<1>(pSrc, pDst, pAlpha, page, plan.inverted, w);
        else
            ConvertGreyAlpha<2>(pSrc, pDst, pAlpha, page, plan.inverted, w);
        break;
    case RowKind::Rgb:
    case RowKind::Cmyk:
        if (plan.inPlace && pSrc == pDst && !pAlpha) {
            for (std::uint32_t x = 0; x < w; ++x)
                std::swap(pDst[3 * x], pDst[3 * x + 2]);
        } else if (page.bps == 8) {
            ConvertRgb<1>(pSrc, pDst, pAlpha, page, w);
        } else {
            ConvertRgb<2>(pSrc, pDst, pAlpha, page, w);
        }
        break;
    }
}

// Raw rows of a page in file order, contiguous samples: scanlines straight from strips of
// interleaved samples, and bands (a strip's or a tile row's worth of rows) assembled from
// tiles or separate planes.
class CTiffRows
{
public:
    CTiffRows(TIFF* tif, const TiffPage& page, std::uint64_t nBufferBytes)
        : m_tif(tif), m_page(page), m_nSpareBytes(nBufferBytes)
    {
    }

    // Sizes the buffers; false with a reason in szWhy.
    bool Prepare(const char*& szWhy)
    {
        m_nRowBytes = static_cast<std::size_t>(TIFFScanlineSize64(m_tif));
        if (m_nRowBytes == 0) {
            szWhy = "cannot size a row";
            return false;
        }
        m_bScanlines = !m_page.tiled && m_page.planar == PLANARCONFIG_CONTIG;
        if (m_bScanlines)
            return Allocate(m_aRow, m_nRowBytes, szWhy);

        m_nPlanes = m_page.planar == PLANARCONFIG_SEPARATE ? m_page.spp : 1;
        // libtiff sizes a row of one plane; the interleaved row holds every plane's sample.
        m_nPlaneRowBytes = m_nRowBytes;
        if (m_nPlanes > 1)
            m_nRowBytes = std::size_t{m_page.width} * m_nPlanes * (m_page.bps / 8);
        if (m_page.tiled) {
            std::uint32_t tw = 0, th = 0;
            TIFFGetField(m_tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(m_tif, TIFFTAG_TILELENGTH, &th);
            m_nTileWidth = tw;
            m_nBandRows = th;
            m_nTileRowBytes = static_cast<std::size_t>(TIFFTileRowSize64(m_tif));
            const std::uint64_t nTileBits =
                std::uint64_t{tw} * (m_nPlanes > 1 ? 1 : m_page.spp) * m_page.bps;
            // Tiles are placed at whole bytes; a width that ends mid-byte cannot be.
            if (tw == 0 || th == 0 || nTileBits % 8 != 0 || m_nTileRowBytes == 0) {
                szWhy = "unusable tile size";
                return false;
            }
            if (!Allocate(m_aTile, static_cast<std::size_t>(TIFFTileSize64(m_tif)), szWhy))
                return false;
        } else {
            std::uint32_t rps = 0;
            TIFFGetFieldDefaulted(m_tif, TIFFTAG_ROWSPERSTRIP, &rps);
            m_nBandRows = rps;
        }
        m_nBandRows = std::clamp<std::uint32_t>(m_nBandRows, 1, m_page.height);
        std::uint64_t nPlaneBytes = 0;
        if (!CheckedMul<std::uint64_t>(m_nPlaneRowBytes, m_nBandRows, nPlaneBytes) ||
            !CheckedMul<std::uint64_t>(nPlaneBytes, m_nPlanes, nPlaneBytes) ||
            !Allocate(m_aBand, static_cast<std::size_t>(nPlaneBytes), szWhy))
            return false;
        return m_nPlanes == 1 || Allocate(m_aRow, m_nRowBytes, szWhy);
    }

    // Raw row r (from the top); read into pPreferred when it is a scanline and the caller
    // offers room of RowBytes(). Null when the file fails here.
    const std::uint8_t* Row(std::uint32_t r, std::uint8_t* pPreferred)
    {
        if (m_bScanlines) {
            std::uint8_t* pDst = pPreferred ? pPreferred : m_aRow.data();
            return TIFFReadScanline(m_tif, pDst, r, 0) == 1 ? pDst : nullptr;
        }
        if (r < m_nBandTop || r >= m_nBandTop + m_nBandLoaded) {
            if (!LoadBand(r - r % m_nBandRows))
                return nullptr;
        }
        const std::size_t nInBand = r - m_nBandTop;
        if (m_nPlanes == 1)
            return m_aBand.data() + nInBand * m_nPlaneRowBytes;
        // Interleave one sample from each plane into a contiguous row.
        const std::size_t nSampleBytes = m_page.bps / 8;
        const std::size_t nPlaneBytes = m_nPlaneRowBytes * m_nBandRows;
        for (std::size_t p = 0; p < m_nPlanes; ++p) {
            const std::uint8_t* pPlane =
                m_aBand.data() + p * nPlaneBytes + nInBand * m_nPlaneRowBytes;
            std::uint8_t* pOut = m_aRow.data() + p * nSampleBytes;
            const std::size_t nStep = m_nPlanes * nSampleBytes;
            for (std::uint32_t x = 0; x < m_page.width; ++x, pOut += nStep, pPlane += nSampleBytes)
                std::memcpy(pOut, pPlane, nSampleBytes);
        }
        return m_aRow.data();
    }

    std::size_t RowBytes() const { return m_nRowBytes; }

private:
    // The row, band and tile buffers together stay within our share of the budget, checked
    // before any strip or tile is read.
    bool Allocate(std::vector<std::uint8_t>& a, std::size_t n, const char*& szWhy)
    {
        if (n > m_nSpareBytes) {
            szWhy = TEXT_TIFF_OVER_BUDGET;
            return false;
        }
        try {
            a.assign(n, 0);
        } catch (const std::bad_alloc&) {
            szWhy = TEXT_NO_MEMORY;
            return false;
        }
        m_nSpareBytes -= n;
        return true;
    }

    bool LoadBand(std::uint32_t nTop)
    {
        const std::uint32_t nRows = std::min(m_nBandRows, m_page.height - nTop);
        const std::size_t nPlaneBytes = m_nPlaneRowBytes * m_nBandRows;
        m_nBandTop = nTop;
        m_nBandLoaded = 0;
        std::fill(m_aBand.begin(), m_aBand.end(), 0);
        for (std::uint16_t p = 0; p < m_nPlanes; ++p) {
            std::uint8_t* pPlane = m_aBand.data() + p * nPlaneBytes;
            if (!m_page.tiled) {
                const tmsize_t nWant = static_cast<tmsize_t>(m_nPlaneRowBytes * nRows);
                if (TIFFReadEncodedStrip(m_tif, TIFFComputeStrip(m_tif, nTop, p), pPlane, nWant) <
                    0)
                    return false;
                continue;
            }
            for (std::uint32_t x = 0; x < m_page.width; x += m_nTileWidth) {
                if (TIFFReadTile(m_tif, m_aTile.data(), x, nTop, 0, p) < 0)
                    return false;
                const std::size_t nAt =
                    static_cast<std::size_t>(x / m_nTileWidth) * m_nTileRowBytes;
                const std::size_t nCopy = std::min(m_nTileRowBytes, m_nPlaneRowBytes - nAt);
                for (std::uint32_t i = 0; i < nRows; ++i)
                    std::memcpy(pPlane + i * m_nPlaneRowBytes + nAt,
                                m_aTile.data() + i * m_nTileRowBytes, nCopy);
            }
        }
        m_nBandLoaded = nRows;
        return true;
    }

    TIFF* m_tif;
    const TiffPage& m_page;
    bool m_bScanlines = true;
    std::uint16_t m_nPlanes = 1;
    std::size_t m_nRowBytes = 0;      // one contiguous raw row
    std::size_t m_nPlaneRowBytes = 0; // one row of one plane in the band
    std::size_t m_nTileRowBytes = 0;
    std::uint32_t m_nTileWidth = 0;
    std::uint32_t m_nBandRows = 0;
    std::uint32_t m_nBandTop = 0;
    std::uint32_t m_nBandLoaded = 0;
    std::uint64_t m_nSpareBytes; // what the budget still allows the buffers
    std::vector<std::uint8_t> m_aRow, m_aBand, m_aTile;
};

// The palette of a palette or bilevel page. Colour maps hold 16-bit entries; a map whose
// entries all fit in 8 bits was written by software that stored 8-bit values, and is
// taken as such.
void SetPagePalette(TIFF* tif, const TiffPage& page, const RowPlan& plan, CKitImage& decoded)
{
    if (plan.palette) {
        std::uint16_t *pRed = nullptr, *pGreen = nullptr, *pBlue = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &pRed, &pGreen, &pBlue) != 1 || !pRed || !pGreen ||
            !pBlue)
            return; // libtiff refuses such pages before this; the grey ramp stays
        const std::uint32_t nEntries = 1u << page.bps;
        bool bWide = false;
        for (std::uint32_t i = 0; i < nEntries && !bWide; ++i)
            bWide = pRed[i] > 255 || pGreen[i] > 255 || pBlue[i] > 255;
        const unsigned nShift = bWide ? 8 : 0;
        for (std::uint32_t i = 0; i < decoded.PaletteSize(); ++i) {
            RGBQUAD c{0, 0, 0, 0};
            if (i < nEntries) {
                c.rgbRed = static_cast<std::uint8_t>(pRed[i] >> nShift);
                c.rgbGreen = static_cast<std::uint8_t>(pGreen[i] >> nShift);
                c.rgbBlue = static_cast<std::uint8_t>(pBlue[i] >> nShift);
            }
            decoded.SetPaletteEntry(i, c);
        }
        return;
    }
    if (plan.kitBpp == 1 && plan.inverted) {
        decoded.SetPaletteEntry(0, RGBQUAD{255, 255, 255, 0});
        decoded.SetPaletteEntry(1, RGBQUAD{0, 0, 0, 0});
    }
}

// What our row, band, tile and raster buffers may hold for a page: their share of the budget,
// and no more than twice the picture (with a floor for small ones), so that samples the picture
// never shows (thousands of extra samples a pixel) cannot make a small page cost hundreds of
// megabytes.
std::uint64_t BufferAllowance(const CKitImage& decoded)
{
    const std::uint64_t nPicture =
        std::uint64_t{decoded.RowBytes()} * decoded.ImageHeight() +
        (decoded.HasAlpha() ? std::uint64_t{decoded.ImageWidth()} * decoded.ImageHeight() : 0);
    return std::min(KitDecodeBudgetNow().libraryBytes / TIFF_BUDGET_SHARES,
                    2 * nPicture + KIT_LIBRARY_MEMORY_FLOOR);
}

// Reads every row through the direct plan. Returns the number of rows that arrived.
std::uint32_t ReadDirect(TIFF* tif, const TiffPage& page, const RowPlan& plan, CKitImage& decoded,
                         const char*& szWhy)
{
    CTiffRows rows(tif, page, BufferAllowance(decoded));
    if (!rows.Prepare(szWhy))
        return 0;
    // The kit row takes the raw row when it is at least as long.
    const bool bInPlace = plan.inPlace && decoded.RowBytes() >= rows.RowBytes();
    for (std::uint32_t r = 0; r < page.height; ++r) {
        const std::uint32_t y = decoded.KitRowFromTop(r);
        std::uint8_t* pDst = decoded.RowBits(y);
        const std::uint8_t* pSrc = rows.Row(r, bInPlace ? pDst : nullptr);
        if (!pSrc)
            return r;
        ConvertRow(plan, page, pSrc, pDst, decoded.HasAlpha() ? decoded.AlphaRow(y) : nullptr);
    }
    return page.height;
}

struct RgbaImageEnder {
    void operator()(TIFFRGBAImage* p) const { TIFFRGBAImageEnd(p); }
};

// Reads every row through libtiff's RGBA interface, a band of whole strips or tile rows at
// a time. Its output is premultiplied whenever the page has alpha. Returns the rows read.
std::uint32_t ReadThroughRgba(TIFF* tif, const TiffPage& page, CKitImage& decoded, bool& bAlpha,
                              const char*& szWhy)
{
    TIFFRGBAImage img{};
    char szMessage[1024] = {};
    if (!TIFFRGBAImageBegin(&img, tif, 1, szMessage)) {
        szWhy = "this kind of image cannot be decoded";
        return 0;
    }
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> pEnd(&img);
    // Asking for the file's own orientation means no flips: rows arrive as stored.
    img.req_orientation = img.orientation;
    bAlpha = img.alpha != 0;

    std::uint32_t nBand = 0;
    if (page.tiled)
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &nBand);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &nBand);
    nBand = std::clamp<std::uint32_t>(nBand, 1, page.height);
    if (bAlpha && !decoded.HasAlpha() && !decoded.CreateAlpha()) {
        szWhy = TEXT_MAX_MEMORY;
        return 0;
    }
    // The raster takes a share of our buffers' allowance, four bytes a pixel; a band of fewer
    // rows than a strip re-decodes the strip's start, which is slow but correct. The interface
    // cannot read part of a row in every case, so a row wider than the raster is refused.
    // Every pixel of the raster is written before it is read.
    const std::uint64_t nRasterLimit =
        BufferAllowance(decoded) / TIFF_RASTER_SHARES / sizeof(std::uint32_t);
    const std::uint64_t nRowPixels = page.width;
    if (nRowPixels > nRasterLimit) {
        szWhy = TEXT_TIFF_OVER_BUDGET;
        return 0;
    }
    if (nRowPixels * nBand > nRasterLimit)
        nBand = static_cast<std::uint32_t>(nRasterLimit / nRowPixels);
    std::unique_ptr<std::uint32_t[]> pRaster;
    try {
        pRaster = std::make_unique_for_overwrite<std::uint32_t[]>(
            static_cast<std::size_t>(nRowPixels * nBand));
    } catch (const std::bad_alloc&) {
        szWhy = TEXT_NO_MEMORY;
        return 0;
    }
    for (std::uint32_t nTop = 0; nTop < page.height; nTop += nBand) {
        const std::uint32_t nRows = std::min(nBand, page.height - nTop);
        img.row_offset = static_cast<int>(nTop);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, pRaster.get(), page.width, nRows))
            return nTop;
        for (std::uint32_t i = 0; i < nRows; ++i) {
            const std::uint32_t y = decoded.KitRowFromTop(nTop + i);
            std::uint8_t* pDst = decoded.RowBits(y);
            std::uint8_t* pAlpha = bAlpha ? decoded.AlphaRow(y) : nullptr;
            const std::uint32_t* pSrc = pRaster.get() + std::size_t{i} * page.width;
            for (std::uint32_t x = 0; x < page.width; ++x) {
                const std::uint32_t v = pSrc[x];
                StorePixel(pDst, pAlpha, x, static_cast<std::uint8_t>(TIFFGetR(v)),
                           static_cast<std::uint8_t>(TIFFGetG(v)),
                           static_cast<std::uint8_t>(TIFFGetB(v)),
                           static_cast<std::uint8_t>(TIFFGetA(v)), true);
            }
        }
    }
    return page.height;
}

// Dots per inch from a resolution and its unit; 0 when the value says nothing usable.
std::int32_t DpiFrom(float fValue, std::uint16_t nUnit)
{
    double f = fValue;
    if (nUnit == RESUNIT_CENTIMETER)
        f *= 2.54;
    else if (nUnit != RESUNIT_INCH)
        return 0;
    if (!std::isfinite(f) || f < 0.5 || f > 1e6)
        return 0;
    return static_cast<std::int32_t>(std::lround(f));
}

void ReadResolution(TIFF* tif, KitImageInfo& info)
{
    float fX = 0, fY = 0;
    std::uint16_t nUnit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &nUnit);
    const bool bX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &fX) == 1;
    const bool bY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &fY) == 1;
    std::int32_t nX = bX ? DpiFrom(fX, nUnit) : 0;
    std::int32_t nY = bY ? DpiFrom(fY, nUnit) : 0;
    if (!nX)
        nX = nY;
    if (!nY)
        nY = nX;
    if (nX) {
        info.dpiX = nX;
        info.dpiY = nY;
    }
}

// The current page's tags and every check on them, and how its rows will be read: what
// decoding reads first and what info reads alone. False with the reason set on image.
bool PlanPage(TIFF* tif, const CKitImage& image, TiffPage& page, RowPlan& plan, bool& bDirect,
              KitImageInfo& info)
{
    ReadPageTags(tif, page);
    if (page.width == 0 || page.height == 0)
        return image.Fail("TIFF: page size %u x %u", page.width, page.height);

    // libtiff's JPEG codec hands out RGB for YCbCr data when asked to; the page then reads
    // like RGB. Other YCbCr pages are left to the RGBA interface.
    if (page.compression == COMPRESSION_JPEG && page.photometric == PHOTOMETRIC_YCBCR &&
        page.bps == 8)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    else if (page.photometric == PHOTOMETRIC_YCBCR || page.compression == COMPRESSION_OJPEG)
        page.hasPhotometric = false; // not for the direct road

    bDirect = PlanDirect(page, plan);
    if (!bDirect) {
        char szMessage[1024] = {};
        if (!TIFFRGBAImageOK(tif, szMessage))
            return image.Fail("TIFF: cannot decode this page (%s)", szMessage);
    }
    info.format = FORMAT_TIF;
    info.width = page.width;
    info.height = page.height;
    info.bpp = bDirect ? plan.kitBpp : 24;
    info.alpha = bDirect && page.alphaSample >= 0; // the RGBA interface says so itself
    ReadResolution(tif, info);
    return true;
}

bool ReadPage(TIFF* tif, CKitImage& image, TiffClient& client, CKitImage& decoded)
{
    // Messages about the directory that libtiff read past are not why the rows fail.
    client.szError[0] = '\0';
    TiffPage page;
    RowPlan plan;
    bool bDirect = false;
    KitImageInfo info;
    if (!PlanPage(tif, image, page, plan, bDirect, info))
        return false;
    // The size is checked against the kit's limit before a single strip is read.
    if (!decoded.Create(info.width, info.height, info.bpp, FORMAT_TIF))
        return image.FailFrom(decoded);
    if (info.alpha && !decoded.CreateAlpha())
        return image.FailFrom(decoded);

    const char* szWhy = nullptr;
    std::uint32_t nRows = 0;
    if (bDirect) {
        SetPagePalette(tif, page, plan, decoded);
        nRows = ReadDirect(tif, page, plan, decoded, szWhy);
    } else {
        bool bAlpha = false;
        nRows = ReadThroughRgba(tif, page, decoded, bAlpha, szWhy);
    }
    // A page that ends early keeps the rows that arrived; one that gave none is refused.
    if (nRows == 0) {
        if (szWhy &&
            (std::strcmp(szWhy, TEXT_MAX_MEMORY) == 0 || std::strcmp(szWhy, TEXT_NO_MEMORY) == 0 ||
             std::strcmp(szWhy, TEXT_TIFF_OVER_BUDGET) == 0))
            return image.Fail("%s", szWhy);
        return FailWith(image, client, szWhy ? szWhy : "no row of the page could be read");
    }
    if (nRows < info.height)
        WarnPartialPicture(decoded, "TIFF", nRows, info.height);
    decoded.SetDpi(info.dpiX, info.dpiY);
    return true;
}

// What the RGBA interface will say about the page's alpha; false when it cannot read it.
bool RgbaHasAlpha(TIFF* tif, bool& bAlpha)
{
    TIFFRGBAImage img{};
    char szMessage[1024] = {};
    if (!TIFFRGBAImageBegin(&img, tif, 1, szMessage))
        return false;
    bAlpha = img.alpha != 0;
    TIFFRGBAImageEnd(&img);
    return true;
}

// ---------------------------------------------------------------------------------------
// Writing

enum class WriteKind { Grey, WhiteIsZero, Palette, Rgb, Rgba };

bool IsWhiteBlack(const CKitImage& image)
{
    return image.BitsPerPixel() == 1 && image.PaletteEntry(0) == RGBQUAD{255, 255, 255, 0} &&
           image.PaletteEntry(1) == RGBQUAD{0, 0, 0, 0};
}

// Alpha for the written file: the alpha channel, and 0 wherever the transparent index (or at
// 24 bits the transparent colour) applies.
bool UsesTransparentIndex(const CKitImage& image)
{
    const int nTrans = image.TransparentIndex();
    if (nTrans < 0)
        return false;
    return image.BitsPerPixel() == 24 || static_cast<std::uint32_t>(nTrans) < image.PaletteSize();
}

void BuildRgbaRow(const CKitImage& image, std::uint32_t y, std::uint8_t* pOut)
{
    const std::uint32_t nBpp = image.BitsPerPixel();
    const std::uint8_t* pRow = image.RowBits(y);
    const std::uint8_t* pAlpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
    const bool bIndex = UsesTransparentIndex(image);
    const int nTrans = image.TransparentIndex();
    const RGBQUAD clrTrans = image.TransparentColor();
    for (std::uint32_t x = 0; x < image.ImageWidth(); ++x, pOut += 4) {
        RGBQUAD c{};
        bool bHidden = false;
        if (nBpp == 24) {
            c = RGBQUAD{pRow[3 * x], pRow[3 * x + 1], pRow[3 * x + 2], 0};
            bHidden = bIndex && c.rgbRed == clrTrans.rgbRed && c.rgbGreen == clrTrans.rgbGreen &&
                      c.rgbBlue == clrTrans.rgbBlue;
        } else {
            const std::uint8_t nIndex = KitIndexInRow(pRow, x, nBpp);
            c = image.PaletteEntry(nIndex);
            bHidden = bIndex && nIndex == nTrans;
        }
        pOut[0] = c.rgbRed;
        pOut[1] = c.rgbGreen;
        pOut[2] = c.rgbBlue;
        pOut[3] = bHidden ? 0 : (pAlpha ? pAlpha[x] : 255);
    }
}

bool SetWriteTags(TIFF* tif, const CKitImage& image, WriteKind kind)
{
    const std::uint32_t nBpp = image.BitsPerPixel();
    std::uint16_t nBps = 8, nSpp = 1, nPhotometric = PHOTOMETRIC_MINISBLACK;
    switch (kind) {
    case WriteKind::Grey:
        nBps = static_cast<std::uint16_t>(nBpp);
        break;
    case WriteKind::WhiteIsZero:
        nBps = 1;
        nPhotometric = PHOTOMETRIC_MINISWHITE;
        break;
    case WriteKind::Palette:
        nBps = static_cast<std::uint16_t>(nBpp);
        nPhotometric = PHOTOMETRIC_PALETTE;
        break;
    case WriteKind::Rgb:
        nSpp = 3;
        nPhotometric = PHOTOMETRIC_RGB;
        break;
    case WriteKind::Rgba:
        nSpp = 4;
        nPhotometric = PHOTOMETRIC_RGB;
        break;
    }
    // The horizontal predictor helps LZW on 8-bit samples of photographs and grey ramps;
    // on palette indices and packed bits it only costs time.
    const bool bPredictor = nBps == 8 && kind != WriteKind::Palette;
    const std::uint64_t nRowBytes = (std::uint64_t{image.ImageWidth()} * nBps * nSpp + 7) / 8;
    const auto nRowsPerStrip = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(TIFF_WRITE_STRIP_BYTES / nRowBytes, 1, image.ImageHeight()));

    bool bOk = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.ImageWidth()) == 1 &&
               TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.ImageHeight()) == 1 &&
               TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, nBps) == 1 &&
               TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, nSpp) == 1 &&
               TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, nPhotometric) == 1 &&
               TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
               TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
               TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
               TIFFSetField(tif, TIFFTAG_PREDICTOR,
                            bPredictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE) == 1 &&
               TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, nRowsPerStrip) == 1;
    if (kind == WriteKind::Rgba) {
        const std::uint16_t aExtra[1] = {EXTRASAMPLE_UNASSALPHA};
        bOk = bOk && TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, aExtra) == 1;
    }
    if (kind == WriteKind::Palette) {
        std::uint16_t aRed[256] = {}, aGreen[256] = {}, aBlue[256] = {};
        for (std::uint32_t i = 0; i < (1u << nBpp); ++i) {
            const RGBQUAD c = image.PaletteEntry(i);
            aRed[i] = static_cast<std::uint16_t>(c.rgbRed * 257);
            aGreen[i] = static_cast<std::uint16_t>(c.rgbGreen * 257);
            aBlue[i] = static_cast<std::uint16_t>(c.rgbBlue * 257);
        }
        bOk = bOk && TIFFSetField(tif, TIFFTAG_COLORMAP, aRed, aGreen, aBlue) == 1;
    }
    if (image.HorizontalDpi() > 0 && image.VerticalDpi() > 0) {
        bOk =
            bOk &&
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(image.HorizontalDpi())) ==
                1 &&
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(image.VerticalDpi())) == 1 &&
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1;
    }
    return bOk;
}

} // namespace

bool TifIsFormat(std::span<const std::uint8_t> head)
{
    if (head.size() < 8)
        return false;
    const bool bBig = head[0] == 'M' && head[1] == 'M';
    if (!bBig && !(head[0] == 'I' && head[1] == 'I'))
        return false;
    const std::uint16_t nVersion = LoadU16(head.data() + 2, bBig);
    if (nVersion == TIFF_CLASSIC) {
        return LoadU32(head.data() + 4, bBig) >= 8;
    }
    // BigTIFF: offsets are 8 bytes wide and the header says so.
    return nVersion == TIFF_BIG && head.size() >= 16 && LoadU16(head.data() + 4, bBig) == 8 &&
           LoadU16(head.data() + 6, bBig) == 0;
}

namespace
{

// Opens the file on client and moves to the page the image selects, counting the pages.
// False for a file that is not ours (no text) or whose page cannot be reached (a text).
bool OpenPage(const CKitImage& image, CKitStream& in, TiffClient& client, TiffPtr& tif,
              tdir_t& nPages)
{
    const std::uint64_t nBase = in.Tell();
    std::uint8_t aHead[16] = {};
    const std::size_t nHead = in.Read(aHead, sizeof aHead);
    if (!TifIsFormat(std::span<const std::uint8_t>(aHead, nHead)) || !in.Seek(nBase))
        return false; // not ours: no text

    client.pStream = &in;
    client.nBase = nBase;
    tif = OpenTiff(client, "r");
    if (!tif)
        return FailWith(image, client, "cannot read the first directory");
    // A camera raw file in a TIFF wrapper is the raw decoder's, not a page of ours.
    void* pDngVersion = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_DNGVERSION, &pDngVersion) == 1)
        return false;

    // libtiff walks the directory chain without decoding pages and stops at a loop.
    nPages = TIFFNumberOfDirectories(tif.get());
    client.szError[0] = '\0'; // a broken link after the pages found is not this page's fault
    const int nFrame = image.FrameIndex();
    if (nPages == 0 || static_cast<tdir_t>(nFrame) >= nPages)
        return image.Fail("TIFF: page %d not found (the file has %u)", nFrame,
                          static_cast<unsigned>(nPages));
    if (nFrame > 0 && !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(nFrame)))
        return FailWith(image, client, "cannot read the page's directory");
    return true;
}

} // namespace

bool TifReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    TiffClient client;
    TiffPtr tif;
    tdir_t nPages = 0;
    if (!OpenPage(image, in, client, tif, nPages))
        return false;
    client.szError[0] = '\0';
    TiffPage page;
    RowPlan plan;
    bool bDirect = false;
    KitImageInfo read;
    if (!PlanPage(tif.get(), image, page, plan, bDirect, read))
        return false;
    if (!bDirect && !RgbaHasAlpha(tif.get(), read.alpha))
        return FailWith(image, client, "this kind of image cannot be decoded");
    read.frames = static_cast<int>(std::min<tdir_t>(nPages, INT32_MAX));
    info = read;
    return true;
}

bool TifDecode(CKitImage& image, CKitStream& in)
{
    TiffClient client;
    TiffPtr tif;
    tdir_t nPages = 0;
    if (!OpenPage(image, in, client, tif, nPages))
        return false;

    CKitImage decoded;
    if (!ReadPage(tif.get(), image, client, decoded))
        return false;
    decoded.SetFrameCount(static_cast<int>(std::min<tdir_t>(nPages, INT32_MAX)));
    image.TakeOver(std::move(decoded));
    return true;
}

bool TifEncode(const CKitImage& image, CKitStream& out)
{
    const std::uint32_t nBpp = image.BitsPerPixel();
    WriteKind kind = WriteKind::Rgb;
    if (image.HasAlpha() || UsesTransparentIndex(image))
        kind = WriteKind::Rgba;
    else if (nBpp == 24)
        kind = WriteKind::Rgb;
    else if (image.IsGreyPalette())
        kind = WriteKind::Grey;
    else if (IsWhiteBlack(image))
        kind = WriteKind::WhiteIsZero;
    else
        kind = WriteKind::Palette;

    TiffClient client;
    client.pStream = &out;
    client.nBase = out.Tell();
    TiffPtr tif = OpenTiff(client, "wl");
    if (!tif)
        return FailWith(image, client, "cannot start the file");
    if (!SetWriteTags(tif.get(), image, kind))
        return FailWith(image, client, "cannot set the tags");

    const std::uint32_t nWidth = image.ImageWidth();
    const std::size_t nBytes = kind == WriteKind::Rgba  ? std::size_t{nWidth} * 4
                               : kind == WriteKind::Rgb ? std::size_t{nWidth} * 3
                                                        : (std::size_t{nWidth} * nBpp + 7) / 8;
    // libtiff may change the row it is given (the predictor works in place), so each row is
    // copied into a scratch row first.
    std::vector<std::uint8_t> aRow(nBytes);
    for (std::uint32_t r = 0; r < image.ImageHeight(); ++r) {
        const std::uint32_t y = image.KitRowFromTop(r);
        const std::uint8_t* pRow = image.RowBits(y);
        switch (kind) {
        case WriteKind::Rgba:
            BuildRgbaRow(image, y, aRow.data());
            break;
        case WriteKind::Rgb:
            for (std::uint32_t x = 0; x < nWidth; ++x) {
                aRow[3 * x] = pRow[3 * x + 2];
                aRow[3 * x + 1] = pRow[3 * x + 1];
                aRow[3 * x + 2] = pRow[3 * x];
            }
            break;
        case WriteKind::WhiteIsZero:
        case WriteKind::Grey:
        case WriteKind::Palette:
            std::memcpy(aRow.data(), pRow, nBytes);
            break;
        }
        if (TIFFWriteScanline(tif.get(), aRow.data(), r, 0) < 0)
            return FailWith(image, client, "writing the file failed");
    }
    if (!TIFFWriteDirectory(tif.get()) || client.bWriteFailed)
        return FailWith(image, client, "writing the file failed");
    tif.reset();
    if (client.bWriteFailed || !out.Flush())
        return FailWith(image, client, "writing the file failed");
    return true;
}
