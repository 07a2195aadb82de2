#pragma once
// Small hostile files made in memory, for the tests and benchmarks of bounded decoding: each
// is a few bytes of file that asks a decoder for a great deal of memory or work.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexmoor::hostile
{

using Bytes = std::vector<std::uint8_t>;

void PutU16LE(Bytes& b, std::uint32_t v);
void PutU32LE(Bytes& b, std::uint32_t v);
void PutU16BE(Bytes& b, std::uint32_t v);
void PutU32BE(Bytes& b, std::uint32_t v);
// A placeable metafile's 22-byte header: bounds 0,0 to nRight,nBottom at 96 units to the inch,
// with its checksum.
void PutWmfPlaceableHeader(Bytes& b, std::uint32_t nRight, std::uint32_t nBottom);
void SetU16BE(Bytes& b, std::size_t nAt, std::uint32_t v);
void SetU32BE(Bytes& b, std::size_t nAt, std::uint32_t v);
// zlib's deflate stream of the bytes, at the best compression.
Bytes Deflated(const Bytes& raw);
// Appends a PNG/MNG chunk: length, type, data and the checksum over type and data.
void AppendChunk(Bytes& b, const char* szType, const Bytes& data);

// A flat picture written by libjpeg: progressive with the library's own scan script, or
// baseline; CMYK when bCmyk.
Bytes Jpeg(std::uint32_t nWidth, std::uint32_t nHeight, bool bProgressive, bool bCmyk);
// A progressive file whose last scan comes again nRepeats times: each repeat is a few bytes
// of file and a pass over the whole image.
Bytes JpegScanBomb(std::uint32_t nSide, int nRepeats);
// A 16 x 16 file whose frame header claims nSide x nSide: the library sizes its buffers from
// the header, and the missing scan data decodes flat.
Bytes JpegClaiming(std::uint32_t nSide, bool bProgressive, bool bCmyk);
Bytes JpegClaiming(std::uint32_t nWidth, std::uint32_t nHeight, bool bProgressive, bool bCmyk);
// A PNG whose header claims nWidth x nHeight of 8-bit samples of the colour type given, over a
// few bytes of image data: header readers see a picture of any size for a hundred bytes.
Bytes PngClaiming(std::uint32_t nWidth, std::uint32_t nHeight, std::uint8_t nColourType);

struct GifFrame {
    std::uint32_t width, height;
    int disposal; // 1 keep, 3 previous
    bool interlaced = false;
    int transparent = -1; // the index its control extension makes transparent, if any
};
// A black-and-white screen with the frames given, each at the top left. Every frame carries
// one pixel of data whatever its size (an end code follows the first pixel), so a frame of
// any area costs nine bytes of file.
Bytes Gif(std::uint32_t nWidth, std::uint32_t nHeight, const std::vector<GifFrame>& frames);

// An nScreen x nScreen animation showing one nImage x nImage image of 16-bit RGBA whose
// IDAT is the deflated rows given (each row: a filter byte, then samples).
Bytes MngOfDeepImage(std::uint32_t nScreen, std::uint32_t nImage, const Bytes& rows);

// A bare JPEG 2000 code stream of nWidth x nHeight with nComponents 8-bit planes, in tiles of
// nTile x nTile (0: one tile), five wavelet levels and every packet empty: some hundred bytes
// that decode to flat grey at any size, with the library's whole decoding work but the
// entropy coding.
Bytes Jpeg2000Flat(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nComponents,
                   std::uint32_t nTile);

// A TIFF page of one deflated strip of zeros, 8 bits a sample: nSamples a pixel, all but the
// first three of them extra samples of no stated meaning.
Bytes StripTiff(std::uint32_t nWidth, std::uint32_t nHeight, std::uint16_t nPhotometric,
                std::uint16_t nSamples);

// ---- GIF, metafile and icon files that ask for work or memory ------------------------------

// As Gif, but every frame carries all of its pixels, each index 1, compressed as far as LZW
// goes: a million pixels cost some 700 bytes of file, so the frames' data must really be
// decompressed.
Bytes GifFilled(std::uint32_t nWidth, std::uint32_t nHeight, const std::vector<GifFrame>& frames);

// A placeable metafile of nSide x nSide units at 96 a inch (an nSide x nSide canvas) that fills
// nCount rectangles, each over the whole canvas, outlined with the default pen or, given its
// width, a pen that many units wide.
Bytes WmfCanvasRectangles(std::uint32_t nSide, std::uint32_t nCount, std::uint32_t nPenWidth = 0);

// An icon of one 1-bit entry whose bitmap claims nWidth x nHeight pixels (its header counting
// the AND mask's rows too) over 32 bytes of pixels and no mask: 102 bytes of file.
Bytes IcoClaiming(std::uint32_t nWidth, std::uint32_t nHeight);

// ---- Pictures declared far beyond their files --------------------------------------------------
// Files whose header asks for a great picture, or for many passes over one, while the file holds
// a few rows of it or nothing: a decoder may spend only in proportion to the picture declared,
// and never more than a plain fill on the rows the file lacks.

// The progressive 8192 x 8192 colour picture of 498 scans (the library's ten, then its last
// again and again): some 190 KB that the library would decode over the whole picture each scan.
Bytes JpegManyScans8192();
// A raw PNM header (cKind '4' bitmap, '5' greymap, '6' pixmap, maxval 255) claiming nWidth x
// nHeight, followed by nDataBytes of zero samples.
Bytes PnmClaiming(char cKind, std::uint32_t nWidth, std::uint32_t nHeight, std::size_t nDataBytes);
// A PNG of 8-bit samples of the colour type given whose header claims nWidth x nHeight and whose
// image data holds nRows whole rows of zeros, then ends: a hundred-odd bytes however wide.
Bytes PngClaimingRows(std::uint32_t nWidth, std::uint32_t nHeight, std::uint8_t nColourType,
                      std::uint32_t nRows);

} // namespace vexmoor::hostile
