/*
 * Keeps a picture's state, creates and copies its pixel and alpha planes, reads and crops them,
 * and finds the codec that reads or writes a stream. Both planes are shared buffers: CopyFrom
 * shares them, and the non-const accessors go through MutablePlane, which gives the writer its own
 * copy first. Pixel row 0 is the bottom row of the picture. Create checks the process-wide memory
 * limit before it allocates. Decode and ReadInfo share WithCodecs, so both try codecs in the same
 * order. Methods that can refuse leave a text in the picture and mostly return false.
 */
#include "imaging/KitImage.h"

#include "imaging/CodecTable.h"
#include "imaging/KitTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace
{

// The limit is read anew at each check, so a change applies to the next Create or CreateAlpha and
// leaves existing pictures alone. It is a plain variable: set it before other threads start to
// read it.
std::uint64_t s_nMemoryLimit = KIT_MAX_MEMORY;

// Bytes of a one-byte-per-pixel plane; the caller has validated the image size.
std::size_t PlaneBytes(std::uint32_t nWidth, std::uint32_t nHeight)
{
    // Widening one factor first makes the product a size_t: 70000 x 70000 is 4.9 billion, which
    // would wrap in 32 bits.
    return static_cast<std::size_t>(nWidth) * nHeight;
}

// One codec's answer about the frame the image selects.
bool ReadInfoWith(const CodecEntry& codec, const CKitImage& image, CKitStream& in,
                  KitImageInfo& info)
{
    // Without a header reader the facts come from a full decode into a scratch picture, so this
    // path costs as much as opening the picture.
    if (!codec.readHeader)
        return KitInfoByDecode(codec.decode, image, in, in.Tell(), info);
    // The codec fills a local, so the caller's info stays untouched when the codec fails or
    // reports an empty size.
    KitImageInfo read;
    if (!codec.readHeader(image, in, read))
        return false;
    // Create's own refusal, which every decoder meets before anything else.
    if (read.width == 0 || read.height == 0)
        return image.FailEmpty(read.width, read.height);
    info = read;
    return true;
}

// Runs one codec's attempt. A failed allocation anywhere in it (a codec's own buffer, a
// standard container, a C++ decoding library) ends that attempt as a refusal with a text: the
// one place a read turns memory exhaustion into an answer rather than an abort.
template <typename Attempt>
bool AttemptCodec(const CKitImage& image, const CodecEntry& codec, Attempt& attempt)
{
    try {
        return attempt(codec);
    } catch (const std::bad_alloc&) {
        return image.Fail("%s (the %s decoder could not allocate its buffers)", TEXT_READ_NO_MEMORY,
                          codec.name);
    } catch (const std::length_error&) {
        return image.Fail("%s (the %s decoder asked for a buffer larger than can be made)",
                          TEXT_READ_NO_MEMORY, codec.name);
    }
}

// Runs attempt(codec) with the codec nFormat names or, for FORMAT_UNKNOWN, with each codec
// whose look at the first bytes admits the stream, in detection order, until one succeeds.
// The codec of nTriedFormat is passed over: having failed on this stream, it would fail again
// after the same work. The kit's "unknown format" text when no codec gave a reason.
template <typename Attempt>
bool WithCodecs(const CKitImage& image, CKitStream& in, int nFormat, int nTriedFormat,
                Attempt attempt)
{
    // Starting from an empty text lets the tests below tell a codec that gave a reason from one
    // that failed silently.
    image.ClearError();
    if (nFormat != FORMAT_UNKNOWN) {
        const CodecEntry* pCodec = FindCodec(nFormat);
        if (!pCodec)
            return image.Fail("%s", TEXT_DECODE_UNKNOWN);
        // A named format gets one attempt from the stream's current position, with no look at the
        // first bytes. nTriedFormat plays no part here, and after a failure the stream is not
        // rewound.
        if (AttemptCodec(image, *pCodec, attempt))
            return true;
        if (!image.LastErrorText()[0])
            image.Fail("%s", TEXT_DECODE_UNKNOWN);
        return false;
    }
    const std::uint64_t nStart = in.Tell();
    std::uint8_t aHead[DETECT_HEAD_BYTES];
    // A short stream fills only part of aHead. The span ends at nHead, so the detection functions
    // are not shown the uninitialised rest.
    const std::size_t nHead = in.Read(aHead, sizeof aHead);
    const std::span<const std::uint8_t> head(aHead, nHead);
    const CodecEntry* pTried = nTriedFormat != FORMAT_UNKNOWN ? FindCodec(nTriedFormat) : nullptr;
    for (const CodecEntry& codec : Codecs()) {
        // Decode functions are compared rather than format numbers, so entries that share the
        // decoder already tried are passed over together.
        if (!codec.isFormat(head) || (pTried && codec.decode == pTried->decode))
            continue;
        // Reading the head, and then each failed attempt, moves the stream, so the next codec has
        // to be put back at the start.
        if (!in.Seek(nStart))
            return image.Fail("Decode: the stream cannot be rewound");
        // The error text is not cleared between attempts: when all of them fail, the caller sees
        // the last reason written, not necessarily one from the last codec tried.
        if (AttemptCodec(image, codec, attempt))
            return true;
    }
    in.Seek(nStart);
    if (!image.LastErrorText()[0])
        image.Fail("%s", TEXT_DECODE_UNKNOWN);
    return false;
}

// A byte count as people read it: "812 bytes", "2.5 GiB", "256 MiB".
void FormatBytes(double fBytes, char (&szOut)[32])
{
    static constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (fBytes < 1024) {
        std::snprintf(szOut, sizeof szOut, "%.0f bytes", fBytes);
        return;
    }
    std::size_t nUnit = 0;
    fBytes /= 1024;
    // For 2684354560 bytes the division above gives 2621440 KiB and the loop goes on to 2560 MiB
    // and 2.5 GiB. The bound on nUnit stops at the last unit, whatever the value.
    while (fBytes >= 1024 && nUnit + 1 < std::size(UNITS)) {
        fBytes /= 1024;
        ++nUnit;
    }
    std::snprintf(szOut, sizeof szOut, "%.1f", fBytes);
    const std::size_t n = std::strlen(szOut);
    // "256.0" becomes "256". The unit was chosen before rounding, so 1023.96 KiB prints as "1024
    // KiB" and not as "1 MiB".
    if (n >= 2 && std::strcmp(szOut + n - 2, ".0") == 0)
        szOut[n - 2] = '\0';
    std::snprintf(szOut + std::strlen(szOut), sizeof szOut - std::strlen(szOut), " %s",
                  UNITS[nUnit]);
}

} // namespace

