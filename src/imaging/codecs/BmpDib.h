#pragma once
// Device-independent bitmaps as BMP files and icon entries carry them: the info header (the
// 12-byte core header, 16- to 64-byte extended headers, the 40-byte info header and its 52-,
// 56-, 108- and 124-byte successors), the palette, and the pixel data in every depth and
// compression the readers take. The BMP codec adds the 14-byte file header around it; the icon
// codec adds the directory and the AND mask that follows each entry's pixels.

#include "imaging/ByteReader.h"
#include "imaging/KitImage.h"

#include <cstdint>

namespace dib
{

constexpr std::uint32_t COMPRESSION_RGB = 0;
constexpr std::uint32_t COMPRESSION_RLE8 = 1;
constexpr std::uint32_t COMPRESSION_RLE4 = 2;
constexpr std::uint32_t COMPRESSION_BITFIELDS = 3; // Huffman 1D in the 64-byte extended header
constexpr std::uint32_t COMPRESSION_JPEG = 4;      // 24-bit RLE in the 64-byte extended header
constexpr std::uint32_t COMPRESSION_PNG = 5;
constexpr std::uint32_t COMPRESSION_ALPHABITFIELDS = 6;

constexpr std::uint32_t CORE_HEADER_BYTES = 12;
constexpr std::uint32_t INFO_HEADER_BYTES = 40;
constexpr std::uint32_t V4_HEADER_BYTES = 108;
constexpr std::uint32_t V5_HEADER_BYTES = 124;

// How a caller wants the DIB read.
struct DibOptions {
    const char* name = "BMP";     // prefix of failure texts
    int format = FORMAT_BMP;      // format code of the decoded image
    bool icon = false;            // the header's height counts the AND mask's rows too
    std::uint64_t pixelStart = 0; // absolute position of the pixels; 0: right after the palette
};

// What the caller needs to know after the pixels have been read.
struct DibResult {
    std::uint32_t fileBpp = 0; // bits per pixel as the header states them
    std::uint32_t compression = 0;
    std::uint64_t pixelEnd = 0; // absolute position after the last uncompressed pixel row
    bool complete = false;      // every pixel row arrived
    std::uint32_t rows = 0;     // how many pixel rows arrived
    bool topDown = false;       // rows are stored top row first
    // 32-bit and alpha bit-field pixels: the decoded image has an alpha plane, and whether any
    // value in it is not 0 and any is not 255.
    bool alphaFromPixels = false;
    bool alphaDeclared = false; // by an alpha mask in the file, not only assumed
    bool alphaNonZero = false;
    bool alphaNotOpaque = false;
    // An embedded colour profile's bytes (absolute positions), empty when there is none.
    std::uint64_t profileStart = 0;
    std::uint64_t profileEnd = 0;
    std::int32_t ppmX = 0; // resolution in pixels per metre, 0 when not stated
    std::int32_t ppmY = 0;
};

// Reads the DIB that starts at the reader's position (its header size field first) into
// decoded: header, masks, palette and pixels. False with the reason set on image; decoded is
// then to be dropped. A truncated pixel section leaves the missing rows zero and succeeds.
bool DecodeDib(CByteReader& rd, const DibOptions& opt, CKitImage& decoded, const CKitImage& image,
               DibResult& result);

// Reads and checks the DIB header at the reader's position as DecodeDib does first, and says
// what a decode would report of it: size, depth, resolution, format opt.format, one frame.
// bAlphaInPixels tells that only the pixels can say whether the image has alpha (info.alpha
// is then false). False with the reason set on image.
bool ReadDibInfo(CByteReader& rd, const DibOptions& opt, const CKitImage& image, KitImageInfo& info,
                 bool& bAlphaInPixels);

// Writes the palette (nPaletteEntries entries) and the pixel rows of a DIB: the kit's rows as
// they are, or 32-bit rows of colour and alpha when bAlpha. Failures stick in the writer.
void WriteDibColours(CByteWriter& wr, const CKitImage& image, std::uint32_t nPaletteEntries,
                     bool bAlpha);

// Row byte count of a DIB row (padded to 4 bytes) for a width and depth; 0 on overflow.
std::uint64_t DibRowBytes(std::uint32_t nWidth, std::uint32_t nBpp);

} // namespace dib
