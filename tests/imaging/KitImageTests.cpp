// The image object itself: empty state, creation limits, error texts, palette and pixel
// queries, cropping, flattening and copy-on-write sharing.

#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::SaysText;

using vexmoor::test::MakeImage;
using vexmoor::test::SamePixels;

bool SameBox(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string BoxText(const RECT& rc)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "{%d, %d, %d, %d}", rc.left, rc.top, rc.right, rc.bottom);
    return sz;
}

// Every field is first moved off its default and then reset, so a field that the reset skips shows
// up as a leftover value.
TEST(KitImage, EmptyStateAfterConstructionAndReset)
{
    CKitImage image(FORMAT_PNG);
    // The format code is a parameter because it is the one value that follows the caller.
    // Everything else must return to the same defaults after construction and after a reset.
    auto expectEmpty = [](const CKitImage& im, int nFormat) {
        EXPECT_FALSE(im.HasPixels());
        EXPECT_FALSE(im.HasAlpha());
        EXPECT_EQ(im.FormatCode(), nFormat);
        EXPECT_EQ(im.TransparentIndex(), -1);
        EXPECT_EQ(im.HorizontalDpi(), 96);
        EXPECT_EQ(im.VerticalDpi(), 96);
        EXPECT_EQ(im.FrameIndex(), 0);
        EXPECT_EQ(im.FrameCount(), 0);
        EXPECT_STREQ(im.LastErrorText(), "");
        EXPECT_EQ(im.JpegQuality(), 90);
        EXPECT_EQ(im.ImageWidth(), 0u);
        EXPECT_EQ(im.PaletteSize(), 0u);
    };
    expectEmpty(image, FORMAT_PNG);

    image.SetTransparentIndex(3);
    image.SetDpi(300, 150);
    image.SelectFrame(2);
    image.SetFrameCount(5);
    image.SetJpegQuality(50);
    image.Fail("something");
    image.ResetImageState(FORMAT_TIF);
    expectEmpty(image, FORMAT_TIF);
}

// The limits are tried from the default, through ones that expose wrapped arithmetic, down to a
// few hundred bytes. One image object serves throughout, so each refusal must also leave it ready
// for the next call.
TEST(KitImage, CreateRefusesZeroSizesAndTheMemoryLimit)
{
    CKitImage image;
    EXPECT_FALSE(image.Create(0, 10, 8, FORMAT_BMP));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_CREATE_ZERO));
    EXPECT_FALSE(image.Create(10, 0, 24, FORMAT_BMP));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_CREATE_ZERO));

    // The default limit: 16384 x 16385 x 8 bits is one row over 256 MiB.
    EXPECT_FALSE(image.Create(16384, 16385, 8, FORMAT_BMP));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
    // A product that overflows 64 bits counts as too large whatever the limit says.
    {
        // With the limit at the largest 64-bit value no computed size can exceed it, so these
        // refusals can come only from noticing the overflow itself.
        MemoryLimitGuard guard(UINT64_MAX);
        EXPECT_FALSE(image.Create(0xFFFFFFFFu, 0xFFFFFFFFu, 24, FORMAT_BMP));
        EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
        // 2^31 x 2^30 x 8 wraps a 64-bit product to zero.
        EXPECT_FALSE(image.Create(0x80000000u, 0x40000000u, 8, FORMAT_BMP));
        EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
    }
    // A product past 32 bits is weighed like any other: 65536 x 65536 x 1 bit is 512 MiB, one
    // byte over this limit (the budget a program sets lets such pictures in).
    {
        // 65536 x 65536 is 2^32, which a 32-bit product would turn into 0 and let through. In 64
        // bits it is 2^32 / 8 = 2^29 bytes, against a limit of 2^29 - 1.
        MemoryLimitGuard guard((std::uint64_t{1} << 29) - 1);
        EXPECT_FALSE(image.Create(65536, 65536, 1, FORMAT_BMP));
        EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
    }
    EXPECT_FALSE(image.HasPixels());

    // One 1-bit column of 2^31 rows counts 256 MiB of bits but needs 8 GiB of padded rows.
    EXPECT_FALSE(image.Create(1, 0x80000000u, 1, FORMAT_BMP));
    // Each row holds one bit but is padded to 4 bytes, so 2^31 rows take 2^33 bytes. The bare bits
    // come to exactly the default limit, so only the padded size can cause this refusal.
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));

    // This guard stays in force to the end of the test. A row of 100 pixels takes 300 bytes,
    // already a multiple of 4, so padding adds nothing and a size equal to the limit is accepted.
    MemoryLimitGuard guard(300);
    EXPECT_TRUE(image.Create(100, 1, 24, FORMAT_BMP));  // exactly 300 bytes
    EXPECT_FALSE(image.Create(101, 1, 24, FORMAT_BMP)); // 303
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
    EXPECT_EQ(image.ImageWidth(), 100u) << "a refused Create leaves the image as it was";
}

