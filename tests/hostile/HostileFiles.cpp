/*
 * Builds image files in memory whose headers, frames, scans or drawing records ask a decoder for
 * far more pixels or work than the file's length suggests. Each builder returns a buffer of its
 * own and no state is shared between calls. The Put functions append a field at the end, so the
 * order of calls is the file layout; the Set functions overwrite bytes already there. Lengths,
 * offsets and checksums are computed to agree with the bytes around them, so a reader gets past
 * the framing to the claimed size. zlib and libjpeg do the real compression.
 */
#include "HostileFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <zlib.h>

namespace vexmoor::hostile
{

// Only the low 16 bits of v are kept; a larger value is cut without notice, which PutU32LE avoids
// by splitting its value first.
void PutU16LE(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32LE(Bytes& b, std::uint32_t v)
{
    PutU16LE(b, v & 0xFFFF);
    PutU16LE(b, v >> 16);
}

void PutU16BE(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

void PutU32BE(Bytes& b, std::uint32_t v)
{
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> nShift));
}

// The placeable header is 22 bytes: a 4-byte key, six 16-bit words (handle, left, top, right,
// bottom, units per inch), 4 reserved bytes and the checksum.
void PutWmfPlaceableHeader(Bytes& b, std::uint32_t nRight, std::uint32_t nBottom)
{
    const std::size_t nStart = b.size();
    PutU32LE(b, 0x9AC6CDD7);
    for (const std::uint32_t v : {0u, 0u, 0u, nRight, nBottom, 96u})
        PutU16LE(b, v);
    PutU32LE(b, 0);
    // The checksum is the XOR of the ten little-endian words before it. Counting from nStart
    // rather than 0 keeps it right when b already holds other data.
    std::uint16_t nSum = 0;
    for (std::size_t i = nStart; i < nStart + 20; i += 2)
        nSum ^= static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
    PutU16LE(b, nSum);
}

// Overwrites in place and never grows b, so nAt + 1 must already be a valid index.
void SetU16BE(Bytes& b, std::size_t nAt, std::uint32_t v)
{
    b[nAt] = static_cast<std::uint8_t>(v >> 8);
    b[nAt + 1] = static_cast<std::uint8_t>(v);
}

void SetU32BE(Bytes& b, std::size_t nAt, std::uint32_t v)
{
    SetU16BE(b, nAt, v >> 16);
    SetU16BE(b, nAt + 2, v & 0xFFFF);
}

Bytes Deflated(const Bytes& raw)
{
    // compressBound gives the largest size the output can take, so the buffer cannot run out;
    // compress2 then sets n to the size really used and the rest is cut off.
    uLongf n = compressBound(raw.size());
    Bytes out(n);
    compress2(out.data(), &n, raw.data(), raw.size(), 9);
    out.resize(n);
    return out;
}

// Encodes a flat picture: every sample is 90, so a single row serves for all scanlines and the
// result is tiny for its dimensions.
Bytes Jpeg(std::uint32_t nWidth, std::uint32_t nHeight, bool bProgressive, bool bCmyk)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    jpeg_mem_dest(&cinfo, &pOut, &nOut);
    cinfo.image_width = nWidth;
    cinfo.image_height = nHeight;
    cinfo.input_components = bCmyk ? 4 : 3;
    cinfo.in_color_space = bCmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (bProgressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<JSAMPLE> aRow(std::size_t{nWidth} * cinfo.input_components, 90);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW pRow = const_cast<JSAMPROW>(aRow.data());
        jpeg_write_scanlines(&cinfo, &pRow, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // libjpeg allocates the memory behind pOut and settles pOut and nOut in jpeg_finish_compress.
    // The copy therefore comes after that call, and the buffer is ours to free.
    Bytes bytes(pOut, pOut + nOut);
    std::free(pOut);
    return bytes;
}

// Repeats the last scan of a progressive JPEG nRepeats times. Each copy adds few bytes, since a
// flat picture's scan is short, but a decoder that applies it walks the picture's blocks again.
Bytes JpegScanBomb(std::uint32_t nSide, int nRepeats)
{
    const Bytes file = Jpeg(nSide, nSide, true, false);
    std::size_t nLastSos = 0;
    // Finds the last start-of-scan marker, FF DA. Inside entropy-coded data an FF byte is followed
    // by a stuffed 00, so scan data cannot be mistaken for the marker.
    for (std::size_t i = 2; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA)
            nLastSos = i;
    }
    // The copied scan runs from its marker up to, but not including, the two-byte end marker,
    // which is added again once after all the copies. The Huffman tables defined before the scan
    // stay in force, so the copies need none of their own.
    const Bytes scan(file.begin() + static_cast<std::ptrdiff_t>(nLastSos), file.end() - 2);
    Bytes bytes(file.begin(), file.end() - 2);
    for (int i = 0; i < nRepeats; ++i)
        bytes.insert(bytes.end(), scan.begin(), scan.end());
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

Bytes JpegClaiming(std::uint32_t nSide, bool bProgressive, bool bCmyk)
{
    return JpegClaiming(nSide, nSide, bProgressive, bCmyk);
}

// Encodes a real 16 x 16 picture and then rewrites only the size in its frame header; the scan
// data still covers just 16 x 16 pixels.
Bytes JpegClaiming(std::uint32_t nWidth, std::uint32_t nHeight, bool bProgressive, bool bCmyk)
{
    Bytes bytes = Jpeg(16, 16, bProgressive, bCmyk);
    // The frame header is FF C0 (baseline) or FF C2 (progressive), a 2-byte length and a precision
    // byte, then height at i + 5 and width at i + 7. The bound i + 8 is the last byte written.
    for (std::size_t i = 2; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            SetU16BE(bytes, i + 5, nHeight);
            SetU16BE(bytes, i + 7, nWidth);
            break;
        }
    }
    return bytes;
}

// A PNG of 8-bit samples, not interlaced, whose one IDAT chunk deflates raw.
static Bytes PngOf(std::uint32_t nWidth, std::uint32_t nHeight, std::uint8_t nColourType,
                   const Bytes& raw)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutU32BE(ihdr, nWidth);
    PutU32BE(ihdr, nHeight);
    ihdr.insert(ihdr.end(), {8, nColourType, 0, 0, 0});
    AppendChunk(png, "IHDR", ihdr);
    AppendChunk(png, "IDAT", Deflated(raw));
    AppendChunk(png, "IEND", {});
    return png;
}

