// Portable bitmap, greymap and pixmap files: P1/P4 (1 bit, 1 = black), P2/P5 (grey) and
// P3/P6 (RGB), plain (decimal text) or raw (bytes). The header is the magic, width, height
// and, except for bitmaps, the largest sample value (maxval, 1 to 65535), separated by
// whitespace, with comments from '#' to the end of the line anywhere in it. Raw samples are
// one byte up to maxval 255, else two bytes big-endian. Only the first image of a file is read.

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/ByteReader.h"
#include "imaging/KitTexts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace
{

constexpr std::uint32_t PNM_MAX_MAXVAL = 65535;
// Raw samples are converted through a buffer of this many bytes (a multiple of 6, so a
// chunk never splits a 16-bit RGB pixel).
constexpr std::size_t PNM_CHUNK_BYTES = 6 * 8192;

enum class PnmKind { Bitmap, Greymap, Pixmap };

struct PnmHeader {
    PnmKind kind = PnmKind::Bitmap;
    bool plain = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 1;
};

bool IsPnmSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// "P1" to "P6" followed by whitespace or a comment; the kind comes from the digit.
bool IsPnmMagic(std::span<const std::uint8_t> head)
{
    return head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
           (IsPnmSpace(head[2]) || head[2] == '#');
}

// Character source for the text parts of a file, with one character of push-back so a
// number's terminator can be looked at and left for the next reader.
class CPnmText
{
public:
    explicit CPnmText(CByteReader& rd) : m_rd(rd) {}

    int Get()
    {
        if (m_nPending != NONE) {
            const int c = m_nPending;
            m_nPending = NONE;
            return c;
        }
        return m_rd.Get();
    }
    void Unget(int c) { m_nPending = c; }

    // Skips a comment whose '#' has been read: everything up to and including the line end.
    void SkipComment()
    {
        for (int c = Get(); c >= 0 && c != '\n' && c != '\r'; c = Get()) {
        }
    }

    // The first character that is neither whitespace nor inside a comment; -1 at the end.
    int SkipBlanks()
    {
        for (;;) {
            const int c = Get();
            if (c == '#')
                SkipComment();
            else if (!IsPnmSpace(c))
                return c;
        }
    }

    // A decimal number after blanks and comments, saturated at nCap. False when something
    // else comes first (the character is left unread).
    bool Number(std::uint64_t nCap, std::uint64_t& nValue)
    {
        int c = SkipBlanks();
        if (!IsDigit(c)) {
            Unget(c);
            return false;
        }
        std::uint64_t v = 0;
        for (; IsDigit(c); c = Get())
            v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), nCap);
        Unget(c);
        nValue = v;
        return true;
    }

private:
    static constexpr int NONE = -2;
    CByteReader& m_rd;
    int m_nPending = NONE;
};

// Reads the header after the magic. Ends with the reader at the first raster byte of a raw
// file (after the single whitespace that closes the header). False with a text on damage.
bool ReadPnmHeader(CPnmText& text, PnmHeader& hdr, const CKitImage& image)
{
    // Anything above 32 bits is refused; the cap only keeps the arithmetic from wrapping.
    constexpr std::uint64_t CAP = std::uint64_t{UINT32_MAX} + 1;
    const bool bHasMaxval = hdr.kind != PnmKind::Bitmap;
    struct Field {
        const char* name;
        std::uint32_t* pValue;
    };
    const Field aFields[] = {
        {"width", &hdr.width}, {"height", &hdr.height}, {"maxval", &hdr.maxval}};
    for (const Field& field : std::span(aFields, bHasMaxval ? 3 : 2)) {
        std::uint64_t v = 0;
        if (!text.Number(CAP, v))
            return image.Fail("PNM: %s missing or malformed in the header", field.name);
        if (v > UINT32_MAX)
            return image.Fail("PNM: %s in the header does not fit 32 bits", field.name);
        *field.pValue = static_cast<std::uint32_t>(v);
    }
    if (hdr.maxval == 0 || hdr.maxval > PNM_MAX_MAXVAL)
        return image.Fail("PNM: maxval %u out of range (1 to %u)", hdr.maxval, PNM_MAX_MAXVAL);
    // Raw data starts after exactly one whitespace character; a comment there ends with its
    // line end, which then is that character.
    const int c = text.Get();
    if (c == '#')
        text.SkipComment();
    else if (c >= 0 && !IsPnmSpace(c))
        return image.Fail("PNM: unexpected character 0x%02X after the header",
                          static_cast<unsigned>(c));
    return true;
}

