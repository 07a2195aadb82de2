// The decode budget on hostile files: small bombs built here, decoded under a small memory
// limit so they stay a few kilobytes, are refused with the limit they hit, while files of the
// same kind within the budget still decode.

#include "HostileFiles.h"
#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MemoryLimitGuard;

using namespace vexmoor::hostile;

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = 1024 * KIB;

// ---- JPEG ------------------------------------------------------------------------------------

// ---- GIF -------------------------------------------------------------------------------------

Bytes GifChain(int nFrames)
{
    return Gif(64, 64, std::vector<GifFrame>(static_cast<std::size_t>(nFrames), {64, 64, 1}));
}

// Frames over the whole of a 4096 x 4096 screen: 16 Mi pixels each, the screen's own picture.
Bytes GifScreenChain(int nFrames)
{
    return Gif(4096, 4096,
               std::vector<GifFrame>(static_cast<std::size_t>(nFrames), {4096, 4096, 1}));
}

// A first frame that leaves most of the screen clear (so the screen needs a coverage plane),
// then one covering all of it that disposes to previous, then a last one: to draw the last,
// the screen keeps a copy of itself under the second.
Bytes GifDisposingToPrevious()
{
    return Gif(6700, 6700, {{1, 1, 1}, {6700, 6700, 3}, {1, 1, 1}});
}

// ---- PNG -------------------------------------------------------------------------------------

// A 4 x 4 picture written by the kit with a private ancillary chunk of nBytes before IEND.
Bytes PngWithChunk(std::uint32_t nBytes)
{
    CKitImage picture;
    Bytes file;
    if (!picture.Create(4, 4, 24, FORMAT_PNG) || !EncodeToBytes(picture, FORMAT_PNG, file))
        return {};
    Bytes chunk;
    AppendChunk(chunk, "vxMr", Bytes(nBytes, 0x5A));
    file.insert(file.end() - 12, chunk.begin(), chunk.end());
    return file;
}

// ---- TIFF ------------------------------------------------------------------------------------

// A 1500 x 1500 page of 16-bit grey in one deflated tile of 1504 x 1504: a few kilobytes of
// file, 4.5 MB for the tile and as much for the band of rows it is assembled in.
Bytes TiledTiff()
{
    constexpr std::uint32_t SIDE = 1500, TILE = 1504;
    const Bytes packed = Deflated(Bytes(std::size_t{TILE} * TILE * 2, 0));

    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    constexpr std::uint16_t SHORT = 3, LONG = 4;
    constexpr std::uint32_t DATA_AT = 8;
    const std::uint32_t nIfdAt = DATA_AT + static_cast<std::uint32_t>(packed.size());
    const Entry aEntries[] = {
        {256, LONG, SIDE},    {257, LONG, SIDE},
        {258, SHORT, 16},     {259, SHORT, 8},
        {262, SHORT, 1},      {277, SHORT, 1},
        {322, LONG, TILE},    {323, LONG, TILE},
        {324, LONG, DATA_AT}, {325, LONG, static_cast<std::uint32_t>(packed.size())}};
    Bytes b = {'I', 'I', 42, 0};
    PutU32LE(b, nIfdAt);
    b.insert(b.end(), packed.begin(), packed.end());
    PutU16LE(b, std::size(aEntries));
    for (const Entry& e : aEntries) {
        PutU16LE(b, e.tag);
        PutU16LE(b, e.type);
        PutU32LE(b, 1);
        PutU32LE(b, e.value); // a SHORT sits in the low half, little-endian
    }
    PutU32LE(b, 0);
    return b;
}

// ---- MNG -------------------------------------------------------------------------------------

// An 8 x 8 animation showing one 1500 x 1500 image of 16-bit RGBA: libmng holds the image at
// 8 bytes a pixel (18 MB) and about as much again while showing it, from 20 KB of file.
Bytes MngWithDeepImage()
{
    constexpr std::uint32_t SIDE = 1500;
    return MngOfDeepImage(8, SIDE, Bytes((std::size_t{SIDE} * 8 + 1) * SIDE, 0));
}

// ---- JPEG 2000 -------------------------------------------------------------------------------

// A flat 1000 x 1000 colour code stream written by the kit: three planes of 32-bit samples
// with half again for the library's working memory come to 18 MB.
Bytes ColourCodeStream()
{
    CKitImage picture;
    Bytes file;
    if (!picture.Create(1000, 1000, 24, FORMAT_JPC) || !EncodeToBytes(picture, FORMAT_JPC, file))
        return {};
    return file;
}

// A 64 x 64 code stream followed by 1100000 bytes that are not part of it: the decoder must be
// ready to read them all.
Bytes LongCodeStream()
{
    Bytes file = Jpeg2000Flat(64, 64, 1, 0);
    file.resize(file.size() + 1100000, 0xFF);
    return file;
}