// The image data inflates to 64 zero bytes whatever size is claimed: for RGB, one filter byte and
// 21 pixels.
Bytes PngClaiming(std::uint32_t nWidth, std::uint32_t nHeight, std::uint8_t nColourType)
{
    return PngOf(nWidth, nHeight, nColourType, Bytes(64, 0));
}

// The length counts the data alone, while the CRC also covers the four type letters, hence the +
// 4. szType must have at least four characters; empty data is fine. MNG chunks have the same form.
void AppendChunk(Bytes& b, const char* szType, const Bytes& data)
{
    PutU32BE(b, static_cast<std::uint32_t>(data.size()));
    const std::size_t nTypeAt = b.size();
    b.insert(b.end(), szType, szType + 4);
    b.insert(b.end(), data.begin(), data.end());
    PutU32BE(b, static_cast<std::uint32_t>(crc32(0, b.data() + nTypeAt, data.size() + 4)));
}

// Wraps one PNG image in an MNG, with the screen and image sizes set independently. The image is
// 16-bit RGBA, so a full row in rows is a filter byte and 8 * nImage bytes; rows may hold less
// than the header claims.
Bytes MngOfDeepImage(std::uint32_t nScreen, std::uint32_t nImage, const Bytes& rows)
{
    Bytes b = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes mhdr;
    for (const std::uint32_t v : {nScreen, nScreen, 1000u, 0u, 0u, 0u, 1u})
        PutU32BE(mhdr, v);
    AppendChunk(b, "MHDR", mhdr);
    Bytes ihdr;
    PutU32BE(ihdr, nImage);
    PutU32BE(ihdr, nImage);
    ihdr.insert(ihdr.end(), {16, 6, 0, 0, 0});
    AppendChunk(b, "IHDR", ihdr);
    AppendChunk(b, "IDAT", Deflated(rows));
    AppendChunk(b, "IEND", {});
    AppendChunk(b, "MEND", {});
    return b;
}