// Sample value (clamped to maxval) to 8 bits. Up to maxval 255 the value is rounded to 255
// steps; wider samples are rounded to 16 bits first and keep the high byte.
std::vector<std::uint8_t> SampleTable(std::uint32_t nMaxval)
{
    const std::uint32_t nEntries = nMaxval > 255 ? 65536 : 256;
    std::vector<std::uint8_t> aTable(nEntries);
    for (std::uint32_t v = 0; v < nEntries; ++v) {
        const std::uint64_t s = std::min(v, nMaxval);
        aTable[v] =
            nMaxval > 255
                ? static_cast<std::uint8_t>(((s * 65535 * 2 + nMaxval) / (2 * nMaxval)) >> 8)
                : static_cast<std::uint8_t>((s * 255 * 2 + nMaxval) / (2 * nMaxval));
    }
    return aTable;
}

// Raw bitmap rows: the file's 1 (black) becomes index 0 of the black/white palette.
// Returns false when not a byte of the raster arrived; nRows gets the rows that had data.
bool ReadRawBitmap(CByteReader& rd, CKitImage& decoded, std::uint32_t& nRows)
{
    const std::uint32_t nWidth = decoded.ImageWidth();
    const std::size_t nRowBytes = (static_cast<std::size_t>(nWidth) + 7) / 8;
    for (std::uint32_t r = 0; r < decoded.ImageHeight(); ++r) {
        std::uint8_t* pRow = decoded.RowBits(decoded.KitRowFromTop(r));
        const std::size_t nGot = rd.ReadSome(pRow, nRowBytes);
        for (std::size_t i = 0; i < nGot; ++i)
            pRow[i] = static_cast<std::uint8_t>(~pRow[i]);
        if (nGot == nRowBytes && (nWidth & 7))
            pRow[nRowBytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (nWidth & 7));
        if (nGot < nRowBytes) {
            nRows = r + (nGot > 0 ? 1 : 0);
            return nRows > 0;
        }
    }
    nRows = decoded.ImageHeight();
    return true;
}

// Converts whole pixels of raw samples through the 8-bit table; the file's RGB order
// becomes the kit's BGR (channel c lands on byte CHANNELS - 1 - c).
template <std::size_t CHANNELS, std::size_t SAMPLE_BYTES>
void ConvertPixels(const std::uint8_t* pSrc, std::size_t nPixels, const std::uint8_t* pTable,
                   std::uint8_t* pDst)
{
    for (std::size_t p = 0; p < nPixels; ++p, pSrc += CHANNELS * SAMPLE_BYTES, pDst += CHANNELS) {
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            const std::uint8_t* pSample = pSrc + c * SAMPLE_BYTES;
            const std::uint32_t v = SAMPLE_BYTES == 2 ? LoadU16BE(pSample) : pSample[0];
            pDst[CHANNELS - 1 - c] = pTable[v];
        }
    }
}

// RGB to BGR in place.
void SwapRgbInPlace(std::uint8_t* pPixels, std::size_t nPixels)
{
    for (std::size_t p = 0; p < nPixels; ++p, pPixels += 3)
        std::swap(pPixels[0], pPixels[2]);
}