std::uint64_t KitMemoryLimit()
{
    return s_nMemoryLimit;
}

void SetKitMemoryLimit(std::uint64_t nBytes)
{
    s_nMemoryLimit = nBytes;
}

// Suggests a quarter of the physical memory, but never less than KIT_MAX_MEMORY, which is also the
// answer when the system reports no usable figures or their product does not fit 64 bits. Nothing
// changes until the result is passed to SetKitMemoryLimit.
std::uint64_t KitDefaultMemoryBudget()
{
    const long nPages = sysconf(_SC_PHYS_PAGES);
    const long nPageBytes = sysconf(_SC_PAGESIZE);
    std::uint64_t nPhysical = 0;
    if (nPages <= 0 || nPageBytes <= 0 ||
        !CheckedMul<std::uint64_t>(static_cast<std::uint64_t>(nPages),
                                   static_cast<std::uint64_t>(nPageBytes), nPhysical))
        return KIT_MAX_MEMORY;
    return std::max(nPhysical / 4, KIT_MAX_MEMORY);
}

KitDecodeBudget KitDecodeBudgetNow()
{
    const std::uint64_t nLimit = KitMemoryLimit();
    // libraryBytes begins as unlimited and stays so when the limit times the factor does not fit
    // 64 bits. The work allowance is only the floor, because no picture size is known here;
    // KitDecodeBudgetFor raises it once there is one.
    KitDecodeBudget budget{UINT64_MAX, KIT_WORK_FLOOR};
    std::uint64_t n = 0;
    if (CheckedMul(nLimit, KIT_LIBRARY_MEMORY_FACTOR, n))
        budget.libraryBytes = std::max(n, KIT_LIBRARY_MEMORY_FLOOR);
    return budget;
}

KitDecodeBudget KitDecodeBudgetFor(std::uint64_t nPictureBytes)
{
    KitDecodeBudget budget = KitDecodeBudgetNow();
    std::uint64_t n = 0;
    // An overflowing product means a huge picture, so it saturates to the largest value rather
    // than wrapping to a tiny allowance.
    if (!CheckedMul(nPictureBytes, KIT_WORK_FACTOR, n))
        n = UINT64_MAX;
    budget.work = std::max(n, KIT_WORK_FLOOR);
    return budget;
}

std::size_t KitRowBytes(std::uint32_t nWidth, std::uint32_t nBpp)
{
    // Rows are rounded up to whole 32-bit words. Five pixels at 24 bits are 120 bits: (120 + 31) /
    // 32 = 4 words, so 16 bytes. The product is taken in 64 bits because 200 million pixels at 24
    // bits already pass 32.
    const std::uint64_t nBits = static_cast<std::uint64_t>(nWidth) * nBpp;
    return static_cast<std::size_t>(((nBits + 31) / 32) * 4);
}