// A code stream of four tiles whose last tile-part says it is 3 GiB long; the library would
// allocate that before finding the file shorter.
Bytes TilePartClaiming3GB()
{
    Bytes file = Jpeg2000Flat(64, 64, 1, 32);
    std::size_t nLast = 0;
    for (std::size_t i = 0; i + 12 <= file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0x90 && file[i + 2] == 0 && file[i + 3] == 10)
            nLast = i;
    }
    if (nLast == 0)
        return {};
    const std::uint32_t nLength = 3u << 30;
    for (int k = 0; k < 4; ++k)
        file[nLast + 6 + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(nLength >> (24 - 8 * k));
    return file;
}

// ---- WMF -------------------------------------------------------------------------------------

// A placeable metafile of 40 x 40 units at 96 a inch (a 40 x 40 canvas) drawing nRecords
// rectangles, fourteen bytes each.
Bytes WmfRectangles(int nRecords)
{
    Bytes b;
    PutWmfPlaceableHeader(b, 40u, 40u);
    constexpr std::uint32_t RECT_WORDS = 7, EOF_WORDS = 3;
    PutU16LE(b, 1);      // in memory
    PutU16LE(b, 9);      // header words
    PutU16LE(b, 0x0300); // version
    PutU32LE(b, 9 + RECT_WORDS * static_cast<std::uint32_t>(nRecords) + EOF_WORDS);
    PutU16LE(b, 0); // objects
    PutU32LE(b, RECT_WORDS);
    PutU16LE(b, 0);
    for (int i = 0; i < nRecords; ++i) {
        PutU32LE(b, RECT_WORDS);
        PutU16LE(b, 0x041B); // rectangle: bottom, right, top, left
        for (const std::uint32_t v : {30u, 30u, 10u, 10u})
            PutU16LE(b, v);
    }
    PutU32LE(b, EOF_WORDS);
    PutU16LE(b, 0);
    return b;
}

// ---- The table -------------------------------------------------------------------------------

struct BombCase {
    const char* name;
    std::uint64_t limit; // the kit's memory limit during the decode
    int format;
    int frame;
    Bytes (*build)();
    const char* refusal; // how the refusal text starts; null: the file decodes
};

// Each scan is charged its blocks times its band of coefficients and a block's overhead,
// against the work budget of the picture the header declares: 8 visits a byte of it, and never
// less than 128 MiB of work, whatever the memory limit. The library's script writes 10 scans and
// repeats of its last come on top: on 64 x 64 (64 luma blocks of 63 coefficients) hundreds of
// them fit, on 2048 x 2048 (65536 blocks) 16 do, under the kit's limit or one sixteen times as
// large.
const BombCase JPEG_CASES[] = {
    {"JpegScansWithinTheBudget", 64 * KIB, FORMAT_JPG, 0, [] { return JpegScanBomb(64, 75); },
     nullptr},
    {"JpegScanBombUnderTheKitLimit", KIT_MAX_MEMORY, FORMAT_JPG, 0,
     [] { return JpegScanBomb(2048, 40); },
     "JPEG: too many scans for its size (scan 27 at 2048x2048 passes the work limit of "
     "134217728)"},
    {"JpegScanBombUnderALargerLimit", 16 * KIT_MAX_MEMORY, FORMAT_JPG, 0,
     [] { return JpegScanBomb(2048, 40); },
     "JPEG: too many scans for its size (scan 27 at 2048x2048 passes the work limit of "
     "134217728)"},
    {"JpegSmallPictureMayWasteMoreScans", 64 * KIB, FORMAT_JPG, 0,
     [] { return JpegScanBomb(16, 200); }, nullptr},
    // Past the fixed ceiling nothing decodes, however small.
    {"JpegScanCeiling", 64 * KIB, FORMAT_JPG, 0, [] { return JpegScanBomb(8, 600); },
     "JPEG: too many scans for its size (more than 500)"},
    // Under 8 MiB the library may hold 16 MiB: 1600 x 1600 progressive CMYK needs 20 MB of
    // coefficients, the 4:2:0 colour file 8 MB; a baseline file needs no whole-image buffer.
    {"JpegProgressiveCmykBeyondTheBudget", 8 * MIB, FORMAT_JPG, 0,
     [] { return JpegClaiming(1600, true, true); },
     "JPEG: the decoder needs more than the memory limit allows (16 MB)"},
    {"JpegProgressiveColourWithinTheBudget", 8 * MIB, FORMAT_JPG, 0,
     [] { return JpegClaiming(1600, true, false); }, nullptr},
    {"JpegBaselineCmykWithinTheBudget", 8 * MIB, FORMAT_JPG, 0,
     [] { return JpegClaiming(1600, false, true); }, nullptr},
};

