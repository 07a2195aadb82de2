// PNG through libpng 1.6. Reading maps every colour type and depth onto the kit's model:
// palettes stay palettes (2 bits widen to 4), grey becomes a grey palette (1, 4 or 8 bits),
// 16-bit samples keep their high byte, grey+alpha and RGBA bring an alpha plane, and tRNS
// becomes a transparent index, a transparent colour or an alpha plane, whichever says the
// same thing exactly. Rows go straight into the kit's rows where the layouts agree.
//
// libpng reports errors by longjmp, so every libpng call runs inside ReadPng or WritePng,
// whose frames hold only trivially destructible locals; everything with a destructor lives
// in the state structs their callers own.

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/ByteReader.h"
#include "imaging/KitProgress.h"
#include "imaging/KitTexts.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace
{

constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Ancillary chunks that change nothing in the kit's model: libpng skips them unread, so a
// damaged or oversized one can neither fail the file nor cost memory.
constexpr png_byte IGNORED_CHUNKS[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0"
                                      "sCAL\0sBIT\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
constexpr int IGNORED_CHUNK_COUNT = 16;

// The widest libpng row is 8 bytes a pixel (16-bit RGBA); keeping that within the memory
// limit bounds libpng's own row buffers the way Create bounds the image.
constexpr std::uint32_t PNG_MAX_PIXEL_BYTES = 8;
// The chunks we keep (PLTE, tRNS, pHYs) are tiny. libpng may cache this many ancillary chunks
// (its own default); each may be as large as that share of the memory budget, so together
// they fit it, and never larger than libpng's own default chunk size.
constexpr png_uint_32 PNG_CHUNK_CACHE_MAX = PNG_USER_CHUNK_CACHE_MAX;
constexpr png_alloc_size_t PNG_CHUNK_MALLOC_MAX = PNG_USER_CHUNK_MALLOC_MAX;

// Writing: zlib level 2, its fast matcher without lazy evaluation. On a 6000 x 6000 photo-like
// test image it took a fifth of level 6's time for a file about 12 % larger (level 3: 1.7 times
// level 2's time for 4 % less). Continuous-tone rows get libpng's adaptive filter choice per
// row; palette and sub-byte rows compress best unfiltered.
constexpr int PNG_WRITE_LEVEL = 2;

// Piece size in which libpng feeds image data to inflate (see ReadPng).
constexpr png_size_t PNG_IDAT_READ_BYTES = 1024;

// Room for a libpng message or a kit text (the kit's error text holds 255 characters).
constexpr std::size_t PNG_ERROR_BYTES = 256;
// A followed read hears of finished rows in batches of this many.
constexpr std::uint32_t PNG_ROWS_PER_REPORT = 16;

// 2-bit grey widened to 4 bits: v * 5 lands on the 16-step grey ramp (v * 85 in 0..255).
constexpr std::uint8_t GREY2_TO_4 = 5;

// How the rows libpng hands over map onto the kit image.
enum class PngRows {
    Indices,   // packed samples, 1, 2, 4 or 8 bits: palette indices or grey levels
    GreyAlpha, // grey, alpha
    Bgr,       // blue, green, red (libpng swaps them for us)
    Bgra,      // blue, green, red, alpha
};

struct PngLayout {
    PngRows rows = PngRows::Indices;
    std::uint32_t srcBits = 8; // bits per sample of Indices rows
    std::uint32_t kitBpp = 8;
    std::uint8_t scale = 1; // factor from sample to kit index (2-bit grey widens)
    bool alphaFromIndex = false;
    std::array<std::uint8_t, 256> aIndexAlpha{}; // tRNS alpha by palette index

    // Rows libpng gives in exactly the kit's layout can be read into the kit's rows.
    bool Direct() const
    {
        return rows == PngRows::Bgr ||
               (rows == PngRows::Indices && srcBits == kitBpp && scale == 1);
    }
    bool HasAlpha() const
    {
        return alphaFromIndex || rows == PngRows::GreyAlpha || rows == PngRows::Bgra;
    }
    // The bytes of a row of nWidth pixels as libpng gives it.
    std::size_t RowBytes(std::uint32_t nWidth) const
    {
        std::uint64_t nBits = srcBits;
        switch (rows) {
        case PngRows::Indices:
            break;
        case PngRows::GreyAlpha:
            nBits = 16;
            break;
        case PngRows::Bgr:
            nBits = 24;
            break;
        case PngRows::Bgra:
            nBits = 32;
            break;
        }
        return static_cast<std::size_t>((nBits * nWidth + 7) / 8);
    }
};

struct PngReadState {
    explicit PngReadState(CByteReader& rd) : reader(rd) {}
    ~PngReadState() { png_destroy_read_struct(&png, &info, nullptr); }
    PngReadState(const PngReadState&) = delete;
    PngReadState& operator=(const PngReadState&) = delete;

    CByteReader& reader;
    png_structp png = nullptr;
    png_infop info = nullptr;
    CKitImage decoded{FORMAT_PNG};
    PngLayout layout;
    std::vector<std::uint8_t> aRow; // one libpng row where it cannot go straight into the kit's
    bool bInterlaced = false;
    std::uint32_t nRowsDone = 0;            // complete rows of a non-interlaced image
    const KitProgress* pProgress = nullptr; // told of the rows as they come, when followed
    char szError[PNG_ERROR_BYTES] = {};
    bool bKitText = false;    // szError is the kit's own text (memory limit), shown as it is
    bool bHeaderOnly = false; // stop after the header's checks, with info filled
    KitImageInfo facts;       // what the header says, filled by SetUpLayout
    // The IHDR fields as they went past, so a header libpng refuses can be told in numbers.
    int nIhdrStage = 0; // 0: first chunk header not read yet, 1: IHDR data next, 2: done
    bool bHaveIhdr = false;
    std::uint32_t nIhdrWidth = 0;
    std::uint32_t nIhdrHeight = 0;
    std::uint32_t nWidthAllowed = PNG_UINT_31_MAX; // libpng's user limit on the width
};

struct PngWriteState {
    explicit PngWriteState(CByteWriter& wr) : writer(wr) {}
    ~PngWriteState() { png_destroy_write_struct(&png, &info); }
    PngWriteState(const PngWriteState&) = delete;
    PngWriteState& operator=(const PngWriteState&) = delete;

    CByteWriter& writer;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> aRow;
    char szError[PNG_ERROR_BYTES] = {};
};

void CopyText(char (&szDst)[PNG_ERROR_BYTES], const char* szSrc)
{
    std::snprintf(szDst, sizeof szDst, "%s", szSrc ? szSrc : "unknown error");
}

// libpng's error callback: keep the message, leave through libpng's jump buffer. It must not
// return, or libpng would fall back to its own handler, which prints.
[[noreturn]] void OnPngError(png_structp png, png_const_charp szMessage)
{
    auto* pszError = static_cast<char(*)[PNG_ERROR_BYTES]>(png_get_error_ptr(png));
    CopyText(*pszError, szMessage);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp)
{
    // Warnings (ancillary CRC errors, odd but usable chunks) change nothing we show.
}

void OnPngRead(png_structp png, png_bytep pData, png_size_t n)
{
    auto* pState = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (!pState->reader.Read(pData, n))
        png_error(png, "the file ends early");
    // libpng reads the first chunk's length and type, then its data.
    if (pState->nIhdrStage == 0 && n == 8) {
        pState->nIhdrStage = std::memcmp(pData + 4, "IHDR", 4) == 0 ? 1 : 2;
    } else if (pState->nIhdrStage == 1) {
        pState->nIhdrStage = 2;
        if (n >= 8) {
            pState->bHaveIhdr = true;
            pState->nIhdrWidth = LoadU32BE(pData);
            pState->nIhdrHeight = LoadU32BE(pData + 4);
        }
    }
}

// libpng's reason for giving up, in the user's terms where its header check refused the sides
// ("Invalid IHDR data" says nothing of which); libpng's own text stays in it. Returns false.
bool FailPng(const CKitImage& image, const PngReadState& s)
{
    const std::uint32_t w = s.nIhdrWidth, h = s.nIhdrHeight;
    if (s.facts.width == 0 && s.bHaveIhdr) {
        if (w == 0 || h == 0)
            return image.Fail("PNG: the header gives %u x %u pixels, an empty picture (%s)", w, h,
                              s.szError);
        if (w > PNG_UINT_31_MAX || h > PNG_UINT_31_MAX)
            return image.Fail("PNG: the header gives %u x %u pixels, more than the format allows "
                              "(%u a side) (%s)",
                              w, h, static_cast<unsigned>(PNG_UINT_31_MAX), s.szError);
        if (w > s.nWidthAllowed)
            return image.Fail("PNG: rows of %u pixels are wider than the memory limit allows "
                              "(%u pixels) (%s)",
                              w, s.nWidthAllowed, s.szError);
    }
    return image.Fail("PNG: %s", s.szError);
}

void OnPngWrite(png_structp png, png_bytep pData, png_size_t n)
{
    auto* pState = static_cast<PngWriteState*>(png_get_io_ptr(png));
    if (!pState->writer.Write(pData, n))
        png_error(png, "writing the file failed");
}

void OnPngFlush(png_structp)
{
    // The writer flushes once, when the file is complete.
}

std::uint8_t SampleAt(const std::uint8_t* pRow, std::uint32_t i, std::uint32_t nBits)
{
    switch (nBits) {
    case 1:
        return (pRow[i >> 3] >> (7 - (i & 7))) & 1;
    case 2:
        return (pRow[i >> 2] >> (6 - 2 * (i & 3))) & 3;
    case 4:
        return (pRow[i >> 1] >> (i & 1 ? 0 : 4)) & 15;
    default:
        return pRow[i];
    }
}

// Spreads nCount pixels of one libpng row over the kit row, pixel i going to column
// x0 + i * dx (Adam7 passes fill every dx-th column).
void StoreRow(const PngLayout& lay, const std::uint8_t* pSrc, std::uint32_t nCount,
              std::uint8_t* pKit, std::uint8_t* pAlpha, std::uint32_t x0, std::uint32_t dx)
{
    std::uint32_t x = x0;
    switch (lay.rows) {
    case PngRows::Indices:
        for (std::uint32_t i = 0; i < nCount; ++i, x += dx) {
            const std::uint8_t v = SampleAt(pSrc, i, lay.srcBits);
            KitSetIndexInRow(pKit, x, lay.kitBpp, static_cast<std::uint8_t>(v * lay.scale));
            if (lay.alphaFromIndex)
                pAlpha[x] = lay.aIndexAlpha[v];
        }
        break;
    case PngRows::GreyAlpha:
        for (std::uint32_t i = 0; i < nCount; ++i, x += dx, pSrc += 2) {
            pKit[x] = pSrc[0];
            pAlpha[x] = pSrc[1];
        }
        break;
    case PngRows::Bgr:
        for (std::uint32_t i = 0; i < nCount; ++i, x += dx, pSrc += 3)
            std::memcpy(pKit + std::size_t{x} * 3, pSrc, 3);
        break;
    case PngRows::Bgra:
        for (std::uint32_t i = 0; i < nCount; ++i, x += dx, pSrc += 4) {
            std::memcpy(pKit + std::size_t{x} * 3, pSrc, 3);
            pAlpha[x] = pSrc[3];
        }
        break;
    }
}

// Chooses libpng's transformations and the kit depth for the file's colour type and depth,
// and turns PLTE and tRNS into the kit's palette and transparency.
bool SetUpLayout(PngReadState& s)
{
    png_structp png = s.png;
    png_infop info = s.info;
    const int nDepth = png_get_bit_depth(png, info);
    const int nColorType = png_get_color_type(png, info);
    PngLayout& lay = s.layout;
    png_bytep pTransAlpha = nullptr;
    int nTrans = 0;
    png_color_16p pTransColor = nullptr;
    // libpng sets aside a tRNS chunk that comes before PLTE: it stays marked valid, with no
    // entries, and is not applied. Only one with entries counts.
    const bool bTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0 &&
                       png_get_tRNS(png, info, &pTransAlpha, &nTrans, &pTransColor) != 0 &&
                       nTrans > 0;

    if (nDepth == 16)
        png_set_strip_16(png); // the high byte, as the other readers we compare with keep it
    int nTransIndex = -1;
    RGBQUAD clrTrans{};
    bool bTransColor = false;
    switch (nColorType) {
    case PNG_COLOR_TYPE_PALETTE:
    case PNG_COLOR_TYPE_GRAY:
        if (nDepth == 16) {
            // Single-colour transparency is an exact 16-bit match, finer than the 8 bits we
            // keep, so libpng compares before stripping and hands over an alpha sample.
            lay.rows = bTrns ? PngRows::GreyAlpha : PngRows::Indices;
            if (bTrns)
                png_set_tRNS_to_alpha(png);
            lay.srcBits = 8;
            lay.kitBpp = 8;
            break;
        }
        lay.rows = PngRows::Indices;
        lay.srcBits = static_cast<std::uint32_t>(nDepth);
        lay.kitBpp = nDepth == 2 ? 4 : static_cast<std::uint32_t>(nDepth);
        lay.scale = nColorType == PNG_COLOR_TYPE_GRAY && nDepth == 2 ? GREY2_TO_4 : 1;
        // A tRNS grey beyond the depth's range keeps its low bits, as libpng itself (and
        // the readers we compare with) apply it.
        if (bTrns && nColorType == PNG_COLOR_TYPE_GRAY && pTransColor)
            nTransIndex = (pTransColor->gray & ((1 << nDepth) - 1)) * lay.scale;
        if (bTrns && nColorType == PNG_COLOR_TYPE_PALETTE && pTransAlpha) {
            // One fully transparent entry among opaque ones is a transparent index; any
            // other mix needs the alpha plane.
            int nClear = 0, nPartial = 0, nLastClear = -1;
            lay.aIndexAlpha.fill(255);
            for (int i = 0; i < nTrans && i < 256; ++i) {
                lay.aIndexAlpha[static_cast<std::size_t>(i)] = pTransAlpha[i];
                if (pTransAlpha[i] == 0) {
                    ++nClear;
                    nLastClear = i;
                } else if (pTransAlpha[i] != 255) {
                    ++nPartial;
                }
            }
            if (nPartial == 0 && nClear == 1)
                nTransIndex = nLastClear;
            else if (nPartial + nClear > 0)
                lay.alphaFromIndex = true;
        }
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        lay.rows = PngRows::GreyAlpha;
        lay.kitBpp = 8;
        break;
    case PNG_COLOR_TYPE_RGB:
        lay.kitBpp = 24;
        if (bTrns && nDepth == 16) {
            png_set_tRNS_to_alpha(png); // exact 16-bit match, as for grey
            lay.rows = PngRows::Bgra;
        } else {
            lay.rows = PngRows::Bgr;
            if (bTrns && pTransColor && pTransColor->red < 256 && pTransColor->green < 256 &&
                pTransColor->blue < 256) {
                bTransColor = true;
                clrTrans = RGBQUAD{static_cast<std::uint8_t>(pTransColor->blue),
                                   static_cast<std::uint8_t>(pTransColor->green),
                                   static_cast<std::uint8_t>(pTransColor->red), 0};
            }
        }
        png_set_bgr(png);
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        lay.rows = PngRows::Bgra;
        lay.kitBpp = 24;
        png_set_bgr(png);
        break;
    default:
        CopyText(s.szError, "unknown colour type");
        return false;
    }

    KitImageInfo& facts = s.facts;
    facts.format = FORMAT_PNG;
    facts.width = png_get_image_width(png, info);
    facts.height = png_get_image_height(png, info);
    facts.bpp = lay.kitBpp;
    facts.frames = 1;
    facts.alpha = lay.HasAlpha();
    facts.transparentIndex = bTransColor ? 0 : nTransIndex; // 0 switches the colour on
    png_uint_32 nResX = 0, nResY = 0;
    int nUnit = 0;
    if (png_get_pHYs(png, info, &nResX, &nResY, &nUnit) && nUnit == PNG_RESOLUTION_METER &&
        nResX > 0 && nResY > 0) {
        // Dots per metre to dots per inch, rounded: x * 0.0254 in integers.
        const auto dpi = [](png_uint_32 n) {
            return static_cast<std::int32_t>((std::uint64_t{n} * 254 + 5000) / 10000);
        };
        facts.dpiX = dpi(nResX);
        facts.dpiY = dpi(nResY);
    }
    if (s.bHeaderOnly)
        return true;

    CKitImage& decoded = s.decoded;
    // Every row decoded sets the alpha of each of its pixels (an interlaced file's passes
    // together cover them all), so the plane starts clear and rows a cut-short file lacks are
    // transparent without a write.
    if (!decoded.Create(facts.width, facts.height, lay.kitBpp, FORMAT_PNG) ||
        (lay.HasAlpha() && !decoded.CreateAlpha(0))) {
        CopyText(s.szError, decoded.LastErrorText());
        s.bKitText = true;
        return false;
    }
    if (nColorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pPalette = nullptr;
        int nColors = 0;
        png_get_PLTE(png, info, &pPalette, &nColors);
        // Entries the file leaves out read as (i, i, i), as other readers show them.
        for (std::uint32_t i = 0; i < decoded.PaletteSize(); ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            RGBQUAD clr{v, v, v, 0};
            if (pPalette && i < static_cast<std::uint32_t>(nColors))
                clr = RGBQUAD{pPalette[i].blue, pPalette[i].green, pPalette[i].red, 0};
            decoded.SetPaletteEntry(i, clr);
        }
    }
    if (bTransColor)
        decoded.SetTransparentColor(clrTrans);
    decoded.SetTransparentIndex(facts.transparentIndex);
    decoded.SetDpi(facts.dpiX, facts.dpiY);
    return true;
}

// Runs libpng over the file into s.decoded. False when libpng or the kit gave up, with the
// reason in s.szError; s.nRowsDone then says how many rows arrived. Only trivially
// destructible locals here: libpng leaves this frame by longjmp.
bool ReadPng(PngReadState& s)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_structp png = s.png;
    png_infop info = s.info;
    png_set_read_fn(png, &s, &OnPngRead);
    png_set_sig_bytes(png, sizeof PNG_SIGNATURE);
    // The header alone costs no row buffer, so any width the format allows may be told.
    const std::uint64_t nLimit = KitMemoryLimit();
    const std::uint64_t nMaxWidth =
        s.bHeaderOnly ? PNG_UINT_31_MAX
                      : std::clamp<std::uint64_t>(nLimit / PNG_MAX_PIXEL_BYTES, 1, PNG_UINT_31_MAX);
    s.nWidthAllowed = static_cast<std::uint32_t>(nMaxWidth);
    png_set_user_limits(png, static_cast<png_uint_32>(nMaxWidth), PNG_UINT_31_MAX);
    // A chunk over its size is a benign error: skipped with a warning, the image still shows.
    const std::uint64_t nChunkBytes = KitDecodeBudgetNow().libraryBytes / PNG_CHUNK_CACHE_MAX;
    png_set_chunk_cache_max(png, PNG_CHUNK_CACHE_MAX);
    png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(
                                      std::min<std::uint64_t>(PNG_CHUNK_MALLOC_MAX, nChunkBytes)));
    png_set_benign_errors(png, 1);
    // libpng refills its inflate input in pieces of this size and drops a piece cut short by
    // the end of the file; small pieces keep more of a truncated file's rows.
    png_set_compression_buffer_size(png, PNG_IDAT_READ_BYTES);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, IGNORED_CHUNKS, IGNORED_CHUNK_COUNT);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);

    png_read_info(png, info);
    // The kit image (and with it the memory limit) comes before libpng sizes its buffers.
    if (!SetUpLayout(s))
        return false;
    if (s.bHeaderOnly)
        return true;
    s.bInterlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_read_update_info(png, info);

    CKitImage& decoded = s.decoded;
    const PngLayout& lay = s.layout;
    const std::uint32_t nWidth = decoded.ImageWidth();
    const std::uint32_t nHeight = decoded.ImageHeight();
    const bool bDirect = lay.Direct() && !s.bInterlaced;
    // Rows are read as the layout says libpng gives them, into a buffer of libpng's size or
    // straight into the kit's rows; they must agree.
    if (png_get_rowbytes(png, info) != lay.RowBytes(nWidth)) {
        CopyText(s.szError, "the decoded rows do not match the header");
        return false;
    }
    if (!bDirect)
        s.aRow.resize(png_get_rowbytes(png, info));

    // Without libpng's interlace handling, each Adam7 pass arrives as its own small image;
    // StoreRow spreads its pixels to their places, so no full-size copy is needed.
    const int nPasses = s.bInterlaced ? 7 : 1;
    for (int nPass = 0; nPass < nPasses; ++nPass) {
        std::uint32_t nCols = nWidth, nRows = nHeight, x0 = 0, dx = 1, y0 = 0, dy = 1;
        if (s.bInterlaced) {
            nCols = PNG_PASS_COLS(nWidth, nPass);
            nRows = PNG_PASS_ROWS(nHeight, nPass);
            x0 = PNG_PASS_START_COL(nPass);
            dx = 1u << PNG_PASS_COL_SHIFT(nPass);
            y0 = PNG_PASS_START_ROW(nPass);
            dy = 1u << PNG_PASS_ROW_SHIFT(nPass);
            if (nCols == 0 || nRows == 0)
                continue; // libpng skips empty passes as well
        }
        for (std::uint32_t r = 0; r < nRows; ++r) {
            const std::uint32_t yKit = decoded.KitRowFromTop(y0 + r * dy);
            std::uint8_t* pKit = decoded.RowBits(yKit);
            std::uint8_t* pAlpha = lay.HasAlpha() ? decoded.AlphaRow(yKit) : nullptr;
            if (bDirect) {
                png_read_row(png, pKit, nullptr);
                if (lay.alphaFromIndex) {
                    for (std::uint32_t x = 0; x < nWidth; ++x)
                        pAlpha[x] = lay.aIndexAlpha[KitIndexInRow(pKit, x, lay.kitBpp)];
                }
            } else {
                png_read_row(png, s.aRow.data(), nullptr);
                StoreRow(lay, s.aRow.data(), nCols, pKit, pAlpha, x0, dx);
            }
            if (!s.bInterlaced) {
                ++s.nRowsDone;
                if (s.pProgress && s.nRowsDone % PNG_ROWS_PER_REPORT == 0)
                    s.pProgress->RowsDone(decoded, s.nRowsDone);
            }
        }
    }
    if (s.pProgress && !s.bInterlaced)
        s.pProgress->RowsDone(decoded, s.nRowsDone);
    // The chunks after the image data hold nothing we keep, so png_read_end is not needed;
    // a file damaged after its last row still shows whole.
    return true;
}