// The leftmost pixel sits in the highest bits of its byte. At 1 bit, column 10 is in byte 1,
// shifted right by 7 - 2 = 5; at 4 bits an even column is the high half. x is not checked against
// the row, and a depth without indices gives 0.
std::uint8_t KitIndexInRow(const std::uint8_t* pRow, std::uint32_t x, std::uint32_t nBpp)
{
    switch (nBpp) {
    case 1:
        return (pRow[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (x & 1) ? (pRow[x >> 1] & 0x0F) : (pRow[x >> 1] >> 4);
    case 8:
        return pRow[x];
    default:
        return 0;
    }
}

// Changes one pixel and keeps its neighbours in the same byte, so packed rows can be filled in any
// order. Two threads must not write pixels that share a byte.
void KitSetIndexInRow(std::uint8_t* pRow, std::uint32_t x, std::uint32_t nBpp, std::uint8_t nIndex)
{
    switch (nBpp) {
    case 1: {
        const std::uint8_t nBit = static_cast<std::uint8_t>(0x80 >> (x & 7));
        pRow[x >> 3] = static_cast<std::uint8_t>((nIndex & 1) ? (pRow[x >> 3] | nBit)
                                                              : (pRow[x >> 3] & ~nBit));
        break;
    }
    case 4: {
        std::uint8_t& b = pRow[x >> 1];
        // Bits of nIndex beyond the depth are dropped: writing 0x1C to an even column of a byte
        // 0xA3 gives 0xC3, and the right-hand pixel keeps its 3.
        b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | (nIndex & 0x0F))
                    : static_cast<std::uint8_t>((b & 0x0F) | (nIndex << 4));
        break;
    }
    case 8:
        pRow[x] = nIndex;
        break;
    default:
        break;
    }
}

// Turns an indexed row into one level per pixel through a table built from the palette's red
// channel, so the result is the true grey only where the three channels are equal. The picture
// must have pixels and at most 8 bits per pixel, and pOut needs room for nWidth bytes.
void KitGreyRow(const CKitImage& image, std::uint32_t yKit, std::uint8_t* pOut)
{
    const std::uint8_t* pRow = image.RowBits(yKit);
    const std::uint32_t nWidth = image.ImageWidth(), nBpp = image.BitsPerPixel();
    std::uint8_t aLevel[256];
    for (std::uint32_t i = 0; i < 256; ++i)
        aLevel[i] = image.PaletteEntry(i).rgbRed;
    if (nBpp == 8) {
        for (std::uint32_t x = 0; x < nWidth; ++x)
            pOut[x] = aLevel[pRow[x]];
        return;
    }
    for (std::uint32_t x = 0; x < nWidth; ++x)
        pOut[x] = aLevel[KitIndexInRow(pRow, x, nBpp)];
}

CKitImage::CKitImage(int nFormat)
{
    ResetFields(nFormat);
}

CKitImage::~CKitImage() = default;

CKitImage::CKitImage(CKitImage&& other) noexcept
{
    *this = std::move(other);
}

// Hands over the buffers without copying pixels and leaves the source an empty picture with
// default settings. The fields are listed by hand here, in CopyFrom and in ResetFields, so a new
// member has to be added in all three.
CKitImage& CKitImage::operator=(CKitImage&& other) noexcept
{
    // Without this test a self-move would end in ResetFields and lose the picture.
    if (this == &other)
        return *this;
    m_nWidth = other.m_nWidth;
    m_nHeight = other.m_nHeight;
    m_nBpp = other.m_nBpp;
    m_nRowBytes = other.m_nRowBytes;
    m_nFormat = other.m_nFormat;
    m_nFrame = other.m_nFrame;
    m_nFrameCount = other.m_nFrameCount;
    m_nTransIndex = other.m_nTransIndex;
    m_clrTrans = other.m_clrTrans;
    m_nDpiX = other.m_nDpiX;
    m_nDpiY = other.m_nDpiY;
    m_nJpegQuality = other.m_nJpegQuality;
    m_nPaletteSize = other.m_nPaletteSize;
    m_aPalette = other.m_aPalette;
    m_pPixels = std::move(other.m_pPixels);
    m_pAlpha = std::move(other.m_pAlpha);
    std::memcpy(m_szLastError, other.m_szLastError, sizeof m_szLastError);
    std::memcpy(m_szWarning, other.m_szWarning, sizeof m_szWarning);
    other.ResetFields(FORMAT_UNKNOWN);
    return *this;
}

// Clears the error and warning texts and the selected frame along with the pixels. Callers that
// must keep one of these save it first, as Create does with the frame, or write it afterwards, as
// CopyFrom does with its failure text.
void CKitImage::ResetFields(int nFormat)
{
    m_nWidth = m_nHeight = m_nBpp = 0;
    m_nRowBytes = 0;
    m_nFormat = nFormat;
    m_nFrame = 0;
    m_nFrameCount = 0;
    m_nTransIndex = -1;
    m_clrTrans = RGBQUAD{255, 255, 255, 0};
    m_nDpiX = m_nDpiY = 96;
    m_nJpegQuality = 90;
    m_nPaletteSize = 0;
    m_aPalette.fill(RGBQUAD{0, 0, 0, 0});
    m_pPixels.reset();
    m_pAlpha.reset();
    m_szLastError[0] = '\0';
    m_szWarning[0] = '\0';
}

void CKitImage::ResetImageState(int nFormat)
{
    ResetFields(nFormat);
}

// The constant false lets callers write "return Fail(...)". Text longer than the array is cut off.
// No argument may point into m_szLastError itself, since the formatting would then read what it is
// overwriting.
bool CKitImage::Fail(const char* szFormat, ...) const
{
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(m_szLastError, sizeof m_szLastError, szFormat, args);
    va_end(args);
    return false;
}

void CKitImage::Warn(const char* szFormat, ...) const
{
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(m_szWarning, sizeof m_szWarning, szFormat, args);
    va_end(args);
}

bool CKitImage::FailFrom(const CKitImage& other) const
{
    if (&other != this)
        std::memcpy(m_szLastError, other.m_szLastError, sizeof m_szLastError);
    return false;
}

void CKitImage::SetDpi(std::int32_t nX, std::int32_t nY)
{
    m_nDpiX = nX;
    m_nDpiY = nY;
}

void CKitImage::SetTransparentColor(RGBQUAD clr)
{
    clr.rgbReserved = 0;
    m_clrTrans = clr;
}

// Checks size, depth and memory without allocating. nRowBytes is meaningful to the caller only
// when the answer is true.
bool CKitImage::CheckCreate(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nBpp,
                            std::size_t& nRowBytes) const
{
    if (nWidth == 0 || nHeight == 0)
        return FailEmpty(nWidth, nHeight);
    if (nBpp != 1 && nBpp != 4 && nBpp != 8 && nBpp != 24)
        return Fail("CKitImage::Create : unsupported depth %u", nBpp);
    // The limit is stated on width x height x bits / 8. Under any limit below 512 MiB (the
    // default among them) this refuses exactly what the 32-bit product would, since a product
    // past 32 bits is over 512 MiB; a raised limit lets larger pictures in.
    std::uint64_t nPixels = 0, nBits = 0;
    if (!CheckedMul<std::uint64_t>(nWidth, nHeight, nPixels) ||
        !CheckedMul<std::uint64_t>(nPixels, nBpp, nBits) || nBits / 8 > KitMemoryLimit())
        return FailTooLarge(nWidth, nHeight, nBpp);
    // Rows are padded to 4 bytes, so a narrow 1-bit image needs up to 32 times the bytes the
    // rule above counts; the buffer actually made must fit the limit as well.
    nRowBytes = KitRowBytes(nWidth, nBpp);
    // A 1 x 1000 picture at 1 bit counts as 125 bytes in the first test, but its padded rows take
    // 4 x 1000 = 4000 bytes here.
    if (static_cast<std::uint64_t>(nRowBytes) * nHeight > KitMemoryLimit())
        return FailTooLarge(nWidth, nHeight, nBpp);
    return true;
}

bool CKitImage::FailEmpty(std::uint32_t nWidth, std::uint32_t nHeight) const
{
    return Fail("The picture is empty: %u x %u pixels (%s)", nWidth, nHeight, TEXT_CREATE_ZERO);
}

// Works in floating point because it also reports sizes whose product did not fit 64 bits, for
// which an integer figure would wrap and look small.
bool CKitImage::FailTooLarge(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nBpp) const
{
    // Rows are padded to 4 bytes: that is what the buffer takes, and what the limit weighs.
    const double fRowBytes = std::ceil(static_cast<double>(nWidth) * nBpp / 32) * 4;
    char szNeeded[32], szLimit[32];
    FormatBytes(fRowBytes * nHeight, szNeeded);
    FormatBytes(static_cast<double>(KitMemoryLimit()), szLimit);
    // Just over the limit, rounded figures would read alike: then both are given exactly.
    if (std::strcmp(szNeeded, szLimit) == 0) {
        std::snprintf(szNeeded, sizeof szNeeded, "%.0f bytes", fRowBytes * nHeight);
        std::snprintf(szLimit, sizeof szLimit, "%llu bytes",
                      static_cast<unsigned long long>(KitMemoryLimit()));
    }
    return Fail("The picture is too large: %u x %u pixels at %u bits need %s, more than the "
                "memory limit of %s (%s)",
                nWidth, nHeight, nBpp, szNeeded, szLimit, TEXT_MAX_MEMORY);
}

// A buffer shared with a copy counts in full for each picture that holds it, so the sum over
// several pictures can exceed what CKitBuffer::LiveBytes reports.
std::uint64_t CKitImage::MemoryBytes() const
{
    const std::uint64_t nPlane = PlaneBytes(m_nWidth, m_nHeight);
    return (m_pPixels ? std::uint64_t{m_nRowBytes} * m_nHeight : 0) + (m_pAlpha ? nPlane : 0);
}

bool CKitImage::Create(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nBpp, int nFormat)
{
    std::size_t nRowBytes = 0;
    if (!CheckCreate(nWidth, nHeight, nBpp, nRowBytes))
        return false;
    // The new buffer is made before the old state is dropped, so a refusal changes only the error
    // text. The price is that the old and new pixels exist together for a moment.
    auto pPixels = CKitBuffer::Allocate(nRowBytes * nHeight);
    if (!pPixels)
        return Fail("%s", TEXT_NO_MEMORY);
    const int nFrame = m_nFrame;
    // Everything but the frame selection returns to its default, including resolution,
    // transparency, palette and alpha, so callers set those after Create.
    ResetFields(nFormat);
    m_nFrame = nFrame;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_nBpp = nBpp;
    m_nRowBytes = nRowBytes;
    m_pPixels = std::move(pPixels);
    if (nBpp <= 8) {
        // Gives 2, 16 or 256 entries; a 24-bit picture keeps size 0. The size must be set before
        // SetGreyPalette, which does nothing while it is below 2.
        m_nPaletteSize = 1u << nBpp;
        SetGreyPalette();
    }
    return true;
}

// Takes the pixels and settings of a finished decode but keeps this picture's own frame selection
// and error text, which the move would overwrite. The warning comes over from the decoded picture.
void CKitImage::TakeOver(CKitImage&& decoded)
{
    const int nFrame = m_nFrame;
    char szError[sizeof m_szLastError];
    std::memcpy(szError, m_szLastError, sizeof szError);
    *this = std::move(decoded);
    m_nFrame = nFrame;
    std::memcpy(m_szLastError, szError, sizeof szError);
}

// Copies the settings and either shares the pixels or, without bCopyPixels, makes a zeroed buffer
// of the same size. Alpha left out is absent from the copy rather than blank.
bool CKitImage::CopyFrom(const CKitImage& src, bool bCopyPixels, bool bCopyAlpha)
{
    if (this == &src)
        return true;
    m_nWidth = src.m_nWidth;
    m_nHeight = src.m_nHeight;
    m_nBpp = src.m_nBpp;
    m_nRowBytes = src.m_nRowBytes;
    m_nFormat = src.m_nFormat;
    m_nFrame = src.m_nFrame;
    m_nFrameCount = src.m_nFrameCount;
    m_nTransIndex = src.m_nTransIndex;
    m_clrTrans = src.m_clrTrans;
    m_nDpiX = src.m_nDpiX;
    m_nDpiY = src.m_nDpiY;
    m_nJpegQuality = src.m_nJpegQuality;
    m_nPaletteSize = src.m_nPaletteSize;
    m_aPalette = src.m_aPalette;
    std::memcpy(m_szLastError, src.m_szLastError, sizeof m_szLastError);
    std::memcpy(m_szWarning, src.m_szWarning, sizeof m_szWarning);
    // Buffers are shared; whichever image writes first makes its own copy.
    if (bCopyPixels) {
        m_pPixels = src.m_pPixels;
    } else if (src.m_pPixels) {
        m_pPixels = CKitBuffer::Allocate(src.m_pPixels->Size());
        if (!m_pPixels) {
            // The sizes were already copied and would describe pixels that do not exist, so the
            // picture is emptied. This has to come before Fail, because ResetFields clears the
            // text.
            ResetFields(m_nFormat);
            return Fail("%s", TEXT_NO_MEMORY);
        }
    } else {
        m_pPixels.reset();
    }
    m_pAlpha = bCopyAlpha ? src.m_pAlpha : nullptr;
    return true;
}

// Called before each write: a buffer that another picture also holds is duplicated first, so the
// other one does not change. Null means either no plane or no memory, and the plane is then left
// as it was. A pointer obtained before the picture was copied still leads into the shared buffer,
// so fetch it again after a CopyFrom.
std::uint8_t* CKitImage::MutablePlane(std::shared_ptr<CKitBuffer>& pPlane)
{
    if (!pPlane)
        return nullptr;
    if (pPlane.use_count() > 1) {
        auto pOwn = CKitBuffer::AllocateForOverwrite(pPlane->Size());
        if (!pOwn)
            return nullptr;
        std::memcpy(pOwn->Data(), pPlane->Data(), pPlane->Size());
        pPlane = std::move(pOwn);
    }
    return pPlane->Data();
}

const std::uint8_t* CKitImage::RowBits(std::uint32_t yKit) const
{
    return m_pPixels ? m_pPixels->Data() + m_nRowBytes * yKit : nullptr;
}

// A read through this overload duplicates a shared buffer for nothing, so readers of a non-const
// picture go through a const reference, as CropTo and FlattenAlpha do. yKit is not checked against
// the height.
std::uint8_t* CKitImage::RowBits(std::uint32_t yKit)
{
    std::uint8_t* p = MutablePlane(m_pPixels);
    return p ? p + m_nRowBytes * yKit : nullptr;
}

KitPixels CKitImage::Pixels()
{
    return KitPixels{MutablePlane(m_pPixels), m_nWidth, m_nHeight, m_nBpp, m_nRowBytes};
}

KitPixels CKitImage::Pixels() const
{
    return KitPixels{m_pPixels ? m_pPixels->Data() : nullptr, m_nWidth, m_nHeight, m_nBpp,
                     m_nRowBytes};
}

RGBQUAD CKitImage::PaletteEntry(std::uint32_t nIndex) const
{
    return nIndex < m_nPaletteSize ? m_aPalette[nIndex] : RGBQUAD{0, 0, 0, 0};
}

void CKitImage::SetPaletteEntry(std::uint32_t nIndex, RGBQUAD clr)
{
    if (nIndex < m_nPaletteSize)
        m_aPalette[nIndex] = clr;
}

void CKitImage::SetGreyPalette()
{
    if (m_nPaletteSize < 2)
        return;
    for (std::uint32_t i = 0; i < m_nPaletteSize; ++i) {
        // Spreads the entries evenly from black to white: entry 5 of 16 is 5 x 255 / 15 = 85. The
        // test above keeps the divisor from being zero. IsGreyPalette repeats this formula, so the
        // two must change together.
        const auto v = static_cast<std::uint8_t>(i * 255 / (m_nPaletteSize - 1));
        m_aPalette[i] = RGBQUAD{v, v, v, 0};
    }
}

// True only for the exact ramp SetGreyPalette makes, from black up to white; a palette of greys in
// another order, such as white first, is refused.
bool CKitImage::IsGreyPalette() const
{
    if (m_nPaletteSize < 2)
        return false;
    for (std::uint32_t i = 0; i < m_nPaletteSize; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / (m_nPaletteSize - 1));
        const RGBQUAD& c = m_aPalette[i];
        if (c.rgbBlue != v || c.rgbGreen != v || c.rgbRed != v)
            return false;
    }
    return true;
}

