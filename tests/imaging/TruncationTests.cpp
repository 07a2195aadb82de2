// Every prefix of a good file, for every codec: it decodes (a partial image of the whole
// file's size) or it is refused with a text and the target left as it was; never a crash, an
// out-of-bounds read (the sanitizer build) or a word on the terminal.

#include "HostileFiles.h"
#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MakeImage;
using vexmoor::test::SamePixels;

using Bytes = std::vector<std::uint8_t>;

Bytes Encoded(const CKitImage& image, int nFormat)
{
    Bytes out;
    EXPECT_TRUE(EncodeToBytes(image, nFormat, out)) << image.LastErrorText();
    return out;
}

CKitImage Colours(std::uint32_t nWidth, std::uint32_t nHeight)
{
    return MakeImage(nWidth, nHeight, 24, [](std::uint32_t x, std::uint32_t r) {
        return x * 0x0A0B0Cu + r * 0x030507u;
    });
}

// Hashed pixels: little to compress, so the cuts fall inside the coded data.
CKitImage Noise(std::uint32_t nWidth, std::uint32_t nHeight)
{
    return MakeImage(nWidth, nHeight, 24, [](std::uint32_t x, std::uint32_t r) {
        return (x * 2654435761u + r * 40503u) & 0xFFFFFFu;
    });
}

CKitImage Indexed(std::uint32_t nWidth, std::uint32_t nHeight)
{
    return MakeImage(nWidth, nHeight, 8,
                     [](std::uint32_t x, std::uint32_t r) { return (x + 3 * r) % 256; });
}

Bytes Text(const std::string& str)
{
    return Bytes(str.begin(), str.end());
}

Bytes TgaWithAlpha()
{
    CKitImage image = Colours(9, 4);
    image.CreateAlpha();
    return Encoded(image, FORMAT_TGA);
}

Bytes IcoWithAlpha()
{
    CKitImage image = Colours(9, 4);
    image.CreateAlpha();
    image.AlphaRow(0)[0] = 0;
    return Encoded(image, FORMAT_ICO);
}

Bytes WbmpChecker()
{
    return Encoded(
        MakeImage(20, 6, 1, [](std::uint32_t x, std::uint32_t r) { return (x + r) % 2; }),
        FORMAT_WBMP);
}

// A palette with alpha by index: written with a tRNS chunk.
Bytes PngPaletteAlpha()
{
    CKitImage image = Indexed(37, 11);
    image.CreateAlpha();
    for (std::uint32_t y = 0; y < image.ImageHeight(); ++y) {
        for (std::uint32_t x = 0; x < image.ImageWidth(); ++x)
            image.AlphaRow(y)[x] = static_cast<std::uint8_t>(image.PixelIndexAt(x, y) * 37u);
    }
    return Encoded(image, FORMAT_PNG);
}

Bytes GifTransparent()
{
    CKitImage image = Indexed(9, 4);
    image.SetTransparentIndex(3);
    return Encoded(image, FORMAT_GIF);
}

// Three frames: kept, restored to the previous one, then a small one.
Bytes GifAnimation()
{
    return vexmoor::hostile::Gif(5, 4, {{5, 4, 1}, {4, 4, 3}, {2, 2, 1}});
}

// Three solid frames, each an embedded image as our encoder writes it, under one header.
Bytes MngAnimation()
{
    constexpr std::ptrdiff_t SIGNATURE_AND_MHDR = 8 + 12 + 28, MEND = 12;
    Bytes file, one;
    for (const std::uint32_t nRgb : {0xFF0000u, 0x00FF00u, 0x0000FFu}) {
        one = Encoded(MakeImage(5, 3, 24, [nRgb](std::uint32_t, std::uint32_t) { return nRgb; }),
                      FORMAT_MNG);
        EXPECT_EQ(std::string(one.begin() + 12, one.begin() + 16), "MHDR");
        EXPECT_EQ(std::string(one.end() - 8, one.end() - 4), "MEND");
        file.insert(file.end(), one.begin() + (file.empty() ? 0 : SIGNATURE_AND_MHDR),
                    one.end() - MEND);
    }
    file.insert(file.end(), one.end() - MEND, one.end());
    return file;
}

