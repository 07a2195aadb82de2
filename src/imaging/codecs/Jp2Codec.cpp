// JPEG 2000 through OpenJPEG: JP2 files (a box structure around a code stream) and bare code
// streams. Both read and write through the same functions; only the container differs.
//
// Decoding maps the library's components onto the kit's model:
//   one component                                  -> 8-bit grey
//   two components of one size                     -> grey with an alpha channel
//   three components of one size                   -> 24-bit RGB (sYCC converted to RGB)
//   four components of one size (not CMYK)         -> 24-bit RGB with an alpha channel
//   three components, luma full size, chroma
//     subsampled alike                             -> chroma upsampled, YCbCr converted to RGB
//   anything else                                  -> one grey frame per component
// Samples of any precision are scaled to 8 bits as round(v * 255 / max); signed samples are
// moved up by half their range first. Planes keep the size they are coded at, as the
// library's own tools show them.
//
// Encoding writes 24-bit images as three components and grey palette images as one,
// losslessly (reversible 5/3 wavelet), in tiles so that the library never holds more than one
// tile of 32-bit samples.

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/KitTexts.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace
{

constexpr std::uint8_t JP2_SIGNATURE[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                            0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t JPC_SIGNATURE[4] = {0xFF, 0x4F, 0xFF, 0x51};

constexpr std::uint32_t BOX_JP2H = 0x6A703268; // 'jp2h'
constexpr std::uint32_t BOX_JP2C = 0x6A703263; // 'jp2c'
constexpr std::uint32_t BOX_RES = 0x72657320;  // 'res '
constexpr std::uint32_t BOX_RESC = 0x72657363; // 'resc'
constexpr std::uint32_t BOX_RESD = 0x72657364; // 'resd'
constexpr std::uint32_t BOX_PCLR = 0x70636C72; // 'pclr'

// From the moment it reads the SIZ marker the library keeps a coding-parameter record of
// about 6 KiB per tile and 1 KiB per tile and component, and its index of the code stream and
// the tile in hand add about 3 KiB a tile (measured: 9.7 KB a tile of one component, 11.7 KB
// of three); we weigh that against the memory limit first.
constexpr std::uint64_t TILE_RECORD_BYTES = 9000;
constexpr std::uint64_t TILE_COMPONENT_RECORD_BYTES = 1100;
// Decoded samples are 32-bit integers, one plane per component.
constexpr std::uint64_t SAMPLE_BYTES = 4;
// While decoding, the library's code blocks and the tile in hand take about half as much again
// as the planes (1.3 to 1.5 GB in all for 1.06 GB of planes at 9400 x 9400 x 3).
constexpr std::uint64_t WORKING_MEMORY_HALVES = 3;
// Samples wider than this cannot be scaled in 64-bit arithmetic without care; the format
// allows 38 bits, no real file uses more than 16.
constexpr std::uint32_t MAX_PRECISION = 31;
// YCbCr is converted in int arithmetic at the luma's precision.
constexpr std::uint32_t MAX_YCC_PRECISION = 16;
// Decoding a sample (the wavelet, the colour transform and the library's buffers around them)
// is weighed as this many pixel visits of the work budget.
constexpr std::uint64_t WORK_PER_SAMPLE = 16;
// A real picture costs about a sample a byte and its code up to some ten more (noise coded
// without loss), so the budget is that of a picture this many times the one the file declares:
// 12 samples a byte of it, which every real file fits, and above the budget's floor, the same
// time as for any other format.
constexpr std::uint64_t PICTURE_WEIGHT = 24;
// Whatever the memory limit, a decode does no more work than the kit's own limit pays for:
// a sample costs so much more here than a pixel of any other format that the largest picture
// that limit allows (some 44 million colour pixels) is what two seconds decode, and a file
// that declares more is refused rather than held for many seconds.
constexpr std::uint64_t MOST_WORK = KIT_WORK_FACTOR * KIT_MAX_MEMORY;
// Each byte of the code stream, entropy decoded, costs about as much as this many samples.
constexpr std::uint64_t SAMPLES_PER_CODE_BYTE = 8;
// Each tile and component costs the library a setup beside its samples: fresh records, code
// block structures and buffers, whose pages fault in tile by tile. With thousands of tiny
// tiles that costs up to this many samples a tile-component (16384 tiles of 64 x 64 took
// 5.6 s for 67 M samples).
constexpr std::uint64_t SAMPLES_PER_TILE_COMPONENT = 30000;
// The library may hold as much as the picture and this much more, within the budget, so that
// a decode peaks at about twice the picture and this margin.
constexpr std::uint64_t LIBRARY_MARGIN_BYTES = 64u << 20;
// A band's planes and the library's working memory for them, as weighed for a whole decode,
// take at most this share of what the library may hold: decoding an area, the library holds
// the band twice over (its window of the tile and the output) beside the decoded code blocks
// around it, about two and a half times the weight in all.
constexpr std::uint64_t BAND_SHARE = 4;
// Decoding uses a second thread only where the image is large enough to repay starting it,
// and its tiles too: the library hands the threads work tile by tile, and waking them for
// each of many small tiles costs more than it gains (2048 x 2048 in 32 x 32 tiles: 10.9 s on
// two threads, 0.4 s on one; on one from 256 x 256 the second thread helps).
constexpr std::uint64_t THREADED_DECODE_PIXELS = 1u << 20;
constexpr std::uint64_t THREADED_TILE_PIXELS = 1u << 16;
constexpr int DECODE_THREADS = 2;
// Tiles of the encoder: the library holds one tile of 32-bit samples at a time.
constexpr std::uint32_t ENCODE_TILE_SIDE = 1024;
constexpr int ENCODE_MAX_RESOLUTIONS = 6;
constexpr OPJ_SIZE_T STREAM_CHUNK_BYTES = 1 << 16;

struct OpjCodecCloser {
    void operator()(opj_codec_t* p) const { opj_destroy_codec(p); }
};
struct OpjStreamCloser {
    void operator()(opj_stream_t* p) const { opj_stream_destroy(p); }
};
struct OpjImageCloser {
    void operator()(opj_image_t* p) const { opj_image_destroy(p); }
};
using OpjCodecPtr = std::unique_ptr<opj_codec_t, OpjCodecCloser>;
using OpjStreamPtr = std::unique_ptr<opj_stream_t, OpjStreamCloser>;
using OpjImagePtr = std::unique_ptr<opj_image_t, OpjImageCloser>;

// ---------------------------------------------------------------------------------------------
// Library messages: the first error is kept for the image's text, everything else is dropped,
// so the library never prints.

struct OpjMessages {
    char szError[200] = {};
};

void OnOpjError(const char* szMsg, void* pData)
{
    auto* pMessages = static_cast<OpjMessages*>(pData);
    if (!pMessages || pMessages->szError[0] || !szMsg)
        return;
    std::snprintf(pMessages->szError, sizeof pMessages->szError, "%s", szMsg);
    // The library ends its messages with a line feed; the kit's texts are one line.
    for (char* p = pMessages->szError; *p; ++p) {
        if (*p == '\n' || *p == '\r') {
            *p = '\0';
            break;
        }
    }
}

void OnOpjQuiet(const char*, void*) {}

void SilenceCodec(opj_codec_t* pCodec, OpjMessages& messages)
{
    opj_set_error_handler(pCodec, &OnOpjError, &messages);
    opj_set_warning_handler(pCodec, &OnOpjQuiet, nullptr);
    opj_set_info_handler(pCodec, &OnOpjQuiet, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Reading from a CKitStream: the library sees the bytes from the decoder's start position to
// the end of the stream.

struct InputSource {
    CKitStream* pIn = nullptr;
    std::uint64_t nBase = 0;
    std::uint64_t nLength = 0;
    std::uint64_t nPos = 0; // relative to nBase
};

OPJ_SIZE_T ReadInput(void* pBuffer, OPJ_SIZE_T n, void* pData)
{
    auto& src = *static_cast<InputSource*>(pData);
    if (src.nPos >= src.nLength)
        return static_cast<OPJ_SIZE_T>(-1);
    const std::uint64_t nWant = std::min<std::uint64_t>(n, src.nLength - src.nPos);
    const std::size_t nGot = src.pIn->Read(pBuffer, static_cast<std::size_t>(nWant));
    src.nPos += nGot;
    return nGot ? nGot : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T SkipInput(OPJ_OFF_T n, void* pData)
{
    auto& src = *static_cast<InputSource*>(pData);
    // Skipping past either end stops there; the next read then reports the end. The
    // distance comes from the file, so no sum may overflow.
    std::uint64_t nTarget = 0;
    if (n >= 0)
        nTarget = static_cast<std::uint64_t>(n) > src.nLength - src.nPos
                      ? src.nLength
                      : src.nPos + static_cast<std::uint64_t>(n);
    else
        nTarget = static_cast<std::uint64_t>(-(n + 1)) >= src.nPos
                      ? 0
                      : src.nPos - static_cast<std::uint64_t>(-(n + 1)) - 1;
    if (!src.pIn->Seek(src.nBase + nTarget))
        return -1;
    const OPJ_OFF_T nMoved = static_cast<OPJ_OFF_T>(nTarget) - static_cast<OPJ_OFF_T>(src.nPos);
    src.nPos = nTarget;
    return nMoved;
}

OPJ_BOOL SeekInput(OPJ_OFF_T nPos, void* pData)
{
    auto& src = *static_cast<InputSource*>(pData);
    if (nPos < 0 || static_cast<std::uint64_t>(nPos) > src.nLength ||
        !src.pIn->Seek(src.nBase + static_cast<std::uint64_t>(nPos)))
        return OPJ_FALSE;
    src.nPos = static_cast<std::uint64_t>(nPos);
    return OPJ_TRUE;
}

// Writing goes to memory first, so a failure half-way leaves the caller's stream untouched
// and the JP2 writer may seek back to fill in box lengths.
struct OutputSink {
    std::vector<std::uint8_t> aBytes;
    std::size_t nPos = 0;
};

OPJ_SIZE_T WriteOutput(void* pBuffer, OPJ_SIZE_T n, void* pData)
{
    auto& sink = *static_cast<OutputSink*>(pData);
    if (sink.nPos + n > sink.aBytes.size())
        sink.aBytes.resize(sink.nPos + n);
    std::memcpy(sink.aBytes.data() + sink.nPos, pBuffer, n);
    sink.nPos += n;
    return n;
}

OPJ_OFF_T SkipOutput(OPJ_OFF_T n, void* pData)
{
    auto& sink = *static_cast<OutputSink*>(pData);
    // The writer skips only over bytes it wrote or is about to write.
    if ((n < 0 && static_cast<std::uint64_t>(-(n + 1)) >= sink.nPos) ||
        (n > 0 && static_cast<std::uint64_t>(n) > sink.aBytes.size() + (std::uint64_t{1} << 32)))
        return -1;
    sink.nPos = static_cast<std::size_t>(static_cast<std::int64_t>(sink.nPos) + n);
    return n;
}

OPJ_BOOL SeekOutput(OPJ_OFF_T nPos, void* pData)
{
    auto& sink = *static_cast<OutputSink*>(pData);
    if (nPos < 0)
        return OPJ_FALSE;
    sink.nPos = static_cast<std::size_t>(nPos);
    return OPJ_TRUE;
}

// ---------------------------------------------------------------------------------------------
// What we read ourselves before the library sees the file: where the code stream starts, the
// resolution boxes, and the SIZ marker whose fields size the library's first allocations.

bool ReadAt(CKitStream& in, std::uint64_t nPos, void* pDst, std::size_t n)
{
    return in.Seek(nPos) && in.Read(pDst, n) == n;
}

struct Box {
    std::uint32_t type = 0;
    std::uint64_t nPayload = 0; // absolute position of the contents
    std::uint64_t nEnd = 0;     // absolute position after the box
};

// The box header at nPos, with its length checked against nLimit (a length of 0 runs to
// nLimit). False when the header is short or the length does not fit, except that the code
// stream box of a cut file may claim more than is left: it then ends at nLimit.
bool ReadBox(CKitStream& in, std::uint64_t nPos, std::uint64_t nLimit, Box& box)
{
    std::uint8_t aHead[16];
    if (nLimit < nPos || nLimit - nPos < 8 || !ReadAt(in, nPos, aHead, 8))
        return false;
    std::uint64_t nLength = LoadU32BE(aHead);
    box.type = LoadU32BE(aHead + 4);
    std::uint64_t nHeader = 8;
    if (nLength == 1) {
        if (nLimit - nPos < 16 || !ReadAt(in, nPos + 8, aHead + 8, 8))
            return false;
        nLength = std::uint64_t{LoadU32BE(aHead + 8)} << 32 | LoadU32BE(aHead + 12);
        nHeader = 16;
    } else if (nLength == 0) {
        nLength = nLimit - nPos;
    }
    if (nLength < nHeader)
        return false;
    if (nLength > nLimit - nPos) {
        if (box.type != BOX_JP2C)
            return false;
        nLength = nLimit - nPos;
    }
    box.nPayload = nPos + nHeader;
    box.nEnd = nPos + nLength;
    return true;
}

// Dots per inch from a resolution box (points per metre as N / D x 10^E, vertical first).
bool ReadResolution(CKitStream& in, const Box& box, std::int32_t& nDpiX, std::int32_t& nDpiY)
{
    std::uint8_t a[10];
    if (box.nEnd - box.nPayload < sizeof a || !ReadAt(in, box.nPayload, a, sizeof a))
        return false;
    auto toDpi = [](std::uint16_t nNum, std::uint16_t nDen, std::int8_t nExp, std::int32_t& nDpi) {
        if (nNum == 0 || nDen == 0)
            return false;
        const double fDpi = nNum / static_cast<double>(nDen) * std::pow(10.0, nExp) * 0.0254;
        if (!(fDpi >= 1.0 && fDpi <= 1e6))
            return false;
        nDpi = static_cast<std::int32_t>(std::lround(fDpi));
        return true;
    };
    std::int32_t x = 0, y = 0;
    if (!toDpi(LoadU16BE(a), LoadU16BE(a + 2), static_cast<std::int8_t>(a[8]), y) ||
        !toDpi(LoadU16BE(a + 4), LoadU16BE(a + 6), static_cast<std::int8_t>(a[9]), x))
        return false;
    nDpiX = x;
    nDpiY = y;
    return true;
}

struct ContainerFacts {
    std::uint64_t nCodeStream = 0; // absolute position of the SOC marker
    // Columns of a palette box: the library replaces the indexed component by that many
    // planes, each as large as the component.
    std::uint32_t nPaletteColumns = 0;
    bool hasDpi = false;
    std::int32_t nDpiX = 96;
    std::int32_t nDpiY = 96;
};

// Walks the top-level boxes of a JP2 file up to the first code stream box, taking the
// resolution from the header box on the way (display resolution before capture resolution).
// Every box is at least 8 bytes long, so the walk is bounded by the file.
bool ScanJp2Boxes(const CKitImage& image, CKitStream& in, std::uint64_t nBase, std::uint64_t nEnd,
                  ContainerFacts& facts)
{
    std::uint64_t nPos = nBase;
    Box box;
    while (ReadBox(in, nPos, nEnd, box)) {
        if (box.type == BOX_JP2C) {
            facts.nCodeStream = box.nPayload;
            return true;
        }
        if (box.type == BOX_JP2H) {
            Box sub;
            for (std::uint64_t nSub = box.nPayload; ReadBox(in, nSub, box.nEnd, sub);
                 nSub = sub.nEnd) {
                std::uint8_t aPclr[3];
                if (sub.type == BOX_PCLR && sub.nEnd - sub.nPayload >= sizeof aPclr &&
                    ReadAt(in, sub.nPayload, aPclr, sizeof aPclr))
                    facts.nPaletteColumns =
                        std::max<std::uint32_t>(facts.nPaletteColumns, aPclr[2]);
                if (sub.type != BOX_RES)
                    continue;
                Box res;
                bool bDisplay = false;
                for (std::uint64_t nRes = sub.nPayload; ReadBox(in, nRes, sub.nEnd, res);
                     nRes = res.nEnd) {
                    if (res.type != BOX_RESD && (res.type != BOX_RESC || bDisplay))
                        continue;
                    if (ReadResolution(in, res, facts.nDpiX, facts.nDpiY)) {
                        facts.hasDpi = true;
                        bDisplay = res.type == BOX_RESD;
                    }
                }
            }
        }
        nPos = box.nEnd;
    }
    return image.Fail("JP2: no code stream box");
}

struct SizFacts {
    std::uint64_t nWidth = 0; // of the reference grid's image area
    std::uint64_t nHeight = 0;
    std::uint64_t nTiles = 0; // 0 when the marker is malformed (the library then refuses it)
    std::uint32_t nComponents = 0;
    std::uint64_t nTilePixels = 0; // of a tile, within the image area
    std::uint32_t nTileHeight = 0; // and where the first tile row starts on the grid
    std::uint32_t nTileTop = 0;
};

// The SIZ marker that must follow SOC: image and tile geometry and the component count.
bool ReadSiz(const CKitImage& image, CKitStream& in, std::uint64_t nPos, const char* szName,
             SizFacts& siz)
{
    std::uint8_t a[42];
    if (!ReadAt(in, nPos, a, sizeof a))
        return image.Fail("%s: code stream ends in its SIZ marker", szName);
    if (std::memcmp(a, JPC_SIGNATURE, sizeof JPC_SIGNATURE) != 0)
        return image.Fail("%s: code stream does not start with SOC and SIZ", szName);
    const std::uint32_t xSiz = LoadU32BE(a + 8), ySiz = LoadU32BE(a + 12);
    const std::uint32_t xOff = LoadU32BE(a + 16), yOff = LoadU32BE(a + 20);
    const std::uint32_t xTile = LoadU32BE(a + 24), yTile = LoadU32BE(a + 28);
    const std::uint32_t xTileOff = LoadU32BE(a + 32), yTileOff = LoadU32BE(a + 36);
    siz.nComponents = LoadU16BE(a + 40);
    if (xSiz > xOff && ySiz > yOff && xTile && yTile && xTileOff <= xOff && yTileOff <= yOff) {
        siz.nWidth = xSiz - xOff;
        siz.nHeight = ySiz - yOff;
        const std::uint64_t nAcross = (std::uint64_t{xSiz} - xTileOff + xTile - 1) / xTile;
        const std::uint64_t nDown = (std::uint64_t{ySiz} - yTileOff + yTile - 1) / yTile;
        siz.nTiles = nAcross * nDown; // both below 2^32: no overflow in 64 bits
        siz.nTilePixels = std::min<std::uint64_t>(xTile, siz.nWidth) *
                          std::min<std::uint64_t>(yTile, siz.nHeight);
        siz.nTileHeight = yTile;
        siz.nTileTop = yTileOff;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Samples to 8 bits.

class CSampleScale
{
public:
    // False for a precision the kit does not take.
    bool Init(std::uint32_t nPrec, bool bSigned)
    {
        if (nPrec == 0 || nPrec > MAX_PRECISION)
            return false;
        m_nMax = (std::int64_t{1} << nPrec) - 1;
        m_nOffset = bSigned ? std::int64_t{1} << (nPrec - 1) : 0;
        m_aLut.clear();
        if (nPrec <= 16) {
            m_aLut.resize(static_cast<std::size_t>(m_nMax) + 1);
            for (std::int64_t v = 0; v <= m_nMax; ++v)
                m_aLut[static_cast<std::size_t>(v)] = Scale(v);
        }
        return true;
    }

    std::uint8_t operator()(OPJ_INT32 nSample) const
    {
        std::int64_t v = nSample + m_nOffset;
        v = v < 0 ? 0 : (v > m_nMax ? m_nMax : v);
        return m_aLut.empty() ? Scale(v) : m_aLut[static_cast<std::size_t>(v)];
    }

private:
    // round(v * 255 / max); max is odd, so no value falls half-way.
    std::uint8_t Scale(std::int64_t v) const
    {
        return static_cast<std::uint8_t>((2 * v * 255 + m_nMax) / (2 * m_nMax));
    }

    std::vector<std::uint8_t> m_aLut;
    std::int64_t m_nMax = 255;
    std::int64_t m_nOffset = 0;
};

// ---------------------------------------------------------------------------------------------
// Component layouts.

enum class Layout { Grey, GreyAlpha, Rgb, RgbAlpha, SubsampledYcc, Planes };

bool SameGeometry(const opj_image_comp_t& a, const opj_image_comp_t& b)
{
    return a.w == b.w && a.h == b.h && a.dx == b.dx && a.dy == b.dy && a.x0 == b.x0 && a.y0 == b.y0;
}

Layout ChooseLayout(const opj_image_t& img)
{
    const opj_image_comp_t* c = img.comps;
    switch (img.numcomps) {
    case 1:
        return Layout::Grey;
    case 2:
        return SameGeometry(c[0], c[1]) ? Layout::GreyAlpha : Layout::Planes;
    case 3:
        if (SameGeometry(c[0], c[1]) && SameGeometry(c[0], c[2]))
            return Layout::Rgb;
        // Full-size luma with both chroma planes subsampled alike is YCbCr whatever the
        // header says: no other colour space is coded that way.
        if (c[0].dx == 1 && c[0].dy == 1 && c[1].dx == c[2].dx && c[1].dy == c[2].dy &&
            c[1].w == c[2].w && c[1].h == c[2].h && c[1].x0 == c[2].x0 && c[1].y0 == c[2].y0)
            return Layout::SubsampledYcc;
        return Layout::Planes;
    case 4:
        if (img.color_space != OPJ_CLRSPC_CMYK && SameGeometry(c[0], c[1]) &&
            SameGeometry(c[0], c[2]) && SameGeometry(c[0], c[3]))
            return Layout::RgbAlpha;
        return Layout::Planes;
    default:
        return Layout::Planes;
    }
}

// YCbCr to RGB at the luma's precision, with the coefficients of the sYCC definition.
// Inputs are held to the precision's range so the arithmetic cannot overflow.
struct YccToRgb {
    int nOffset;
    int nUpper;

    void operator()(int y, int cb, int cr, int& r, int& g, int& b) const
    {
        y = std::clamp(y, 0, nUpper);
        cb = std::clamp(cb, 0, nUpper) - nOffset;
        cr = std::clamp(cr, 0, nUpper) - nOffset;
        r = std::clamp(y + static_cast<int>(1.402 * cr), 0, nUpper);
        g = std::clamp(y - static_cast<int>(0.344 * cb + 0.714 * cr), 0, nUpper);
        b = std::clamp(y + static_cast<int>(1.772 * cb), 0, nUpper);
    }
};

// For each luma position along one axis, the index of the chroma sample covering it: the
// chroma sample at index i sits at grid position (c0 + i) x step, and the luma at
// position l0 + j. Positions before the first chroma sample use the first one.
std::vector<std::uint32_t> ChromaIndex(std::uint32_t nLuma, std::uint32_t nLuma0,
                                       std::uint32_t nChroma, std::uint32_t nChroma0,
                                       std::uint32_t nStep)
{
    std::vector<std::uint32_t> aIndex(nLuma);
    for (std::uint32_t j = 0; j < nLuma; ++j) {
        const std::int64_t i = (std::int64_t{nLuma0} + j) / nStep - nChroma0;
        aIndex[j] =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, std::int64_t{nChroma} - 1));
    }
    return aIndex;
}

struct DecodeContext {
    const char* szName;
    int nFormat;
};

// The reference grid's rows [y0, y1) as a component samples them (one sample every dy rows),
// and likewise for columns.
std::uint32_t SampledSpan(std::uint32_t n0, std::uint32_t n1, std::uint32_t nStep)
{
    return static_cast<std::uint32_t>((std::uint64_t{n1} + nStep - 1) / nStep -
                                      (std::uint64_t{n0} + nStep - 1) / nStep);
}

std::uint32_t SampledStart(std::uint32_t n0, std::uint32_t nStep)
{
    return static_cast<std::uint32_t>((std::uint64_t{n0} + nStep - 1) / nStep);
}

// The whole picture's geometry on the reference grid; bands of it are decoded one at a time.
struct Grid {
    std::uint32_t x0, y0, x1, y1;
};

// Sizes the picture for the layout at its full size (the band decoded first says which
// components there are): 8-bit grey of the component shown, or 24-bit of the first one.
bool PrepareOutput(CKitImage& image, const DecodeContext& ctx, const opj_image_t& img,
                   Layout layout, const Grid& grid, CKitImage& out)
{
    const bool bGrey =
        layout == Layout::Grey || layout == Layout::GreyAlpha || layout == Layout::Planes;
    const opj_image_comp_t& comp = img.comps[layout == Layout::Planes ? image.FrameIndex() : 0];
    const std::uint32_t w = SampledSpan(grid.x0, grid.x1, comp.dx);
    const std::uint32_t h = SampledSpan(grid.y0, grid.y1, comp.dy);
    const std::uint32_t nBpp = bGrey ? 8 : 24;
    if (out.ImageWidth() != w || out.ImageHeight() != h || out.BitsPerPixel() != nBpp) {
        if (!out.Create(w, h, nBpp, ctx.nFormat))
            return image.FailFrom(out);
    }
    if (bGrey)
        out.SetGreyPalette();
    if ((layout == Layout::GreyAlpha || layout == Layout::RgbAlpha) && !out.CreateAlpha())
        return image.FailFrom(out);
    return true;
}

// Whether a decoded component's rows, from the picture's row nTop down, fit the picture.
bool BandFits(const opj_image_comp_t& comp, std::uint32_t nTop, const CKitImage& out)
{
    return comp.w == out.ImageWidth() && nTop <= out.ImageHeight() &&
           comp.h <= out.ImageHeight() - nTop;
}

// Fills the picture's rows from nTop down with a decoded band of one component (and its alpha).
bool FillGrey(CKitImage& image, const DecodeContext& ctx, const opj_image_comp_t& comp,
              const opj_image_comp_t* pAlpha, std::uint32_t nTop, CKitImage& out)
{
    CSampleScale scale, alphaScale;
    if (!scale.Init(comp.prec, comp.sgnd != 0) ||
        (pAlpha && !alphaScale.Init(pAlpha->prec, pAlpha->sgnd != 0)))
        return image.Fail("%s: unsupported sample precision", ctx.szName);
    if (!BandFits(comp, nTop, out))
        return image.Fail("%s: a band does not fit the image", ctx.szName);
    for (std::uint32_t r = 0; r < comp.h; ++r) {
        const std::uint32_t yKit = out.KitRowFromTop(nTop + r);
        const OPJ_INT32* pSrc = comp.data + std::size_t{r} * comp.w;
        std::uint8_t* pDst = out.RowBits(yKit);
        for (std::uint32_t x = 0; x < comp.w; ++x)
            pDst[x] = scale(pSrc[x]);
        if (pAlpha) {
            const OPJ_INT32* pA = pAlpha->data + std::size_t{r} * comp.w;
            std::uint8_t* pDstA = out.AlphaRow(yKit);
            for (std::uint32_t x = 0; x < comp.w; ++x)
                pDstA[x] = alphaScale(pA[x]);
        }
    }
    return true;
}

// Fills the picture's rows from nTop down with a decoded band of colour components.
bool FillColour(CKitImage& image, const DecodeContext& ctx, const opj_image_t& img, Layout layout,
                std::uint32_t nTop, CKitImage& out)
{
    const opj_image_comp_t* c = img.comps;
    const std::uint32_t w = c[0].w;
    const std::uint32_t h = c[0].h;
    const bool bYcc = layout == Layout::SubsampledYcc || img.color_space == OPJ_CLRSPC_SYCC;
    const opj_image_comp_t* pAlpha = layout == Layout::RgbAlpha ? &c[3] : nullptr;

    CSampleScale aScale[3], alphaScale;
    for (int i = 0; i < 3; ++i) {
        // Converted samples are unsigned at the luma's precision.
        const opj_image_comp_t& s = bYcc ? c[0] : c[i];
        if (!aScale[i].Init(s.prec, !bYcc && s.sgnd != 0))
            return image.Fail("%s: unsupported sample precision", ctx.szName);
    }
    if (pAlpha && !alphaScale.Init(pAlpha->prec, pAlpha->sgnd != 0))
        return image.Fail("%s: unsupported sample precision", ctx.szName);
    if (bYcc && c[0].prec > MAX_YCC_PRECISION)
        return image.Fail("%s: unsupported sample precision", ctx.szName);
    if (!BandFits(c[0], nTop, out))
        return image.Fail("%s: a band does not fit the image", ctx.szName);

    // Chroma sample for every luma column and row; the identity where planes share a size.
    std::vector<std::uint32_t> aCol, aRow;
    if (layout == Layout::SubsampledYcc) {
        aCol = ChromaIndex(w, c[0].x0, c[1].w, c[1].x0, c[1].dx);
        aRow = ChromaIndex(h, c[0].y0, c[1].h, c[1].y0, c[1].dy);
    }
    const YccToRgb ycc{1 << (c[0].prec - 1), static_cast<int>((std::int64_t{1} << c[0].prec) - 1)};

    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint32_t yKit = out.KitRowFromTop(nTop + r);
        std::uint8_t* pDst = out.RowBits(yKit);
        const OPJ_INT32* p0 = c[0].data + std::size_t{r} * w;
        if (layout == Layout::SubsampledYcc) {
            const std::size_t nChromaRow = std::size_t{aRow[r]} * c[1].w;
            const OPJ_INT32* p1 = c[1].data + nChromaRow;
            const OPJ_INT32* p2 = c[2].data + nChromaRow;
            for (std::uint32_t x = 0; x < w; ++x) {
                int nR, nG, nB;
                ycc(p0[x], p1[aCol[x]], p2[aCol[x]], nR, nG, nB);
                pDst[3 * x + 0] = aScale[2](nB);
                pDst[3 * x + 1] = aScale[1](nG);
                pDst[3 * x + 2] = aScale[0](nR);
            }
        } else {
            const OPJ_INT32* p1 = c[1].data + std::size_t{r} * w;
            const OPJ_INT32* p2 = c[2].data + std::size_t{r} * w;
            if (bYcc) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    int nR, nG, nB;
                    ycc(p0[x], p1[x], p2[x], nR, nG, nB);
                    pDst[3 * x + 0] = aScale[2](nB);
                    pDst[3 * x + 1] = aScale[1](nG);
                    pDst[3 * x + 2] = aScale[0](nR);
                }
            } else {
                for (std::uint32_t x = 0; x < w; ++x) {
                    pDst[3 * x + 0] = aScale[2](p2[x]);
                    pDst[3 * x + 1] = aScale[1](p1[x]);
                    pDst[3 * x + 2] = aScale[0](p0[x]);
                }
            }
        }
        if (pAlpha) {
            const OPJ_INT32* pA = pAlpha->data + std::size_t{r} * w;
            std::uint8_t* pDstA = out.AlphaRow(yKit);
            for (std::uint32_t x = 0; x < w; ++x)
                pDstA[x] = alphaScale(pA[x]);
        }
    }
    return true;
}

// One decoder over the input: codec, stream and the image the header describes. The library
// decodes areas again with the same codec only for a bare code stream of one tile; banded
// decoding opens a fresh one for each band of anything else.
class CJp2Reader
{
public:
    CJp2Reader(CKitStream& in, std::uint64_t nBase, std::uint64_t nEnd)
        : m_source{&in, nBase, nEnd - nBase, 0}
    {
    }
    CJp2Reader(const CJp2Reader&) = delete;
    CJp2Reader& operator=(const CJp2Reader&) = delete;

    // Reads the main header. False with FailedStep saying where, and Messages the library's
    // reason, if any.
    bool Open(bool bBoxed, bool bThreads)
    {
        m_szFailed = "stream cannot be rewound";
        if (!m_source.pIn->Seek(m_source.nBase))
            return false;
        m_szFailed = "decoder cannot be created";
        m_pCodec.reset(opj_create_decompress(bBoxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
        if (!m_pCodec)
            return false;
        SilenceCodec(m_pCodec.get(), m_messages);
        opj_dparameters_t params;
        opj_set_default_decoder_parameters(&params);
        m_szFailed = "decoder setup failed";
        if (!opj_setup_decoder(m_pCodec.get(), &params))
            return false;
        // A truncated code stream yields what arrived instead of nothing.
        opj_decoder_set_strict_mode(m_pCodec.get(), OPJ_FALSE);
        if (bThreads && opj_has_thread_support())
            opj_codec_set_threads(m_pCodec.get(), DECODE_THREADS);

        m_szFailed = "stream cannot be created";
        m_pStream.reset(opj_stream_create(STREAM_CHUNK_BYTES, OPJ_TRUE));
        if (!m_pStream)
            return false;
        opj_stream_set_user_data(m_pStream.get(), &m_source, nullptr);
        opj_stream_set_user_data_length(m_pStream.get(), m_source.nLength);
        opj_stream_set_read_function(m_pStream.get(), &ReadInput);
        opj_stream_set_skip_function(m_pStream.get(), &SkipInput);
        opj_stream_set_seek_function(m_pStream.get(), &SeekInput);

        m_szFailed = "cannot read the header";
        opj_image_t* pRawImage = nullptr;
        const bool bHeader = opj_read_header(m_pStream.get(), m_pCodec.get(), &pRawImage);
        m_pImage.reset(pRawImage);
        return bHeader && m_pImage;
    }

    // Decodes the grid's rows [y0, y1) into Image(), or the whole picture without an area.
    bool DecodeRows(const Grid& grid, std::uint32_t y0, std::uint32_t y1, bool bArea)
    {
        m_szFailed = "cannot decode the image";
        if (bArea &&
            !opj_set_decode_area(m_pCodec.get(), m_pImage.get(), static_cast<OPJ_INT32>(grid.x0),
                                 static_cast<OPJ_INT32>(y0), static_cast<OPJ_INT32>(grid.x1),
                                 static_cast<OPJ_INT32>(y1)))
            return false;
        return opj_decode(m_pCodec.get(), m_pStream.get(), m_pImage.get());
    }

    // Reads the rest of the code stream; a damaged tail is not worth refusing the samples that
    // did arrive.
    void Finish() { opj_end_decompress(m_pCodec.get(), m_pStream.get()); }

    const opj_image_t* Image() const { return m_pImage.get(); }
    const char* FailedStep() const { return m_szFailed; }
    const char* Message() const { return m_messages.szError; }

private:
    InputSource m_source;
    OpjMessages m_messages;
    OpjCodecPtr m_pCodec;
    OpjStreamPtr m_pStream;
    OpjImagePtr m_pImage;
    const char* m_szFailed = "";
};

// The rows of a band: whole multiples of every component's vertical step, so each band's
// subsampled rows line up with its full-size ones.
std::uint32_t RowAlignment(const opj_image_t& img)
{
    constexpr std::uint64_t MAX_ALIGNMENT = 4096;
    std::uint64_t nAlign = 1;
    for (OPJ_UINT32 i = 0; i < img.numcomps; ++i) {
        const std::uint64_t n =
            std::lcm<std::uint64_t>(nAlign, std::max<OPJ_UINT32>(img.comps[i].dy, 1));
        if (n > MAX_ALIGNMENT)
            return 1;
        nAlign = n;
    }
    return static_cast<std::uint32_t>(nAlign);
}

bool FailOverBudget(const CKitImage& image, const DecodeContext& ctx, std::uint64_t nNeeded,
                    std::uint64_t nAllowed)
{
    return image.Fail("%s: decoding needs more than the memory limit allows (%llu MB, %llu MB "
                      "allowed)",
                      ctx.szName, static_cast<unsigned long long>(nNeeded >> 20),
                      static_cast<unsigned long long>(nAllowed >> 20));
}

constexpr std::uint16_t MARKER_SOT = 0xFF90;
constexpr std::uint16_t MARKER_EOC = 0xFFD9;

// The library allocates a tile-part's length, as its SOT marker gives it, before reading the
// tile-part: a length over the memory budget is refused first. The walk steps over the main
// header's marker segments to the first tile-part, then from tile-part to tile-part by their
// lengths, and stops at a length of 0 (the last one, to the end), at EOC, or where the stream
// ends or stops making sense: the library says what is wrong there.
bool CheckTileParts(const CKitImage& image, CKitStream& in, std::uint64_t nPos,
                    const DecodeContext& ctx, std::uint64_t nLibraryBytes)
{
    std::uint8_t a[12];
    nPos += 2; // SOC
    for (;;) {
        if (!ReadAt(in, nPos, a, 4))
            return true;
        const std::uint16_t nMarker = LoadU16BE(a);
        if (nMarker == MARKER_SOT)
            break;
        if ((nMarker >> 8) != 0xFF || nMarker == MARKER_EOC)
            return true;
        nPos += 2 + std::uint64_t{LoadU16BE(a + 2)};
    }
    while (ReadAt(in, nPos, a, sizeof a) && LoadU16BE(a) == MARKER_SOT) {
        const std::uint32_t nLength = LoadU32BE(a + 6);
        if (nLength == 0)
            break;
        if (nLength > nLibraryBytes)
            return FailOverBudget(image, ctx, nLength, nLibraryBytes);
        nPos += nLength;
    }
    return true;
}

// The budget of a decode whose header declares the picture of siz: its image area at one byte
// a pixel for grey or for planes shown one at a time (more than four components), three for
// colour (three components or palette columns) and one more for alpha, weighed as samples.
KitDecodeBudget DecodeBudgetOf(const SizFacts& siz, const ContainerFacts& facts)
{
    const std::uint32_t nShown = std::max(siz.nComponents, facts.nPaletteColumns);
    const std::uint64_t nPerPixel = nShown > 4 || nShown == 1 ? 1 : nShown;
    std::uint64_t nArea = 0, nBytes = 0, nWeighed = 0;
    if (!CheckedMul(siz.nWidth, siz.nHeight, nArea) || !CheckedMul(nArea, nPerPixel, nBytes) ||
        !CheckedMul(nBytes, PICTURE_WEIGHT, nWeighed))
        nWeighed = UINT64_MAX;
    KitDecodeBudget budget = KitDecodeBudgetFor(nWeighed);
    budget.work = std::min(budget.work, MOST_WORK);
    return budget;
}

// The file's header: the container's facts, the code stream's SIZ, and the bytes of the
// per-tile, per-component records the library sets aside as soon as it reads SIZ (a tiny file
// can claim 65535 tiles of 16384 components), weighed against the library's budget with the
// work the tiles cost. False without a text when the file is not ours, else with the reason.
bool ReadJpeg2000Header(const CKitImage& image, CKitStream& in, bool bBoxed,
                        const DecodeContext& ctx, ContainerFacts& facts, SizFacts& siz,
                        std::uint64_t& nRecordBytes)
{
    const std::uint64_t nBase = in.Tell();
    const std::uint64_t nEnd = in.Size();
    std::uint8_t aHead[sizeof JP2_SIGNATURE];
    const std::size_t nSig = bBoxed ? sizeof JP2_SIGNATURE : sizeof JPC_SIGNATURE;
    if (nEnd < nBase || in.Read(aHead, nSig) != nSig ||
        std::memcmp(aHead, bBoxed ? JP2_SIGNATURE : JPC_SIGNATURE, nSig) != 0)
        return false; // not ours: no text

    facts.nCodeStream = nBase;
    if ((bBoxed && !ScanJp2Boxes(image, in, nBase, nEnd, facts)) ||
        !ReadSiz(image, in, facts.nCodeStream, ctx.szName, siz))
        return false;
    const KitDecodeBudget budget = DecodeBudgetOf(siz, facts);
    if (!CheckedMul<std::uint64_t>(siz.nTiles,
                                   TILE_RECORD_BYTES +
                                       std::uint64_t{siz.nComponents} * TILE_COMPONENT_RECORD_BYTES,
                                   nRecordBytes))
        return image.Fail("%s", TEXT_MAX_MEMORY);
    if (nRecordBytes > budget.libraryBytes)
        return FailOverBudget(image, ctx, nRecordBytes, budget.libraryBytes);
    std::uint64_t nTileComponents = 0;
    const std::uint64_t nSamplesAllowed = budget.work / WORK_PER_SAMPLE;
    if (!CheckedMul<std::uint64_t>(siz.nTiles, siz.nComponents, nTileComponents) ||
        nTileComponents > nSamplesAllowed / SAMPLES_PER_TILE_COMPONENT)
        return image.Fail("%s: tiles exceed the work limit (%llu tile-components, %llu samples "
                          "allowed)",
                          ctx.szName, static_cast<unsigned long long>(nTileComponents),
                          static_cast<unsigned long long>(nSamplesAllowed));
    return true;
}

// What a decode of the frame the image selects reports, from the header and the components
// the library's header read declares; the same layout and refusals as the decode. A palette
// changes the components only as they are decoded, so such files are left to the decoder.
bool ReadJpeg2000Info(const CKitImage& image, CKitStream& in, bool bBoxed, KitImageInfo& info)
{
    const DecodeContext ctx{bBoxed ? "JP2" : "JPC", bBoxed ? FORMAT_JP2 : FORMAT_JPC};
    const std::uint64_t nBase = in.Tell();
    ContainerFacts facts;
    SizFacts siz;
    std::uint64_t nRecordBytes = 0;
    if (!ReadJpeg2000Header(image, in, bBoxed, ctx, facts, siz, nRecordBytes))
        return false;
    if (facts.nPaletteColumns > 0)
        return KitInfoByDecode(bBoxed ? &Jp2Decode : &JpcDecode, image, in, nBase, info);
    CJp2Reader reader(in, nBase, in.Size());
    if (!reader.Open(bBoxed, false))
        return reader.Message()[0]
                   ? image.Fail("%s: %s: %s", ctx.szName, reader.FailedStep(), reader.Message())
                   : image.Fail("%s: %s", ctx.szName, reader.FailedStep());
    const opj_image_t& img = *reader.Image();
    if (img.numcomps == 0 || !img.comps)
        return image.Fail("%s: no components", ctx.szName);
    const Layout layout = ChooseLayout(img);
    const int nFrames = layout == Layout::Planes ? static_cast<int>(img.numcomps) : 1;
    if (image.FrameIndex() >= nFrames)
        return image.Fail("%s: frame %d out of range (%d frames)", ctx.szName, image.FrameIndex(),
                          nFrames);
    const bool bColour =
        layout == Layout::Rgb || layout == Layout::RgbAlpha || layout == Layout::SubsampledYcc;
    const opj_image_comp_t& comp = img.comps[layout == Layout::Planes ? image.FrameIndex() : 0];
    const int nUsed =
        bColour ? (layout == Layout::RgbAlpha ? 4 : 3) : (layout == Layout::GreyAlpha ? 2 : 1);
    for (int i = 0; i < nUsed; ++i) {
        const opj_image_comp_t& c = layout == Layout::Planes ? comp : img.comps[i];
        if (c.prec == 0 || c.prec > MAX_PRECISION)
            return image.Fail("%s: unsupported sample precision", ctx.szName);
    }
    info = KitImageInfo{ctx.nFormat, comp.w, comp.h, bColour ? 24u : 8u, nFrames};
    info.alpha = layout == Layout::GreyAlpha || layout == Layout::RgbAlpha;
    if (facts.hasDpi) {
        info.dpiX = facts.nDpiX;
        info.dpiY = facts.nDpiY;
    }
    return true;
}

bool DecodeJpeg2000(CKitImage& image, CKitStream& in, bool bBoxed)
{
    const DecodeContext ctx{bBoxed ? "JP2" : "JPC", bBoxed ? FORMAT_JP2 : FORMAT_JPC};
    const std::uint64_t nBase = in.Tell();
    const std::uint64_t nEnd = in.Size();
    ContainerFacts facts;
    SizFacts siz;
    std::uint64_t nRecordBytes = 0;
    if (!ReadJpeg2000Header(image, in, bBoxed, ctx, facts, siz, nRecordBytes))
        return false;
    const KitDecodeBudget budget = DecodeBudgetOf(siz, facts);
    // Only a decode reads tile-parts; info stops at the main header.
    if (!CheckTileParts(image, in, facts.nCodeStream, ctx, budget.libraryBytes - nRecordBytes))
        return false;
    auto overBudget = [&](std::uint64_t nNeeded) {
        return FailOverBudget(image, ctx, nNeeded, budget.libraryBytes);
    };
    const std::uint64_t nSamplesAllowed = budget.work / WORK_PER_SAMPLE;
    // The header weighed the tiles against the work budget: no overflow here.
    const std::uint64_t nTileComponents = siz.nTiles * siz.nComponents;
    const std::uint64_t nTileWork = nTileComponents * SAMPLES_PER_TILE_COMPONENT;

    std::uint64_t nArea = 0;
    const bool bThreads = CheckedMul(siz.nWidth, siz.nHeight, nArea) &&
                          nArea >= THREADED_DECODE_PIXELS &&
                          siz.nTilePixels >= THREADED_TILE_PIXELS;
    auto pReader = std::make_unique<CJp2Reader>(in, nBase, nEnd);
    auto fail = [&](const CJp2Reader& reader) {
        return reader.Message()[0]
                   ? image.Fail("%s: %s: %s", ctx.szName, reader.FailedStep(), reader.Message())
                   : image.Fail("%s: %s", ctx.szName, reader.FailedStep());
    };
    if (!pReader->Open(bBoxed, bThreads))
        return fail(*pReader);
    const opj_image_t& head = *pReader->Image();
    if (head.numcomps == 0 || !head.comps)
        return image.Fail("%s: no components", ctx.szName);
    const Grid grid{head.x0, head.y0, head.x1, head.y1};
    if (grid.x1 <= grid.x0 || grid.y1 <= grid.y0)
        return image.Fail("%s: empty image", ctx.szName);

    // Every component becomes a plane of 32-bit samples, and a palette adds one plane per
    // column; weigh them all with the library's working memory against the budget, and make
    // sure the largest picture we could produce from them is allowed, before anything is
    // decoded.
    std::uint64_t nSampleBytes = 0;
    std::uint32_t nMaxW = 0, nMaxH = 0;
    for (OPJ_UINT32 i = 0; i < head.numcomps; ++i) {
        const opj_image_comp_t& comp = head.comps[i];
        std::uint64_t nPlane = 0;
        if (!CheckedMul<std::uint64_t>(comp.w, comp.h, nPlane) ||
            !CheckedMul(nPlane, SAMPLE_BYTES, nPlane) ||
            !CheckedAdd(nSampleBytes, nPlane, nSampleBytes))
            return image.Fail("%s", TEXT_MAX_MEMORY);
        nMaxW = std::max(nMaxW, comp.w);
        nMaxH = std::max(nMaxH, comp.h);
    }
    std::uint64_t nPaletteBytes = 0;
    if (!CheckedMul<std::uint64_t>(std::uint64_t{nMaxW} * nMaxH,
                                   SAMPLE_BYTES * facts.nPaletteColumns, nPaletteBytes) ||
        !CheckedAdd(nSampleBytes, nPaletteBytes, nSampleBytes) ||
        nSampleBytes > UINT64_MAX / WORKING_MEMORY_HALVES)
        return image.Fail("%s", TEXT_MAX_MEMORY);
    // The smallest picture the components could make must be allowed before any is decoded;
    // the first band says which it is.
    std::uint64_t nGreyBytes = 0;
    if (!CheckedMul<std::uint64_t>(KitRowBytes(nMaxW, 8), nMaxH, nGreyBytes) || nGreyBytes == 0 ||
        nGreyBytes > KitMemoryLimit())
        return image.Fail("%s", TEXT_MAX_MEMORY);
    // Decoding costs every sample and tile, in bands or not, and every byte of the code
    // stream; the picture shows at most four samples a pixel, so more are refused before any
    // is decoded. Samples are below 2^62 and tile work below the allowance: their sum cannot
    // overflow.
    const std::uint64_t nSamples = nSampleBytes / SAMPLE_BYTES;
    const std::uint64_t nCodeBytes = nEnd > nBase ? nEnd - nBase : 0;
    const std::uint64_t nDecodeWork = nSamples + nTileWork;
    if (nSamples > nSamplesAllowed || nCodeBytes > nSamplesAllowed / SAMPLES_PER_CODE_BYTE ||
        nDecodeWork + nCodeBytes * SAMPLES_PER_CODE_BYTE > nSamplesAllowed)
        return image.Fail(
            "%s: samples exceed the work limit (%llu samples in %llu tile-components and %llu "
            "bytes of code, worth %llu samples, %llu allowed)",
            ctx.szName, static_cast<unsigned long long>(nSamples),
            static_cast<unsigned long long>(nTileComponents),
            static_cast<unsigned long long>(nCodeBytes),
            static_cast<unsigned long long>(std::min<std::uint64_t>(nCodeBytes, UINT64_MAX / 16) *
                                                SAMPLES_PER_CODE_BYTE +
                                            std::min(nDecodeWork, UINT64_MAX / 2)),
            static_cast<unsigned long long>(nSamplesAllowed));

    // What does not fit at once is decoded in bands of rows, each band's planes and the
    // library's working memory for them within a share of what the planes may take: the budget
    // beside the records, and no more than the picture (of three samples a pixel from three
    // components) and a margin.
    const std::uint32_t nGridRows = grid.y1 - grid.y0;
    const std::uint64_t nPictureBytes =
        std::uint64_t{nMaxW} * nMaxH * (head.numcomps >= 3 || facts.nPaletteColumns >= 3 ? 3 : 1);
    const std::uint64_t nPlanesAllowed =
        std::min(budget.libraryBytes - nRecordBytes, nPictureBytes + LIBRARY_MARGIN_BYTES);
    const std::uint64_t nPlanesNeeded = nSampleBytes / 2 * WORKING_MEMORY_HALVES;
    const std::uint64_t nNeeded = nPlanesNeeded + nRecordBytes;
    std::uint32_t nBandRows = nGridRows;
    std::uint32_t nBandOrigin = 0; // bands start at this row of the grid and its multiples
    if (nPlanesNeeded > nPlanesAllowed) {
        const std::uint64_t nRowBytes = (nPlanesNeeded + nGridRows - 1) / nGridRows;
        const std::uint32_t nAlign = RowAlignment(head);
        const std::uint64_t nRows = nPlanesAllowed / BAND_SHARE / nRowBytes;
        // The library takes areas in signed coordinates.
        if (nRows < nAlign || grid.x1 > INT32_MAX || grid.y1 > INT32_MAX)
            return overBudget(nNeeded);
        nBandRows =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(nRows / nAlign * nAlign, nGridRows));
        // A band thinner than a tile row has its tiles decoded again for every band: bands of
        // whole tile rows are taken where one fits the budget, and repeats are charged.
        const std::uint32_t nTileRows = siz.nTileHeight;
        if (siz.nTiles > 1 && nBandRows < nTileRows) {
            if (nTileRows % nAlign == 0 &&
                std::uint64_t{nRowBytes} * nTileRows <= budget.libraryBytes - nRecordBytes) {
                nBandRows = nTileRows;
                nBandOrigin = siz.nTileTop;
            } else {
                const std::uint64_t nRepeats = (nTileRows + nBandRows - 1) / nBandRows + 1;
                if (nDecodeWork > nSamplesAllowed / nRepeats)
                    return image.Fail("%s: samples exceed the work limit (%llu samples in %llu "
                                      "tile-components decoded %llu times, %llu allowed)",
                                      ctx.szName, static_cast<unsigned long long>(nSamples),
                                      static_cast<unsigned long long>(nTileComponents),
                                      static_cast<unsigned long long>(nRepeats),
                                      static_cast<unsigned long long>(nSamplesAllowed));
            }
        }
    }
    const bool bReuse = !bBoxed && siz.nTiles == 1;
    CKitImage decoded;

    Layout layout = Layout::Grey;
    OPJ_UINT32 nComps = 0;
    int nFrames = 1;
    // Band boundaries sit at multiples of the band height from the origin, so they stay
    // aligned with the subsampling and, where taken, with the tile rows.
    for (std::uint32_t y = grid.y0; y < grid.y1;) {
        const std::uint32_t yEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            grid.y1, nBandOrigin + (std::uint64_t{y - nBandOrigin} / nBandRows + 1) * nBandRows));
        const bool bWhole = nBandRows == nGridRows;
        if (y != grid.y0 && !bReuse) {
            pReader = std::make_unique<CJp2Reader>(in, nBase, nEnd);
            if (!pReader->Open(bBoxed, bThreads))
                return fail(*pReader);
        }
        if (!pReader->DecodeRows(grid, y, bWhole ? grid.y1 : yEnd, !bWhole))
            return fail(*pReader);
        const opj_image_t& img = *pReader->Image();
        if (img.numcomps == 0 || !img.comps)
            return image.Fail("%s: no components", ctx.szName);
        if (y == grid.y0) {
            layout = ChooseLayout(img);
            nComps = img.numcomps;
            nFrames = layout == Layout::Planes ? static_cast<int>(img.numcomps) : 1;
            if (image.FrameIndex() >= nFrames)
                return image.Fail("%s: frame %d out of range (%d frames)", ctx.szName,
                                  image.FrameIndex(), nFrames);
        }
        // A palette may have changed the components; every band must bring the same ones,
        // none larger than those weighed.
        if (img.numcomps != nComps || ChooseLayout(img) != layout)
            return image.Fail("%s: a band brought other components", ctx.szName);
        for (OPJ_UINT32 i = 0; i < img.numcomps; ++i) {
            const opj_image_comp_t& comp = img.comps[i];
            if (!comp.data || comp.w == 0 || comp.h == 0 || comp.w > nMaxW || comp.h > nMaxH ||
                comp.dx == 0 || comp.dy == 0)
                return image.Fail("%s: component %u was not decoded", ctx.szName, i);
        }
        if (y == grid.y0 && !PrepareOutput(image, ctx, img, layout, grid, decoded))
            return false;

        bool bOk = false;
        switch (layout) {
        case Layout::Grey:
        case Layout::GreyAlpha:
        case Layout::Planes: {
            const opj_image_comp_t& comp =
                img.comps[layout == Layout::Planes ? image.FrameIndex() : 0];
            const std::uint32_t nTop = comp.y0 - SampledStart(grid.y0, comp.dy);
            bOk = FillGrey(image, ctx, comp, layout == Layout::GreyAlpha ? &img.comps[1] : nullptr,
                           nTop, decoded);
            break;
        }
        case Layout::Rgb:
        case Layout::RgbAlpha:
        case Layout::SubsampledYcc:
            bOk = FillColour(image, ctx, img, layout,
                             img.comps[0].y0 - SampledStart(grid.y0, img.comps[0].dy), decoded);
            break;
        }
        if (!bOk)
            return false;
        y = bWhole ? grid.y1 : yEnd;
    }
    pReader->Finish();

    decoded.SetFrameCount(nFrames);
    if (facts.hasDpi)
        decoded.SetDpi(facts.nDpiX, facts.nDpiY);
    image.TakeOver(std::move(decoded));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing.

bool EncodeJpeg2000(const CKitImage& image, CKitStream& out, bool bBoxed)
{
    const char* szName = bBoxed ? "JP2" : "JPC";
    const std::uint32_t nBpp = image.BitsPerPixel();
    const bool bRgb = nBpp == 24;
    if (!bRgb && !(nBpp <= 8 && image.IsGreyPalette()))
        return image.Fail("%s", TEXT_JASPER_RGB_GREY);

    const std::uint32_t w = image.ImageWidth();
    const std::uint32_t h = image.ImageHeight();
    const std::uint32_t nComps = bRgb ? 3 : 1;
    const std::uint32_t nTileW = std::min(w, ENCODE_TILE_SIDE);
    const std::uint32_t nTileH = std::min(h, ENCODE_TILE_SIDE);
    // Each resolution level halves the tile; the library refuses levels smaller than a pixel.
    int nResolutions = 1;
    while (nResolutions < ENCODE_MAX_RESOLUTIONS && (std::min(nTileW, nTileH) >> nResolutions) > 0)
        ++nResolutions;

    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.tcp_rates[0] = 0; // no rate target: every bit plane is kept
    params.cp_disto_alloc = 1;
    params.irreversible = 0; // 5/3 wavelet
    params.tcp_mct = bRgb ? 1 : 0;
    params.numresolution = nResolutions;
    params.tile_size_on = OPJ_TRUE;
    params.cp_tx0 = 0;
    params.cp_ty0 = 0;
    params.cp_tdx = static_cast<int>(nTileW);
    params.cp_tdy = static_cast<int>(nTileH);

    opj_image_cmptparm_t aParm[3];
    std::memset(aParm, 0, sizeof aParm);
    for (std::uint32_t i = 0; i < nComps; ++i) {
        aParm[i].dx = 1;
        aParm[i].dy = 1;
        aParm[i].w = w;
        aParm[i].h = h;
        aParm[i].prec = 8;
        aParm[i].sgnd = 0;
    }
    OpjImagePtr pImage(
        opj_image_tile_create(nComps, aParm, bRgb ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
    if (!pImage)
        return image.Fail("%s: out of memory", szName);
    pImage->x0 = 0;
    pImage->y0 = 0;
    pImage->x1 = w;
    pImage->y1 = h;

    OpjMessages messages;
    auto fail = [&](const char* szWhat) {
        return messages.szError[0] ? image.Fail("%s: %s: %s", szName, szWhat, messages.szError)
                                   : image.Fail("%s: %s", szName, szWhat);
    };
    OpjCodecPtr pCodec(opj_create_compress(bBoxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!pCodec)
        return image.Fail("%s: encoder cannot be created", szName);
    SilenceCodec(pCodec.get(), messages);
    if (!opj_setup_encoder(pCodec.get(), &params, pImage.get()))
        return fail("encoder setup failed");

    OutputSink sink;
    OpjStreamPtr pStream(opj_stream_create(STREAM_CHUNK_BYTES, OPJ_FALSE));
    if (!pStream)
        return image.Fail("%s: stream cannot be created", szName);
    opj_stream_set_user_data(pStream.get(), &sink, nullptr);
    opj_stream_set_write_function(pStream.get(), &WriteOutput);
    opj_stream_set_skip_function(pStream.get(), &SkipOutput);
    opj_stream_set_seek_function(pStream.get(), &SeekOutput);
    if (!opj_start_compress(pCodec.get(), pImage.get(), pStream.get()))
        return fail("cannot start writing");

    // One tile's planes, one byte a sample, top row first.
    std::vector<std::uint8_t> aTile(std::size_t{nTileW} * nTileH * nComps);
    std::vector<std::uint8_t> aGrey(bRgb ? 0 : w);
    const std::uint32_t nAcross = (w + nTileW - 1) / nTileW;
    const std::uint32_t nDown = (h + nTileH - 1) / nTileH;
    for (std::uint32_t ty = 0; ty < nDown; ++ty) {
        const std::uint32_t r0 = ty * nTileH;
        const std::uint32_t th = std::min(nTileH, h - r0);
        for (std::uint32_t tx = 0; tx < nAcross; ++tx) {
            const std::uint32_t x0 = tx * nTileW;
            const std::uint32_t tw = std::min(nTileW, w - x0);
            const std::size_t nPlane = std::size_t{tw} * th;
            for (std::uint32_t r = 0; r < th; ++r) {
                const std::uint32_t yKit = image.KitRowFromTop(r0 + r);
                std::uint8_t* pOut = aTile.data() + std::size_t{r} * tw;
                if (bRgb) {
                    const std::uint8_t* pSrc = image.RowBits(yKit) + std::size_t{x0} * 3;
                    for (std::uint32_t x = 0; x < tw; ++x) {
                        pOut[x] = pSrc[3 * x + 2];
                        pOut[nPlane + x] = pSrc[3 * x + 1];
                        pOut[2 * nPlane + x] = pSrc[3 * x + 0];
                    }
                } else {
                    KitGreyRow(image, yKit, aGrey.data());
                    std::memcpy(pOut, aGrey.data() + x0, tw);
                }
            }
            const OPJ_UINT32 nTile = ty * nAcross + tx;
            if (!opj_write_tile(pCodec.get(), nTile, aTile.data(),
                                static_cast<OPJ_UINT32>(nPlane * nComps), pStream.get()))
                return fail("cannot write a tile");
        }
    }
    if (!opj_end_compress(pCodec.get(), pStream.get()))
        return fail("cannot finish the file");
    if (!out.Write(sink.aBytes.data(), sink.aBytes.size()) || !out.Flush())
        return image.Fail("%s: write error", szName);
    return true;
}

} // namespace

bool Jp2IsFormat(std::span<const std::uint8_t> head)
{
    return head.size() >= sizeof JP2_SIGNATURE &&
           std::memcmp(head.data(), JP2_SIGNATURE, sizeof JP2_SIGNATURE) == 0;
}

bool Jp2ReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    return ReadJpeg2000Info(image, in, true, info);
}

bool Jp2Decode(CKitImage& image, CKitStream& in)
{
    return DecodeJpeg2000(image, in, true);
}

bool Jp2Encode(const CKitImage& image, CKitStream& out)
{
    return EncodeJpeg2000(image, out, true);
}

bool JpcIsFormat(std::span<const std::uint8_t> head)
{
    return head.size() >= sizeof JPC_SIGNATURE &&
           std::memcmp(head.data(), JPC_SIGNATURE, sizeof JPC_SIGNATURE) == 0;
}

bool JpcReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    return ReadJpeg2000Info(image, in, false, info);
}

bool JpcDecode(CKitImage& image, CKitStream& in)
{
    return DecodeJpeg2000(image, in, false);
}

bool JpcEncode(const CKitImage& image, CKitStream& out)
{
    return EncodeJpeg2000(image, out, false);
}