// What the encoder writes for an image, decided before the first byte goes out.
enum class PngSource {
    KitRows,   // the kit's rows as they are (indices, grey levels, or BGR with png_set_bgr)
    GreyAlpha, // grey level and alpha pairs from an 8-bit grey image
    Rgba,      // red, green, blue, alpha built from the pixels and the alpha plane
};

struct PngWritePlan {
    PngSource source = PngSource::KitRows;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    int filters = PNG_FILTER_NONE;
    std::vector<png_color> aPalette;
    std::vector<png_byte> aTrans; // palette tRNS, by index
    bool bTransColor = false;
    png_color_16 transColor{};
    png_uint_32 resX = 0;
    png_uint_32 resY = 0;
};

// The alpha the user sees at a pixel: the alpha plane, with the transparent index (or
// colour at 24 bits) clearing it.
std::uint8_t SeenAlpha(const CKitImage& image, const std::uint8_t* pRow, const std::uint8_t* pAlpha,
                       std::uint32_t x)
{
    const int nTrans = image.TransparentIndex();
    const std::uint32_t nBpp = image.BitsPerPixel();
    if (nTrans >= 0) {
        if (nBpp <= 8) {
            if (KitIndexInRow(pRow, x, nBpp) == nTrans)
                return 0;
        } else {
            const RGBQUAD c = image.TransparentColor();
            const std::uint8_t* p = pRow + std::size_t{x} * 3;
            if (p[0] == c.rgbBlue && p[1] == c.rgbGreen && p[2] == c.rgbRed)
                return 0;
        }
    }
    return pAlpha ? pAlpha[x] : 255;
}