// The refusals say the picture's size and the limit in force as people read them, each with the
// kit's own text at its end.
TEST(KitImage, RefusalsNameTheSizeAndTheLimitInForce)
{
    // The text is the whole expected message, compared character by character, so any change to
    // its wording or rounding has to be made here too.
    struct Case {
        std::uint64_t limit;
        std::uint32_t width, height, bpp;
        const char* text;
    };
    // The first size is 30000 * 30000 * 3 = 2,700,000,000 bytes, or 2.51 GiB, shown as 2.5. The
    // second is 65500 * 65500 * 3 = 12,870,750,000 bytes, or 11.99 GiB, shown as 12 without
    // decimals.
    const Case aCases[] = {
        {KIT_MAX_MEMORY, 30000, 30000, 24,
         "The picture is too large: 30000 x 30000 pixels at 24 bits need 2.5 GiB, more than the "
         "memory limit of 256 MiB (KIT_MAX_MEMORY exceeded)"},
        {std::uint64_t{6} << 30, 65500, 65500, 24,
         "The picture is too large: 65500 x 65500 pixels at 24 bits need 12 GiB, more than the "
         "memory limit of 6 GiB (KIT_MAX_MEMORY exceeded)"},
        // Rounded figures would read alike: both exactly.
        {29999, 100, 100, 24,
         "The picture is too large: 100 x 100 pixels at 24 bits need 30000 bytes, more than the "
         "memory limit of 29999 bytes (KIT_MAX_MEMORY exceeded)"},
        // A narrow 1-bit picture needs its padded rows.
        {KIT_MAX_MEMORY, 1, 0x80000000u, 1,
         "The picture is too large: 1 x 2147483648 pixels at 1 bits need 8 GiB, more than the "
         "memory limit of 256 MiB (KIT_MAX_MEMORY exceeded)"},
        {KIT_MAX_MEMORY, 0, 240, 8,
         "The picture is empty: 0 x 240 pixels (CKitImage::Create : width and height must be "
         "greater than zero)"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.text);
        // The guard has to exist before Create runs, because the message quotes the limit that
        // applies at that moment.
        const MemoryLimitGuard guard(c.limit);
        CKitImage image;
        EXPECT_FALSE(image.Create(c.width, c.height, c.bpp, FORMAT_BMP));
        EXPECT_STREQ(image.LastErrorText(), c.text);
    }
}

TEST(KitImage, CreateGivesZeroPixelsAndAGreyPalette)
{
    // A width of 13 needs 2, 7, 13 and 39 bytes at the four depths. None is a multiple of 4, so
    // the row size check depends on padding at every depth.
    for (std::uint32_t nBpp : {1u, 4u, 8u, 24u}) {
        CKitImage image;
        ASSERT_TRUE(image.Create(13, 3, nBpp, FORMAT_PCX)) << nBpp;
        EXPECT_EQ(image.BitsPerPixel(), nBpp);
        EXPECT_EQ(image.RowBytes() % 4, 0u);
        EXPECT_EQ(image.PaletteSize(), nBpp == 24 ? 0u : (1u << nBpp));
        // A 24-bit image has no palette, so the grey test applies only to the indexed depths.
        if (nBpp <= 8) {
            EXPECT_TRUE(image.IsGreyPalette());
        }
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 13; ++x)
                EXPECT_EQ(image.PixelIndexAt(x, y), 0);
    }
}

