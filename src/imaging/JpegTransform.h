#pragma once
// Crops and quarter turns of a JPEG done on its compressed blocks, so nothing is lost: the
// blocks are moved (and their coefficients' signs and order changed where a turn needs it)
// by libjpeg-turbo's transformer, never decoded to pixels and encoded again.
//
// A transform is exact only where every block of the result is a whole block of the file:
// the result's left and top edges must fall on the file's iMCU grid once turned (its right
// and bottom edges may fall anywhere). CJpegGeometry follows the crops and turns an image has
// had since it was read, and says whether they can be done that way.

#include "imaging/KitImage.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What a JPEG file's header says about how its blocks can move.
struct JpegLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The iMCU in pixels: the block group every component's blocks line up on (8 x 8 for a
    // grey file, 16 x 16 for 4:2:0, 16 x 8 for 4:2:2, 8 x 8 for 4:4:4).
    std::uint32_t imcuWidth = 8;
    std::uint32_t imcuHeight = 8;
    int components = 0;
    bool progressive = false;
    // YCbCr or grey with a sampling the transformer knows: files whose blocks this program
    // moves. The others (CMYK, RGB, odd samplings) are always encoded anew.
    bool movable = false;
    // Why not, when not movable: a phrase that can follow "encoded anew: ".
    const char* whyNotMovable = nullptr;
    // The resolution the kit's decoder gives the image (its default where the file has none).
    std::int32_t dpiX = 96;
    std::int32_t dpiY = 96;
};

// Reads the header of the JPEG in bytes; false when it is no JPEG or its header is damaged.
bool ReadJpegLayout(std::span<const std::uint8_t> bytes, JpegLayout& layout);

// The window of a JPEG's image that crops and quarter turns have left: the whole image turned
// by nTurns quarter turns clockwise, then cut to a rectangle of that turned image. Crops and
// turns mirror CKitImage's, so the geometry stays the image's own as long as both get the same.
class CJpegGeometry
{
public:
    CJpegGeometry() = default;
    explicit CJpegGeometry(const JpegLayout& layout);

    // As CKitImage::CropTo: columns [left, right) and rows [top, bottom) of the current window,
    // clamped and ordered; an empty area returns false and changes nothing.
    bool CropTo(std::int64_t nLeft, std::int64_t nTop, std::int64_t nRight, std::int64_t nBottom);
    void TurnLeft();
    void TurnRight();

    std::uint32_t Width() const { return m_nWidth; }
    std::uint32_t Height() const { return m_nHeight; }
    int Turns() const { return m_nTurns; }

    // True when the blocks of the layout's file can be moved to give exactly this window; else
    // false, and when pWhy is given it says why (a phrase that can follow "encoded anew: ").
    bool IsExact(const JpegLayout& layout, std::string* pWhy = nullptr) const;

    // Where the window lies in the transformer's view of the turned image, which starts at the
    // first whole block: the window's offset there, in pixels. Only meaningful when exact.
    void TransformerOffset(const JpegLayout& layout, std::uint32_t& x, std::uint32_t& y) const;

private:
    // The part of the turned image before its first whole iMCU, at the left and the top.
    void SkippedPart(const JpegLayout& layout, std::uint32_t& nSkipX, std::uint32_t& nSkipY) const;

    std::uint32_t m_nFileWidth = 0; // the whole image, unturned
    std::uint32_t m_nFileHeight = 0;
    int m_nTurns = 0;
    std::uint32_t m_nX = 0; // the window, in the turned whole image
    std::uint32_t m_nY = 0;
    std::uint32_t m_nWidth = 0;
    std::uint32_t m_nHeight = 0;
};

// What TransformJpeg says of a file that lacks its end-of-image marker: when the rest of its
// data is there, the blocks are moved all the same; else they are not.
inline constexpr const char TEXT_JPEG_NO_END_MARKER[] =
    "the file lacks its end marker, but every block is there";
inline constexpr const char TEXT_JPEG_DATA_ENDS_EARLY[] = "the file's data ends early";

enum class JpegMove {
    MOVED,     // out holds the result
    NOT_MOVED, // the blocks cannot give the result: encode the image anew
    REFUSED,   // reading the file's scans costs more work than a decode of it may spend
};

// Moves the blocks of the JPEG in source to give the geometry's window, as a JFIF file with the
// resolution nDpiX x nDpiY and the source's colour profile, and no other marker. Progressive
// files stay progressive. strNote says why the blocks were not moved (the geometry is not
// exact, the file is damaged anywhere so that the transformer warned, it ends early, or it
// would need more memory than the kit's limit allows), or what was found on the way when they
// were (empty for a file without a fault): a phrase that can follow "encoded anew: ". A file
// whose scans cost more work than the decoder allows is REFUSED, with the decoder's text in
// image's error text. out is untouched unless MOVED.
JpegMove TransformJpeg(std::span<const std::uint8_t> source, const JpegLayout& layout,
                       const CJpegGeometry& geometry, std::int32_t nDpiX, std::int32_t nDpiY,
                       std::vector<std::uint8_t>& out, std::string& strNote,
                       const CKitImage& image);

// A JPEG written by the kit's encoder with the colour profile of profileSource (another JPEG's
// bytes) added, so a file encoded anew keeps the colours of the file it came from: into out,
// with the markers TransformJpeg writes. False when jpeg is no JPEG (out untouched).
bool WithJpegProfile(std::span<const std::uint8_t> jpeg,
                     std::span<const std::uint8_t> profileSource, std::int32_t nDpiX,
                     std::int32_t nDpiY, std::vector<std::uint8_t>& out);