// Raw grey or RGB rows of 8- or 16-bit samples, converted chunk by chunk into the kit's
// rows. Returns false when not a byte of the raster arrived; nRows gets the rows that had data.
bool ReadRawSamples(CByteReader& rd, const PnmHeader& hdr, CKitImage& decoded, std::uint32_t& nRows)
{
    const std::size_t nChannels = hdr.kind == PnmKind::Pixmap ? 3 : 1;
    const std::size_t nSampleBytes = hdr.maxval > 255 ? 2 : 1;
    const std::size_t nPixelBytes = nChannels * nSampleBytes;
    const std::vector<std::uint8_t> aTable = SampleTable(hdr.maxval);
    using ConvertFn =
        void (*)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::uint8_t*);
    const ConvertFn convert =
        nChannels == 3 ? (nSampleBytes == 2 ? &ConvertPixels<3, 2> : &ConvertPixels<3, 1>)
                       : (nSampleBytes == 2 ? &ConvertPixels<1, 2> : &ConvertPixels<1, 1>);
    // At maxval 255 the samples are the kit's bytes: read them straight into the row and,
    // for RGB, swap red and blue in place.
    const bool bDirect = hdr.maxval == 255;
    std::vector<std::uint8_t> aChunk(bDirect ? 0 : PNM_CHUNK_BYTES);

    for (std::uint32_t r = 0; r < hdr.height; ++r) {
        std::uint8_t* pRow = decoded.RowBits(decoded.KitRowFromTop(r));
        if (bDirect) {
            const std::size_t nRowBytes = hdr.width * nChannels;
            const std::size_t nGot = rd.ReadSome(pRow, nRowBytes);
            const std::size_t nPixels = nGot / nChannels;
            if (nChannels == 3)
                SwapRgbInPlace(pRow, nPixels);
            if (nGot < nRowBytes) {
                // a pixel cut short would show its red as blue: drop it
                std::fill(pRow + nPixels * nChannels, pRow + nGot, std::uint8_t{0});
                nRows = r + (nGot > 0 ? 1 : 0);
                return nRows > 0;
            }
            continue;
        }
        std::size_t nDone = 0; // pixels of this row converted so far
        while (nDone < hdr.width) {
            const std::size_t nWant = std::min(PNM_CHUNK_BYTES, (hdr.width - nDone) * nPixelBytes);
            const std::size_t nGot = rd.ReadSome(aChunk.data(), nWant);
            // Whole pixels only, so a partial pixel does not leave a stray channel behind.
            const std::size_t nPixels = nGot / nPixelBytes;
            convert(aChunk.data(), nPixels, aTable.data(), pRow + nDone * nChannels);
            nDone += nPixels;
            if (nGot < nWant) {
                nRows = r + (nDone > 0 ? 1 : 0);
                return nRows > 0;
            }
        }
    }
    nRows = hdr.height;
    return true;
}

// Plain rows. Garbage or the end of the file stops the reading; what arrived is kept.
// Returns false when not a single pixel arrived; nRows gets the rows that had data.
bool ReadPlain(CPnmText& text, const PnmHeader& hdr, CKitImage& decoded, std::uint32_t& nRows)
{
    const std::vector<std::uint8_t> aTable =
        hdr.kind == PnmKind::Bitmap ? std::vector<std::uint8_t>{} : SampleTable(hdr.maxval);
    const std::size_t nChannels = hdr.kind == PnmKind::Pixmap ? 3 : 1;
    for (std::uint32_t r = 0; r < hdr.height; ++r) {
        std::uint8_t* pRow = decoded.RowBits(decoded.KitRowFromTop(r));
        for (std::uint32_t x = 0; x < hdr.width; ++x) {
            if (hdr.kind == PnmKind::Bitmap) {
                // One character a pixel; whitespace between them is optional.
                const int c = text.SkipBlanks();
                if (c != '0' && c != '1') {
                    nRows = r + (x > 0 ? 1 : 0);
                    return nRows > 0;
                }
                KitSetIndexInRow(pRow, x, 1, c == '0' ? 1 : 0);
                continue;
            }
            std::array<std::uint8_t, 3> aPixel{};
            for (std::size_t ch = 0; ch < nChannels; ++ch) {
                std::uint64_t v = 0;
                // saturating at maxval keeps the table index in range and clamps the sample
                if (!text.Number(hdr.maxval, v)) {
                    nRows = r + (x > 0 ? 1 : 0);
                    return nRows > 0;
                }
                aPixel[ch] = aTable[static_cast<std::size_t>(v)];
            }
            if (nChannels == 3) {
                pRow[3 * std::size_t{x} + 0] = aPixel[2];
                pRow[3 * std::size_t{x} + 1] = aPixel[1];
                pRow[3 * std::size_t{x} + 2] = aPixel[0];
            } else {
                pRow[x] = aPixel[0];
            }
        }
    }
    nRows = hdr.height;
    return true;
}

bool WriteHeader(CByteWriter& wr, const char* szMagic, const CKitImage& image, bool bMaxval)
{
    char szHeader[64];
    const int n = std::snprintf(szHeader, sizeof szHeader, "%s\n%u %u\n%s", szMagic,
                                image.ImageWidth(), image.ImageHeight(), bMaxval ? "255\n" : "");
    return wr.Write(szHeader, static_cast<std::size_t>(n));
}

} // namespace

bool PnmIsFormat(std::span<const std::uint8_t> head)
{
    return IsPnmMagic(head);
}