// Slot 0 stands for a code that has no codec. The codes with a positive slot run from 1 to 19 with
// a gap at 16, and both ends and the gap are checked.
TEST(KitImage, CodesWithoutCodecFailWithTheKitsTexts)
{
    for (int nCode : {0, 16, 20, -1})
        EXPECT_EQ(FormatSlot(nCode), 0) << nCode;
    for (int nCode = 1; nCode <= 19; ++nCode)
        if (nCode != 16) {
            EXPECT_GT(FormatSlot(nCode), 0) << nCode;
        }

    const std::vector<std::uint8_t> bytes(100, 0x5A);
    CKitMemoryStream in(bytes);
    CKitImage image;
    EXPECT_FALSE(image.Decode(in, FORMAT_JBG));
    EXPECT_STREQ(image.LastErrorText(), TEXT_DECODE_UNKNOWN);

    CKitMemoryStream out;
    // The format is a valid one here, so the refusal can come only from the image having no
    // pixels.
    EXPECT_FALSE(image.Encode(out, FORMAT_BMP));
    EXPECT_STREQ(image.LastErrorText(), TEXT_NULL_IMAGE);
    // The image needs pixels now, otherwise Encode would stop at the empty image and never report
    // the unknown code.
    image.Create(2, 2, 8, FORMAT_BMP);
    for (int nCode : {0, 16, 20}) {
        EXPECT_FALSE(image.Encode(out, nCode)) << nCode;
        EXPECT_STREQ(image.LastErrorText(), TEXT_ENCODE_UNKNOWN);
    }
    // One stream is used for all the refused calls, so this shows that none of them wrote anything
    // before failing.
    EXPECT_TRUE(out.Data().empty());
}

TEST(KitImage, FailedDetectionLeavesTheImageAsItWas)
{
    CKitImage image = MakeImage(5, 4, 24, [](auto x, auto r) { return x * 40u + r * 0x10000u; });
    CKitImage before;
    before.CopyFrom(image);
    // The copy was taken before this call, so the resolution is compared on its own further down.
    // 200 and 100 differ from the default of 96, which would reveal a reset during detection.
    image.SetDpi(200, 100);

    const std::vector<std::uint8_t> garbage(500, 0xEE);
    CKitMemoryStream in(garbage);
    EXPECT_FALSE(image.Decode(in, FORMAT_UNKNOWN));
    EXPECT_STRNE(image.LastErrorText(), "");
    EXPECT_TRUE(SamePixels(image, before));
    EXPECT_EQ(image.HorizontalDpi(), 200);
    EXPECT_EQ(in.Tell(), 0u) << "the stream goes back to where detection started";
}

// A text longer than the limit is cut rather than refused: of 400 characters the first 255 remain.
TEST(KitImage, ErrorTextHoldsAtMost255Characters)
{
    CKitImage image;
    const std::string strLong(400, 'x');
    image.Fail("%s", strLong.c_str());
    EXPECT_EQ(std::strlen(image.LastErrorText()), 255u);
    // Another image reporting this failure takes the whole text; taking its own keeps it.
    CKitImage other;
    // FailFrom returns false, so a failing function can pass on another image's error and its own
    // result in one statement.
    EXPECT_FALSE(other.FailFrom(image));
    EXPECT_STREQ(other.LastErrorText(), image.LastErrorText());
    // Source and destination are the same text here, so copying must not clear the destination
    // before reading it.
    EXPECT_FALSE(image.FailFrom(image));
    EXPECT_EQ(std::strlen(image.LastErrorText()), 255u);
}

