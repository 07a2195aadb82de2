// ICO/CUR codec: round trips at every written depth with transparency, the AND mask as a
// transparent index or alpha, frame selection over directory entries, and refusals.

#include "TestSupport.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vexmoor::test;

namespace
{

// Checks the ICO codec by encoding images and reading them back, and by decoding icon files put
// together byte by byte. MakeDib builds the data of one entry and MakeIco wraps any number of
// entries in a directory, both through the little-endian builder declared here; EntryOf cuts the
// data out of an encoded file so that it can be put into a larger one. Results are compared by
// SamePixels, or by SameRgba where transparency has to match too. Refusals are judged by the error
// text and, in several tests, by the target image keeping the format it had before.
struct Bytes {
    std::vector<std::uint8_t> v;
    // Only the low 8 bits are kept, so U16 and U32 can pass the whole value and let the cast cut
    // it. Returning the object lets fields be chained in file order.
    Bytes& U8(std::uint32_t x)
    {
        v.push_back(static_cast<std::uint8_t>(x));
        return *this;
    }
    // Low byte first, as ICO and DIB fields are stored: U16(0x0102) appends 02 01.
    Bytes& U16(std::uint32_t x) { return U8(x).U8(x >> 8); }
    Bytes& U32(std::uint32_t x) { return U16(x).U16(x >> 16); }
    Bytes& Append(const std::vector<std::uint8_t>& more)
    {
        // The argument must not be v itself, since insert does not accept iterators into the
        // vector it grows.
        v.insert(v.end(), more.begin(), more.end());
        return *this;
    }
};

// An icon file around the given entry data (DIBs or PNG streams), type 1 or 2.
std::vector<std::uint8_t> MakeIco(const std::vector<std::vector<std::uint8_t>>& entries,
                                  std::uint32_t nType = 1)
{
    Bytes b;
    b.U16(0).U16(nType).U16(static_cast<std::uint32_t>(entries.size()));
    // Image data starts after the 6-byte header and one 16-byte record per entry, so at 54 for
    // three entries.
    std::uint32_t nOffset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const auto& entry : entries) {
        // Width, height and depth stay 0 in the record, so the sizes and depths the tests expect
        // have to come from the entry data itself. Only the length and offset describe the entry.
        b.U8(0)
            .U8(0)
            .U8(0)
            .U8(0)
            .U16(1)
            .U16(0)
            .U32(static_cast<std::uint32_t>(entry.size()))
            .U32(nOffset);
        nOffset += static_cast<std::uint32_t>(entry.size());
    }
    // The data must follow in the order of the records, because the offsets above were added up in
    // that order.
    for (const auto& entry : entries)
        b.Append(entry);
    return b.v;
}

// The entry data of a one-entry file our encoder wrote.
std::vector<std::uint8_t> EntryOf(const std::vector<std::uint8_t>& file)
{
    // 22 is the 6-byte header plus one 16-byte record. With more entries the cut would fall inside
    // the directory, and a file shorter than 22 bytes would give an invalid range.
    return std::vector<std::uint8_t>(file.begin() + 22, file.end());
}

// An icon DIB: 40-byte header with the doubled height, palette, colour rows, mask rows
// (rows given bottom first, each already padded to 4 bytes).
std::vector<std::uint8_t> MakeDib(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nBpp,
                                  const std::vector<std::uint8_t>& palette,
                                  const std::vector<std::uint8_t>& colour,
                                  const std::vector<std::uint8_t>& mask)
{
    Bytes b;
    // Eleven fields, 4+4+4+2+2 and six times 4, make the 40 bytes the first one states. The colour
    // count is left at 0, which means a full palette: 8 bytes at 1 bit, 64 bytes at 4 bits.
    b.U32(40)
        .U32(nWidth)
        .U32(2 * nHeight)
        .U16(1)
        .U16(nBpp)
        .U32(0)
        .U32(0)
        .U32(0)
        .U32(0)
        .U32(0)
        .U32(0);
    return b.Append(palette).Append(colour).Append(mask).v;
}