// A placeable metafile 20 x 10 units at 96 to the inch: a red rectangle over it all.
Bytes WmfRectangle()
{
    Bytes b;
    const auto put16 = [&b](std::uint32_t v) { vexmoor::hostile::PutU16LE(b, v); };
    const auto put32 = [&b](std::uint32_t v) { vexmoor::hostile::PutU32LE(b, v); };
    vexmoor::hostile::PutWmfPlaceableHeader(b, 20, 10);
    // The header; records are a size in words, a function and 16-bit parameters.
    const std::vector<std::vector<std::uint32_t>> aRecords = {
        {0x02FC, 0, 0x00FF, 0, 0}, // solid red brush
        {0x012D, 0},               // select it
        {0x041B, 10, 20, 0, 0},    // rectangle: bottom, right, top, left
        {0x0000},                  // end of file
    };
    std::uint32_t nWords = 9;
    for (const auto& r : aRecords)
        nWords += 2 + static_cast<std::uint32_t>(r.size());
    for (const std::uint32_t v : {1u, 9u, 0x0300u})
        put16(v);
    put32(nWords);
    put16(1);
    put32(7);
    put16(0);
    for (const auto& r : aRecords) {
        put32(2 + static_cast<std::uint32_t>(r.size()));
        for (const std::uint32_t v : r)
            put16(v);
    }
    return b;
}

struct TruncationCase {
    const char* name;
    int format;
    Bytes (*make)();
    int lastFrame = 0;            // frames 0 and this one are read from every prefix
    bool wholeFramesOnly = false; // a prefix shows only frames that arrived whole
    bool someCutDecodes = true;   // some prefix gives a partial image
    const char* neverInText = ""; // the refusals never say this (a library's error number)
};

void PrintTo(const TruncationCase& c, std::ostream* pOut)
{
    *pOut << c.name;
}

const TruncationCase CASES[] = {
    {"Bmp", FORMAT_BMP, [] { return Encoded(Colours(11, 5), FORMAT_BMP); }},
    {"Ico", FORMAT_ICO, &IcoWithAlpha},
    {"Tga", FORMAT_TGA, &TgaWithAlpha},
    {"Pcx", FORMAT_PCX, [] { return Encoded(Colours(11, 5), FORMAT_PCX); }},
    {"Wbmp", FORMAT_WBMP, &WbmpChecker},
    {"Pnm16BitWithComment", FORMAT_PNM,
     [] { return Text(std::string("P6\n#c\n3 2\n65535\n") + std::string(36, '\x7F')); }},
    {"PnmPlain", FORMAT_PNM, [] { return Text("P3 2 2 255\n1 2 3 4 5 6\n7 8 9 10 11 12\n"); }},
    {"PnmPlainBits", FORMAT_PNM, [] { return Text("P1 5 2\n10101 01010"); }},
    {"Ras", FORMAT_RAS, [] { return Encoded(Colours(11, 5), FORMAT_RAS); }},
    {"Pgx", FORMAT_PGX, [] { return Encoded(Indexed(9, 4), FORMAT_PGX); }},
    {"Ska", FORMAT_SKA, [] { return Encoded(Indexed(5, 4), FORMAT_SKA); }},
    {"Jpg", FORMAT_JPG, [] { return Encoded(Noise(24, 20), FORMAT_JPG); }},
    {"JpgProgressive", FORMAT_JPG, [] { return vexmoor::hostile::Jpeg(24, 20, true, false); }},
    {"PngPaletteAlpha", FORMAT_PNG, &PngPaletteAlpha},
    {"Gif", FORMAT_GIF, &GifTransparent},
    {.name = "GifAnimation", .format = FORMAT_GIF, .make = &GifAnimation, .lastFrame = 2},
    // Our writer puts the directory behind the pixels: a cut file has none.
    {.name = "Tif",
     .format = FORMAT_TIF,
     .make = [] { return Encoded(Colours(40, 30), FORMAT_TIF); },
     .someCutDecodes = false},
    {.name = "Mng",
     .format = FORMAT_MNG,
     .make = &MngAnimation,
     .wholeFramesOnly = true,
     .neverInText = "code "},
    // libwmf refuses a metafile that ends before its end record.
    {.name = "Wmf", .format = FORMAT_WMF, .make = &WmfRectangle, .someCutDecodes = false},
    {"Jp2", FORMAT_JP2, [] { return Encoded(Noise(32, 24), FORMAT_JP2); }},
    {"Jpc", FORMAT_JPC, [] { return Encoded(Noise(32, 24), FORMAT_JPC); }},
};

