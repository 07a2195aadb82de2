// What info reads from a file's header against what a decode of the same frame reports, over
// small files of every writable format and the corpus; and the header of a picture far larger
// than the memory limit, read without a pixel being allocated.

#include "HostileFiles.h"
#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitBuffer.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace vexmoor::test;
namespace hostile = vexmoor::hostile;

namespace
{

std::string Describe(const KitImageInfo& info)
{
    return "format " + std::to_string(info.format) + ", " + std::to_string(info.width) + "x" +
           std::to_string(info.height) + "x" + std::to_string(info.bpp) + ", " +
           std::to_string(info.frames) + " frames, " + std::to_string(info.dpiX) + "x" +
           std::to_string(info.dpiY) + " dpi, alpha " + (info.alpha ? "yes" : "no") +
           ", transparent " + std::to_string(info.transparentIndex);
}

// Decodes frame nFrame of the bytes and reads its header, with format nFormat (0: detect).
// When the decode succeeds the header read must too, and tell the same.
void ExpectHeaderTellsWhatDecodeDoes(std::span<const std::uint8_t> bytes, int nFormat,
                                     int nFrame = 0)
{
    CKitImage decoded;
    if (!DecodeBytes(bytes, nFormat, decoded, nFrame))
        return; // a file that does not decode may still have a readable header
    CKitMemoryStream in(bytes);
    CKitImage image;
    image.SelectFrame(nFrame);
    KitImageInfo info;
    ASSERT_TRUE(image.ReadInfo(in, nFormat, info)) << image.LastErrorText();
    EXPECT_EQ(Describe(info), Describe(decoded.Info()));
}

struct SmallFile {
    const char* name;
    int format;
};

void PrintTo(const SmallFile& file, std::ostream* os)
{
    *os << file.name;
}

CKitImage Colour()
{
    CKitImage image = MakeImage(37, 23, 24, [](std::uint32_t x, std::uint32_t r) {
        return (x * 7) << 16 | (r * 11) << 8 | ((x + r) & 0xFF);
    });
    image.SetDpi(300, 150);
    return image;
}

CKitImage ColourWithAlpha()
{
    CKitImage image = Colour();
    image.CreateAlpha();
    for (std::uint32_t y = 0; y < image.ImageHeight(); ++y)
        image.AlphaRow(y)[y % image.ImageWidth()] = 40;
    return image;
}

CKitImage Palette()
{
    CKitImage image =
        MakeImage(19, 9, 8, [](std::uint32_t x, std::uint32_t r) { return (x + 3 * r) & 0x0F; });
    for (std::uint32_t i = 0; i < 16; ++i)
        image.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(i * 16), 0,
                                         static_cast<std::uint8_t>(255 - i * 9), 0});
    image.SetTransparentIndex(5);
    return image;
}

CKitImage Grey()
{
    CKitImage image = MakeImage(
        13, 17, 8, [](std::uint32_t x, std::uint32_t r) { return (x * 19 + r * 5) & 0xFF; });
    image.SetGreyPalette();
    return image;
}

CKitImage Bilevel()
{
    CKitImage image =
        MakeImage(29, 7, 1, [](std::uint32_t x, std::uint32_t r) { return (x ^ r) & 1; });
    image.SetPaletteEntry(0, RGBQUAD{0, 0, 0, 0});
    image.SetPaletteEntry(1, RGBQUAD{255, 255, 255, 0});
    return image;
}

class HeaderInfoTest : public ::testing::TestWithParam<SmallFile>
{
};