// The height is four less than the width, so swapped sides show up. nSide must be above 4, as the
// unsigned subtraction would otherwise give zero or wrap round.
CKitImage PatternImage(std::uint32_t nBpp, std::uint32_t nSide = 13)
{
    // At 24 bits a product may spill into the next channel: r = 9 gives 270, which also sets the
    // lowest bit of red. That does no harm, because the tests only need the same arguments to give
    // the same picture.
    CKitImage image = MakeImage(nSide, nSide - 4, nBpp, [nBpp](std::uint32_t x, std::uint32_t r) {
        if (nBpp == 24)
            return (x * 40u) << 16 | (r * 30u) << 8 | ((x + r) * 17u);
        // The remainder keeps the index inside the palette: at 4 bits, x = 5 and r = 1 give 20,
        // stored as 4.
        return (x * 3 + r * 5) % (1u << nBpp);
    });
    // Green differs for each index up to 255, so no two entries share a colour and a misplaced
    // entry changes the picture.
    for (std::uint32_t i = 0; i < image.PaletteSize(); ++i)
        image.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(i * 7),
                                         static_cast<std::uint8_t>(255 - i),
                                         static_cast<std::uint8_t>(i * 3 + 1), 0});
    return image;
}

::testing::AssertionResult SameRgba(const CKitImage& a, const CKitImage& b)
{
    // Comparing as RGBA lets a transparent colour on one side equal an alpha channel on the other.
    const Comparison cmp = Compare(ToRgba(a), ToRgba(b), 0);
    if (cmp.sameSize && cmp.differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << cmp.Describe();
}

// The parameter is the bit depth of the source image.
class IcoRoundTrip : public ::testing::TestWithParam<std::uint32_t>
{
};

TEST_P(IcoRoundTrip, KeepsPixelsAndPalette)
{
    const CKitImage image = PatternImage(GetParam());
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(EncodeToBytes(image, FORMAT_ICO, bytes)) << image.LastErrorText();
    EXPECT_EQ(bytes[2], 1); // icon
    EXPECT_EQ(bytes[4], 1); // one entry
    // The depth field is at offset 6 of the first record, which itself starts at byte 6.
    EXPECT_EQ(bytes[12], GetParam());

    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_UNKNOWN, decoded)) << decoded.LastErrorText();
    EXPECT_EQ(decoded.FormatCode(), FORMAT_ICO);
    EXPECT_EQ(decoded.FrameCount(), 1);
    EXPECT_TRUE(SamePixels(image, decoded));
    // An opaque image must not pick up alpha or a transparent index on its way through the file.
    EXPECT_FALSE(decoded.HasAlpha());
    EXPECT_EQ(decoded.TransparentIndex(), -1);
}

// 32 is not listed because the encoder reaches it from a 24-bit image with alpha, which the next
// test covers.
INSTANTIATE_TEST_SUITE_P(Depths, IcoRoundTrip, ::testing::Values(1u, 4u, 8u, 24u));

TEST(IcoCodec, TransparencyTravelsThroughTheAndMaskAndAlpha)
{
    // A palette image with a transparent index keeps it as its index.
    {
        CKitImage image = PatternImage(8);
        // The pattern gives index 5 at x = 0, r = 1, so at least one pixel really is transparent.
        image.SetTransparentIndex(5);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(EncodeToBytes(image, FORMAT_ICO, bytes));
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_ICO, decoded)) << decoded.LastErrorText();
        EXPECT_EQ(decoded.TransparentIndex(), 5);
        EXPECT_TRUE(SamePixels(image, decoded));
    }
    // 24 bits with alpha are written as 32 bits and read back exactly.
    {
        CKitImage image = PatternImage(24);
        ASSERT_TRUE(image.CreateAlpha());
        // The values cover a wide range and wrap past 255: x = 12 and y = 4 give 256, stored as 0.
        for (std::uint32_t y = 0; y < image.ImageHeight(); ++y)
            for (std::uint32_t x = 0; x < image.ImageWidth(); ++x)
                image.AlphaRow(y)[x] = static_cast<std::uint8_t>(x * 21 + y);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(EncodeToBytes(image, FORMAT_ICO, bytes));
        EXPECT_EQ(bytes[12], 32);
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_ICO, decoded)) << decoded.LastErrorText();
        ASSERT_TRUE(decoded.HasAlpha());
        EXPECT_TRUE(SameRgba(image, decoded));
    }
    // 24 bits with a transparent colour come back with that colour's pixels at alpha 0.
    {
        CKitImage image = PatternImage(24);
        image.SetTransparentIndex(0);
        // With no palette to index at 24 bits, the colour tells which pixels are transparent.
        // Taking it from pixel (3, 2) makes sure that one matches.
        image.SetTransparentColor(image.PixelColorAt(3, 2, false));
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(EncodeToBytes(image, FORMAT_ICO, bytes));
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_ICO, decoded)) << decoded.LastErrorText();
        EXPECT_EQ(decoded.AlphaAt(3, 2), 0);
        EXPECT_TRUE(SameRgba(image, decoded));
    }
}