// A palette image whose every index shows one alpha throughout can keep its palette with a
// tRNS alpha table; aAlpha receives that table (255 for unused entries).
bool AlphaByIndex(const CKitImage& image, std::array<std::uint8_t, 256>& aAlpha)
{
    std::array<bool, 256> aSeen{};
    aAlpha.fill(255);
    const std::uint32_t nBpp = image.BitsPerPixel();
    for (std::uint32_t y = 0; y < image.ImageHeight(); ++y) {
        const std::uint8_t* pRow = image.RowBits(y);
        const std::uint8_t* pAlpha = image.AlphaRow(y);
        for (std::uint32_t x = 0; x < image.ImageWidth(); ++x) {
            const std::uint8_t nIndex = KitIndexInRow(pRow, x, nBpp);
            const std::uint8_t nA = SeenAlpha(image, pRow, pAlpha, x);
            if (!aSeen[nIndex]) {
                aSeen[nIndex] = true;
                aAlpha[nIndex] = nA;
            } else if (aAlpha[nIndex] != nA) {
                return false;
            }
        }
    }
    return true;
}

PngWritePlan PlanPng(const CKitImage& image)
{
    PngWritePlan plan;
    const std::uint32_t nBpp = image.BitsPerPixel();
    const int nTrans = image.TransparentIndex();
    if (nBpp <= 8) {
        std::array<std::uint8_t, 256> aAlpha{};
        const bool bByIndex = !image.HasAlpha() || AlphaByIndex(image, aAlpha);
        if (!image.HasAlpha()) {
            aAlpha.fill(255);
            if (nTrans >= 0 && static_cast<std::uint32_t>(nTrans) < image.PaletteSize())
                aAlpha[static_cast<std::size_t>(nTrans)] = 0;
        }
        const bool bGrey = image.IsGreyPalette();
        if (bGrey && !image.HasAlpha()) {
            // Grey ramps are written as grey levels, the transparent index as the tRNS grey.
            plan.colorType = PNG_COLOR_TYPE_GRAY;
            plan.bitDepth = static_cast<int>(nBpp);
            plan.filters = nBpp == 8 ? PNG_ALL_FILTERS : PNG_FILTER_NONE;
            if (nTrans >= 0 && static_cast<std::uint32_t>(nTrans) < image.PaletteSize()) {
                plan.bTransColor = true;
                plan.transColor.gray = static_cast<png_uint_16>(nTrans);
            }
        } else if (bByIndex) {
            plan.colorType = PNG_COLOR_TYPE_PALETTE;
            plan.bitDepth = static_cast<int>(nBpp);
            for (std::uint32_t i = 0; i < image.PaletteSize(); ++i) {
                const RGBQUAD c = image.PaletteEntry(i);
                plan.aPalette.push_back(png_color{c.rgbRed, c.rgbGreen, c.rgbBlue});
            }
            std::size_t nTransLength = 0;
            for (std::size_t i = 0; i < image.PaletteSize(); ++i) {
                if (aAlpha[i] != 255)
                    nTransLength = i + 1;
            }
            plan.aTrans.assign(aAlpha.begin(),
                               aAlpha.begin() + static_cast<std::ptrdiff_t>(nTransLength));
        } else {
            const bool bGreyAlpha = bGrey && nBpp == 8;
            plan.source = bGreyAlpha ? PngSource::GreyAlpha : PngSource::Rgba;
            plan.colorType = bGreyAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA;
            plan.filters = PNG_ALL_FILTERS;
        }
    } else {
        plan.filters = PNG_ALL_FILTERS;
        if (image.HasAlpha()) {
            plan.source = PngSource::Rgba;
            plan.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        } else if (nTrans >= 0) {
            const RGBQUAD c = image.TransparentColor();
            plan.bTransColor = true;
            plan.transColor.red = c.rgbRed;
            plan.transColor.green = c.rgbGreen;
            plan.transColor.blue = c.rgbBlue;
        }
    }
    // Dots per inch to dots per metre, rounded, so reading rounds back to the same value.
    const auto perMetre = [](std::int32_t nDpi) {
        const std::uint64_t n = (static_cast<std::uint64_t>(nDpi) * 10000 + 127) / 254;
        return static_cast<png_uint_32>(std::min<std::uint64_t>(n, PNG_UINT_31_MAX));
    };
    if (image.HorizontalDpi() > 0 && image.VerticalDpi() > 0) {
        plan.resX = perMetre(image.HorizontalDpi());
        plan.resY = perMetre(image.VerticalDpi());
    }
    return plan;
}