namespace
{

// The magic number and the header with every check on them, and what they tell; text then
// stands at the first sample. False without a text when the file is not a PNM.
bool ReadPnmStart(CByteReader& rd, CPnmText& text, const CKitImage& image, PnmHeader& hdr,
                  KitImageInfo& info)
{
    std::uint8_t aMagic[3];
    if (!rd.Read(aMagic, sizeof aMagic) || !IsPnmMagic(aMagic))
        return false;
    const int nDigit = aMagic[1] - '0';
    hdr.kind = nDigit % 3 == 1   ? PnmKind::Bitmap
               : nDigit % 3 == 2 ? PnmKind::Greymap
                                 : PnmKind::Pixmap;
    hdr.plain = nDigit <= 3;
    text.Unget(aMagic[2]); // may open a comment
    if (!ReadPnmHeader(text, hdr, image))
        return false;
    const std::uint32_t nBpp = hdr.kind == PnmKind::Bitmap    ? 1
                               : hdr.kind == PnmKind::Greymap ? 8
                                                              : 24;
    info = KitImageInfo{FORMAT_PNM, hdr.width, hdr.height, nBpp, 1};
    return true;
}

} // namespace

bool PnmReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    CByteReader rd(in);
    CPnmText text(rd);
    PnmHeader hdr;
    return ReadPnmStart(rd, text, image, hdr, info);
}

bool PnmDecode(CKitImage& image, CKitStream& in)
{
    CByteReader rd(in);
    CPnmText text(rd);
    PnmHeader hdr;
    KitImageInfo info;
    if (!ReadPnmStart(rd, text, image, hdr, info))
        return false;

    const std::uint32_t nBpp = info.bpp;
    CKitImage decoded;
    if (!decoded.Create(hdr.width, hdr.height, nBpp, FORMAT_PNM))
        return image.FailFrom(decoded);
    decoded.SetFrameCount(1); // further images in the file are not read

    // A short or damaged raster keeps what arrived; the rest stays 0, untouched.
    bool bAny = false;
    std::uint32_t nRows = 0;
    if (hdr.plain)
        bAny = ReadPlain(text, hdr, decoded, nRows);
    else if (hdr.kind == PnmKind::Bitmap)
        bAny = ReadRawBitmap(rd, decoded, nRows);
    else
        bAny = ReadRawSamples(rd, hdr, decoded, nRows);
    if (!bAny)
        return image.Fail("PNM: no pixel data after the header");
    if (nRows < hdr.height)
        WarnPartialPicture(decoded, "PNM", nRows, hdr.height);
    image.TakeOver(std::move(decoded));
    return true;
}

bool PnmEncode(const CKitImage& image, CKitStream& out)
{
    const std::uint32_t nBpp = image.BitsPerPixel();
    if (nBpp != 24 && !image.IsGreyPalette())
        return image.Fail("%s", TEXT_JASPER_RGB_GREY);
    const std::uint32_t nWidth = image.ImageWidth();
    const std::uint32_t nHeight = image.ImageHeight();

    CByteWriter wr(out);
    if (nBpp == 1) {
        // Black/white stays one bit: P4, where 1 is black (index 0 of the grey ramp).
        WriteHeader(wr, "P4", image, false);
        const std::size_t nRowBytes = (static_cast<std::size_t>(nWidth) + 7) / 8;
        std::vector<std::uint8_t> aRow(nRowBytes);
        for (std::uint32_t r = 0; r < nHeight; ++r) {
            const std::uint8_t* pSrc = image.RowBits(image.KitRowFromTop(r));
            for (std::size_t i = 0; i < nRowBytes; ++i)
                aRow[i] = static_cast<std::uint8_t>(~pSrc[i]);
            if (nWidth & 7)
                aRow[nRowBytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (nWidth & 7));
            wr.Write(aRow.data(), nRowBytes);
        }
    } else {
        const bool bRgb = nBpp == 24;
        WriteHeader(wr, bRgb ? "P6" : "P5", image, true);
        const std::size_t nRowBytes = static_cast<std::size_t>(nWidth) * (bRgb ? 3 : 1);
        std::vector<std::uint8_t> aRow(nRowBytes);
        for (std::uint32_t r = 0; r < nHeight; ++r) {
            const std::uint8_t* pSrc = image.RowBits(image.KitRowFromTop(r));
            if (bRgb) {
                for (std::size_t i = 0; i < nRowBytes; i += 3) {
                    aRow[i + 0] = pSrc[i + 2];
                    aRow[i + 1] = pSrc[i + 1];
                    aRow[i + 2] = pSrc[i + 0];
                }
            } else {
                KitGreyRow(image, image.KitRowFromTop(r), aRow.data());
            }
            wr.Write(aRow.data(), nRowBytes);
        }
    }
    if (!wr.Finish())
        return image.Fail("PNM: write failed");
    return true;
}