TEST(IcoCodec, AndMaskBecomesATransparentIndexWhenASlotIsFreeElseAlpha)
{
    // 4x1 pixels, mask on the last two; the mask row is 4 bytes.
    const std::vector<std::uint8_t> mask = {0x30, 0, 0, 0};
    {
        // 4 bits: indices 1 2 3 3, slot 0 and 4..15 unused by visible pixels; the masked pixels'
        // own index 3 is used by no visible pixel, so it becomes the transparent index.
        const std::vector<std::uint8_t> colour = {0x12, 0x33, 0, 0};
        CKitImage decoded;
        // The high nibble is the left pixel, so 0x12 0x33 reads 1 2 3 3, and mask 0x30 (0011 0000)
        // hides the last two. All 16 palette entries are alike, so only the index number can tell
        // the pixels apart.
        ASSERT_TRUE(
            DecodeBytes(MakeIco({MakeDib(4, 1, 4, std::vector<std::uint8_t>(64, 9), colour, mask)}),
                        FORMAT_ICO, decoded))
            << decoded.LastErrorText();
        EXPECT_EQ(decoded.TransparentIndex(), 3);
        EXPECT_FALSE(decoded.HasAlpha());
        EXPECT_EQ(decoded.PixelIndexAt(1, 0), 2);
    }
    {
        // 1 bit: both colours visible, so the mask becomes alpha.
        const std::vector<std::uint8_t> colour = {0x40, 0, 0, 0}; // 0 1 0 0
        CKitImage decoded;
        // Pixels 0 and 1 are visible and use indices 0 and 1, which leaves no slot free in a
        // two-colour palette.
        ASSERT_TRUE(
            DecodeBytes(MakeIco({MakeDib(4, 1, 1, {0, 0, 0, 0, 255, 255, 255, 0}, colour, mask)}),
                        FORMAT_ICO, decoded));
        EXPECT_EQ(decoded.TransparentIndex(), -1);
        ASSERT_TRUE(decoded.HasAlpha());
        EXPECT_EQ(decoded.AlphaAt(1, 0), 255);
        EXPECT_EQ(decoded.AlphaAt(2, 0), 0);
    }
    {
        // 32 bits: alpha bytes win over the mask; all-zero alpha bytes leave it to the mask.
        const std::vector<std::uint8_t> withAlpha = {1, 2, 3, 200, 1, 2, 3, 255,
                                                     1, 2, 3, 255, 1, 2, 3, 10};
        std::vector<std::uint8_t> noAlpha = withAlpha;
        // The fourth byte of each pixel is its alpha, hence 3, 7, 11 and 15.
        for (std::size_t i = 3; i < noAlpha.size(); i += 4)
            noAlpha[i] = 0;
        CKitImage decoded;
        ASSERT_TRUE(
            DecodeBytes(MakeIco({MakeDib(4, 1, 32, {}, withAlpha, mask)}), FORMAT_ICO, decoded));
        ASSERT_TRUE(decoded.HasAlpha());
        EXPECT_EQ(decoded.AlphaAt(0, 0), 200);
        // Pixel 2 is set in the mask, yet its own alpha byte decides.
        EXPECT_EQ(decoded.AlphaAt(2, 0), 255);
        // Type 2 marks a cursor file, so this case also covers CUR.
        ASSERT_TRUE(
            DecodeBytes(MakeIco({MakeDib(4, 1, 32, {}, noAlpha, mask)}, 2), FORMAT_ICO, decoded));
        ASSERT_TRUE(decoded.HasAlpha());
        EXPECT_EQ(decoded.AlphaAt(0, 0), 255);
        EXPECT_EQ(decoded.AlphaAt(2, 0), 0);
    }
}