// The frame index and the error text belong to the target and survive, while the pixels and the
// frame count come from the decoded image.
TEST(KitImage, TakeOverKeepsFrameIndexAndErrorText)
{
    CKitImage target;
    target.SelectFrame(3);
    target.Fail("earlier text");
    CKitImage decoded = MakeImage(2, 2, 8, [](auto x, auto) { return x; });
    decoded.SetFrameCount(7);
    target.TakeOver(std::move(decoded));
    EXPECT_EQ(target.FrameIndex(), 3);
    EXPECT_EQ(target.FrameCount(), 7);
    EXPECT_STREQ(target.LastErrorText(), "earlier text");
    EXPECT_EQ(target.ImageWidth(), 2u);
}

TEST(KitImage, PaletteTransparencyAndPixelQueries)
{
    // The indices run 0, 1, 2 in the top row and 3, 4, 5 below it. Kit rows count from the bottom,
    // so index 4 is found at kit row 0.
    CKitImage image = MakeImage(3, 2, 8, [](auto x, auto r) { return x + 3 * r; });
    // RGBQUAD lists blue, green, red and reserved in that order, so this entry has blue 1 and red
    // 3.
    image.SetPaletteEntry(4, RGBQUAD{1, 2, 3, 0});
    image.SetPaletteEntry(256, RGBQUAD{9, 9, 9, 9}); // out of range: ignored
    EXPECT_EQ(image.PaletteEntry(4).rgbRed, 3);
    // Reading past the palette gives a zero colour, just as writing past it has no effect.
    EXPECT_EQ(image.PaletteEntry(300).rgbBlue, 0);
    EXPECT_FALSE(image.IsGreyPalette());

    // Top-down (1, 1) holds index 4, which is kit row 0.
    EXPECT_EQ(image.PixelIndexAt(1, 0), 4);
    const RGBQUAD c = image.PixelColorAt(1, 0, true);
    EXPECT_EQ(c.rgbBlue, 1);
    EXPECT_EQ(c.rgbGreen, 2);
    EXPECT_EQ(c.rgbRed, 3);
    EXPECT_EQ(image.AlphaAt(1, 0), 0) << "no alpha channel";

    ASSERT_TRUE(image.CreateAlpha());
    image.AlphaRow(0)[1] = 77;
    EXPECT_EQ(image.AlphaAt(1, 0), 77);
    // The last argument decides whether the alpha value is returned in rgbReserved. Without it
    // that byte stays 0 even though the channel exists.
    EXPECT_EQ(image.PixelColorAt(1, 0, true).rgbReserved, 77);
    EXPECT_EQ(image.PixelColorAt(1, 0, false).rgbReserved, 0);

    image.SetTransparentColor(RGBQUAD{10, 20, 30, 99});
    // The reserved byte of 99 is dropped, so a transparent colour carries only its three channels.
    EXPECT_EQ(image.TransparentColor().rgbReserved, 0);

    // The image is 3 x 2, so columns 0 to 2 and rows 0 to 1 are inside. The width and height
    // themselves are already outside, and negative positions are accepted as input.
    EXPECT_TRUE(image.IsInside(2, 1));
    EXPECT_FALSE(image.IsInside(3, 0));
    EXPECT_FALSE(image.IsInside(0, 2));
    EXPECT_FALSE(image.IsInside(-1, 0));

    CKitImage rgb = MakeImage(2, 1, 24, [](auto, auto) { return 0x123456u; });
    // A 24-bit pixel has no palette index, so the query answers 0 although the colour is not zero.
    // Tests that compare such images have to use PixelColorAt.
    EXPECT_EQ(rgb.PixelIndexAt(0, 0), 0);
    EXPECT_EQ(rgb.PixelColorAt(0, 0).rgbRed, 0x12);
    EXPECT_EQ(rgb.PixelColorAt(0, 0).rgbBlue, 0x56);
}