// Writes a JPEG 2000 codestream in which no code block carries data, so each tile costs only a few
// bytes. nTile 0 makes the whole picture one tile; the sides must then be nonzero, because they
// become divisors below.
Bytes Jpeg2000Flat(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nComponents,
                   std::uint32_t nTile)
{
    constexpr std::uint32_t LEVELS = 5;
    const std::uint32_t nTileW = nTile ? nTile : nWidth;
    const std::uint32_t nTileH = nTile ? nTile : nHeight;
    Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
    PutU16BE(b, 38 + 3 * nComponents);
    PutU16BE(b, 0);
    for (const std::uint32_t v : {nWidth, nHeight, 0u, 0u, nTileW, nTileH, 0u, 0u})
        PutU32BE(b, v);
    PutU16BE(b, nComponents);
    for (std::uint32_t c = 0; c < nComponents; ++c)
        b.insert(b.end(), {7, 1, 1}); // 8 bits unsigned, not subsampled
    // One layer in LRCP order, 64 x 64 code blocks, the reversible wavelet.
    b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, LEVELS, 4, 4, 0, 1});
    // No quantisation: two guard bits, one exponent a sub-band.
    b.insert(b.end(), {0xFF, 0x5C});
    // Five levels give 16 sub-bands, three a level and the lowest one, so the segment length is 3
    // + 16 = 19.
    PutU16BE(b, 3 + 3 * LEVELS + 1);
    b.push_back(0x40);
    for (std::uint32_t i = 0; i < 3 * LEVELS + 1; ++i)
        b.push_back(9 << 3);

    // Divides by 2^s rounding up, which is how tile edges map to a resolution reduced s times.
    auto ceilDiv = [](std::uint32_t a, std::uint32_t s) { return (a + (1u << s) - 1) >> s; };
    const std::uint32_t nAcross = (nWidth + nTileW - 1) / nTileW;
    const std::uint32_t nDown = (nHeight + nTileH - 1) / nTileH;
    for (std::uint32_t t = 0; t < nAcross * nDown; ++t) {
        const std::uint32_t x0 = t % nAcross * nTileW, y0 = t / nAcross * nTileH;
        const std::uint32_t x1 = std::min(nWidth, x0 + nTileW), y1 = std::min(nHeight, y0 + nTileH);
        // One precinct (tiles here are smaller than the default precinct) and so one empty
        // packet, a zero byte, for each resolution that holds a pixel, in each component.
        std::uint32_t nPackets = 0;
        // A resolution whose rounded edges coincide holds no pixel and gets no packet. With nWidth
        // 34 and nTile 33 the second column spans x 33 to 34: at s = 1 both edges become 17, so
        // only s = 0 counts there.
        for (std::uint32_t s = 0; s <= LEVELS; ++s) {
            if (ceilDiv(x1, s) > ceilDiv(x0, s) && ceilDiv(y1, s) > ceilDiv(y0, s))
                nPackets += nComponents;
        }
        b.insert(b.end(), {0xFF, 0x90, 0, 10});
        PutU16BE(b, t);
        // The tile-part length runs from its own marker: 12 bytes of tile header, 2 of the
        // start-of-data marker, then the packets.
        PutU32BE(b, 14 + nPackets);
        b.insert(b.end(), {0, 1, 0xFF, 0x93});
        b.insert(b.end(), nPackets, 0);
    }
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// Writes a TIFF whose single deflated strip really holds all its zero samples. nSamples must be at
// least 3, or nExtra wraps around.
Bytes StripTiff(std::uint32_t nWidth, std::uint32_t nHeight, std::uint16_t nPhotometric,
                std::uint16_t nSamples)
{
    const Bytes packed = Deflated(Bytes(std::size_t{nWidth} * nHeight * nSamples, 0));
    const std::uint32_t nExtra = nSamples - 3u;
    constexpr std::uint32_t DATA_AT = 8;
    const std::uint32_t nExtraAt = DATA_AT + static_cast<std::uint32_t>(packed.size());
    // The directory follows the 8-byte header, the strip, the extra-sample values and two spare
    // bytes. The padding written below must match this sum: ten samples give 7 extras, so 16 bytes
    // lie between strip and directory.
    const std::uint32_t nIfdAt = nExtraAt + 2 * nExtra + 2;

    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint16_t SHORT = 3, LONG = 4;
    std::vector<Entry> entries = {{256, LONG, 1, nWidth},
                                  {257, LONG, 1, nHeight},
                                  {258, SHORT, 1, 8},
                                  {259, SHORT, 1, 8},
                                  {262, SHORT, 1, nPhotometric},
                                  {273, LONG, 1, DATA_AT},
                                  {277, SHORT, 1, nSamples},
                                  {278, LONG, 1, nHeight},
                                  {279, LONG, 1, static_cast<std::uint32_t>(packed.size())}};
    // Two SHORT values would fit in the entry's own value field; only from three on is the field
    // an offset. With fewer the tag is left out. As the highest tag it goes last, keeping the
    // entries in ascending order.
    if (nExtra > 2)
        entries.push_back({338, SHORT, nExtra, nExtraAt});
    Bytes b = {'I', 'I', 42, 0};
    PutU32LE(b, nIfdAt);
    b.insert(b.end(), packed.begin(), packed.end());
    b.insert(b.end(), 2 * std::size_t{nExtra} + 2, 0); // extra samples: 0, unspecified
    PutU16LE(b, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        PutU16LE(b, e.tag);
        PutU16LE(b, e.type);
        PutU32LE(b, e.count);
        PutU32LE(b, e.value); // a SHORT sits in the low half, little-endian
    }
    PutU32LE(b, 0);
    return b;
}

