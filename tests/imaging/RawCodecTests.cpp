// Camera raw codec: a small hand-made DNG developed to the expected size and orientation,
// the corpus DNG, truncated files refused cleanly, foreign files not claimed, and the
// encoder's refusal.

#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

using vexmoor::test::CorpusAvailable;
using vexmoor::test::CorpusPath;
using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MakeImage;
using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::ReadBytes;
using vexmoor::test::SaysText;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t TIFF_BYTE = 1, TIFF_ASCII = 2, TIFF_SHORT = 3, TIFF_LONG = 4,
                        TIFF_RATIONAL = 5, TIFF_SRATIONAL = 10;

struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    Bytes value; // little-endian bytes of all values
};

void Put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

TiffEntry Shorts(std::uint16_t tag, std::vector<std::uint32_t> v)
{
    TiffEntry e{tag, TIFF_SHORT, static_cast<std::uint32_t>(v.size()), {}};
    for (const std::uint32_t x : v)
        Put16(e.value, x);
    return e;
}

TiffEntry Long(std::uint16_t tag, std::uint32_t v)
{
    TiffEntry e{tag, TIFF_LONG, 1, {}};
    Put32(e.value, v);
    return e;
}

TiffEntry ByteValues(std::uint16_t tag, Bytes v)
{
    return TiffEntry{tag, TIFF_BYTE, static_cast<std::uint32_t>(v.size()), std::move(v)};
}

TiffEntry Ascii(std::uint16_t tag, const char* sz)
{
    Bytes v(sz, sz + std::strlen(sz) + 1);
    return TiffEntry{tag, TIFF_ASCII, static_cast<std::uint32_t>(v.size()), std::move(v)};
}

TiffEntry Rationals(std::uint16_t tag, std::uint16_t type, std::vector<std::int32_t> aNumerators)
{
    TiffEntry e{tag, type, static_cast<std::uint32_t>(aNumerators.size()), {}};
    for (const std::int32_t n : aNumerators) {
        Put32(e.value, static_cast<std::uint32_t>(n));
        Put32(e.value, 1000);
    }
    return e;
}

// A little-endian TIFF with one directory (entries sorted by tag) and one strip; the
// strip's offset and byte count entries are filled in here.
Bytes BuildTiff(std::vector<TiffEntry> entries, const Bytes& strip)
{
    entries.push_back(Long(273, 0)); // StripOffsets
    entries.push_back(Long(279, static_cast<std::uint32_t>(strip.size())));
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    const std::uint32_t nDirBytes = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    std::uint32_t nDataAt = 8 + nDirBytes;
    for (const TiffEntry& e : entries)
        nDataAt += e.value.size() > 4 ? static_cast<std::uint32_t>((e.value.size() + 1) & ~1u) : 0;
    for (TiffEntry& e : entries) {
        if (e.tag == 273) {
            e.value.clear();
            Put32(e.value, nDataAt);
        }
    }
    Bytes b = {'I', 'I', 42, 0};
    Put32(b, 8);
    Put16(b, static_cast<std::uint32_t>(entries.size()));
    Bytes data;
    std::uint32_t nNextData = 8 + nDirBytes;
    for (const TiffEntry& e : entries) {
        Put16(b, e.tag);
        Put16(b, e.type);
        Put32(b, e.count);
        if (e.value.size() <= 4) {
            Bytes v = e.value;
            v.resize(4, 0);
            b.insert(b.end(), v.begin(), v.end());
        } else {
            Put32(b, nNextData);
            data.insert(data.end(), e.value.begin(), e.value.end());
            if (data.size() & 1)
                data.push_back(0);
            nNextData = 8 + nDirBytes + static_cast<std::uint32_t>(data.size());
        }
    }
    Put32(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), strip.begin(), strip.end());
    return b;
}

// An uncompressed 16-bit Bayer DNG of a flat grey scene with the given orientation.
// Raw developers refuse pictures narrower than 22 pixels, so this is 32 x 24.
constexpr std::uint32_t DNG_WIDTH = 32, DNG_HEIGHT = 24;