// The compositing work is the area of the frames drawn up to the one shown, within eight
// screens' worth of pixels (and at least 128 Mi) whatever the memory limit: eight frames over
// a 4096 x 4096 screen. Frames after the shown one are not drawn.
constexpr std::uint64_t HUGE_LIMIT = std::uint64_t{64} << 30;
const BombCase GIF_CASES[] = {
    {"GifFrameChainWithinTheBudget", 4 * MIB, FORMAT_GIF, 7, [] { return GifScreenChain(10); },
     nullptr},
    {"GifFrameChain", 4 * MIB, FORMAT_GIF, 9, [] { return GifScreenChain(10); },
     "GIF: frames exceed the work limit (150994944 pixels by frame 8, 134217728 allowed)"},
    {"GifFrameChainUnderALargeLimit", HUGE_LIMIT, FORMAT_GIF, 9, [] { return GifScreenChain(10); },
     "GIF: frames exceed the work limit (150994944 pixels by frame 8, 134217728 allowed)"},
    {"GifFrameChainShowingItsFirstFrame", 4 * MIB, FORMAT_GIF, 0, [] { return GifScreenChain(10); },
     nullptr},
    {"GifTinyFrameChain", 64 * KIB, FORMAT_GIF, 199, [] { return GifChain(200); }, nullptr},
    // A frame within the screen is decompressed up to its last row there. One reaching beyond
    // costs the part shown and the strings that part makes us write out: its rows and columns
    // off the screen cost their data alone, interlaced or not.
    {"GifTallFrameOnASmallScreen", 64 * KIB, FORMAT_GIF, 0,
     [] {
         return Gif(64, 64, {{2000, 4000, 1}});
     },
     nullptr},
    {"GifTallInterlacedFrameOnASmallScreen", 64 * KIB, FORMAT_GIF, 0,
     [] {
         return Gif(64, 64, {{64, 4000, 1, true}});
     },
     nullptr},
    {"GifInterlacedFrameBeyondTheScreen", KIT_MAX_MEMORY, FORMAT_GIF, 0,
     [] {
         return Gif(16, 16, {{65535, 65535, 1, true}});
     },
     nullptr},
    {"GifFilledInterlacedFramesBeyondTheScreen", 64 * KIB, FORMAT_GIF, 1,
     [] {
         return GifFilled(64, 64, {{8192, 8192, 1, true}, {8192, 8192, 1, true}});
     },
     nullptr},
    // A screen of 1-bit pixels is held at 1 bit a pixel: 2 MiB for 4096 x 4096, where a byte a
    // pixel would not fit 4 MiB.
    {"GifOneBitScreenAtItsDepth", 4 * MIB, FORMAT_GIF, 0,
     [] {
         return GifFilled(4096, 4096, {{4096, 4096, 1}});
     },
     nullptr},
    // 6700 x 6700 keeps 5.6 MB of 1-bit pixels and as much coverage, beside a 5.6 MB coverage
    // plane: over the 16 MiB the budget gives under 8 MiB, within the 32 MiB under 16 MiB.
    {"GifDisposingToPreviousBeyondTheBudget", 8 * MIB, FORMAT_GIF, 2, GifDisposingToPrevious,
     "GIF: frames disposing to previous exceed the memory limit (16884000 bytes to keep, "
     "16777216 allowed)"},
    {"GifDisposingToPreviousWithinTheBudget", 16 * MIB, FORMAT_GIF, 2, GifDisposingToPrevious,
     nullptr},
    // Shown, the frame disposing to previous is the last one drawn: nothing is kept for it.
    {"GifDisposingToPreviousShownLast", 8 * MIB, FORMAT_GIF, 1, GifDisposingToPrevious, nullptr},
};

// libpng may cache a thousand chunks of a thousandth of the budget each: 16 KiB under the
// smallest budget. A larger chunk is passed over, not a reason to refuse the file.
const BombCase PNG_CASES[] = {
    {"PngChunkOverItsShareOfTheBudget", 64 * KIB, FORMAT_PNG, 0, [] { return PngWithChunk(40000); },
     nullptr},
};