bool CKitImage::IsInside(std::int64_t x, std::int64_t y) const
{
    return x >= 0 && y >= 0 && x < m_nWidth && y < m_nHeight;
}

// y is a kit row, counted from the bottom. The 0 returned outside the picture or for 24 bits looks
// like a real index 0, so callers that care test IsInside first.
std::uint8_t CKitImage::PixelIndexAt(std::uint32_t x, std::uint32_t y) const
{
    if (!m_pPixels || m_nBpp > 8 || !IsInside(x, y))
        return 0;
    return KitIndexInRow(RowBits(y), x, m_nBpp);
}

RGBQUAD CKitImage::PixelColorAt(std::uint32_t x, std::uint32_t y, bool bGetAlpha) const
{
    if (!m_pPixels || !IsInside(x, y))
        return RGBQUAD{0, 0, 0, 0};
    RGBQUAD clr{};
    if (m_nBpp > 8) {
        const std::uint8_t* p = RowBits(y) + std::size_t{x} * 3;
        clr = RGBQUAD{p[0], p[1], p[2], 0};
    } else {
        clr = m_aPalette[KitIndexInRow(RowBits(y), x, m_nBpp)];
    }
    // Without an alpha plane the reserved byte is 0 even when alpha was asked for, the same value
    // as a fully transparent pixel; HasAlpha tells the two apart.
    clr.rgbReserved = (bGetAlpha && m_pAlpha) ? AlphaAt(x, y) : 0;
    return clr;
}