// Builds one file row (top-down) for the sources that are not the kit's own rows.
void BuildRow(const CKitImage& image, const PngWritePlan& plan, std::uint32_t yKit,
              std::uint8_t* pOut)
{
    const std::uint8_t* pRow = image.RowBits(yKit);
    const std::uint8_t* pAlpha = image.AlphaRow(yKit);
    const std::uint32_t nBpp = image.BitsPerPixel();
    for (std::uint32_t x = 0; x < image.ImageWidth(); ++x) {
        const std::uint8_t nA = SeenAlpha(image, pRow, pAlpha, x);
        if (plan.source == PngSource::GreyAlpha) {
            *pOut++ = pRow[x];
            *pOut++ = nA;
            continue;
        }
        RGBQUAD c;
        if (nBpp == 24)
            c = RGBQUAD{pRow[3 * x], pRow[3 * x + 1], pRow[3 * x + 2], 0};
        else
            c = image.PaletteEntry(KitIndexInRow(pRow, x, nBpp));
        *pOut++ = c.rgbRed;
        *pOut++ = c.rgbGreen;
        *pOut++ = c.rgbBlue;
        *pOut++ = nA;
    }
}

// Writes the whole file through libpng. False with the reason in s.szError. Only trivially
// destructible locals here: libpng leaves this frame by longjmp.
bool WritePng(PngWriteState& s, const PngWritePlan& plan, const CKitImage& image)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_structp png = s.png;
    png_infop info = s.info;
    png_set_write_fn(png, &s, &OnPngWrite, &OnPngFlush);
    // What the reader takes, the writer gives back: sides up to the format's own limit, not
    // the library's default million.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, image.ImageWidth(), image.ImageHeight(), plan.bitDepth, plan.colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!plan.aPalette.empty())
        png_set_PLTE(png, info, plan.aPalette.data(), static_cast<int>(plan.aPalette.size()));
    if (!plan.aTrans.empty())
        png_set_tRNS(png, info, plan.aTrans.data(), static_cast<int>(plan.aTrans.size()), nullptr);
    if (plan.bTransColor)
        png_set_tRNS(png, info, nullptr, 0, &plan.transColor);
    if (plan.resX > 0 && plan.resY > 0)
        png_set_pHYs(png, info, plan.resX, plan.resY, PNG_RESOLUTION_METER);
    png_set_compression_level(png, PNG_WRITE_LEVEL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, plan.filters);
    png_write_info(png, info);
    const bool bKitRows = plan.source == PngSource::KitRows;
    if (bKitRows && image.BitsPerPixel() == 24)
        png_set_bgr(png);
    for (std::uint32_t r = 0; r < image.ImageHeight(); ++r) {
        const std::uint32_t yKit = image.KitRowFromTop(r);
        if (bKitRows) {
            png_write_row(png, image.RowBits(yKit));
        } else {
            BuildRow(image, plan, yKit, s.aRow.data());
            png_write_row(png, s.aRow.data());
        }
    }
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool PngIsFormat(std::span<const std::uint8_t> head)
{
    return head.size() >= sizeof PNG_SIGNATURE &&
           std::memcmp(head.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

namespace
{

// The signature; false when the file is not a PNG.
bool ReadSignature(CByteReader& rd)
{
    std::uint8_t aSignature[sizeof PNG_SIGNATURE];
    return rd.Read(aSignature, sizeof aSignature) && PngIsFormat(aSignature);
}

// libpng's reader on s, with its messages going to s.szError; false when memory is short.
bool CreateReader(PngReadState& s)
{
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.szError, &OnPngError, &OnPngWarning);
    s.info = s.png ? png_create_info_struct(s.png) : nullptr;
    return s.info != nullptr;
}

} // namespace

bool PngReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    CByteReader rd(in);
    if (!ReadSignature(rd))
        return false; // not ours: no text
    try {
        PngReadState s(rd);
        s.bHeaderOnly = true;
        if (!CreateReader(s))
            return image.Fail("PNG: out of memory");
        if (!ReadPng(s))
            return FailPng(image, s);
        info = s.facts;
        return true;
    } catch (const std::bad_alloc&) {
        return image.Fail("%s", TEXT_NO_MEMORY);
    }
}

