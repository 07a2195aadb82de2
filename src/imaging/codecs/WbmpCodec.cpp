// WBMP type 0: a type field and a fixed header byte (both 0), width and height as
// multi-byte integers (7 bits a byte, high bit set on every byte but the last), then the
// rows top down, 1 bit a pixel, high bit first, each row padded to a whole byte; 1 is white.
// There is no magic number and no trailer, so detection checks everything the head shows.

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteReader.h"
#include "imaging/CodecTable.h"
#include "imaging/KitTexts.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace
{

// A 32-bit value needs at most five 7-bit groups: four continuation bytes and a last one.
constexpr int WBMP_MAX_INT_BYTES = 5;
// type, fixed header, one byte each for width and height
constexpr std::size_t WBMP_MIN_HEADER = 4;

constexpr RGBQUAD WBMP_BLACK{0, 0, 0, 0};
constexpr RGBQUAD WBMP_WHITE{255, 255, 255, 0};

enum class MbResult { Ok, End, Malformed };

// Reads one multi-byte integer through nextByte (which returns -1 at the end). Stops
// before a shift could push bits out of 32; with bStrict, a leading 0x80 (a zero group in
// front, which no writer produces) also counts as malformed.
template <typename F> MbResult ReadMultiByte(F nextByte, bool bStrict, std::uint32_t& nValue)
{
    std::uint32_t v = 0;
    for (int i = 0; i < WBMP_MAX_INT_BYTES; ++i) {
        const int c = nextByte();
        if (c < 0)
            return MbResult::End;
        if (bStrict && i == 0 && c == 0x80)
            return MbResult::Malformed;
        if (v > (UINT32_MAX >> 7))
            return MbResult::Malformed;
        v = (v << 7) | static_cast<std::uint32_t>(c & 0x7F);
        if (!(c & 0x80)) {
            nValue = v;
            return MbResult::Ok;
        }
    }
    return MbResult::Malformed;
}

std::uint64_t WbmpRowBytes(std::uint32_t nWidth)
{
    return (static_cast<std::uint64_t>(nWidth) + 7) / 8;
}

// Clears the bits past the last pixel of a packed 1-bit row.
void ClearRowTail(std::uint8_t* pRow, std::uint32_t nWidth)
{
    if (nWidth & 7)
        pRow[nWidth >> 3] &= static_cast<std::uint8_t>(0xFF00 >> (nWidth & 7));
}

int Brightness(const RGBQUAD& c)
{
    return 299 * c.rgbRed + 587 * c.rgbGreen + 114 * c.rgbBlue;
}

} // namespace

bool WbmpIsFormat(std::span<const std::uint8_t> head)
{
    if (head.size() < WBMP_MIN_HEADER || head[0] != 0 || head[1] != 0)
        return false;
    std::size_t nPos = 2;
    auto nextByte = [&]() -> int { return nPos < head.size() ? head[nPos++] : -1; };
    std::uint32_t nWidth = 0, nHeight = 0;
    if (ReadMultiByte(nextByte, true, nWidth) != MbResult::Ok ||
        ReadMultiByte(nextByte, true, nHeight) != MbResult::Ok || nWidth == 0 || nHeight == 0)
        return false;
    // A zero-width image in the other headerless format of the kit reads as a small WBMP;
    // its depth byte and fixed signature follow the sizes.
    static constexpr std::uint8_t SKA_TAIL[] = {3, 0, 0, 0, 1};
    if (head.size() >= 9 && std::memcmp(head.data() + 4, SKA_TAIL, sizeof SKA_TAIL) == 0)
        return false;
    // The file must be exactly header plus rows where the head shows its end: a short head
    // is the whole file, and a small image must not be followed by more bytes.
    const std::uint64_t nNeeded = nPos + WbmpRowBytes(nWidth) * nHeight;
    if (nNeeded < head.size())
        return false;
    if (head.size() < DETECT_HEAD_BYTES && nNeeded != head.size())
        return false;
    return true;
}