std::uint8_t CKitImage::AlphaAt(std::uint32_t x, std::uint32_t y) const
{
    if (!m_pAlpha || !IsInside(x, y))
        return 0;
    return AlphaRow(y)[x];
}

bool CKitImage::CreateAlpha(std::uint8_t nLevel)
{
    if (!m_pPixels)
        return Fail("%s", TEXT_NULL_IMAGE);
    // The limit is applied to the alpha plane by itself, not to its sum with the pixels.
    if (PlaneBytes(m_nWidth, m_nHeight) > KitMemoryLimit())
        return FailTooLarge(m_nWidth, m_nHeight, 8);
    // Level 0 relies on the zeroed block and writes nothing; other levels fill all of it below, so
    // clearing it first would be wasted. An existing plane is replaced only once the new one is
    // ready.
    auto pAlpha = nLevel == 0 ? CKitBuffer::Allocate(PlaneBytes(m_nWidth, m_nHeight))
                              : CKitBuffer::AllocateForOverwrite(PlaneBytes(m_nWidth, m_nHeight));
    if (!pAlpha)
        return Fail("%s", TEXT_NO_MEMORY);
    if (nLevel != 0)
        std::memset(pAlpha->Data(), nLevel, pAlpha->Size());
    m_pAlpha = std::move(pAlpha);
    return true;
}