// Our tile and band buffers share half the budget: 8 MiB under the 16 MiB floor, 16 MiB
// under a 16 MiB limit.
const BombCase TIFF_CASES[] = {
    {"TiffTilesBeyondTheBudget", 4 * MIB, FORMAT_TIF, 0, TiledTiff,
     "TIFF: strips or tiles exceed the memory limit"},
    {"TiffTilesWithinTheBudget", 16 * MIB, FORMAT_TIF, 0, TiledTiff, nullptr},
    // Our buffers hold at most twice the picture and 16 MiB: a row of 3000 pixels with 5997
    // extra samples each needs 18 MB for a 9 KB picture.
    {"TiffExtraSamplesBeyondThePicture", KIT_MAX_MEMORY, FORMAT_TIF, 0,
     [] { return StripTiff(3000, 1, 2, 6000); }, "TIFF: strips or tiles exceed the memory limit"},
    {"TiffExtraSamplesWithinThePicture", KIT_MAX_MEMORY, FORMAT_TIF, 0,
     [] { return StripTiff(300, 100, 2, 60); }, nullptr},
    // libtiff's RGBA interface (here for Lab) fills a raster of whole rows, a quarter of our
    // buffers' 8 MiB under 8 MiB: 524288 pixels, so a row of 2000000 is refused.
    {"TiffLabRowWiderThanTheRaster", 8 * MIB, FORMAT_TIF, 0,
     [] { return StripTiff(2000000, 1, 8, 3); }, "TIFF: strips or tiles exceed the memory limit"},
    {"TiffLabRowsWithinTheRaster", 8 * MIB, FORMAT_TIF, 0,
     [] { return StripTiff(500000, 4, 8, 3); }, nullptr},
};

const BombCase MNG_CASES[] = {
    {"MngDeepImageBeyondTheBudget", 16 * MIB, FORMAT_MNG, 0, MngWithDeepImage,
     "MNG: the library needs more than the memory limit allows (32 MB)"},
    {"MngDeepImageWithinTheBudget", 32 * MIB, FORMAT_MNG, 0, MngWithDeepImage, nullptr},
};

// What does not fit the budget at once is decoded in bands of rows: one codec for a code
// stream of one tile, a fresh one a band for tiles. Every sample costs work in bands too, and
// so does every byte of code and every tile-component (30000 samples each): the work budget
// pays for 12 samples a byte of the picture declared, and never fewer than 8388608, whatever
// the memory limit; twenty planes of 1024 x 1024 (one shown) are refused though each band
// would fit, as are a small picture behind a long code stream and one of many tiny tiles.
const BombCase JPEG2000_CASES[] = {
    {"Jpeg2000InBandsOfOneTile", 8 * MIB, FORMAT_JPC, 0, ColourCodeStream, nullptr},
    {"Jpeg2000InBandsOfTiles", 8 * MIB, FORMAT_JPC, 0,
     [] { return Jpeg2000Flat(1050, 1050, 3, 512); }, nullptr},
    {"Jpeg2000WithinTheBudget", 16 * MIB, FORMAT_JPC, 0, ColourCodeStream, nullptr},
    // Tiles 1000 rows high whose row of tiles needs 48 MB: bands of under 90 rows decode every
    // tile thirteen times over, more than the 12 samples a byte of the picture pay for.
    {"Jpeg2000BandsThinnerThanTheirTiles", 8 * MIB, FORMAT_JPC, 0,
     [] { return Jpeg2000Flat(8000, 1000, 1, 1000); },
     "JPC: samples exceed the work limit (8000000 samples in 8 tile-components decoded 13 "
     "times, 96000000 allowed)"},
    {"Jpeg2000SamplesBeyondTheWorkLimit", 8 * MIB, FORMAT_JPC, 0,
     [] { return Jpeg2000Flat(1024, 1024, 20, 0); },
     "JPC: samples exceed the work limit (20971520 samples in 20 tile-components and 273 bytes "
     "of code, worth 21573704 samples, 12582912 allowed)"},
    {"Jpeg2000TinyTilesBeyondTheWorkLimit", 8 * MIB, FORMAT_JPC, 0,
     [] { return Jpeg2000Flat(256, 256, 3, 16); },
     "JPC: tiles exceed the work limit (768 tile-components, 8388608 samples allowed)"},
    {"Jpeg2000TilesWithinTheWorkLimit", 8 * MIB, FORMAT_JPC, 0,
     [] { return Jpeg2000Flat(256, 256, 3, 64); }, nullptr},
    {"Jpeg2000TilePartLongerThanTheBudget", 8 * MIB, FORMAT_JPC, 0, TilePartClaiming3GB,
     "JPC: decoding needs more than the memory limit allows (3072 MB, 15 MB allowed)"},
    {"Jpeg2000CodeBeyondTheWorkLimit", 8 * MIB, FORMAT_JPC, 0, LongCodeStream,
     "JPC: samples exceed the work limit (4096 samples in 1 tile-components and 1100102 bytes of "
     "code, worth 8834912 samples, 8388608 allowed)"},
};

