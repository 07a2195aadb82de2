// PGX: one grey component as a one-line text header ("PG ML + 8 64 64") and raw samples of
// one byte (depth up to 8) or two bytes (up to 16), big-endian (ML) or little-endian (LM).
// Signed samples are moved up by half the range; every depth is scaled to 8-bit grey.

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/ByteReader.h"
#include "imaging/KitTexts.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

constexpr std::uint32_t PGX_MAX_DEPTH = 16;
// Whitespace between the height and the samples that we look at to find where they start.
constexpr int PGX_MAX_TRAILER = 8;

struct PgxHeader {
    bool bigEndian = true;
    bool isSigned = false;
    std::uint32_t depth = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

bool IsBlank(int c)
{
    return c == ' ' || c == '\t';
}

bool IsSpace(int c)
{
    return IsBlank(c) || c == '\r' || c == '\n';
}

// Reads a decimal field, skipping blanks before it. False (with the reason) on no digits or
// a value past 32 bits; stops before the first byte that is no digit.
bool ReadNumber(const CKitImage& image, CByteReader& rd, const char* szWhat, std::uint32_t& nValue)
{
    int c = rd.Get();
    while (IsBlank(c))
        c = rd.Get();
    if (c < '0' || c > '9')
        return image.Fail("PGX: header has no %s", szWhat);
    std::uint64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFu)
            return image.Fail("PGX: %s too large in header", szWhat);
        c = rd.Get();
    }
    nValue = static_cast<std::uint32_t>(v);
    // Step back so the caller sees the byte after the digits.
    if (c >= 0)
        rd.Seek(rd.Tell() - 1);
    return true;
}

// After "PG": blanks, "ML" or "LM", an optional sign, depth, width, height and the line end.
// Leaves rd at the first sample. False with a text on a damaged header.
bool ReadPgxHeader(const CKitImage& image, CByteReader& rd, PgxHeader& hdr)
{
    int c = rd.Get();
    while (IsBlank(c))
        c = rd.Get();
    const int c2 = rd.Get();
    if (c == 'M' && c2 == 'L')
        hdr.bigEndian = true;
    else if (c == 'L' && c2 == 'M')
        hdr.bigEndian = false;
    else
        return image.Fail("PGX: unknown byte order in header");

    c = rd.Get();
    while (IsBlank(c))
        c = rd.Get();
    if (c == '+' || c == '-')
        hdr.isSigned = c == '-';
    else if (c >= 0)
        rd.Seek(rd.Tell() - 1);
    if (!ReadNumber(image, rd, "bit depth", hdr.depth) ||
        !ReadNumber(image, rd, "width", hdr.width) || !ReadNumber(image, rd, "height", hdr.height))
        return false;
    if (hdr.depth == 0 || hdr.depth > PGX_MAX_DEPTH)
        return image.Fail("PGX: unsupported bit depth %u", hdr.depth);

    // The header ends with one line end, "\n" or "\r\n", but writers differ and a sample may
    // itself look like whitespace. Take the whole run of whitespace unless the file holds
    // exactly the samples after the first byte of it.
    const std::uint64_t nAfterDigits = rd.Tell();
    int nTrailer = 0;
    c = rd.Get();
    if (!IsSpace(c))
        return image.Fail("PGX: header does not end after the height");
    ++nTrailer;
    while (nTrailer < PGX_MAX_TRAILER && (IsBlank(c) || c == '\r')) {
        c = rd.Get();
        if (!IsSpace(c))
            break;
        ++nTrailer;
        if (c == '\n')
            break;
    }
    std::uint64_t nSampleBytes = 0;
    const bool bSized = CheckedMul(std::uint64_t{hdr.width} * hdr.height,
                                   std::uint64_t{hdr.depth > 8 ? 2u : 1u}, nSampleBytes);
    const std::uint64_t nSize = rd.Tell() + rd.Remaining();
    std::uint64_t nStart = nAfterDigits + static_cast<std::uint64_t>(nTrailer);
    if (bSized && nSize - (nAfterDigits + 1) == nSampleBytes)
        nStart = nAfterDigits + 1;
    return rd.Seek(nStart);
}

// Maps every stored sample value (one or two bytes, as read) to its 8-bit grey level:
// signed samples are moved up by half the range, then values outside the depth are clamped
// and the range 0 .. 2^depth - 1 is scaled to 0 .. 255 with rounding.
std::vector<std::uint8_t> MakeLevels(const PgxHeader& hdr)
{
    const std::uint32_t nBytes = hdr.depth > 8 ? 2 : 1;
    const std::int64_t nMax = (std::int64_t{1} << hdr.depth) - 1;
    const std::int64_t nOffset = hdr.isSigned ? std::int64_t{1} << (hdr.depth - 1) : 0;
    std::vector<std::uint8_t> aLevels(std::size_t{1} << (8 * nBytes));
    for (std::size_t raw = 0; raw < aLevels.size(); ++raw) {
        std::int64_t v = static_cast<std::int64_t>(raw);
        if (hdr.isSigned)
            v = nBytes == 1 ? static_cast<std::int8_t>(raw) : static_cast<std::int16_t>(raw);
        v += nOffset;
        v = v < 0 ? 0 : (v > nMax ? nMax : v);
        aLevels[raw] = static_cast<std::uint8_t>((v * 255 + nMax / 2) / nMax);
    }
    return aLevels;
}

} // namespace