TEST(KitImage, GreyPaletteRecognisesEvenRamps)
{
    for (std::uint32_t nBpp : {1u, 4u, 8u}) {
        CKitImage image;
        image.Create(1, 1, nBpp, FORMAT_BMP);
        EXPECT_TRUE(image.IsGreyPalette()) << nBpp;
        // The channels of this entry differ from one another, so it cannot be a grey at any depth.
        image.SetPaletteEntry(1, RGBQUAD{1, 1, 2, 0});
        EXPECT_FALSE(image.IsGreyPalette()) << nBpp;
    }
}

// The bounds count from the top left, with right and bottom exclusive: 3 to 12 keeps 9 columns.
// They are signed, so they may lie outside the image.
struct CropCase {
    const char* name;
    std::int64_t l, t, r, b;
    std::uint32_t x0, y0, w, h; // expected kept area, top-down
};

// The parameter is the bit depth.
class KitCropTest : public ::testing::TestWithParam<std::uint32_t>
{
};

// Depth-independent content: a value from the top-down position, valid at every depth.
std::uint32_t CropPixel(std::uint32_t nBpp, std::uint32_t x, std::uint32_t r)
{
    // Both factors are odd, so even the 1-bit value changes with every step in either direction.
    // At x 3, r 2 the value is 27, giving 1 at 1 bit, 11 at 4 bits and 0x1B3651 at 24 bits.
    const std::uint32_t v = x * 7 + r * 3;
    switch (nBpp) {
    case 1:
        return v & 1;
    case 4:
        return v & 15;
    case 8:
        return v & 255;
    default:
        return (v * 0x010203u) & 0xFFFFFF;
    }
}