// The work follows the picture, whatever the memory limit: eight visits a byte of it, and at
// least 128 Mi. Before playing, each record is charged a row and a column of the canvas:
// 384 M visits for a 4000 x 4000 canvas pay for 48000 records. While playing, gd may draw an
// eighth of the work budget in pixels, each fill charged the canvas pixels of its box and its
// outline the pen's stamps all round it: a 20 x 20 rectangle drawn on 40 x 40 (two pixels a
// unit, so the default pen is two pixels wide and stamped) costs its 21 x 21 pixels and four
// sides of stamps at four pixels a stamped pixel, so a thousand of them are paid for and forty
// thousand are not; 16 fills over the whole of 1000 x 1000.
const BombCase WMF_CASES[] = {
    {"WmfFillsWithinTheBudget", 64 * KIB, FORMAT_WMF, 0, [] { return WmfRectangles(1000); },
     nullptr},
    {"WmfFillsBeyondTheBudget", 64 * KIB, FORMAT_WMF, 0, [] { return WmfRectangles(40000); },
     "WMF: drawing exceeds the work limit (16777216 pixels allowed)"},
    {"WmfCanvasFillsUnderALargeLimit", HUGE_LIMIT, FORMAT_WMF, 0,
     [] { return WmfCanvasRectangles(1000, 200); },
     "WMF: drawing exceeds the work limit (16777216 pixels allowed)"},
    // A thick pen is stamped all round a shape's outline: one rectangle is over the budget.
    {"WmfThickPenOutline", HUGE_LIMIT, FORMAT_WMF, 0,
     [] { return WmfCanvasRectangles(1000, 1, 200); },
     "WMF: drawing exceeds the work limit (16777216 pixels allowed)"},
    {"WmfThinPenOutline", HUGE_LIMIT, FORMAT_WMF, 0, [] { return WmfCanvasRectangles(1000, 1, 2); },
     nullptr},
    {"WmfRecordChain", 64 * MIB, FORMAT_WMF, 0, [] { return WmfCanvasRectangles(4000, 50000); },
     "WMF: records exceed the work limit (50000 records on a 4000x4000 canvas, 48000 allowed)"},
};

class DecodeBudget : public ::testing::TestWithParam<BombCase>
{
protected:
};

TEST_P(DecodeBudget, BombIsRefusedWithTheLimitItHitsOrDecodes)
{
    const BombCase& c = GetParam();
    const Bytes bytes = c.build();
    const MemoryLimitGuard limit(c.limit);
    CKitImage image;
    ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
    const bool bOk = DecodeBytes(bytes, c.format, image, c.frame);
    if (!c.refusal) {
        EXPECT_TRUE(bOk) << image.LastErrorText();
        EXPECT_EQ(image.FormatCode(), c.format);
        return;
    }
    EXPECT_FALSE(bOk);
    EXPECT_EQ(std::string(image.LastErrorText()).substr(0, std::strlen(c.refusal)), c.refusal)
        << image.LastErrorText();
    EXPECT_EQ(image.ImageWidth(), 3u); // a refusal leaves the image as it was
    EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
}

std::string CaseName(const ::testing::TestParamInfo<BombCase>& info)
{
    return info.param.name;
}

// A file its extension's decoder refused is not decoded again by detection: that decoder is
// passed over, and with no other to recognise the file detection knows none.
TEST(DecodeBudgetDetection, PassesOverTheDecoderAlreadyTried)
{
    const Bytes bytes = GifScreenChain(10);
    const MemoryLimitGuard limit(4 * MIB);
    CKitImage image;
    image.SelectFrame(9);
    CKitMemoryStream in(bytes);
    EXPECT_FALSE(image.Decode(in, FORMAT_UNKNOWN));
    EXPECT_EQ(std::string(image.LastErrorText()).rfind("GIF: frames exceed the work limit", 0), 0u)
        << image.LastErrorText();
    CKitMemoryStream again(bytes);
    EXPECT_FALSE(image.Decode(again, FORMAT_UNKNOWN, FORMAT_GIF));
    EXPECT_STREQ(image.LastErrorText(), TEXT_DECODE_UNKNOWN);
}

// A code stream of one tile whose planes (with the library's working memory) need more than the
// library may hold at the default limit, though its picture fits: it decodes in bands.
TEST(DecodeBudgetBands, OneLargeTileDecodesAtTheDefaultLimit)
{
    constexpr std::uint32_t SIDE = 5600;
    const Bytes bytes = Jpeg2000Flat(SIDE, SIDE, 3, 0);
    ASSERT_LT(bytes.size(), 200u);
    const MemoryLimitGuard limit(KIT_MAX_MEMORY);
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_JPC, image)) << image.LastErrorText();
    ASSERT_EQ(image.ImageWidth(), SIDE);
    ASSERT_EQ(image.ImageHeight(), SIDE);
    for (const std::uint32_t r : {0u, SIDE / 2, SIDE - 1})
        EXPECT_EQ(image.PixelColorAt(r, image.KitRowFromTop(r), false),
                  (RGBQUAD{128, 128, 128, 0}));
}

