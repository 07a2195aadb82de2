#pragma once
// CKitImage: an image object with its pixels, palette, transparency, alpha channel and
// codecs. Rows are stored bottom row first, each padded to 4 bytes;
// 24-bit pixels are blue, green, red; 1- and 4-bit pixels are packed high bits first.
//
// Pixel and alpha buffers are shared between copies (CopyFrom) until one of them
// writes, so a copy costs neither memory nor time until the two diverge.

#include "imaging/KitBuffer.h"
#include "imaging/KitStream.h"
#include "imaging/KitSurface.h"
#include "imaging/KitTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

// A pixel buffer with its geometry; first is kit row 0 (the bottom row).
struct KitPixels {
    std::uint8_t* first = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bpp = 0;
    std::size_t rowBytes = 0;
};

// What a read that ran out of memory reports, before the details.
inline constexpr const char TEXT_READ_NO_MEMORY[] = "Not enough memory to read this picture";

// The largest pixel buffer Create makes, in bytes (width x height x bits / 8).
constexpr std::uint64_t KIT_MAX_MEMORY = 268435456;

// The limit in force; tests and fuzz targets lower it so oversize headers take the error path.
std::uint64_t KitMemoryLimit();
void SetKitMemoryLimit(std::uint64_t nBytes);
// The budget a program sets as the limit when the user names none: a quarter of the machine's
// physical memory, never below KIT_MAX_MEMORY (which it also answers when the size is unknown).
std::uint64_t KitDefaultMemoryBudget();

// What one decode may spend inside a codec library, beside the pixels Create gives the kit.
// Every codec takes its bounds from here, so a larger memory limit lets the libraries use
// proportionally more and none of them is ever unbounded.
struct KitDecodeBudget {
    std::uint64_t libraryBytes; // memory a codec library (and the codec's own buffers) may hold
    std::uint64_t work;         // pixel visits: every pixel written or revisited counts once
};

// Libraries may hold twice the largest image: the coefficients of a full-colour progressive
// JPEG at the pixel limit (two bytes a sample) fit, those of a CMYK one do not.
constexpr std::uint64_t KIT_LIBRARY_MEMORY_FACTOR = 2;
// Tables that do not grow with the picture (directories, chunk stores, Huffman tables) need
// this much even under a tiny limit.
constexpr std::uint64_t KIT_LIBRARY_MEMORY_FLOOR = 16u << 20;
// A decode may visit each byte of the picture its file declares this many times, whatever the
// memory limit: a few seconds of work for the largest picture the kit's default limit allows,
// and the same factor under any larger limit.
constexpr std::uint64_t KIT_WORK_FACTOR = 8;
// Work any decode may do however small its picture: headers, tables, a few scans of a tiny one.
constexpr std::uint64_t KIT_WORK_FLOOR = 128u << 20;

// The library memory under the memory limit in force now, with the floor's work: what a decode
// may do before its header has declared a picture. Work never grows with the memory limit; a
// codec that knows the picture's size asks KitDecodeBudgetFor.
KitDecodeBudget KitDecodeBudgetNow();
// The budget of a decode whose file declares a picture of nPictureBytes (width x height x bits
// / 8 of the image it makes): work in proportion to that picture, library memory as Now.
KitDecodeBudget KitDecodeBudgetFor(std::uint64_t nPictureBytes);

// What a file says about one frame, as info reports it: the values a decode of that frame
// gives the image, without its pixels.
struct KitImageInfo {
    int format = FORMAT_UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bpp = 0;
    int frames = 0;
    std::int32_t dpiX = 96;
    std::int32_t dpiY = 96;
    bool alpha = false;
    int transparentIndex = -1;

    friend bool operator==(const KitImageInfo&, const KitImageInfo&) = default;
};

class CKitImage
{
public:
    explicit CKitImage(int nFormat = FORMAT_UNKNOWN);
    ~CKitImage();
    CKitImage(CKitImage&& other) noexcept;
    CKitImage& operator=(CKitImage&& other) noexcept;
    CKitImage(const CKitImage&) = delete;
    CKitImage& operator=(const CKitImage&) = delete;

    // Back to the empty state with the given format code; drops pixels and alpha.
    void ResetImageState(int nFormat);

    // Reads the frame chosen by SelectFrame. On failure the image is unchanged and the
    // error text holds the decoder's reason. Detection (FORMAT_UNKNOWN) passes over the
    // decoder of nTriedFormat, which the caller has already run on this stream.
    bool Decode(CKitStream& in, int nFormat, int nTriedFormat = FORMAT_UNKNOWN);
    // Writes the image; it stays unchanged, a failure sets the error text.
    bool Encode(CKitStream& out, int nFormat) const;
    // What a decode of the selected frame would report, read from the file's header where
    // the codec can (else by a decode of the frame into a scratch image), with the same
    // detection as Decode. The image keeps its pixels; a failure sets the error text alone.
    bool ReadInfo(CKitStream& in, int nFormat, KitImageInfo& info,
                  int nTriedFormat = FORMAT_UNKNOWN) const;
    // What this image reports.
    KitImageInfo Info() const;