TEST(IcoCodec, EveryEntryIsAFrame)
{
    std::vector<std::vector<std::uint8_t>> entries;
    for (const auto& [nBpp, nSide] :
         {std::pair{1u, 16u}, std::pair{8u, 32u}, std::pair{24u, 48u}}) {
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(EncodeToBytes(PatternImage(nBpp, nSide), FORMAT_ICO, bytes));
        entries.push_back(EntryOf(bytes));
    }
    const auto file = MakeIco(entries);
    for (int nFrame = 0; nFrame < 3; ++nFrame) {
        SCOPED_TRACE(nFrame);
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_UNKNOWN, decoded, nFrame)) << decoded.LastErrorText();
        EXPECT_EQ(decoded.FrameCount(), 3);
        EXPECT_EQ(decoded.FrameIndex(), nFrame);
        // The sides 16, 32 and 48 were chosen so that the width follows from the frame number.
        EXPECT_EQ(decoded.ImageWidth(), 16u * static_cast<std::uint32_t>(nFrame + 1));
        EXPECT_TRUE(SamePixels(decoded, PatternImage(nFrame == 0   ? 1
                                                     : nFrame == 1 ? 8
                                                                   : 24,
                                                     decoded.ImageWidth())));
    }
    // A small TGA image as the target shows whether a failed decode leaves it alone.
    CKitImage image;
    ASSERT_TRUE(image.Create(2, 2, 24, FORMAT_TGA));
    // Frames count from 0, so 3 is the first one past the end.
    EXPECT_FALSE(DecodeBytes(file, FORMAT_ICO, image, 3));
    EXPECT_STREQ(image.LastErrorText(), "ICO: frame 3 not found (the file has 3)");
    EXPECT_EQ(image.FormatCode(), FORMAT_TGA);

    // A header that claims more entries than the directory holds counts those it holds.
    for (const std::uint16_t nClaimed : {std::uint16_t{4}, std::uint16_t{65535}}) {
        SCOPED_TRACE(nClaimed);
        auto claiming = file;
        // The entry count sits in bytes 4 and 5, low byte first. A fourth record would lie at
        // bytes 54 to 69, where the first entry's image data already starts.
        claiming[4] = static_cast<std::uint8_t>(nClaimed);
        claiming[5] = static_cast<std::uint8_t>(nClaimed >> 8);
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(claiming, FORMAT_ICO, decoded, 2)) << decoded.LastErrorText();
        EXPECT_EQ(decoded.FrameCount(), 3);
        // Frame 3 is below the claimed count but must still be refused, with the real count in the
        // text.
        EXPECT_FALSE(DecodeBytes(claiming, FORMAT_ICO, decoded, 3));
        EXPECT_STREQ(decoded.LastErrorText(), "ICO: frame 3 not found (the file has 3)");
    }
}

TEST(IcoCodec, PngEntriesDecodeThroughThePngCodecAndDamagedOnesAreRefused)
{
    std::vector<std::uint8_t> bmpEntry, png;
    ASSERT_TRUE(EncodeToBytes(PatternImage(8), FORMAT_ICO, bmpEntry));
    CKitImage withAlpha = PatternImage(24, 20);
    ASSERT_TRUE(withAlpha.CreateAlpha());
    for (std::uint32_t y = 0; y < withAlpha.ImageHeight(); ++y)
        for (std::uint32_t x = 0; x < withAlpha.ImageWidth(); ++x)
            withAlpha.AlphaRow(y)[x] = static_cast<std::uint8_t>(x * 13 + y);
    ASSERT_TRUE(EncodeToBytes(withAlpha, FORMAT_PNG, png));
    // Twelve bytes hold the 8-byte PNG signature and the length of the first chunk, so the entry
    // is recognised as PNG and fails only inside that codec.
    const std::vector<std::uint8_t> cut(png.begin(), png.begin() + 12);
    const auto file = MakeIco({EntryOf(bmpEntry), png, cut});

    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_ICO, decoded, 1)) << decoded.LastErrorText();
    // The format and frame count are those of the icon file, not of the PNG inside it.
    EXPECT_EQ(decoded.FormatCode(), FORMAT_ICO);
    EXPECT_EQ(decoded.FrameCount(), 3);
    EXPECT_EQ(decoded.BitsPerPixel(), 24u);
    EXPECT_TRUE(SameRgba(decoded, withAlpha));

    CKitImage damaged;
    EXPECT_FALSE(DecodeBytes(file, FORMAT_ICO, damaged, 2));
    // rfind from position 0 is a prefix test; the rest of the text belongs to the PNG codec and is
    // left open.
    EXPECT_EQ(std::string(damaged.LastErrorText()).rfind("ICO: entry 2: PNG: ", 0), 0u)
        << damaged.LastErrorText();
    EXPECT_FALSE(damaged.HasPixels());
    // A damaged entry must not stop the others from being read.
    EXPECT_TRUE(DecodeBytes(file, FORMAT_ICO, decoded, 0)) << decoded.LastErrorText();
    EXPECT_EQ(decoded.FrameCount(), 3);
}