bool PgxIsFormat(std::span<const std::uint8_t> head)
{
    if (head.size() < 3 || head[0] != 'P' || head[1] != 'G' || !IsBlank(head[2]))
        return false;
    std::size_t i = 3;
    while (i < head.size() && IsBlank(head[i]))
        ++i;
    if (i + 1 >= head.size())
        return true; // the byte order lies beyond what we were shown
    return (head[i] == 'M' && head[i + 1] == 'L') || (head[i] == 'L' && head[i + 1] == 'M');
}

namespace
{

// The signature and the header with every check on them, and what they tell. False without
// a text when the file is not a PGX.
bool ReadPgxStart(CByteReader& rd, const CKitImage& image, PgxHeader& hdr, KitImageInfo& info)
{
    std::uint8_t aMagic[3];
    if (!rd.Read(aMagic, sizeof aMagic) || aMagic[0] != 'P' || aMagic[1] != 'G' ||
        !IsBlank(aMagic[2]))
        return false;
    if (!ReadPgxHeader(image, rd, hdr))
        return false;
    // Nothing is allocated for a header that comes without a single sample.
    if (hdr.width && hdr.height && rd.Remaining() == 0)
        return image.Fail("PGX: no sample data");

    // Create weighs width x height x bits in 64 bits, which a hostile size can wrap past the
    // limit check; such a size is over any limit, so refuse it here.
    std::uint64_t nBits = 0;
    if (!CheckedMul(std::uint64_t{hdr.width} * hdr.height, std::uint64_t{8}, nBits))
        return image.FailTooLarge(hdr.width, hdr.height, 8);
    info = KitImageInfo{FORMAT_PGX, hdr.width, hdr.height, 8, 1};
    return true;
}

} // namespace

bool PgxReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    CByteReader rd(in);
    PgxHeader hdr;
    return ReadPgxStart(rd, image, hdr, info);
}

bool PgxDecode(CKitImage& image, CKitStream& in)
{
    CByteReader rd(in);
    PgxHeader hdr;
    KitImageInfo info;
    if (!ReadPgxStart(rd, image, hdr, info))
        return false;
    CKitImage decoded;
    if (!decoded.Create(hdr.width, hdr.height, 8, FORMAT_PGX))
        return image.FailFrom(decoded);
    decoded.SetGreyPalette();

    const std::vector<std::uint8_t> aLevels = MakeLevels(hdr);
    const std::size_t nBytes = hdr.depth > 8 ? 2 : 1;
    std::vector<std::uint8_t> aRow(std::size_t{hdr.width} * nBytes);
    for (std::uint32_t r = 0; r < hdr.height; ++r) {
        const std::size_t nGot = rd.ReadSome(aRow.data(), aRow.size());
        const std::size_t nSamples = nGot / nBytes; // a short file keeps whole samples only
        std::uint8_t* pDst = decoded.RowBits(decoded.KitRowFromTop(r));
        const std::uint8_t* pSrc = aRow.data();
        if (nBytes == 1) {
            for (std::size_t x = 0; x < nSamples; ++x)
                pDst[x] = aLevels[pSrc[x]];
        } else {
            for (std::size_t x = 0; x < nSamples; ++x, pSrc += 2)
                pDst[x] = aLevels[LoadU16(pSrc, hdr.bigEndian)];
        }
        if (nGot < aRow.size()) {
            WarnPartialPicture(decoded, "PGX", r + (nSamples > 0 ? 1 : 0), hdr.height);
            break;
        }
    }

    decoded.SetFrameCount(1);
    image.TakeOver(std::move(decoded));
    return true;
}

bool PgxEncode(const CKitImage& image, CKitStream& out)
{
    const std::uint32_t nBpp = image.BitsPerPixel();
    if (nBpp > 8 || !image.IsGreyPalette())
        return image.Fail("%s", TEXT_PGX_GREY);

    // An 8-bit grey ramp maps index i to grey i, so the index is the sample; 1- and 4-bit
    // ramps are written as 8-bit samples of their grey levels.
    const std::uint32_t w = image.ImageWidth();
    const std::uint32_t h = image.ImageHeight();
    char szHeader[64];
    const int nHeader = std::snprintf(szHeader, sizeof szHeader, "PG ML + 8 %u %u\n", w, h);
    CByteWriter wr(out);
    wr.Write(szHeader, static_cast<std::size_t>(nHeader));
    std::vector<std::uint8_t> aRow(w);
    for (std::uint32_t r = 0; r < h && wr.Ok(); ++r) {
        KitGreyRow(image, image.KitRowFromTop(r), aRow.data());
        wr.Write(aRow.data(), aRow.size());
    }
    if (!wr.Finish())
        return image.Fail("PGX: write error");
    return true;
}