// ---- Pictures declared far beyond their files ----------------------------------------------

// Every file here declares 4000 x 4000 pixels and holds CLAIM_ROWS rows of them (a JPEG its first
// iMCU row), then ends: the decode keeps those, leaves the rest as Create made it (zero, and
// never touched, so its pages are not even in memory) and says so.
constexpr std::uint32_t CLAIM_SIDE = 4000;
constexpr std::uint32_t CLAIM_ROWS = 2;

Bytes WithZeros(Bytes b, std::size_t n)
{
    b.resize(b.size() + n, 0);
    return b;
}

Bytes BmpClaiming()
{
    Bytes b = {'B', 'M'};
    PutU32LE(b, 54 + CLAIM_ROWS * CLAIM_SIDE * 3);
    PutU32LE(b, 0);
    PutU32LE(b, 54);
    for (const std::uint32_t v : {40u, CLAIM_SIDE, CLAIM_SIDE})
        PutU32LE(b, v);
    PutU16LE(b, 1);
    PutU16LE(b, 24);
    for (int i = 0; i < 6; ++i)
        PutU32LE(b, 0);
    return WithZeros(b, std::size_t{CLAIM_ROWS} * CLAIM_SIDE * 3);
}

Bytes TgaClaiming()
{
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutU16LE(b, CLAIM_SIDE);
    PutU16LE(b, CLAIM_SIDE);
    b.insert(b.end(), {24, 0x20}); // top row first
    return WithZeros(b, std::size_t{CLAIM_ROWS} * CLAIM_SIDE * 3);
}