// ---- GIF, metafile and icon files that ask for work or memory ------------------------------

namespace
{

// The LZW data of nPixels pixels of index 1 at the minimum code size 2, as giflib's encoder
// writes it: each code is the longest run the table holds, a new entry one pixel longer, and
// a clear code when the table is full. Then the end code and the data's sub-blocks.
void PutGifRun(Bytes& b, std::uint64_t nPixels)
{
    constexpr std::uint32_t CLEAR = 4, END = 5, FIRST = 6, LAST = 4095;
    Bytes data;
    std::uint32_t nAcc = 0, nAccBits = 0, nBits = 3, nNext = FIRST;
    auto put = [&](std::uint32_t nCode) {
        nAcc |= nCode << nAccBits;
        nAccBits += nBits;
        for (; nAccBits >= 8; nAccBits -= 8, nAcc >>= 8)
            data.push_back(static_cast<std::uint8_t>(nAcc));
        // The code width grows once the next entry no longer fits, in step with the decoder. Here
        // that first happens after code 7, so the code after it takes 4 bits.
        if (nNext >= (1u << nBits) && nCode <= LAST)
            ++nBits;
    };
    put(CLEAR);
    std::uint64_t nLongest = 1; // the longest run the table holds
    while (nPixels > 0) {
        const std::uint64_t nRun = std::min(nLongest, nPixels);
        nPixels -= nRun;
        // A run of n pixels, n at least 2, has code FIRST + n - 2. Six pixels become runs of 1, 2
        // and 3, so the codes are 4, 1, 6, 7, 5.
        put(nRun == 1 ? 1 : static_cast<std::uint32_t>(FIRST + nRun - 2));
        if (nPixels == 0)
            break;
        // By now the runs have reached 4090 pixels, so one table covers 1 + 2 + ... + 4090 =
        // 8,366,095 pixels in under 6 kB. The clear code goes out at the old width, before nBits
        // is reset.
        if (nNext >= LAST) {
            put(CLEAR);
            nBits = 3;
            nNext = FIRST;
            nLongest = 1;
        } else {
            ++nNext;
            nLongest = nRun + 1;
        }
    }
    put(END);
    if (nAccBits > 0)
        data.push_back(static_cast<std::uint8_t>(nAcc));
    b.push_back(2);
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        b.push_back(static_cast<std::uint8_t>(n));
        b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                 data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    b.push_back(0);
}

// A GIF of the frames given, each frame's pixel data put by putData.
template <typename PutData>
Bytes GifOf(std::uint32_t nWidth, std::uint32_t nHeight, const std::vector<GifFrame>& frames,
            PutData putData)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    PutU16LE(b, nWidth);
    PutU16LE(b, nHeight);
    // A global table of two colours, black and white, so the pixels of index 1 that PutGifRun
    // writes are white.
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    for (const GifFrame& f : frames) {
        // A negative transparent means none: the flag bit stays clear and the index is written as
        // 0.
        b.insert(b.end(),
                 {0x21, 0xF9, 4,
                  static_cast<std::uint8_t>(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0)), 0, 0,
                  static_cast<std::uint8_t>(std::max(f.transparent, 0)), 0});
        b.insert(b.end(), {0x2C, 0, 0, 0, 0});
        PutU16LE(b, f.width);
        PutU16LE(b, f.height);
        b.push_back(static_cast<std::uint8_t>(f.interlaced ? 0x40 : 0));
        putData(b, f);
    }
    b.push_back(0x3B);
    return b;
}

} // namespace