    // A copy of the source's state; pixels and alpha are shared until written.
    bool CopyFrom(const CKitImage& src, bool bCopyPixels = true, bool bCopyAlpha = true);

    // Makes pixels of the given size and depth (1, 4, 8 or 24), zeroed, with a grey palette
    // for palette depths; resets alpha and transparency. False with a text on refusal.
    bool Create(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nBpp, int nFormat);
    // Replaces this image's content with a decoded one, keeping the frame selection.
    void TakeOver(CKitImage&& decoded);

    std::uint32_t ImageWidth() const { return m_nWidth; }
    std::uint32_t ImageHeight() const { return m_nHeight; }
    std::uint32_t BitsPerPixel() const { return m_nBpp; }
    int FormatCode() const { return m_nFormat; }
    void SetFormatCode(int nFormat) { m_nFormat = nFormat; }
    int FrameCount() const { return m_nFrameCount; }
    void SetFrameCount(int n) { m_nFrameCount = n; }
    int FrameIndex() const { return m_nFrame; }
    void SelectFrame(int nIndex) { m_nFrame = nIndex < 0 ? 0 : nIndex; }
    bool HasPixels() const { return m_pPixels != nullptr; }
    // Bytes of the pixels and alpha channel, counting buffers this image
    // shares with copies as its own: what it holds once the copies have changed.
    std::uint64_t MemoryBytes() const;
    std::int32_t HorizontalDpi() const { return m_nDpiX; }
    std::int32_t VerticalDpi() const { return m_nDpiY; }
    void SetDpi(std::int32_t nX, std::int32_t nY);
    int JpegQuality() const { return m_nJpegQuality; }
    void SetJpegQuality(int n) { m_nJpegQuality = n; }

    // 256 bytes inside the object, always NUL-terminated.
    const char* LastErrorText() const { return m_szLastError; }
    // Formats the reason into the error text and returns false.
    bool Fail(const char* szFormat, ...) const __attribute__((format(printf, 2, 3)));
    // Takes other's error text as this image's and returns false: for a failure met on a
    // working image (a decode's local result, a crop's target) that this image reports.
    bool FailFrom(const CKitImage& other) const;
    void ClearError() const { m_szLastError[0] = '\0'; }
    // Refuses a picture of nWidth x nHeight at nBpp bits that the memory limit in force does not
    // allow, in the user's terms: its size, the memory it needs and the limit, with the kit's
    // TEXT_MAX_MEMORY. Returns false.
    bool FailTooLarge(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nBpp) const;
    // Refuses a picture with no pixels (a side of 0), naming its size, with the kit's
    // TEXT_CREATE_ZERO. Returns false.
    bool FailEmpty(std::uint32_t nWidth, std::uint32_t nHeight) const;
    // What a decode that succeeded has to say about its result: a picture that is partial
    // because the file ends early, say. Empty when there is nothing to say; a decode clears
    // it first, a copy or move carries it with the pixels.
    const char* WarningText() const { return m_szWarning; }
    void Warn(const char* szFormat, ...) const __attribute__((format(printf, 2, 3)));
    void ClearWarning() const { m_szWarning[0] = '\0'; }

    int TransparentIndex() const { return m_nTransIndex; }
    void SetTransparentIndex(int n) { m_nTransIndex = n; }
    RGBQUAD TransparentColor() const { return m_clrTrans; }
    void SetTransparentColor(RGBQUAD clr);

    // Palette: 2, 16 or 256 entries for 1, 4 or 8 bits, none for 24.
    std::uint32_t PaletteSize() const { return m_nPaletteSize; }
    RGBQUAD PaletteEntry(std::uint32_t nIndex) const;
    void SetPaletteEntry(std::uint32_t nIndex, RGBQUAD clr);
    void SetGreyPalette();
    // True for a palette whose entry i is (i, i, i) across a 256-entry palette, or the
    // evenly spaced grey ramp of a 1- or 4-bit palette.
    bool IsGreyPalette() const;

    bool IsInside(std::int64_t x, std::int64_t y) const;
    std::uint8_t PixelIndexAt(std::uint32_t x, std::uint32_t y) const;
    RGBQUAD PixelColorAt(std::uint32_t x, std::uint32_t y, bool bGetAlpha = true) const;
    std::uint8_t AlphaAt(std::uint32_t x, std::uint32_t y) const;

    // Rows: kit row 0 is the bottom row. The writable forms un-share the buffer first.
    std::size_t RowBytes() const { return m_nRowBytes; }
    std::uint32_t KitRowFromTop(std::uint32_t rFromTop) const { return m_nHeight - 1 - rFromTop; }
    const std::uint8_t* RowBits(std::uint32_t yKit) const;
    std::uint8_t* RowBits(std::uint32_t yKit);
    KitPixels Pixels();
    KitPixels Pixels() const; // first points at memory the caller must not write