// The same with alpha: 32 bits a pixel with an alpha mask (a 56-byte header), and a TGA of
// 32 bits with 8 attribute bits.
Bytes BmpWithAlphaClaiming()
{
    Bytes b = {'B', 'M'};
    PutU32LE(b, 70 + CLAIM_ROWS * CLAIM_SIDE * 4);
    PutU32LE(b, 0);
    PutU32LE(b, 70);
    for (const std::uint32_t v : {56u, CLAIM_SIDE, CLAIM_SIDE})
        PutU32LE(b, v);
    PutU16LE(b, 1);
    PutU16LE(b, 32);
    PutU32LE(b, 3); // bit fields
    for (int i = 0; i < 5; ++i)
        PutU32LE(b, 0);
    for (const std::uint32_t v : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
        PutU32LE(b, v);
    return WithZeros(b, std::size_t{CLAIM_ROWS} * CLAIM_SIDE * 4);
}

Bytes TgaWithAlphaClaiming()
{
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutU16LE(b, CLAIM_SIDE);
    PutU16LE(b, CLAIM_SIDE);
    b.insert(b.end(), {32, 0x28}); // top row first, 8 bits of alpha
    return WithZeros(b, std::size_t{CLAIM_ROWS} * CLAIM_SIDE * 4);
}

Bytes RasClaiming()
{
    Bytes b;
    for (const std::uint32_t v : {0x59A66A95u, CLAIM_SIDE, CLAIM_SIDE, 24u, 0u, 1u, 0u, 0u})
        PutU32BE(b, v);
    return WithZeros(b, std::size_t{CLAIM_ROWS} * CLAIM_SIDE * 3);
}

Bytes PgxClaiming()
{
    const std::string strHeader = "PG ML + 8 4000 4000\n";
    return WithZeros(Bytes(strHeader.begin(), strHeader.end()),
                     std::size_t{CLAIM_ROWS} * CLAIM_SIDE);
}

Bytes SkaClaiming()
{
    Bytes b;
    PutU16LE(b, CLAIM_SIDE);
    PutU16LE(b, CLAIM_SIDE);
    b.insert(b.end(), {0x03, 0, 0, 0, 0x01});
    return WithZeros(b, 768 + std::size_t{CLAIM_ROWS} * CLAIM_SIDE);
}

Bytes WbmpClaiming()
{
    // 4000 = 31 * 128 + 32, as a multi-byte integer
    return WithZeros({0, 0, 0x9F, 0x20, 0x9F, 0x20}, std::size_t{CLAIM_ROWS} * CLAIM_SIDE / 8);
}

struct ClaimCase {
    const char* name;
    int format;
    Bytes (*build)();
    const char* warning;
    bool alpha = false; // the picture must keep an alpha plane
};

const ClaimCase CLAIM_CASES[] = {
    {"JpegBaseline", FORMAT_JPG, [] { return JpegClaiming(CLAIM_SIDE, false, false); },
     "JPEG: the picture data ends after 16 of 4000 rows; the rest is left blank"},
    {"JpegProgressive", FORMAT_JPG, [] { return JpegClaiming(CLAIM_SIDE, true, false); },
     "JPEG: the picture data ends after 16 of 4000 rows; the rest is left blank"},
    {"JpegProgressiveCmyk", FORMAT_JPG, [] { return JpegClaiming(CLAIM_SIDE, true, true); },
     "JPEG: the picture data ends after 8 of 4000 rows; the rest is left blank"},
    {"PnmPixmap", FORMAT_PNM,
     [] { return PnmClaiming('6', CLAIM_SIDE, CLAIM_SIDE, CLAIM_ROWS * CLAIM_SIDE * 3); },
     "PNM: the picture data ends after 2 of 4000 rows; the rest is left blank"},
    {"PnmGreymap", FORMAT_PNM,
     [] { return PnmClaiming('5', CLAIM_SIDE, CLAIM_SIDE, CLAIM_ROWS * CLAIM_SIDE + 7); },
     "PNM: the picture data ends after 3 of 4000 rows; the rest is left blank"},
    {"PnmBitmap", FORMAT_PNM,
     [] { return PnmClaiming('4', CLAIM_SIDE, CLAIM_SIDE, CLAIM_ROWS * CLAIM_SIDE / 8); },
     "PNM: the picture data ends after 2 of 4000 rows; the rest is left blank"},
    {"PngRgb", FORMAT_PNG, [] { return PngClaimingRows(CLAIM_SIDE, CLAIM_SIDE, 2, CLAIM_ROWS); },
     "PNG: the picture data ends after 2 of 4000 rows; the rest is left blank"},
    {"PngRgba", FORMAT_PNG, [] { return PngClaimingRows(CLAIM_SIDE, CLAIM_SIDE, 6, CLAIM_ROWS); },
     "PNG: the picture data ends after 2 of 4000 rows; the rest is left blank"},
    {"Bmp", FORMAT_BMP, BmpClaiming,
     "BMP: the picture data ends after 2 of 4000 rows; the rest is left blank"},
    {"Tga", FORMAT_TGA, TgaClaiming,
     "TGA: the picture data ends after 2 of 4000 rows; the rest is left blank"},
    {"BmpWithAlpha", FORMAT_BMP, BmpWithAlphaClaiming,
     "BMP: the picture data ends after 2 of 4000 rows; the rest is left blank", true},
    {"TgaWithAlpha", FORMAT_TGA, TgaWithAlphaClaiming,
     "TGA: the picture data ends after 2 of 4000 rows; the rest is left blank", true},
    {"Ras", FORMAT_RAS, RasClaiming,
     "RAS: the picture data ends after 2 of 4000 rows; the rest is left blank"},
    {"Pgx", FORMAT_PGX, PgxClaiming,
     "PGX: the picture data ends after 2 of 4000 rows; the rest is left blank"},
    {"Ska", FORMAT_SKA, SkaClaiming,
     "SKA: the picture data ends after 2 of 4000 rows; the rest is left blank"},
    {"Wbmp", FORMAT_WBMP, WbmpClaiming,
     "WBMP: the picture data ends after 2 of 4000 rows; the rest is left blank"},
};

// Bytes of [p, p + n) the process has in memory, in whole pages.
std::size_t ResidentBytes(const std::uint8_t* p, std::size_t n)
{
    const auto nPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t nStart = reinterpret_cast<std::uintptr_t>(p) / nPage * nPage;
    const std::size_t nLength = reinterpret_cast<std::uintptr_t>(p) + n - nStart;
    std::vector<unsigned char> aIn((nLength + nPage - 1) / nPage);
    if (mincore(reinterpret_cast<void*>(nStart), nLength, aIn.data()) != 0)
        return n;
    std::size_t nPages = 0;
    for (const unsigned char c : aIn)
        nPages += c & 1;
    return nPages * nPage;
}

class DeclaredBeyondTheFile : public ::testing::TestWithParam<ClaimCase>
{
};

TEST_P(DeclaredBeyondTheFile, KeepsTheRowsItHoldsAndLeavesTheRestUntouched)
{
    const ClaimCase& c = GetParam();
    const Bytes bytes = c.build();
    const MemoryLimitGuard limit(KIT_MAX_MEMORY);
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(bytes, c.format, image)) << image.LastErrorText();
    ASSERT_EQ(image.ImageWidth(), CLAIM_SIDE);
    ASSERT_EQ(image.ImageHeight(), CLAIM_SIDE);
    EXPECT_STREQ(image.WarningText(), c.warning);
    if (c.alpha) {
        ASSERT_TRUE(image.HasAlpha());
    }
    // Looked at before any pixel is read: reading an untouched page maps it in.
    const CKitImage& seen = image;
    const KitPixels pixels = seen.Pixels();
    const std::size_t nBytes = pixels.rowBytes * pixels.height;
    constexpr std::size_t MOST_TOUCHED = 8u << 20;
    EXPECT_LT(ResidentBytes(pixels.first, nBytes), MOST_TOUCHED) << "of " << nBytes;
    if (image.HasAlpha()) {
        EXPECT_LT(ResidentBytes(seen.AlphaRow(0), std::size_t{CLAIM_SIDE} * CLAIM_SIDE),
                  MOST_TOUCHED);
        EXPECT_EQ(image.AlphaAt(0, image.KitRowFromTop(CLAIM_SIDE / 2)), 0);
    }
    const RGBQUAD clrBlank =
        image.BitsPerPixel() == 24 ? RGBQUAD{0, 0, 0, 0} : image.PaletteEntry(0);
    EXPECT_EQ(image.PixelColorAt(0, image.KitRowFromTop(CLAIM_SIDE / 2), false), clrBlank);
}

