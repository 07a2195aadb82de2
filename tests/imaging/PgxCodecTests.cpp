// PGX codec: grey round trips, refusals, sample decoding at every byte order, sign and depth
// that matters (scaling and rounding to 8 bits), header spellings, truncation and hostile
// headers.

#include "TestSupport.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"
#include "imaging/KitTexts.h"
#include "imaging/codecs/Codecs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace
{

using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::SaysText;

using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MakeImage;

using Bytes = std::vector<std::uint8_t>;

// Joins header text and sample bytes with nothing between them, so the header string must bring
// its own terminator. The spelling tests rely on this to vary the line end.
Bytes Pgx(const std::string& strHeader, const Bytes& samples)
{
    Bytes out(strHeader.begin(), strHeader.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// Grey levels of the decoded image, top row first.
Bytes Levels(const CKitImage& image)
{
    // Reads the red channel alone, which gives the grey level as long as the three channels are
    // equal. Going through the palette makes images of different depths comparable.
    Bytes out;
    for (std::uint32_t r = 0; r < image.ImageHeight(); ++r)
        for (std::uint32_t x = 0; x < image.ImageWidth(); ++x)
            out.push_back(image.PixelColorAt(x, image.KitRowFromTop(r), false).rgbRed);
    return out;
}

// Builds a test picture whose indices stay inside the palette, because the modulus is the palette
// size. At 4 bits, pixel (3, 2) is 15 + 22 = 37, and 37 % 16 gives index 5.
CKitImage GreyRamp(std::uint32_t w, std::uint32_t h, std::uint32_t nBpp)
{
    CKitImage image = MakeImage(w, h, nBpp, [nBpp](std::uint32_t x, std::uint32_t r) {
        return (x * 5 + r * 11) % (1u << nBpp);
    });
    image.SetGreyPalette(); // the even black-to-white ramp
    return image;
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(PgxCodec, GreyPaletteImagesRoundTripAsEightBitSamples)
{
    for (const std::uint32_t nBpp : {1u, 4u, 8u}) {
        SCOPED_TRACE(nBpp);
        const CKitImage src = GreyRamp(7, 3, nBpp);
        Bytes file;
        ASSERT_TRUE(EncodeToBytes(src, FORMAT_PGX, file)) << src.LastErrorText();
        const std::string strHeader = "PG ML + 8 7 3\n";
        // 7 x 3 samples of one byte each make 21, so rows carry no padding even though the width
        // is odd.
        ASSERT_EQ(file.size(), strHeader.size() + 21);
        EXPECT_EQ(std::string(file.begin(), file.begin() + strHeader.size()), strHeader);
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_PGX, back)) << back.LastErrorText();
        EXPECT_EQ(back.FormatCode(), FORMAT_PGX);
        EXPECT_EQ(back.FrameCount(), 1);
        EXPECT_EQ(back.BitsPerPixel(), 8u);
        // Levels are compared rather than indices, because the file holds 8-bit samples whatever
        // the source depth: index 1 of the 1-bit source comes back as 255.
        EXPECT_EQ(Levels(back), Levels(src));
    }
}

TEST(PgxCodec, RefusesAnythingButGreyPalettesWithoutWriting)
{
    // Each pixel here is a grey colour, yet the image must be refused, since the test is on the
    // palette and 24-bit images have none.
    const CKitImage rgb =
        MakeImage(3, 3, 24, [](std::uint32_t x, std::uint32_t) { return x * 0x010101u; });
    CKitImage colour = MakeImage(3, 3, 8, [](std::uint32_t x, std::uint32_t) { return x; });
    // RGBQUAD lists blue, green, red, so this entry is off grey by a single step of green.
    colour.SetPaletteEntry(1, RGBQUAD{1, 2, 1, 0});
    // Both entries are pure greys but run from white to black, so being grey is not enough: the
    // order of the ramp counts too.
    CKitImage inverted = MakeImage(3, 3, 1, [](std::uint32_t x, std::uint32_t) { return x & 1; });
    inverted.SetPaletteEntry(0, RGBQUAD{255, 255, 255, 0});
    inverted.SetPaletteEntry(1, RGBQUAD{0, 0, 0, 0});
    // The as_const calls give all three pointers the same type, which the braced list needs to
    // deduce its element type.
    for (const CKitImage* pImage : {&rgb, &std::as_const(colour), &std::as_const(inverted)}) {
        CKitMemoryStream out;
        EXPECT_FALSE(pImage->Encode(out, FORMAT_PGX));
        EXPECT_STREQ(pImage->LastErrorText(), TEXT_PGX_GREY);
        // The check has to come before the header is written, or a refused image would leave a
        // partial file in the stream.
        EXPECT_TRUE(out.Data().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Reading samples

struct SampleCase {
    const char* header;
    Bytes samples;
    Bytes levels; // expected 8-bit grey, in file order
};

// Signed samples are shifted up by half the range, then scaled by 255 / (2^depth - 1) with
// rounding. At 12 bits, 0x800 is 2048 * 255 / 4095 = 127.53, giving 128. ML stores the high byte
// first and LM the low byte, so 0x0FFF appears as 0F FF or FF 0F.
TEST(PgxCodec, SamplesAreSignedShiftedAndScaledToEightBits)
{
    const SampleCase aCases[] = {
        {"PG ML + 8 4 1\n", {0x00, 0x01, 0x80, 0xFF}, {0, 1, 128, 255}},
        {"PG ML - 8 3 1\n", {0x80, 0x00, 0x7F}, {0, 128, 255}},
        // 4 bits: -8..7 shifts to 0..15, scaled by 17; out-of-range values are clamped
        {"PG ML -4 4 1\n", {0xF8, 0x00, 0x07, 0x10}, {0, 136, 255, 255}},
        {"PG ML 1 2 1\n", {0x00, 0x01}, {0, 255}},
        // 12 bits: round(v * 255 / 4095)
        {"PG ML + 12 3 1\n", {0x0F, 0xFF, 0x08, 0x00, 0x00, 0x10}, {255, 128, 1}},
        {"PG LM + 12 3 1\n", {0xFF, 0x0F, 0x00, 0x08, 0x10, 0x00}, {255, 128, 1}},
        {"PG ML - 12 2 1\n", {0xF8, 0x00, 0x07, 0xFF}, {0, 255}},
        {"PG LM + 16 3 1\n", {0xFF, 0xFF, 0x00, 0x80, 0x80, 0x00}, {255, 128, 0}},
        {"PG ML - 16 3 1\n", {0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF}, {0, 128, 255}},
    };
    for (const SampleCase& c : aCases) {
        SCOPED_TRACE(c.header);
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(Pgx(c.header, c.samples), FORMAT_PGX, image))
            << image.LastErrorText();
        EXPECT_EQ(Levels(image), c.levels);
    }
}

// Writers spell the header differently, and the first sample may look like whitespace.
TEST(PgxCodec, HeaderSpellingsAndLineEnds)
{
    // The first sample 0x0A is also a line feed, so skipping whitespace freely would swallow it.
    // The byte count settles the doubtful cases: after "\r\n" three bytes follow the CR for two
    // samples, so the LF belongs to the header, while after a lone "\r" exactly two follow and
    // both are samples.
    const SampleCase aCases[] = {
        {"PG ML +8 2 1\n", {0x0A, 0x20}, {10, 32}},
        {"PG ML  8 2 1\n", {0x0A, 0x20}, {10, 32}},
        {"PG\tLM\t+\t8\t2\t1\n", {0x0A, 0x20}, {10, 32}},
        {"PG ML 8 2 1\r\n", {0x0A, 0x20}, {10, 32}},
        {"PG ML 8 2 1 \n", {0x0A, 0x20}, {10, 32}},
        // a lone CR ends the header when exactly the samples follow it
        {"PG ML 8 2 1\r", {0x0A, 0x20}, {10, 32}},
        {"PG ML 8 2 1 ", {0x0D, 0x0A}, {13, 10}},
    };
    for (const SampleCase& c : aCases) {
        SCOPED_TRACE(c.header);
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(Pgx(c.header, c.samples), FORMAT_PGX, image))
            << image.LastErrorText();
        EXPECT_EQ(Levels(image), c.levels);
    }
}

TEST(PgxCodec, TruncatedSamplesKeepWhatArrived)
{
    // 3 x 2 at 16 bits: one whole sample and half of the next
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(Pgx("PG ML + 16 3 2\n", {0xFF, 0xFF, 0xFF}), FORMAT_PGX, image))
        << image.LastErrorText();
    // The odd third byte is dropped rather than read as a sample, so the second pixel stays 0 like
    // those that never arrived.
    EXPECT_EQ(Levels(image), (Bytes{255, 0, 0, 0, 0, 0}));

    // The same image object is decoded into again, so the 3 x 2 result must be fully replaced by
    // the 2 x 2 one.
    ASSERT_TRUE(DecodeBytes(Pgx("PG ML + 8 2 2\n", {7, 8, 9}), FORMAT_PGX, image));
    EXPECT_EQ(Levels(image), (Bytes{7, 8, 9, 0}));
}

// ---------------------------------------------------------------------------------------------
// Hostile and damaged headers

struct RefusalCase {
    const char* header;
    const char* text;
};

TEST(PgxCodec, DamagedHeadersAreRefusedAndLeaveTheTargetAlone)
{
    // 4294967296 is one past 32 bits and the 23-digit width is past 64, so overflow must be caught
    // while the digits are read. 4294967295 still fits and gets as far as the memory check. 65536
    // x 65536 is 2^32 pixels, a product that would wrap to 0 in 32-bit arithmetic.
    const RefusalCase aCases[] = {
        {"PG XX + 8 4 4\n", "PGX: unknown byte order in header"},
        {"PG ML + 0 4 4\n", "PGX: unsupported bit depth 0"},
        {"PG ML + 17 4 4\n", "PGX: unsupported bit depth 17"},
        {"PG ML + 8 x 4\n", "PGX: header has no width"},
        {"PG ML + 8 4\n", "PGX: header has no height"},
        {"PG ML + 8 4 4x", "PGX: header does not end after the height"},
        {"PG ML + 8 4294967296 1\n", "PGX: width too large in header"},
        {"PG ML + 8 99999999999999999999999 1\n", "PGX: width too large in header"},
        {"PG ML + 8 0 4\n", TEXT_CREATE_ZERO},
        {"PG ML + 8 4294967295 4294967295\n", TEXT_MAX_MEMORY},
        {"PG ML + 16 65536 65536\n", TEXT_MAX_MEMORY},
    };
    for (const RefusalCase& c : aCases) {
        SCOPED_TRACE(c.header);
        CKitImage image;
        // A small image of another format acts as a marker: if a refused decode touched the
        // target, its format or width would change.
        ASSERT_TRUE(image.Create(2, 2, 8, FORMAT_SKA));
        EXPECT_FALSE(DecodeBytes(Pgx(c.header, {1, 2, 3, 4}), FORMAT_PGX, image));
        EXPECT_TRUE(SaysText(image.LastErrorText(), c.text));
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
        EXPECT_EQ(image.ImageWidth(), 2u);
    }
}

TEST(PgxCodec, HeaderWithoutSamplesOrPastTheLimitIsRefused)
{
    CKitImage image;
    // Having no samples at all is an error, unlike a file cut part way through them, which still
    // decodes.
    EXPECT_FALSE(DecodeBytes(Pgx("PG ML + 8 100 100\n", {}), FORMAT_PGX, image));
    EXPECT_STREQ(image.LastErrorText(), "PGX: no sample data");

    // 2000 x 2000 needs at least 4,000,000 bytes, well over the 1,048,576 set here. The guard
    // comes after the first decode, so it does not influence that one.
    const MemoryLimitGuard guard(1 << 20);
    EXPECT_FALSE(DecodeBytes(Pgx("PG ML + 8 2000 2000\n", {1}), FORMAT_PGX, image));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
}

TEST(PgxCodec, SignatureNeedsPgAndAByteOrder)
{
    auto isPgx = [](const char* sz) {
        const std::string str(sz);
        return PgxIsFormat(
            std::span(reinterpret_cast<const std::uint8_t*>(str.data()), str.size()));
    };
    EXPECT_TRUE(isPgx("PG ML + 8 1 1\n"));
    EXPECT_TRUE(isPgx("PG  LM 8 1 1\n"));
    EXPECT_TRUE(isPgx("PG ")); // too short to see the byte order
    EXPECT_FALSE(isPgx("PG XX + 8 1 1\n"));
    // PG must be followed by whitespace, so the byte order right behind it does not count.
    EXPECT_FALSE(isPgx("PGML"));
    EXPECT_FALSE(isPgx("P5 1 1 255\n"));

    // detection leaves a file without a byte order to no one
    CKitImage image;
    // With FORMAT_UNKNOWN the signature check decides, so the generic text appears. Naming
    // FORMAT_PGX for the same header gives the codec's own byte order message instead.
    EXPECT_FALSE(DecodeBytes(Pgx("PG XX + 8 1 1\n", {1}), FORMAT_UNKNOWN, image));
    EXPECT_STREQ(image.LastErrorText(), TEXT_DECODE_UNKNOWN);
}

} // namespace
