// ICO and CUR: a 6-byte header (reserved 0, type 1 for icons or 2 for cursors, entry count),
// one 16-byte directory entry per image (width, height, colour count, reserved, planes or hot
// spot x, bits or hot spot y, byte count, offset), then each entry's data: a DIB whose height
// counts the colour rows and the AND mask's rows together, the colour rows, and a 1-bit AND
// mask (1 = transparent). Every entry is one frame of the file.
//
// Transparency from the AND mask becomes a transparent index when the palette has a slot no
// visible pixel uses, and an alpha channel otherwise; 32-bit entries carry their own alpha
// and use the mask only when every alpha byte is zero. PNG-compressed entries go through the
// PNG decoder.

#include "imaging/codecs/BmpDib.h"
#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/KitTexts.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace
{

constexpr std::size_t ICO_HEADER_BYTES = 6;
constexpr std::size_t ICO_ENTRY_BYTES = 16;
constexpr std::uint16_t ICO_TYPE_ICON = 1;
constexpr std::uint16_t ICO_TYPE_CURSOR = 2;
constexpr std::uint32_t ICO_MAX_SIDE = 256;
constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// True for the reserved word 0, an icon or cursor type and at least one entry.
bool ParseIcoHeader(const std::uint8_t* p, std::uint16_t& nCount)
{
    const std::uint16_t nType = LoadU16LE(p + 2);
    nCount = LoadU16LE(p + 4);
    return LoadU16LE(p) == 0 && (nType == ICO_TYPE_ICON || nType == ICO_TYPE_CURSOR) && nCount > 0;
}

// The AND mask, bottom row first like the colour rows; rows that never arrived stay zero.
// Only the rows the file holds are kept (a header may claim any height over a few bytes of
// file); the others read as one zero row.
class CAndMask
{
public:
    CAndMask(CByteReader& rd, const dib::DibResult& result, std::uint32_t nWidth,
             std::uint32_t nHeight)
        : m_nRowBytes(static_cast<std::size_t>(dib::DibRowBytes(nWidth, 1))), m_nHeight(nHeight),
          m_bTopDown(result.topDown), m_aZero(m_nRowBytes)
    {
        // An entry whose embedded colour profile sits where the mask would be has no mask.
        const std::uint64_t nStart = result.pixelEnd;
        const std::uint64_t nMaskBytes = std::uint64_t{m_nRowBytes} * nHeight;
        const bool bProfileInTheWay =
            result.profileEnd > nStart && result.profileStart < nStart + nMaskBytes;
        if (bProfileInTheWay || !rd.Seek(nStart) || m_nRowBytes == 0)
            return;
        const std::uint64_t nHeldRows = (rd.Remaining() + m_nRowBytes - 1) / m_nRowBytes;
        m_nHeldRows = static_cast<std::uint32_t>(std::min<std::uint64_t>(nHeight, nHeldRows));
        // The mask is the codec's own buffer beside the picture: within the decode's budget.
        if (std::uint64_t{m_nRowBytes} * m_nHeldRows > KitDecodeBudgetNow().libraryBytes) {
            m_nHeldRows = 0;
            m_bTooLarge = true;
            return;
        }
        m_aBits.resize(m_nRowBytes * m_nHeldRows);
        rd.ReadSome(m_aBits.data(), m_aBits.size());
        for (std::uint32_t nStored = 0; nStored < m_nHeldRows && !m_bAny; ++nStored) {
            const std::uint8_t* pRow = m_aBits.data() + m_nRowBytes * nStored;
            for (std::uint32_t x = 0; x < nWidth; ++x) {
                if (IsSet(pRow, x)) {
                    m_bAny = true;
                    break;
                }
            }
        }
    }

    bool Any() const { return m_bAny; }
    // True when the file holds more mask than the budget allows; the mask is then empty.
    bool TooLarge() const { return m_bTooLarge; }
    const std::uint8_t* Row(std::uint32_t yKit) const
    {
        const std::uint32_t nStored = m_bTopDown ? m_nHeight - 1 - yKit : yKit;
        return nStored < m_nHeldRows ? m_aBits.data() + m_nRowBytes * nStored : m_aZero.data();
    }
    static bool IsSet(const std::uint8_t* pRow, std::uint32_t x)
    {
        return (pRow[x >> 3] >> (7 - (x & 7))) & 1;
    }

private:
    std::size_t m_nRowBytes;
    std::uint32_t m_nHeight;
    bool m_bTopDown;
    std::vector<std::uint8_t> m_aZero;
    std::uint32_t m_nHeldRows = 0;
    std::vector<std::uint8_t> m_aBits; // the rows the file holds, the last padded with zeros
    bool m_bAny = false;
    bool m_bTooLarge = false;
};

bool AlphaFromMask(CKitImage& decoded, const CAndMask& mask, const CKitImage& image)
{
    if (!decoded.HasAlpha() && !decoded.CreateAlpha())
        return image.FailFrom(decoded);
    for (std::uint32_t y = 0; y < decoded.ImageHeight(); ++y) {
        const std::uint8_t* pMask = mask.Row(y);
        std::uint8_t* pAlpha = decoded.AlphaRow(y);
        for (std::uint32_t x = 0; x < decoded.ImageWidth(); ++x)
            pAlpha[x] = CAndMask::IsSet(pMask, x) ? 0 : 255;
    }
    return true;
}

// Palette images: the masked pixels take a slot no visible pixel uses (the one they use most
// already), which becomes the transparent index. Without such a slot, an alpha channel.
bool PaletteTransparency(CKitImage& decoded, const CAndMask& mask, const CKitImage& image)
{
    const std::uint32_t nBpp = decoded.BitsPerPixel();
    std::vector<std::uint64_t> aVisible(decoded.PaletteSize()), aHidden(decoded.PaletteSize());
    for (std::uint32_t y = 0; y < decoded.ImageHeight(); ++y) {
        const std::uint8_t* pRow = std::as_const(decoded).RowBits(y);
        const std::uint8_t* pMask = mask.Row(y);
        for (std::uint32_t x = 0; x < decoded.ImageWidth(); ++x)
            ++(CAndMask::IsSet(pMask, x) ? aHidden : aVisible)[KitIndexInRow(pRow, x, nBpp)];
    }
    int nBest = -1;
    for (std::size_t i = 0; i < aVisible.size(); ++i) {
        if (aVisible[i] == 0 &&
            (nBest < 0 || aHidden[i] > aHidden[static_cast<std::size_t>(nBest)]))
            nBest = static_cast<int>(i);
    }
    if (nBest < 0)
        return AlphaFromMask(decoded, mask, image);
    for (std::uint32_t y = 0; y < decoded.ImageHeight(); ++y) {
        std::uint8_t* pRow = decoded.RowBits(y);
        const std::uint8_t* pMask = mask.Row(y);
        for (std::uint32_t x = 0; x < decoded.ImageWidth(); ++x) {
            if (CAndMask::IsSet(pMask, x))
                KitSetIndexInRow(pRow, x, nBpp, static_cast<std::uint8_t>(nBest));
        }
    }
    decoded.SetTransparentIndex(nBest);
    return true;
}

// A PNG-compressed entry (as large icons usually are) is a whole PNG file at the entry's
// offset; it carries its own alpha, so there is no AND mask to apply.
bool DecodePngEntry(CKitImage& image, CKitStream& in, std::uint64_t nOffset, int nFrame,
                    std::uint16_t nCount)
{
    CKitImage decoded;
    if (!in.Seek(nOffset))
        return image.Fail("ICO: image data of entry %d missing", nFrame);
    if (!PngDecode(decoded, in))
        return image.Fail("ICO: entry %d: %s", nFrame, decoded.LastErrorText());
    decoded.SetFormatCode(FORMAT_ICO);
    decoded.SetFrameCount(nCount);
    image.TakeOver(std::move(decoded));
    return true;
}

// The entries the file really holds, of the nCount its header claims: those whose directory
// record is there and whose data starts inside the file, up to the first that is not.
std::uint16_t HeldEntries(CByteReader& rd, std::uint64_t nBase, std::uint16_t nCount,
                          std::uint64_t nFileSize)
{
    std::uint16_t nHeld = 0;
    std::uint8_t aEntry[ICO_ENTRY_BYTES];
    rd.Seek(nBase + ICO_HEADER_BYTES);
    while (nHeld < nCount && rd.Read(aEntry, sizeof aEntry) && LoadU32LE(aEntry + 8) != 0 &&
           nBase + LoadU32LE(aEntry + 12) < nFileSize)
        ++nHeld;
    return nHeld;
}

} // namespace