Bytes BuildDng(std::uint32_t nOrientation)
{
    Bytes strip;
    for (std::uint32_t i = 0; i < DNG_WIDTH * DNG_HEIGHT; ++i)
        Put16(strip, 1600);
    return BuildTiff(
        {
            Long(254, 0),
            Long(256, DNG_WIDTH),
            Long(257, DNG_HEIGHT),
            Shorts(258, {16}),
            Shorts(259, {1}),
            Shorts(262, {32803}), // colour filter array
            Ascii(271, "Vexmoor"),
            Ascii(272, "Fixture"),
            Shorts(274, {nOrientation}),
            Shorts(277, {1}),
            Long(278, DNG_HEIGHT),
            Shorts(284, {1}),
            Shorts(33421, {2, 2}),
            ByteValues(33422, {0, 1, 1, 2}), // red, green / green, blue
            ByteValues(50706, {1, 4, 0, 0}),
            Ascii(50708, "Vexmoor Fixture"),
            Shorts(50717, {4095}),
            Rationals(50721, TIFF_SRATIONAL, {1000, 0, 0, 0, 1000, 0, 0, 0, 1000}),
            Rationals(50728, TIFF_RATIONAL, {1000, 1000, 1000}),
            Shorts(50778, {21}), // D65
        },
        strip);
}

TEST(RawCodec, DevelopsAHandMadeDngAtItsSizeAndOrientation)
{
    struct Case {
        std::uint32_t orientation;
        std::uint32_t width, height;
    };
    // 6: the camera was turned a quarter, so the picture stands upright.
    for (const Case& c : {Case{1, DNG_WIDTH, DNG_HEIGHT}, Case{6, DNG_HEIGHT, DNG_WIDTH}}) {
        SCOPED_TRACE(c.orientation);
        const Bytes file = BuildDng(c.orientation);
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_RAW, image)) << image.LastErrorText();
        EXPECT_EQ(image.ImageWidth(), c.width);
        EXPECT_EQ(image.ImageHeight(), c.height);
        EXPECT_EQ(image.BitsPerPixel(), 24u);
        EXPECT_EQ(image.FormatCode(), FORMAT_RAW);
        EXPECT_EQ(image.FrameCount(), 1);
        EXPECT_EQ(image.HorizontalDpi(), 96);
        // A flat scene develops to one colour; the middle is free of edge effects.
        const RGBQUAD first = image.PixelColorAt(c.width / 2, c.height / 2);
        EXPECT_GT(int{first.rgbRed} + first.rgbGreen + first.rgbBlue, 0);
        for (std::uint32_t y = 4; y + 4 < c.height; ++y) {
            for (std::uint32_t x = 4; x + 4 < c.width; ++x) {
                const RGBQUAD p = image.PixelColorAt(x, y);
                ASSERT_LE(std::abs(p.rgbRed - first.rgbRed), 2) << x << "," << y;
                ASSERT_LE(std::abs(p.rgbGreen - first.rgbGreen), 2) << x << "," << y;
                ASSERT_LE(std::abs(p.rgbBlue - first.rgbBlue), 2) << x << "," << y;
            }
        }
    }
}

TEST(RawCodec, CorpusDngDevelopsToTheReferenceSize)
{
    if (!CorpusAvailable())
        GTEST_SKIP() << "corpus not found";
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(ReadBytes(CorpusPath("raw/tinydng/colorchart.dng")), FORMAT_RAW, image))
        << image.LastErrorText();
    EXPECT_EQ(image.ImageWidth(), 1734u);
    EXPECT_EQ(image.ImageHeight(), 1156u);
    EXPECT_EQ(image.BitsPerPixel(), 24u);
}

// A file cut inside the sensor data is refused with a text, leaving the target as it was.
TEST(RawCodec, TruncatedFilesAreRefusedCleanly)
{
    std::vector<Bytes> files;
    const Bytes dng = BuildDng(1);
    files.emplace_back(dng.begin(), dng.end() - 700);
    files.emplace_back(dng.begin(), dng.begin() + 200); // cut inside the directory data
    if (CorpusAvailable())
        files.push_back(ReadBytes(CorpusPath("bad/raw/generated/truncated.dng")));
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        for (const int nCode : {FORMAT_RAW, FORMAT_UNKNOWN}) {
            CKitImage image;
            ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
            image.RowBits(0)[0] = 0x5A;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(DecodeBytes(files[i], nCode, image));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_NE(image.LastErrorText()[0], '\0');
            EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
            EXPECT_EQ(image.ImageWidth(), 3u);
            EXPECT_EQ(image.RowBits(0)[0], 0x5A);
        }
    }
    // Only the truncated sensor data is this decoder's to explain.
    CKitImage image;
    EXPECT_FALSE(DecodeBytes(files[0], FORMAT_RAW, image));
    EXPECT_STREQ(image.LastErrorText(), "RAW: file ends inside the image data");
}