TEST_P(KitCropTest, KeepsTheAreaCountedFromTheTop)
{
    const std::uint32_t nBpp = GetParam();
    // Starting at column 3 puts the first kept pixel inside a byte at 1 and 4 bits, so the bits
    // have to be shifted and not just copied. Reversed corners are swapped, and -4 and 100 are
    // clamped to 0 and 21.
    const CropCase cases[] = {
        {"inside, unaligned start", 3, 2, 12, 7, 3, 2, 9, 5},
        {"corners reversed", 12, 7, 3, 2, 3, 2, 9, 5},
        {"clamped to the image", -4, -9, 100, 3, 0, 0, 21, 3},
        {"single pixel", 20, 10, 21, 11, 20, 10, 1, 1},
        {"whole image", 0, 0, 21, 11, 0, 0, 21, 11},
    };
    // Shared pixels must not be changed in place, so each area is cropped both with and without a
    // second owner.
    for (const bool bShared : {false, true})
        for (const CropCase& tc : cases) {
            SCOPED_TRACE(std::string(tc.name) +
                         (bShared ? ", pixels shared with a copy" : ", alone"));
            CKitImage image =
                MakeImage(21, 11, nBpp, [nBpp](auto x, auto r) { return CropPixel(nBpp, x, r); });
            image.SetDpi(300, 72);
            // -1 means no transparent index, the only sensible value at 24 bits, where there is no
            // palette.
            image.SetTransparentIndex(nBpp == 24 ? -1 : 1);
            image.SetFrameCount(4);
            if (nBpp <= 8)
                image.SetPaletteEntry(1, RGBQUAD{1, 200, 3, 0});
            ASSERT_TRUE(image.CreateAlpha());
            for (std::uint32_t y = 0; y < 11; ++y)
                for (std::uint32_t x = 0; x < 21; ++x)
                    image.AlphaRow(image.KitRowFromTop(y))[x] =
                        static_cast<std::uint8_t>(x + 30 * y);
            // The keeper is declared outside the condition so that it still holds the shared
            // buffers while the crop runs.
            CKitImage keeper;
            if (bShared)
                keeper.CopyFrom(image);

            ASSERT_TRUE(image.CropTo(tc.l, tc.t, tc.r, tc.b)) << image.LastErrorText();
            if (bShared) {
                // The reference is built afresh, since comparing with the cropped image could not
                // show whether the keeper was altered.
                const CKitImage original = MakeImage(
                    21, 11, nBpp, [nBpp](auto x, auto r) { return CropPixel(nBpp, x, r); });
                EXPECT_EQ(keeper.ImageWidth(), 21u);
                // Kit row 0 is top-down row 10, so the stored value is 20 + 300 = 320, which wraps
                // to 64 in a byte.
                EXPECT_EQ(keeper.AlphaAt(20, 0), static_cast<std::uint8_t>(20 + 30 * 10));
                for (std::uint32_t y = 0; y < 11; ++y)
                    for (std::uint32_t x = 0; x < 21; ++x)
                        ASSERT_EQ(keeper.PixelIndexAt(x, y), original.PixelIndexAt(x, y));
            }
            // Bits behind the last pixel of a row are zero, as in a freshly made image.
            const std::size_t nUsedBits = std::size_t{tc.w} * nBpp;
            for (std::uint32_t y = 0; y < tc.h; ++y) {
                // The const view selects the read-only accessor, as the writable one may separate
                // shared buffers.
                const std::uint8_t* pRow = std::as_const(image).RowBits(y);
                // The leftmost pixel sits in the highest bit of a byte. With 9 pixels at 1 bit in
                // a 4-byte row, bits 9 to 31 must be zero, and bit 9 is read from byte 1 with a
                // shift of 6.
                for (std::size_t bit = nUsedBits; bit < image.RowBytes() * 8; ++bit)
                    ASSERT_EQ((pRow[bit / 8] >> (7 - bit % 8)) & 1, 0)
                        << "row " << y << " bit " << bit;
            }
            ASSERT_EQ(image.ImageWidth(), tc.w);
            ASSERT_EQ(image.ImageHeight(), tc.h);
            EXPECT_EQ(image.BitsPerPixel(), nBpp);
            EXPECT_EQ(image.FormatCode(), FORMAT_BMP);
            EXPECT_EQ(image.HorizontalDpi(), 300) << "a crop keeps the resolution";
            EXPECT_EQ(image.VerticalDpi(), 72);
            EXPECT_EQ(image.FrameCount(), 0);
            EXPECT_EQ(image.TransparentIndex(), nBpp == 24 ? -1 : 1);
            if (nBpp <= 8) {
                EXPECT_EQ(image.PaletteEntry(1).rgbGreen, 200);
            }

            // The expected image has the cropped size and adds the crop origin to each position,
            // so its pixel (0, 0) equals the source pixel (x0, y0).
            const CKitImage expected = MakeImage(tc.w, tc.h, nBpp, [&](auto x, auto r) {
                return CropPixel(nBpp, x + tc.x0, r + tc.y0);
            });
            for (std::uint32_t r = 0; r < tc.h; ++r) {
                for (std::uint32_t x = 0; x < tc.w; ++x) {
                    const std::uint32_t y = image.KitRowFromTop(r);
                    // Index queries return 0 at 24 bits, so colours are compared there. Indexed
                    // depths compare the indices, because palette entry 1 was changed only in the
                    // cropped image.
                    if (nBpp == 24) {
                        const RGBQUAD a = image.PixelColorAt(x, y, false);
                        const RGBQUAD e = expected.PixelColorAt(x, y, false);
                        ASSERT_TRUE(a.rgbRed == e.rgbRed && a.rgbGreen == e.rgbGreen &&
                                    a.rgbBlue == e.rgbBlue)
                            << x << "," << r;
                    } else {
                        ASSERT_EQ(image.PixelIndexAt(x, y), expected.PixelIndexAt(x, y))
                            << x << "," << r;
                    }
                    ASSERT_EQ(image.AlphaAt(x, y),
                              static_cast<std::uint8_t>(x + tc.x0 + 30 * (r + tc.y0)));
                }
            }
        }
}