    // Alpha channel: one byte per pixel, rows bottom first, not padded.
    bool HasAlpha() const { return m_pAlpha != nullptr; }
    // An alpha plane at nLevel, opaque by default; false with a text when memory cannot be had.
    // A plane of 0 (clear) costs no writes, for a decoder that sets every pixel it decodes.
    bool CreateAlpha(std::uint8_t nLevel = 255);
    void DeleteAlpha() { m_pAlpha.reset(); }
    const std::uint8_t* AlphaRow(std::uint32_t yKit) const;
    std::uint8_t* AlphaRow(std::uint32_t yKit);

    // Keeps columns [left, right) and rows [top, bottom) counted from the TOP, clamped.
    // An empty area returns false and changes nothing. With pDst, this image stays as it is.
    bool CropTo(std::int64_t nLeft, std::int64_t nTop, std::int64_t nRight, std::int64_t nBottom,
                CKitImage* pDst = nullptr);
    bool TurnLeft(CKitImage* pDst = nullptr);  // a quarter turn counter-clockwise on screen
    bool TurnRight(CKitImage* pDst = nullptr); // a quarter turn clockwise on screen
    // With an alpha channel, becomes 24 bits without alpha, blended over the transparent colour.
    void FlattenAlpha();

    // Draws the image at logical x, y with size width x height (-1: natural size), nearest
    // pixel, honouring the transparent index and blending alpha; only the clip box is touched.
    bool DrawAt(KitSurface& surface, std::int32_t x, std::int32_t y, std::int32_t nWidth = -1,
                std::int32_t nHeight = -1, const RECT* pClip = nullptr, bool bSmooth = false) const;
    bool DrawInRect(KitSurface& surface, const RECT& rc, const RECT* pClip = nullptr,
                    bool bSmooth = false) const;
    // The whole image scaled into rc, nearest pixel, ignoring transparency and alpha.
    bool StretchInRect(KitSurface& surface, const RECT& rc) const;
    // This image reduced to nWidth x nHeight (each at most this image's) by the nearest-pixel
    // sampling that drawing at that size uses, with palette, transparency and alpha; drawn at
    // its natural size it gives the same pixels. False leaves dst alone.
    bool ReduceTo(CKitImage& dst, std::uint32_t nWidth, std::uint32_t nHeight) const;

private:
    void ResetFields(int nFormat);
    bool CheckCreate(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nBpp,
                     std::size_t& nRowBytes) const;
    bool Turn(bool bLeft, CKitImage* pDst);
    bool DrawScaled(KitSurface& surface, const RECT& rcDest, const RECT* pClip,
                    bool bHonourTransparency) const;
    std::uint8_t* MutablePlane(std::shared_ptr<CKitBuffer>& pPlane);

    std::uint32_t m_nWidth = 0;
    std::uint32_t m_nHeight = 0;
    std::uint32_t m_nBpp = 0;
    std::size_t m_nRowBytes = 0;
    int m_nFormat = FORMAT_UNKNOWN;
    int m_nFrame = 0;
    int m_nFrameCount = 0;
    int m_nTransIndex = -1;
    RGBQUAD m_clrTrans{255, 255, 255, 0};
    std::int32_t m_nDpiX = 96;
    std::int32_t m_nDpiY = 96;
    int m_nJpegQuality = 90;
    std::uint32_t m_nPaletteSize = 0;
    std::array<RGBQUAD, 256> m_aPalette{};
    std::shared_ptr<CKitBuffer> m_pPixels;
    std::shared_ptr<CKitBuffer> m_pAlpha;
    mutable char m_szLastError[256] = {};
    mutable char m_szWarning[256] = {};
};

// The area CropTo keeps of an image of nWidth x nHeight: the bounds clamped to it and put in
// order, in place. False when that area is empty.
bool KitCropArea(std::uint32_t nWidth, std::uint32_t nHeight, std::int64_t& nLeft,
                 std::int64_t& nTop, std::int64_t& nRight, std::int64_t& nBottom);
// Row byte count for a width and depth, padded to 4 bytes; 0 when it would overflow.
std::size_t KitRowBytes(std::uint32_t nWidth, std::uint32_t nBpp);
// Index of pixel x in a packed row of 1, 4 or 8 bits.
std::uint8_t KitIndexInRow(const std::uint8_t* pRow, std::uint32_t x, std::uint32_t nBpp);
void KitSetIndexInRow(std::uint8_t* pRow, std::uint32_t x, std::uint32_t nBpp, std::uint8_t nIndex);
// The grey level of every pixel of kit row yKit of a palette image (its entries' red
// value, which for a grey palette is the level), one byte a pixel, into pOut[0..width).
void KitGreyRow(const CKitImage& image, std::uint32_t yKit, std::uint8_t* pOut);