bool PngDecode(CKitImage& image, CKitStream& in)
{
    CByteReader rd(in);
    if (!ReadSignature(rd))
        return false; // not ours: no text

    try {
        PngReadState s(rd);
        s.pProgress = in.Progress();
        if (!CreateReader(s))
            return image.Fail("PNG: out of memory");
        if (!ReadPng(s)) {
            // A damaged or cut-off sequential file still shows the rows that arrived.
            if (s.bKitText)
                return image.Fail("%s", s.szError);
            if (s.bInterlaced || s.nRowsDone == 0)
                return FailPng(image, s);
            if (s.nRowsDone < s.decoded.ImageHeight())
                WarnPartialPicture(s.decoded, "PNG", s.nRowsDone, s.decoded.ImageHeight());
        }
        s.decoded.SetFrameCount(1);
        image.TakeOver(std::move(s.decoded));
        return true;
    } catch (const std::bad_alloc&) {
        return image.Fail("%s", TEXT_NO_MEMORY);
    }
}

bool PngEncode(const CKitImage& image, CKitStream& out)
{
    try {
        const PngWritePlan plan = PlanPng(image);
        CByteWriter wr(out);
        PngWriteState s(wr);
        if (plan.source == PngSource::GreyAlpha)
            s.aRow.resize(std::size_t{image.ImageWidth()} * 2);
        else if (plan.source == PngSource::Rgba)
            s.aRow.resize(std::size_t{image.ImageWidth()} * 4);
        s.png =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.szError, &OnPngError, &OnPngWarning);
        s.info = s.png ? png_create_info_struct(s.png) : nullptr;
        if (!s.info)
            return image.Fail("PNG: out of memory");
        if (!WritePng(s, plan, image))
            return image.Fail("PNG: %s", s.szError);
        if (!wr.Finish())
            return image.Fail("PNG: writing the file failed");
        return true;
    } catch (const std::bad_alloc&) {
        return image.Fail("%s", TEXT_NO_MEMORY);
    }
}