TEST_P(KitCropTest, EmptyAreaIsRefusedAndChangesNothing)
{
    const std::uint32_t nBpp = GetParam();
    CKitImage image =
        MakeImage(8, 6, nBpp, [nBpp](auto x, auto r) { return CropPixel(nBpp, x, r); });
    CKitImage before;
    before.CopyFrom(image);
    // The areas have no width, no height, lie wholly to the right of the 8 x 6 image and lie
    // wholly above it. The last two become empty only after clamping.
    const std::int64_t bounds[][4] = {{3, 2, 3, 5}, {1, 4, 6, 4}, {9, 0, 20, 6}, {0, -5, 8, -1}};
    for (const auto& b : bounds) {
        EXPECT_FALSE(image.CropTo(b[0], b[1], b[2], b[3]));
        EXPECT_TRUE(SamePixels(image, before));
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, KitCropTest, ::testing::Values(1u, 4u, 8u, 24u),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

TEST(KitImage, CropInPlaceOfALargeImageKeepsItsRowsAndReleasesTheRest)
{
    // Large enough to live in its own mapping, whose tail goes back to the system.
    CKitImage image = MakeImage(3000, 1000, 8, [](auto x, auto r) { return (x ^ r) & 255; });
    ASSERT_TRUE(image.CreateAlpha());
    // The columns are given in reverse, so 1001 to 2990 leaves 1989 and rows 5 to 500 leave 495.
    ASSERT_TRUE(image.CropTo(2990, 5, 1001, 500));
    ASSERT_EQ(image.ImageWidth(), 1989u);
    ASSERT_EQ(image.ImageHeight(), 495u);
    for (std::uint32_t r = 0; r < 495; r += 7)
        for (std::uint32_t x = 0; x < 1989; x += 3)
            ASSERT_EQ(image.PixelIndexAt(x, image.KitRowFromTop(r)), ((x + 1001) ^ (r + 5)) & 255);
    // Turning after the crop checks that the shortened buffer still works as a normal image. It
    // also swaps the sides, so the width becomes 495.
    ASSERT_TRUE(image.TurnRight());
    CKitImage copy;
    copy.CopyFrom(image);
    ASSERT_TRUE(copy.CropTo(0, 0, 10, 10));
    EXPECT_EQ(image.ImageWidth(), 495u);
}

TEST(KitImage, CropIntoADestinationLeavesTheSource)
{
    CKitImage image = MakeImage(6, 4, 8, [](auto x, auto r) { return x + 10 * r; });
    CKitImage part;
    // With a destination given, the result goes there. Its first pixel is source position (1, 1),
    // which holds 1 + 10 * 1 = 11.
    ASSERT_TRUE(image.CropTo(1, 1, 3, 2, &part));
    EXPECT_EQ(image.ImageWidth(), 6u);
    EXPECT_EQ(part.ImageWidth(), 2u);
    EXPECT_EQ(part.PixelIndexAt(0, 0), 11);
    // The area has no width, so the call fails and the destination keeps its earlier result.
    EXPECT_FALSE(image.CropTo(1, 1, 1, 2, &part));
    EXPECT_EQ(part.ImageWidth(), 2u);
}

TEST(KitImage, FlattenBlendsOverTheTransparentColour)
{
    CKitImage image = MakeImage(3, 1, 8, [](auto x, auto) { return x; });
    image.SetPaletteEntry(0, RGBQUAD{0, 0, 0, 0});
    image.SetPaletteEntry(1, RGBQUAD{200, 100, 0, 0});
    image.SetPaletteEntry(2, RGBQUAD{255, 255, 255, 0});
    image.SetTransparentColor(RGBQUAD{0, 0, 255, 0}); // red
    image.SetDpi(150, 150);
    ASSERT_TRUE(image.CreateAlpha());
    std::uint8_t* pA = image.AlphaRow(0);
    pA[0] = 0;
    pA[1] = 255;
    pA[2] = 128;

    // The blended colours need not exist in the palette, so the result changes to 24 bits and the
    // alpha channel is dropped.
    image.FlattenAlpha();
    ASSERT_EQ(image.BitsPerPixel(), 24u);
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_EQ(image.HorizontalDpi(), 150);
    const RGBQUAD c0 = image.PixelColorAt(0, 0), c1 = image.PixelColorAt(1, 0),
                  c2 = image.PixelColorAt(2, 0);
    EXPECT_EQ((std::array<int, 3>{c0.rgbBlue, c0.rgbGreen, c0.rgbRed}),
              (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ((std::array<int, 3>{c1.rgbBlue, c1.rgbGreen, c1.rgbRed}),
              (std::array<int, 3>{200, 100, 0}));
    // At alpha 128, white over red gives (128 * 255 + 127 * 0) / 255 = 128 for blue and green,
    // while red is 255 on both sides and stays so.
    EXPECT_EQ((std::array<int, 3>{c2.rgbBlue, c2.rgbGreen, c2.rgbRed}),
              (std::array<int, 3>{128, 128, 255}));

    CKitImage opaque = MakeImage(2, 2, 4, [](auto x, auto) { return x; });
    opaque.FlattenAlpha();
    EXPECT_EQ(opaque.BitsPerPixel(), 4u) << "nothing to flatten";
}

TEST(KitCopy, SharesBuffersUntilEitherSideWrites)
{
    CKitImage image = MakeImage(64, 32, 24, [](auto x, auto r) { return x * 3 + r * 0x100u; });
    ASSERT_TRUE(image.CreateAlpha());
    image.SetDpi(123, 45);

    CKitImage copy;
    ASSERT_TRUE(copy.CopyFrom(image));
    // Pointers are compared through const references, because asking for writable access would
    // itself separate the buffers being compared.
    const CKitImage& constImage = image;
    const CKitImage& constCopy = copy;
    EXPECT_EQ(constCopy.Pixels().first, constImage.Pixels().first) << "no pixel copy yet";
    EXPECT_EQ(constCopy.AlphaRow(0), constImage.AlphaRow(0));
    EXPECT_EQ(copy.HorizontalDpi(), 123);

    // Writing the copy's pixels leaves the original as it was, and the other way round.
    copy.RowBits(0)[0] = 0xAB;
    EXPECT_NE(constCopy.Pixels().first, constImage.Pixels().first);
    EXPECT_NE(constImage.RowBits(0)[0], 0xAB);
    image.AlphaRow(3)[3] = 9;
    // A new alpha channel starts at 255, and the copy still shows that value after the original's
    // write.
    EXPECT_EQ(copy.AlphaAt(3, 3), 255);

    // Turning or cropping one of them never reaches the other.
    CKitImage third;
    third.CopyFrom(image);
    ASSERT_TRUE(third.TurnLeft());
    ASSERT_TRUE(third.CropTo(0, 0, 5, 5));
    EXPECT_EQ(image.ImageWidth(), 64u);
    EXPECT_EQ(image.AlphaAt(3, 3), 9);
}

TEST(KitCopy, PartialCopiesLeaveOutWhatWasNotAskedFor)
{
    // Adding 1 keeps every source index above zero, so a zero in the partial copy proves that the
    // pixels were not taken over.
    CKitImage image = MakeImage(4, 4, 8, [](auto x, auto) { return x + 1; });
    ASSERT_TRUE(image.CreateAlpha());

    CKitImage shape;
    // The two flags leave out the pixels and the alpha channel. The copy still gets its size and a
    // pixel buffer of its own.
    ASSERT_TRUE(shape.CopyFrom(image, false, false));
    EXPECT_EQ(shape.ImageWidth(), 4u);
    EXPECT_TRUE(shape.HasPixels());
    EXPECT_EQ(shape.PixelIndexAt(2, 2), 0) << "pixels not copied start zeroed";
    EXPECT_FALSE(shape.HasAlpha());
}

} // namespace