std::string ClaimName(const ::testing::TestParamInfo<ClaimCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Formats, DeclaredBeyondTheFile, ::testing::ValuesIn(CLAIM_CASES),
                         ClaimName);

// A 12000 x 12000 screen with one 1 x 1 frame at its top left, drawing index 0 of a
// black-and-white table: every other pixel is clear. However the clear pixels are indexed (the
// frame's own transparent index, one past the table, or one the file does not name), none of
// the 18 MB of 1-bit pixels is written for them.
struct ClearScreenCase {
    const char* name;
    int transparent;
    bool drawn; // whether the frame's pixel shows
};

const ClearScreenCase CLEAR_SCREEN_CASES[] = {
    {"NoTransparentIndex", -1, true},
    {"TransparentIndexFree", 1, true},
    {"TransparentIndexBeyondTheTable", 200, true},
    {"FramePixelTransparent", 0, false},
};

class GifClearScreen : public ::testing::TestWithParam<ClearScreenCase>
{
};

TEST_P(GifClearScreen, LeavesTheClearPixelsUntouched)
{
    const ClearScreenCase& c = GetParam();
    constexpr std::uint32_t SIDE = 12000;
    const Bytes bytes = Gif(SIDE, SIDE, {{1, 1, 1, false, c.transparent}});
    const MemoryLimitGuard limit(KIT_MAX_MEMORY);
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, image)) << image.LastErrorText();
    const CKitImage& seen = image;
    const KitPixels pixels = seen.Pixels();
    const std::size_t nBytes = pixels.rowBytes * pixels.height;
    EXPECT_LT(ResidentBytes(pixels.first, nBytes), std::size_t{4} << 20) << "of " << nBytes;
    EXPECT_FALSE(image.HasAlpha());
    const int nTrans = image.TransparentIndex();
    ASSERT_GE(nTrans, 0);
    EXPECT_EQ(image.PixelIndexAt(SIDE / 2, image.KitRowFromTop(SIDE / 2)), nTrans);
    EXPECT_EQ(image.PixelIndexAt(1, image.KitRowFromTop(0)), nTrans);
    const std::uint8_t nCorner = image.PixelIndexAt(0, image.KitRowFromTop(0));
    if (c.drawn) {
        EXPECT_NE(nCorner, nTrans);
        EXPECT_EQ(image.PaletteEntry(nCorner), (RGBQUAD{0, 0, 0, 0}));
    } else {
        EXPECT_EQ(nCorner, nTrans);
    }
}

INSTANTIATE_TEST_SUITE_P(Gif, GifClearScreen, ::testing::ValuesIn(CLEAR_SCREEN_CASES),
                         [](const ::testing::TestParamInfo<ClearScreenCase>& info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Jpeg, DecodeBudget, ::testing::ValuesIn(JPEG_CASES), CaseName);
INSTANTIATE_TEST_SUITE_P(Gif, DecodeBudget, ::testing::ValuesIn(GIF_CASES), CaseName);
INSTANTIATE_TEST_SUITE_P(Png, DecodeBudget, ::testing::ValuesIn(PNG_CASES), CaseName);
INSTANTIATE_TEST_SUITE_P(Tiff, DecodeBudget, ::testing::ValuesIn(TIFF_CASES), CaseName);
INSTANTIATE_TEST_SUITE_P(Mng, DecodeBudget, ::testing::ValuesIn(MNG_CASES), CaseName);
INSTANTIATE_TEST_SUITE_P(Jpeg2000, DecodeBudget, ::testing::ValuesIn(JPEG2000_CASES), CaseName);
INSTANTIATE_TEST_SUITE_P(Wmf, DecodeBudget, ::testing::ValuesIn(WMF_CASES), CaseName);

} // namespace