Bytes Gif(std::uint32_t nWidth, std::uint32_t nHeight, const std::vector<GifFrame>& frames)
{
    // One pixel's worth of LZW data, whatever the frame's size.
    return GifOf(nWidth, nHeight, frames, [](Bytes& b, const GifFrame&) {
        // The two data bytes hold three 3-bit codes, low bits first: clear (4), index 0, end (5).
        b.insert(b.end(), {2, 2, 0x44, 0x01, 0});
    });
}

Bytes GifFilled(std::uint32_t nWidth, std::uint32_t nHeight, const std::vector<GifFrame>& frames)
{
    return GifOf(nWidth, nHeight, frames, [](Bytes& b, const GifFrame& f) {
        // The product is taken in 64 bits, so large frames do not overflow.
        PutGifRun(b, std::uint64_t{f.width} * f.height);
    });
}

// Each rectangle covers the whole canvas, so 14 bytes of file ask for a full repaint. With
// nPenWidth 0 no pen is created or selected.
Bytes WmfCanvasRectangles(std::uint32_t nSide, std::uint32_t nCount, std::uint32_t nPenWidth)
{
    Bytes b;
    PutWmfPlaceableHeader(b, nSide, nSide);
    constexpr std::uint32_t RECT_WORDS = 7, EOF_WORDS = 3, PEN_WORDS = 8, SELECT_WORDS = 4;
    const std::uint32_t nPenRecords = nPenWidth ? PEN_WORDS + SELECT_WORDS : 0;
    PutU16LE(b, 1);      // in memory
    PutU16LE(b, 9);      // header words
    PutU16LE(b, 0x0300); // version
    // Sizes count 16-bit words and leave out the placeable header: 1000 rectangles without a pen
    // make 9 + 7000 + 3 = 7012.
    PutU32LE(b, 9 + nPenRecords + RECT_WORDS * nCount + EOF_WORDS);
    PutU16LE(b, nPenWidth ? 1 : 0); // objects
    // The longest record: 7 words for a rectangle, or 8 when there is a pen.
    PutU32LE(b, std::max(RECT_WORDS, nPenRecords ? PEN_WORDS : 0));
    PutU16LE(b, 0);
    if (nPenWidth) {
        PutU32LE(b, PEN_WORDS);
        PutU16LE(b, 0x02FA); // a solid black pen nPenWidth wide
        PutU16LE(b, 0);
        PutU16LE(b, nPenWidth);
        PutU16LE(b, 0);
        PutU32LE(b, 0);
        PutU32LE(b, SELECT_WORDS);
        PutU16LE(b, 0x012D); // selected
        PutU16LE(b, 0);
    }
    for (std::uint32_t i = 0; i < nCount; ++i) {
        PutU32LE(b, RECT_WORDS);
        PutU16LE(b, 0x041B); // rectangle: bottom, right, top, left
        for (const std::uint32_t v : {nSide, nSide, 0u, 0u})
            PutU16LE(b, v);
    }
    PutU32LE(b, EOF_WORDS);
    PutU16LE(b, 0);
    return b;
}