const std::uint8_t* CKitImage::AlphaRow(std::uint32_t yKit) const
{
    // Alpha rows carry no padding, so they are m_nWidth bytes apart, unlike pixel rows, which are
    // m_nRowBytes apart.
    return m_pAlpha ? m_pAlpha->Data() + std::size_t{m_nWidth} * yKit : nullptr;
}

std::uint8_t* CKitImage::AlphaRow(std::uint32_t yKit)
{
    std::uint8_t* p = MutablePlane(m_pAlpha);
    return p ? p + std::size_t{m_nWidth} * yKit : nullptr;
}

namespace
{

// Copies nCount packed pixels starting at column xSrc of a row to the start of another row,
// and clears the bits behind the last pixel up to nRowBytes. The rows may be the same row or
// overlap with pDst before pSrc: every pixel is read before anything at or after it is
// written.
void CopyRowSpan(const std::uint8_t* pSrc, std::uint32_t xSrc, std::uint32_t nCount,
                 std::uint32_t nBpp, std::uint8_t* pDst, std::size_t nRowBytes)
{
    const std::size_t nUsed = (std::size_t{nCount} * nBpp + 7) / 8;
    // When the first pixel starts on a byte boundary, whole bytes can be moved: column 16 at 1 bit
    // is byte 2. Otherwise, as for column 3, the pixels have to be shifted one at a time.
    if (nBpp >= 8 || xSrc % (8 / nBpp) == 0) {
        std::memmove(pDst, pSrc + std::size_t{xSrc} * nBpp / 8, nUsed);
    } else {
        for (std::uint32_t i = 0; i < nCount; ++i)
            KitSetIndexInRow(pDst, i, nBpp, KitIndexInRow(pSrc, xSrc + i, nBpp));
    }
    const std::uint32_t nTailBits = static_cast<std::uint32_t>(std::size_t{nCount} * nBpp % 8);
    // Five pixels at 1 bit use one byte and leave nTailBits = 5: 0xFF00 >> 5 is 0x7F8, whose low
    // byte 0xF8 keeps the top five bits. nRowBytes must be at least nUsed, or the length cleared
    // below would wrap.
    if (nTailBits)
        pDst[nUsed - 1] &= static_cast<std::uint8_t>(0xFF00u >> nTailBits);
    std::memset(pDst + nUsed, 0, nRowBytes - nUsed);
}

} // namespace