TEST(IcoCodec, ImagesLargerThan256AreRefusedBeforeAnythingIsWritten)
{
    CKitImage image;
    // Only the width is over the limit, by one pixel, which is enough for a refusal.
    ASSERT_TRUE(image.Create(257, 3, 24, FORMAT_BMP));
    CKitMemoryStream out;
    EXPECT_FALSE(image.Encode(out, FORMAT_ICO));
    EXPECT_STREQ(image.LastErrorText(),
                 "ICO: images larger than 256 x 256 pixels cannot be saved (this one is 257 x 3)");
    EXPECT_TRUE(out.Data().empty());

    // This picture is 256 x 252, so the width alone meets the limit.
    const CKitImage largest = PatternImage(4, 256);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(EncodeToBytes(largest, FORMAT_ICO, bytes)) << largest.LastErrorText();
    EXPECT_EQ(bytes[6], 0); // 256 is stored as 0
    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_ICO, decoded));
    EXPECT_TRUE(SamePixels(largest, decoded));
}

TEST(IcoCodec, HostileDirectoriesAreRefusedCleanly)
{
    std::vector<std::uint8_t> entry;
    ASSERT_TRUE(EncodeToBytes(PatternImage(8), FORMAT_ICO, entry));
    std::vector<std::uint8_t> farOffset = entry;
    // Bytes 18 to 21 are the entry's data offset, low byte first. With 0x7F on top it points more
    // than two billion bytes in, far past the end.
    farOffset[18] = 0xFF;
    farOffset[21] = 0x7F;
    std::vector<std::uint8_t> shortDirectory = entry;
    shortDirectory[4] = 0xFF; // 255 entries claimed
    // Sides of 2^31 - 1 (the height doubled for the mask), and one mask row of four bytes.
    const std::vector<std::uint8_t> hugeDib =
        MakeDib(0x7FFFFFFF, 0x3FFFFFFF, 32, {}, {}, {0, 0, 0, 0});

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int frame;
        const char* text;
    };
    // Frame 200 lies within the 255 entries claimed but beyond the one present. The cut header
    // keeps 18 of the 40 header bytes.
    const Case cases[] = {
        {"directory cut", shortDirectory, 200, "ICO: frame 200 not found (the file has 1)"},
        {"offset past the end", farOffset, 0, "ICO: image data of entry 0 missing"},
        {"huge entry", MakeIco({hugeDib}), 0, TEXT_MAX_MEMORY},
        {"cut header", MakeIco({std::vector<std::uint8_t>(entry.begin() + 22, entry.begin() + 40)}),
         0, "ICO: header truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKitImage image;
        // Each case gets a fresh PCX image, so the format check at the end shows that the refusal
        // did not touch it.
        ASSERT_TRUE(image.Create(2, 2, 8, FORMAT_PCX));
        EXPECT_FALSE(DecodeBytes(c.bytes, FORMAT_ICO, image, c.frame));
        EXPECT_TRUE(SaysText(image.LastErrorText(), c.text));
        EXPECT_EQ(image.FormatCode(), FORMAT_PCX);
    }
}

} // namespace