// Short files are cut at every byte; longer ones at every byte of their first part, where the
// headers are, and at 256 places spread over the rest.
std::size_t NextCut(std::size_t n, std::size_t nSize)
{
    constexpr std::size_t EVERY_BYTE = 2048, HEAD = 256, SPREAD = 256;
    if (nSize <= EVERY_BYTE || n < HEAD)
        return n + 1;
    return n + std::max<std::size_t>(1, (nSize - HEAD) / SPREAD);
}

CKitImage Sentinel()
{
    CKitImage image = MakeImage(3, 2, 24, [](std::uint32_t, std::uint32_t) { return 0x5A5A5Au; });
    image.SetFormatCode(FORMAT_SKA);
    return image;
}

class Truncation : public ::testing::TestWithParam<TruncationCase>
{
};

TEST_P(Truncation, EveryPrefixIsRefusedCleanlyOrDecodesPartially)
{
    const TruncationCase& c = GetParam();
    const Bytes file = c.make();
    ASSERT_FALSE(file.empty());
    ::testing::internal::CaptureStderr();
    std::size_t nDecoded = 0;
    std::vector<int> aFrames = {0};
    if (c.lastFrame != 0)
        aFrames.push_back(c.lastFrame);
    for (const int nFrame : aFrames) {
        CKitImage whole;
        ASSERT_TRUE(DecodeBytes(file, c.format, whole, nFrame)) << whole.LastErrorText();
        for (std::size_t n = 0; n < file.size(); n = NextCut(n, file.size())) {
            SCOPED_TRACE("frame " + std::to_string(nFrame) + ", cut at " + std::to_string(n));
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            CKitImage image = Sentinel();
            if (!DecodeBytes(cut, c.format, image, nFrame)) {
                EXPECT_NE(image.LastErrorText()[0], '\0');
                if (c.neverInText[0]) {
                    EXPECT_EQ(std::string(image.LastErrorText()).find(c.neverInText),
                              std::string::npos)
                        << image.LastErrorText();
                }
                EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
                EXPECT_EQ(image.ImageWidth(), 3u);
                EXPECT_EQ(image.PixelColorAt(0, 0).rgbRed, 0x5A);
                continue;
            }
            ++nDecoded;
            EXPECT_EQ(image.FormatCode(), c.format);
            EXPECT_EQ(image.ImageWidth(), whole.ImageWidth());
            EXPECT_EQ(image.ImageHeight(), whole.ImageHeight());
            EXPECT_LE(image.FrameCount(), whole.FrameCount());
            if (c.wholeFramesOnly) {
                EXPECT_GE(image.FrameCount(), 1);
                EXPECT_TRUE(SamePixels(image, whole));
            }
        }
    }
    // Library errors become texts, never output.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    if (c.someCutDecodes) {
        EXPECT_GT(nDecoded, 0u) << "no prefix gave a partial image";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, Truncation, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