// Always 102 bytes long: the directory says 256 x 256, while the bitmap header inside claims the
// size given.
Bytes IcoClaiming(std::uint32_t nWidth, std::uint32_t nHeight)
{
    constexpr std::uint32_t DIB_AT = 6 + 16, DIB_BYTES = 40 + 2 * 4 + 32;
    Bytes b;
    PutU16LE(b, 0);
    PutU16LE(b, 1);                  // an icon
    PutU16LE(b, 1);                  // one entry
    b.insert(b.end(), {0, 0, 2, 0}); // 256 x 256 in the directory, two colours
    PutU16LE(b, 1);
    PutU16LE(b, 1);
    PutU32LE(b, DIB_BYTES);
    PutU32LE(b, DIB_AT);
    PutU32LE(b, 40);
    PutU32LE(b, nWidth);
    PutU32LE(b, 2 * nHeight); // the colour rows and the mask's
    PutU16LE(b, 1);
    PutU16LE(b, 1);
    for (int i = 0; i < 6; ++i)
        PutU32LE(b, 0);    // no compression, sizes and colour counts unstated
    PutU32LE(b, 0);        // black
    PutU32LE(b, 0xFFFFFF); // white
    b.insert(b.end(), 32, 0xAA);
    return b;
}

// ---- Pictures declared far beyond their files --------------------------------------------------

Bytes JpegManyScans8192()
{
    return JpegScanBomb(8192, 488);
}

// nDataBytes is independent of the claimed size. Kind 4, the packed bitmap, has no maximum-value
// line; the other kinds get 255. The longest header is 29 characters, so szHeader never cuts it.
Bytes PnmClaiming(char cKind, std::uint32_t nWidth, std::uint32_t nHeight, std::size_t nDataBytes)
{
    char szHeader[64];
    const int n =
        cKind == '4'
            ? std::snprintf(szHeader, sizeof szHeader, "P4\n%u %u\n", nWidth, nHeight)
            : std::snprintf(szHeader, sizeof szHeader, "P%c\n%u %u\n255\n", cKind, nWidth, nHeight);
    Bytes b(szHeader, szHeader + n);
    b.resize(b.size() + nDataBytes, 0);
    return b;
}

Bytes PngClaimingRows(std::uint32_t nWidth, std::uint32_t nHeight, std::uint8_t nColourType,
                      std::uint32_t nRows)
{
    // Samples a pixel by PNG colour type; 1 and 5 do not exist and get 0. The remainder keeps the
    // index inside the table.
    static constexpr std::uint8_t SAMPLES[7] = {1, 0, 3, 1, 2, 0, 4};
    // Each row starts with a filter byte: 1000 RGBA pixels take 4001 bytes. Only nRows rows are
    // stored, whatever nHeight claims.
    const std::size_t nRowBytes = 1 + std::size_t{nWidth} * SAMPLES[nColourType % 7];
    return PngOf(nWidth, nHeight, nColourType, Bytes(nRowBytes * nRows, 0));
}

} // namespace vexmoor::hostile