// Accepts corners in either order and cuts them to the picture. With a width of 100, left 120 and
// right 80 become 100 and 80, then 80 and 100. An area wholly outside collapses to no width or
// height and gives false; the arguments are changed even then.
bool KitCropArea(std::uint32_t nWidth, std::uint32_t nHeight, std::int64_t& nLeft,
                 std::int64_t& nTop, std::int64_t& nRight, std::int64_t& nBottom)
{
    nLeft = std::clamp<std::int64_t>(nLeft, 0, nWidth);
    nRight = std::clamp<std::int64_t>(nRight, 0, nWidth);
    nTop = std::clamp<std::int64_t>(nTop, 0, nHeight);
    nBottom = std::clamp<std::int64_t>(nBottom, 0, nHeight);
    if (nLeft > nRight)
        std::swap(nLeft, nRight);
    if (nTop > nBottom)
        std::swap(nTop, nBottom);
    return nLeft != nRight && nTop != nBottom;
}

// Coordinates count from the top, half-open, and the result goes to pDst or, when that is null,
// into this picture. In a picture 100 rows high, top 10 and bottom 30 keep kit rows 70 to 89.
bool CKitImage::CropTo(std::int64_t nLeft, std::int64_t nTop, std::int64_t nRight,
                       std::int64_t nBottom, CKitImage* pDst)
{
    if (!m_pPixels)
        return Fail("%s", TEXT_NULL_IMAGE);
    const std::int64_t nH = m_nHeight;
    std::int64_t l = nLeft, t = nTop, r = nRight, b = nBottom;
    if (!KitCropArea(m_nWidth, m_nHeight, l, t, r, b))
        return Fail("CropTo: empty area");

    const auto nNewW = static_cast<std::uint32_t>(r - l), nNewH = static_cast<std::uint32_t>(b - t);
    // Kept rows, counted from the top as t..b-1, are kit rows nH-b .. nH-t-1.
    const auto yKitFirst = static_cast<std::uint32_t>(nH - b);
    const auto xFirst = static_cast<std::uint32_t>(l);

    // An image that owns its buffers alone is cropped where it lies: each kept row moves
    // down to its new place (never past a row still to be read), and the memory behind the
    // last row goes back to the system.
    if (!pDst && m_pPixels.use_count() == 1 && (!m_pAlpha || m_pAlpha.use_count() == 1)) {
        const std::size_t nNewRowBytes = KitRowBytes(nNewW, m_nBpp);
        std::uint8_t* pBits = m_pPixels->Data();
        // The order must be ascending: new row y ends no later than old row y does, so clearing
        // its padding cannot touch a source row still to come.
        for (std::uint32_t y = 0; y < nNewH; ++y)
            CopyRowSpan(pBits + m_nRowBytes * (yKitFirst + y), xFirst, nNewW, m_nBpp,
                        pBits + nNewRowBytes * y, nNewRowBytes);
        m_pPixels->ShrinkTo(nNewRowBytes * nNewH);
        if (m_pAlpha) {
            std::uint8_t* pAlpha = m_pAlpha->Data();
            for (std::uint32_t y = 0; y < nNewH; ++y)
                std::memmove(pAlpha + std::size_t{nNewW} * y,
                             pAlpha + std::size_t{m_nWidth} * (yKitFirst + y) + xFirst, nNewW);
            m_pAlpha->ShrinkTo(PlaneBytes(nNewW, nNewH));
        }
        // The loops above still step through the source by the old width and row size, so these
        // fields may change only after both planes have been moved.
        m_nWidth = nNewW;
        m_nHeight = nNewH;
        m_nRowBytes = nNewRowBytes;
        m_nFrameCount = 0;
        return true;
    }

    CKitImage cropped;
    if (!cropped.Create(nNewW, nNewH, m_nBpp, m_nFormat))
        return FailFrom(cropped);
    if (m_pAlpha && !cropped.CreateAlpha())
        return FailFrom(cropped);
    // Reading goes through the const accessors, so a buffer shared with a copy is not
    // duplicated just to be read.
    const CKitImage& src = *this;
    const KitPixels out = cropped.Pixels();
    for (std::uint32_t y = 0; y < nNewH; ++y) {
        CopyRowSpan(src.RowBits(yKitFirst + y), xFirst, nNewW, m_nBpp, out.first + out.rowBytes * y,
                    out.rowBytes);
        if (m_pAlpha)
            std::memcpy(cropped.AlphaRow(y), src.AlphaRow(yKitFirst + y) + xFirst, nNewW);
    }
    // Create gave the new picture a grey palette and default settings, so the source's own are put
    // back here.
    cropped.m_nPaletteSize = m_nPaletteSize;
    cropped.m_aPalette = m_aPalette;
    cropped.m_nTransIndex = m_nTransIndex;
    cropped.m_clrTrans = m_clrTrans;
    // A crop does not change how large a pixel prints, so the resolution stays.
    cropped.m_nDpiX = m_nDpiX;
    cropped.m_nDpiY = m_nDpiY;
    cropped.m_nJpegQuality = m_nJpegQuality;
    cropped.m_nFrame = m_nFrame;
    cropped.m_nFrameCount = 0;
    CKitImage& target = pDst ? *pDst : *this;
    cropped.m_szLastError[0] = '\0';
    // The move below replaces the target's error text too; copying the text in first makes it
    // survive the crop.
    std::memcpy(cropped.m_szLastError, target.m_szLastError, sizeof m_szLastError);
    target = std::move(cropped);
    return true;
}