// Every image the format's encoder takes, written and read back both ways.
TEST_P(HeaderInfoTest, HeaderTellsWhatDecodeReports)
{
    const SmallFile& file = GetParam();
    int nEncoded = 0;
    for (CKitImage (*make)() : {&Colour, &ColourWithAlpha, &Palette, &Grey, &Bilevel}) {
        const CKitImage source = make();
        std::vector<std::uint8_t> bytes;
        if (!EncodeToBytes(source, file.format, bytes))
            continue;
        ++nEncoded;
        SCOPED_TRACE(std::to_string(source.BitsPerPixel()) + " bits" +
                     (source.HasAlpha() ? " with alpha" : ""));
        ExpectHeaderTellsWhatDecodeDoes(bytes, file.format);
        ExpectHeaderTellsWhatDecodeDoes(bytes, FORMAT_UNKNOWN);
    }
    EXPECT_GT(nEncoded, 0) << "the encoder took none of the images";
}

const SmallFile SMALL_FILES[] = {
    {"Bmp", FORMAT_BMP},   {"Gif", FORMAT_GIF},  {"Jpeg", FORMAT_JPG}, {"Png", FORMAT_PNG},
    {"Ico", FORMAT_ICO},   {"Tiff", FORMAT_TIF}, {"Tga", FORMAT_TGA},  {"Pcx", FORMAT_PCX},
    {"Wbmp", FORMAT_WBMP}, {"Jp2", FORMAT_JP2},  {"Jpc", FORMAT_JPC},  {"Pgx", FORMAT_PGX},
    {"Pnm", FORMAT_PNM},   {"Ras", FORMAT_RAS},  {"Mng", FORMAT_MNG},  {"Ska", FORMAT_SKA},
};

// Every corpus file of the format that decodes, its first and last frame. Formats without a
// header reader answer by a decode into a scratch image, which must report the same.
TEST_P(HeaderInfoTest, CorpusHeadersTellWhatDecodeReports)
{
    const SmallFile& file = GetParam();
    ASSERT_NE(FindCodec(file.format), nullptr);
    if (!CorpusAvailable())
        GTEST_SKIP() << "corpus not found at " << CorpusPath("");
    for (const ManifestRow& row : ManifestRows(file.format)) {
        SCOPED_TRACE(row.path);
        const std::vector<std::uint8_t> bytes = ReadBytes(CorpusPath(row.path));
        ExpectHeaderTellsWhatDecodeDoes(bytes, row.formatCode);
        if (row.frames > 1)
            ExpectHeaderTellsWhatDecodeDoes(bytes, row.formatCode, row.frames - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HeaderInfoTest, ::testing::ValuesIn(SMALL_FILES),
                         [](const auto& info) { return std::string(info.param.name); });

// At the kit's default limit such pictures cannot be decoded, yet their headers are read in
// full without a pixel (or anything near the picture's size) being allocated.
TEST(HeaderInfo, PicturesOverTheLimitAreToldWithoutTheirPixels)
{
    const MemoryLimitGuard limit(KIT_MAX_MEMORY);
    struct Case {
        const char* name;
        hostile::Bytes bytes;
        KitImageInfo expected;
    };
    const Case aCases[] = {
        {"30000 x 30000 PNG", hostile::PngClaiming(30000, 30000, 2),
         KitImageInfo{FORMAT_PNG, 30000, 30000, 24, 1}},
        {"108 MP JPEG", hostile::JpegClaiming(12000, 9000, false, false),
         KitImageInfo{FORMAT_JPG, 12000, 9000, 24, 1}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        CKitImage decoded;
        EXPECT_FALSE(DecodeBytes(c.bytes, FORMAT_UNKNOWN, decoded));
        EXPECT_TRUE(SaysText(decoded.LastErrorText(), TEXT_MAX_MEMORY));

        const std::size_t nLiveBefore = CKitBuffer::LiveBytes();
        CKitMemoryStream in(c.bytes);
        CKitImage image;
        KitImageInfo info;
        ASSERT_TRUE(image.ReadInfo(in, FORMAT_UNKNOWN, info)) << image.LastErrorText();
        EXPECT_EQ(Describe(info), Describe(c.expected));
        EXPECT_EQ(CKitBuffer::LiveBytes(), nLiveBefore);
    }
}

} // namespace