bool IcoIsFormat(std::span<const std::uint8_t> head)
{
    // Six header bytes are a weak signature, so the first entry must point past the directory.
    std::uint16_t nCount = 0;
    if (head.size() < ICO_HEADER_BYTES + ICO_ENTRY_BYTES || !ParseIcoHeader(head.data(), nCount))
        return false;
    const std::uint8_t* pEntry = head.data() + ICO_HEADER_BYTES;
    return LoadU32LE(pEntry + 8) != 0 &&
           LoadU32LE(pEntry + 12) >= ICO_HEADER_BYTES + ICO_ENTRY_BYTES * nCount;
}

bool IcoDecode(CKitImage& image, CKitStream& in)
{
    CByteReader rd(in);
    const std::uint64_t nBase = rd.Tell();
    std::uint8_t aHeader[ICO_HEADER_BYTES];
    std::uint16_t nCount = 0;
    if (!rd.Read(aHeader, sizeof aHeader) || !ParseIcoHeader(aHeader, nCount))
        return false; // not ours: no text

    // The first entry is read whatever it holds, so its own fault is the one reported.
    nCount = std::max<std::uint16_t>(1, HeldEntries(rd, nBase, nCount, in.Size()));
    const int nFrame = image.FrameIndex();
    if (nFrame >= nCount)
        return image.Fail("ICO: frame %d not found (the file has %u)", nFrame, nCount);
    std::uint8_t aEntry[ICO_ENTRY_BYTES];
    if (!rd.Seek(nBase + ICO_HEADER_BYTES + ICO_ENTRY_BYTES * static_cast<std::uint64_t>(nFrame)) ||
        !rd.Read(aEntry, sizeof aEntry))
        return image.Fail("ICO: directory truncated");
    const std::uint64_t nOffset = nBase + LoadU32LE(aEntry + 12);
    std::uint8_t aSignature[sizeof PNG_SIGNATURE] = {};
    if (!rd.Seek(nOffset) || rd.ReadSome(aSignature, sizeof aSignature) < 4)
        return image.Fail("ICO: image data of entry %d missing", nFrame);
    if (std::memcmp(aSignature, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0)
        return DecodePngEntry(image, in, nOffset, nFrame, nCount);
    rd.Seek(nOffset);

    dib::DibOptions opt;
    opt.name = "ICO";
    opt.format = FORMAT_ICO;
    opt.icon = true;
    CKitImage decoded;
    dib::DibResult result;
    if (!dib::DecodeDib(rd, opt, decoded, image, result))
        return false;

    const CAndMask mask(rd, result, decoded.ImageWidth(), decoded.ImageHeight());
    if (mask.TooLarge())
        return image.Fail("ICO: the AND mask needs more memory than the limit allows (%llu bytes)",
                          static_cast<unsigned long long>(KitDecodeBudgetNow().libraryBytes));
    if (result.alphaFromPixels && result.alphaNonZero) {
        if (!result.alphaNotOpaque)
            decoded.DeleteAlpha(); // opaque throughout: the alpha says nothing
    } else {
        if (result.alphaFromPixels)
            decoded.DeleteAlpha(); // every alpha byte zero: the mask decides
        if (mask.Any()) {
            const bool bOk = decoded.BitsPerPixel() <= 8 ? PaletteTransparency(decoded, mask, image)
                                                         : AlphaFromMask(decoded, mask, image);
            if (!bOk)
                return false;
        }
    }
    decoded.SetFrameCount(nCount);
    image.TakeOver(std::move(decoded));
    return true;
}

bool IcoEncode(const CKitImage& image, CKitStream& out)
{
    const std::uint32_t nWidth = image.ImageWidth();
    const std::uint32_t nHeight = image.ImageHeight();
    if (nWidth > ICO_MAX_SIDE || nHeight > ICO_MAX_SIDE)
        return image.Fail(
            "ICO: images larger than %u x %u pixels cannot be saved (this one is %u x %u)",
            ICO_MAX_SIDE, ICO_MAX_SIDE, nWidth, nHeight);

    const std::uint32_t nKitBpp = image.BitsPerPixel();
    const bool bAlpha = image.HasAlpha();
    const std::uint32_t nBpp = bAlpha ? 32 : nKitBpp;
    const std::uint32_t nPaletteEntries = nBpp <= 8 ? image.PaletteSize() : 0;
    const std::size_t nRowBytes = static_cast<std::size_t>(dib::DibRowBytes(nWidth, nBpp));
    const std::size_t nMaskRowBytes = static_cast<std::size_t>(dib::DibRowBytes(nWidth, 1));
    const std::size_t nPixelBytes = (nRowBytes + nMaskRowBytes) * nHeight;
    const std::size_t nEntryBytes = dib::INFO_HEADER_BYTES + 4 * nPaletteEntries + nPixelBytes;

    // The AND mask: alpha below one half, else the transparent index or colour.
    const int nTrans = image.TransparentIndex();
    const RGBQUAD clrTrans = image.TransparentColor();
    auto isTransparent = [&](std::uint32_t x, std::uint32_t y, const std::uint8_t* pRow) {
        if (bAlpha)
            return image.AlphaRow(y)[x] < 128;
        if (nTrans < 0)
            return false;
        if (nKitBpp <= 8)
            return KitIndexInRow(pRow, x, nKitBpp) == nTrans;
        const std::uint8_t* p = pRow + std::size_t{x} * 3;
        return p[0] == clrTrans.rgbBlue && p[1] == clrTrans.rgbGreen && p[2] == clrTrans.rgbRed;
    };

    CByteWriter wr(out);
    wr.U16LE(0);
    wr.U16LE(ICO_TYPE_ICON);
    wr.U16LE(1);
    wr.U8(static_cast<std::uint8_t>(nWidth & 0xFF)); // 256 is stored as 0
    wr.U8(static_cast<std::uint8_t>(nHeight & 0xFF));
    wr.U8(static_cast<std::uint8_t>(nBpp < 8 ? nPaletteEntries : 0));
    wr.U8(0);
    wr.U16LE(1);
    wr.U16LE(static_cast<std::uint16_t>(nBpp));
    wr.U32LE(static_cast<std::uint32_t>(nEntryBytes));
    wr.U32LE(ICO_HEADER_BYTES + ICO_ENTRY_BYTES);

    wr.U32LE(dib::INFO_HEADER_BYTES);
    wr.U32LE(nWidth);
    wr.U32LE(2 * nHeight); // colour rows and mask rows
    wr.U16LE(1);
    wr.U16LE(static_cast<std::uint16_t>(nBpp));
    wr.U32LE(dib::COMPRESSION_RGB);
    wr.U32LE(static_cast<std::uint32_t>(nPixelBytes));
    wr.U32LE(0);
    wr.U32LE(0);
    wr.U32LE(0);
    wr.U32LE(0);
    dib::WriteDibColours(wr, image, nPaletteEntries, bAlpha);
    std::vector<std::uint8_t> aMask(nMaskRowBytes);
    for (std::uint32_t y = 0; y < nHeight; ++y) {
        const std::uint8_t* pRow = image.RowBits(y);
        std::fill(aMask.begin(), aMask.end(), 0);
        for (std::uint32_t x = 0; x < nWidth; ++x) {
            if (isTransparent(x, y, pRow))
                aMask[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
        wr.Write(aMask.data(), aMask.size());
    }
    if (!wr.Finish())
        return image.Fail("ICO: writing the file failed");
    return true;
}