namespace
{

// The header and its checks; false without a text for an empty stream, else with one.
bool ReadWbmpHeader(CByteReader& rd, const CKitImage& image, KitImageInfo& info)
{
    auto nextByte = [&]() -> int { return rd.Get(); };
    std::uint32_t nType = 0;
    const MbResult typeResult = ReadMultiByte(nextByte, false, nType);
    if (typeResult == MbResult::End)
        return false; // empty stream: nothing here to call a WBMP
    if (typeResult == MbResult::Malformed)
        return image.Fail("WBMP: malformed type field");
    if (nType != 0)
        return image.Fail("WBMP: type %u not supported (only type 0)", nType);
    const int nFixHeader = rd.Get();
    if (nFixHeader < 0)
        return image.Fail("WBMP: file ends inside the header");
    if (nFixHeader != 0)
        return image.Fail("WBMP: fixed header 0x%02X not supported (type 0 has no extensions)",
                          static_cast<unsigned>(nFixHeader));
    std::uint32_t nWidth = 0, nHeight = 0;
    for (std::uint32_t* pSide : {&nWidth, &nHeight}) {
        const MbResult r = ReadMultiByte(nextByte, false, *pSide);
        if (r == MbResult::End)
            return image.Fail("WBMP: file ends inside the header");
        if (r == MbResult::Malformed)
            return image.Fail("WBMP: size field does not fit 32 bits");
    }
    info = KitImageInfo{FORMAT_WBMP, nWidth, nHeight, 1, 1};
    return true;
}

} // namespace

bool WbmpReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    CByteReader rd(in);
    KitImageInfo read;
    if (!ReadWbmpHeader(rd, image, read))
        return false;
    // Decoding refuses a file without a byte of pixels once the size has passed Create.
    if (read.width > 0 && read.height > 0 && rd.Remaining() == 0)
        return image.Fail("WBMP: file ends before the pixel data");
    info = read;
    return true;
}

bool WbmpDecode(CKitImage& image, CKitStream& in)
{
    CByteReader rd(in);
    KitImageInfo info;
    if (!ReadWbmpHeader(rd, image, info))
        return false;
    const std::uint32_t nWidth = info.width, nHeight = info.height;
    CKitImage decoded;
    if (!decoded.Create(nWidth, nHeight, 1, FORMAT_WBMP))
        return image.FailFrom(decoded);
    decoded.SetPaletteEntry(0, WBMP_BLACK);
    decoded.SetPaletteEntry(1, WBMP_WHITE);
    decoded.SetFrameCount(1);

    // A file that ends early keeps the rows that arrived; the rest stays 0 (black).
    const auto nRowBytes = static_cast<std::size_t>(WbmpRowBytes(nWidth));
    for (std::uint32_t r = 0; r < nHeight; ++r) {
        std::uint8_t* pRow = decoded.RowBits(decoded.KitRowFromTop(r));
        const std::size_t nGot = rd.ReadSome(pRow, nRowBytes);
        if (nGot == nRowBytes)
            ClearRowTail(pRow, nWidth);
        if (nGot < nRowBytes) {
            if (r == 0 && nGot == 0)
                return image.Fail("WBMP: file ends before the pixel data");
            WarnPartialPicture(decoded, "WBMP", r + (nGot > 0 ? 1 : 0), nHeight);
            break;
        }
    }
    image.TakeOver(std::move(decoded));
    return true;
}

bool WbmpEncode(const CKitImage& image, CKitStream& out)
{
    if (image.BitsPerPixel() != 1)
        return image.Fail("%s", TEXT_WBMP_DEPTH);
    // The file knows only black (0) and white (1): the brighter palette entry becomes white,
    // so an image whose palette runs white-then-black is written as it looks.
    const bool bInvert = Brightness(image.PaletteEntry(0)) > Brightness(image.PaletteEntry(1));
    const std::uint32_t nWidth = image.ImageWidth();
    const std::uint32_t nHeight = image.ImageHeight();

    CByteWriter wr(out);
    wr.U8(0);
    wr.U8(0);
    for (const std::uint32_t nSide : {nWidth, nHeight}) {
        std::uint8_t aGroups[WBMP_MAX_INT_BYTES];
        int n = 0;
        std::uint32_t v = nSide;
        do {
            aGroups[n++] = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v);
        while (n > 1)
            wr.U8(static_cast<std::uint8_t>(aGroups[--n] | 0x80));
        wr.U8(aGroups[0]);
    }
    const auto nRowBytes = static_cast<std::size_t>(WbmpRowBytes(nWidth));
    std::vector<std::uint8_t> aRow(nRowBytes);
    for (std::uint32_t r = 0; r < nHeight; ++r) {
        const std::uint8_t* pSrc = image.RowBits(image.KitRowFromTop(r));
        if (bInvert)
            std::transform(pSrc, pSrc + nRowBytes, aRow.begin(),
                           [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
        else
            std::copy(pSrc, pSrc + nRowBytes, aRow.begin());
        ClearRowTail(aRow.data(), nWidth);
        wr.Write(aRow.data(), nRowBytes);
    }
    if (!wr.Finish())
        return image.Fail("WBMP: write failed");
    return true;
}