TEST(RawCodec, MemoryLimitRefusesBeforeDeveloping)
{
    const MemoryLimitGuard limit(1000);
    CKitImage image;
    EXPECT_FALSE(DecodeBytes(BuildDng(1), FORMAT_RAW, image));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
}

// LibRaw develops in 8 bytes a pixel beside 2 a photosite of sensor data: a file claiming
// 4000 x 5000 needs 190 MB, over the 128 MiB the budget gives under 64 MiB, though its
// 60 MB picture would fit. It is refused before LibRaw allocates.
TEST(RawCodec, LibraryMemoryPastTheBudgetIsRefused)
{
    Bytes dng = BuildDng(1);
    // The width and height entries: tag, type LONG, count 1, value.
    for (const auto& [nTag, nValue] : {std::pair{256u, 4000u}, std::pair{257u, 5000u}}) {
        bool bFound = false;
        for (std::size_t i = 8; i + 12 <= dng.size() && !bFound; i += 2) {
            if (dng[i] == (nTag & 0xFF) && dng[i + 1] == nTag >> 8 && dng[i + 2] == 4 &&
                dng[i + 3] == 0 && dng[i + 4] == 1) {
                for (int k = 0; k < 4; ++k)
                    dng[i + 8 + k] = static_cast<std::uint8_t>(nValue >> (8 * k));
                bFound = true;
            }
        }
        ASSERT_TRUE(bFound) << nTag;
    }
    const MemoryLimitGuard limit(64u << 20);
    CKitImage image;
    EXPECT_FALSE(DecodeBytes(dng, FORMAT_RAW, image));
    EXPECT_STREQ(
        image.LastErrorText(),
        "RAW: the library needs more than the memory limit allows (190 MB, 128 MB allowed)");
}

// Files of other formats are not claimed: the signature check says no, or LibRaw does
// (a plain TIFF) and the decoder stays silent.
TEST(RawCodec, ForeignFilesAreNotClaimed)
{
    const auto isRaw = [](const Bytes& b) { return FindCodec(FORMAT_RAW)->isFormat(b); };
    EXPECT_FALSE(isRaw(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    EXPECT_FALSE(isRaw(Bytes{'B', 'M', 0, 0, 0, 0}));
    EXPECT_FALSE(isRaw(Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
    EXPECT_FALSE(isRaw(Bytes{'I', 'I'}));
    EXPECT_FALSE(isRaw(Bytes{}));
    EXPECT_TRUE(isRaw(BuildDng(1)));
    Bytes crw(26, 0);
    std::memcpy(crw.data(), "II\x1a\0\0\0HEAPCCDR", 14);
    EXPECT_TRUE(isRaw(crw));
    Bytes cr3(16, 0);
    std::memcpy(cr3.data() + 4, "ftypcrx ", 8);
    EXPECT_TRUE(isRaw(cr3));

    const Bytes rgb(2 * 2 * 3, 0x80);
    const Bytes plainTiff =
        BuildTiff({Long(256, 2), Long(257, 2), Shorts(258, {8, 8, 8}), Shorts(259, {1}),
                   Shorts(262, {2}), Shorts(277, {3}), Long(278, 2)},
                  rgb);
    for (const Bytes& file : {plainTiff, Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}}) {
        CKitImage image;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(DecodeBytes(file, FORMAT_RAW, image));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_STREQ(image.LastErrorText(), TEXT_DECODE_UNKNOWN);
    }
}

TEST(RawCodec, EncoderRefusesWithTheKitText)
{
    const CKitImage image =
        MakeImage(4, 4, 24, [](std::uint32_t, std::uint32_t) { return 0x123456u; });
    Bytes out;
    EXPECT_FALSE(EncodeToBytes(image, FORMAT_RAW, out));
    EXPECT_STREQ(image.LastErrorText(), TEXT_SAVE_RAW);
    EXPECT_TRUE(out.empty());
}

} // namespace
