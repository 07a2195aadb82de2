// Every writer at the limits of its header fields: a picture one pixel inside a field's range
// is written and read back at its size, one pixel past it is refused with the format's reason
// instead of being written as a file no reader can open. Pictures are one row or one column,
// so the sides reach their limits at little memory.

#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MakeImage;

struct LimitCase {
    const char* name;
    int format;
    std::uint32_t bpp;
    std::uint32_t width, height;
    const char* refusal; // how the writer's refusal starts; null: written and read back
};

const LimitCase LIMIT_CASES[] = {
    // Bytes per line are a 16-bit field and lines are padded to even counts.
    {"PcxGreyLineOfMostBytes", FORMAT_PCX, 8, 65534, 1, nullptr},
    {"PcxGreyLinePastTheField", FORMAT_PCX, 8, 65535, 1,
     "PCX: rows of 65536 bytes are too long for the format"},
    {"PcxColourLinePastTheField", FORMAT_PCX, 24, 65536, 1,
     "PCX: rows of 65536 bytes are too long for the format"},
    {"PcxBilevelWidestWindow", FORMAT_PCX, 1, 65536, 1, nullptr},
    {"PcxBilevelPastTheWindow", FORMAT_PCX, 1, 65537, 1, "PCX: size 65537x1 too large"},
    // The reader takes sides far past libpng's default million; the writer must too.
    {"PngTallerThanLibpngsDefault", FORMAT_PNG, 8, 1, 2000000, nullptr},
    {"PngWiderThanLibpngsDefault", FORMAT_PNG, 24, 1500000, 1, nullptr},
    {"TgaWidest", FORMAT_TGA, 24, 65535, 1, nullptr},
    {"TgaPastTheField", FORMAT_TGA, 24, 65536, 1, "TGA: size 65536x1 too large"},
    {"GifTallest", FORMAT_GIF, 8, 1, 65535, nullptr},
    {"GifPastTheField", FORMAT_GIF, 8, 1, 65536, "GIF: size 1x65536 too large"},
    {"IcoLargest", FORMAT_ICO, 24, 256, 1, nullptr},
    {"IcoPastTheEntry", FORMAT_ICO, 24, 257, 1, "ICO:"},
    {"SkaWidest", FORMAT_SKA, 8, 32767, 1, nullptr},
    {"SkaPastTheField", FORMAT_SKA, 8, 32768, 1, "SKA: size 32768x1 too large"},
    {"JpegWidest", FORMAT_JPG, 24, 65500, 1, nullptr},
    {"JpegPastTheLibrary", FORMAT_JPG, 24, 65501, 1, "JPEG: 65501x1 is too large"},
    // Fields of more than 16 bits: a side past 65535 must not wrap.
    {"WbmpThreeGroupWidth", FORMAT_WBMP, 1, 70000, 1, nullptr},
    {"BmpWide", FORMAT_BMP, 24, 70000, 1, nullptr},
    {"TiffWide", FORMAT_TIF, 24, 70000, 1, nullptr},
    {"RasWide", FORMAT_RAS, 24, 70000, 1, nullptr},
    {"PnmWide", FORMAT_PNM, 24, 70000, 1, nullptr},
    {"PgxWide", FORMAT_PGX, 8, 70000, 1, nullptr},
    {"MngWide", FORMAT_MNG, 24, 70000, 1, nullptr},
    {"Jpeg2000Wide", FORMAT_JPC, 24, 70000, 1, nullptr},
};

class WriterLimits : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(WriterLimits, FieldLimitsAreWrittenAndReadBackOrRefused)
{
    const LimitCase& c = GetParam();
    ASSERT_TRUE(FindCodec(c.format) && FindCodec(c.format)->encode);
    const CKitImage picture = MakeImage(
        c.width, c.height, c.bpp, [](std::uint32_t x, std::uint32_t r) { return (x + r) % 2; });
    ASSERT_EQ(picture.ImageWidth(), c.width);
    std::vector<std::uint8_t> file;
    const bool bWritten = EncodeToBytes(picture, c.format, file);
    if (c.refusal) {
        EXPECT_FALSE(bWritten);
        EXPECT_EQ(std::string(picture.LastErrorText()).rfind(c.refusal, 0), 0u)
            << picture.LastErrorText();
        return;
    }
    ASSERT_TRUE(bWritten) << picture.LastErrorText();
    CKitImage read;
    ASSERT_TRUE(DecodeBytes(file, c.format, read)) << read.LastErrorText();
    EXPECT_EQ(read.ImageWidth(), c.width);
    EXPECT_EQ(read.ImageHeight(), c.height);
}

std::string CaseName(const ::testing::TestParamInfo<LimitCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterLimits, ::testing::ValuesIn(LIMIT_CASES), CaseName);

} // namespace