bool CKitImage::TurnLeft(CKitImage* pDst)
{
    return Turn(true, pDst);
}

bool CKitImage::TurnRight(CKitImage* pDst)
{
    return Turn(false, pDst);
}

// Blends the picture over m_clrTrans into a new 24-bit one without alpha, whose transparent index
// is -1. If memory is short the picture stays as it was, alpha included, and only the error text
// tells.
void CKitImage::FlattenAlpha()
{
    if (!m_pPixels || !m_pAlpha)
        return;
    CKitImage flat;
    if (!flat.Create(m_nWidth, m_nHeight, 24, m_nFormat)) {
        FailFrom(flat);
        return;
    }
    const RGBQUAD bg = m_clrTrans;
    auto blend = [](std::uint32_t fg, std::uint32_t bgc, std::uint32_t a) {
        // Adding 127 rounds to the nearest level: 200 over 255 at alpha 128 is (25600 + 32385 +
        // 127) / 255 = 227.
        return static_cast<std::uint8_t>((fg * a + bgc * (255 - a) + 127) / 255);
    };
    for (std::uint32_t y = 0; y < m_nHeight; ++y) {
        const std::uint8_t* pA = std::as_const(*this).AlphaRow(y);
        std::uint8_t* pOut = flat.RowBits(y);
        for (std::uint32_t x = 0; x < m_nWidth; ++x) {
            const RGBQUAD c = PixelColorAt(x, y, false);
            pOut[3 * x + 0] = blend(c.rgbBlue, bg.rgbBlue, pA[x]);
            pOut[3 * x + 1] = blend(c.rgbGreen, bg.rgbGreen, pA[x]);
            pOut[3 * x + 2] = blend(c.rgbRed, bg.rgbRed, pA[x]);
        }
    }
    flat.m_nDpiX = m_nDpiX;
    flat.m_nDpiY = m_nDpiY;
    flat.m_clrTrans = m_clrTrans;
    flat.m_nFrame = m_nFrame;
    flat.m_nFrameCount = m_nFrameCount;
    flat.m_nJpegQuality = m_nJpegQuality;
    std::memcpy(flat.m_szLastError, m_szLastError, sizeof m_szLastError);
    *this = std::move(flat);
}

bool CKitImage::Decode(CKitStream& in, int nFormat, int nTriedFormat)
{
    // Cleared once, before the first attempt, so a warning left by an earlier read cannot be taken
    // for one about this stream.
    ClearWarning();
    return WithCodecs(*this, in, nFormat, nTriedFormat,
                      [&](const CodecEntry& codec) { return codec.decode(*this, in); });
}

bool KitInfoByDecode(DecodeFn decode, const CKitImage& image, CKitStream& in, std::uint64_t nStart,
                     KitImageInfo& info)
{
    if (!in.Seek(nStart))
        return image.Fail("Decode: the stream cannot be rewound");
    // Decoding into a scratch picture leaves the caller's pixels alone. It needs the same frame
    // selected, or the answer would describe a different frame.
    CKitImage scratch;
    scratch.SelectFrame(image.FrameIndex());
    if (decode(scratch, in)) {
        info = scratch.Info();
        return true;
    }
    // A silent failure copies nothing, so the reason an earlier codec left in the picture is not
    // wiped out.
    if (scratch.LastErrorText()[0])
        image.FailFrom(scratch);
    return false;
}

// Leaves the pixels and settings alone, though the error text may change. info is written only on
// success, and the stream is then not put back to where it started.
bool CKitImage::ReadInfo(CKitStream& in, int nFormat, KitImageInfo& info, int nTriedFormat) const
{
    // The same order and texts as Decode, so info names the decoder Open would use.
    return WithCodecs(*this, in, nFormat, nTriedFormat, [&](const CodecEntry& codec) {
        return ReadInfoWith(codec, *this, in, info);
    });
}

KitImageInfo CKitImage::Info() const
{
    // Values are matched to the fields by position and several neighbours are plain numbers, so
    // reordering KitImageInfo without changing this line could swap them unnoticed.
    return KitImageInfo{m_nFormat, m_nWidth, m_nHeight,  m_nBpp,       m_nFrameCount,
                        m_nDpiX,   m_nDpiY,  HasAlpha(), m_nTransIndex};
}

// The format is looked up first, so an unknown one is reported even for an empty picture. The old
// error text is not cleared here, so judge success by the return value and not by the text.
bool CKitImage::Encode(CKitStream& out, int nFormat) const
{
    const CodecEntry* pCodec = FindCodec(nFormat);
    if (!pCodec)
        return Fail("%s", TEXT_ENCODE_UNKNOWN);
    if (!m_pPixels)
        return Fail("%s", TEXT_NULL_IMAGE);
    return pCodec->encode(*this, out);
}
