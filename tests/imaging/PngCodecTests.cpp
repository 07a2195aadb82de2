// PNG codec: round trips at every layout the encoder writes (palette, grey, RGB, alpha,
// transparency, resolution) checked against libpng's simplified reader as well as our own;
// files made here with libpng's full writer for what the corpus lacks (16-bit tRNS,
// Adam7 with empty passes, 2-bit grey, pHYs); hostile headers and truncation.

#include "TestSupport.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

using namespace vexmoor::test;

namespace
{

constexpr std::size_t PNG_COLOR_TYPE_OFFSET = 25; // in IHDR: 8 signature + 8 chunk head + 9
// The width and height take four bytes each after the 16 bytes of signature and chunk head, so the
// depth is at 8 + 8 + 8 = 24, directly before the colour type.
constexpr std::size_t PNG_BIT_DEPTH_OFFSET = 24;

// A PNG written by libpng's own full API, independent of our encoder.
struct PngLayout {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int depth = 8;
    int colorType = PNG_COLOR_TYPE_GRAY;
    bool interlaced = false;
    std::vector<std::vector<std::uint8_t>> rows; // top-down, packed as the file stores them
    std::vector<png_color> palette;
    // One alpha value for each palette entry, from entry 0 on. The list may be shorter than the
    // palette, and entries past its end are opaque.
    std::vector<png_byte> transAlpha;
    // A separate flag is needed because an all-zero trans is a valid transparent colour, black.
    bool transColor = false;
    png_color_16 trans{};
    // A resX of 0 means that no pHYs chunk is written, whatever resY holds.
    png_uint_32 resX = 0, resY = 0;
    int resUnit = PNG_RESOLUTION_METER;
};

// Write callback for libpng. The io pointer is the output vector that WriteWithLibpng registers,
// so each call grows the caller's buffer.
void AppendBytes(png_structp png, png_bytep p, png_size_t n)
{
    auto* pOut = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    pOut->insert(pOut->end(), p, p + n);
}

// Turns a layout into a complete PNG in memory. The optional chunks are set before png_write_info,
// which writes those that belong ahead of the image data. A false result can leave a partial file
// in out, so callers must check it before using the bytes.
bool WriteWithLibpng(const PngLayout& layout, std::vector<std::uint8_t>& out)
{
    out.clear();
    // Only the warning handler is replaced, to keep test output quiet. Errors keep libpng's
    // default handling, which ends in the jump caught below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                              [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a nonzero value, so this branch is the one
    // place where a failed write is cleaned up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, &AppendBytes, nullptr);
    png_set_IHDR(png, info, layout.width, layout.height, layout.depth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty())
        png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
    if (!layout.transAlpha.empty())
        png_set_tRNS(png, info, layout.transAlpha.data(),
                     static_cast<int>(layout.transAlpha.size()), nullptr);
    if (layout.transColor)
        png_set_tRNS(png, info, nullptr, 0, &layout.trans);
    if (layout.resX)
        png_set_pHYs(png, info, layout.resX, layout.resY, layout.resUnit);
    png_write_info(png, info);
    // libpng wants an array of pointers to non-const rows, though it does not change the data when
    // writing. The pointers refer to the layout's own rows, which must stay in place until the
    // image is written.
    std::vector<png_bytep> aRows;
    for (const auto& row : layout.rows)
        aRows.push_back(const_cast<png_bytep>(row.data()));
    // png_write_image runs all Adam7 passes itself, so interlaced and sequential files are made
    // from the same full rows.
    png_write_image(png, aRows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Read callback for libpng. It takes n bytes off the front of the span behind the io pointer, so
// the span is the read position.
void ReadBytesFrom(png_structp png, png_bytep p, png_size_t n)
{
    auto* pIn = static_cast<std::span<const std::uint8_t>*>(png_get_io_ptr(png));
    // png_error does not return, so the copy below is reached only when enough bytes remain.
    if (n > pIn->size())
        png_error(png, "short file");
    std::memcpy(p, pIn->data(), n);
    *pIn = pIn->subspan(n);
}

// The file as libpng's full reader gives it with its own expansions and deinterlacing:
// tRNS to alpha, grey to RGB, 16-bit samples to their high byte, RGBA top-down.
bool ReadWithLibpng(std::span<const std::uint8_t> bytes, RgbaImage& out)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                             [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> aRows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // The callback moves the local span forward. It was passed by value, so the caller's view of
    // the file does not change.
    png_set_read_fn(png, &bytes, &ReadBytesFrom);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_tRNS_to_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_strip_16(png);
    // Pictures without transparency get an opaque fourth byte, so all rows end up as four bytes
    // per pixel, which the buffer size below depends on.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Must come after all the transformations are requested and before the rows are read, because
    // it fixes the output row layout.
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    // The buffer gets its final size before row pointers into it are taken. Resizing it later
    // would leave them dangling.
    out.rgba.assign(std::size_t{out.width} * out.height * 4, 0);
    for (std::uint32_t r = 0; r < out.height; ++r)
        aRows.push_back(out.rgba.data() + std::size_t{r} * out.width * 4);
    png_read_image(png, aRows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Big-endian 16-bit samples.
std::vector<std::uint8_t> Be16(std::initializer_list<std::uint16_t> samples)
{
    std::vector<std::uint8_t> v;
    for (std::uint16_t s : samples) {
        // High byte first, as PNG stores samples: 0x1234 becomes 0x12, 0x34.
        v.push_back(static_cast<std::uint8_t>(s >> 8));
        v.push_back(static_cast<std::uint8_t>(s));
    }
    return v;
}

// Goes through a temporary file because the simplified reader helper takes a path. The checks are
// EXPECTs, so after a failure the function still removes the file and returns whatever was read,
// and the caller's comparison then runs on that.
RgbaImage IndependentRead(const std::vector<std::uint8_t>& bytes, const char* szName)
{
    const std::string strPath = ::testing::TempDir() + "vexmoor-png-" + szName + ".png";
    RgbaImage rgba;
    EXPECT_TRUE(WriteBytes(strPath, bytes));
    EXPECT_TRUE(LoadPngRgba(strPath, rgba)) << "libpng's simplified reader refused our file";
    std::remove(strPath.c_str());
    return rgba;
}

::testing::AssertionResult SameRgba(const RgbaImage& a, const RgbaImage& b)
{
    const Comparison cmp = Compare(a, b, 0);
    if (cmp.sameSize && cmp.differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << cmp.Describe();
}

// Appends one chunk: length, four-letter type, data and CRC. It allows files our encoder would not
// write, such as chunks in an unusual order or headers with absurd sizes, while keeping the
// checksums valid so that a refusal is not merely a CRC error.
void PutChunk(std::vector<std::uint8_t>& out, const char* szType,
              const std::vector<std::uint8_t>& data)
{
    const auto put32 = [&out](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    // Taken after the length has been written, because the CRC covers the type and data but not
    // the length. For an empty IEND it covers just the four type bytes.
    const std::size_t nStart = out.size();
    out.insert(out.end(), szType, szType + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(static_cast<std::uint32_t>(
        crc32(0, out.data() + nStart, static_cast<uInt>(out.size() - nStart))));
}

// Signature, IHDR with the given size and type, one small IDAT, IEND.
std::vector<std::uint8_t> HeaderOnlyPng(std::uint32_t nWidth, std::uint32_t nHeight, int nDepth,
                                        int nColorType)
{
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {nWidth, nHeight})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
    // The three zeros are the compression method, the filter method and no interlacing.
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(nDepth),
                             static_cast<std::uint8_t>(nColorType), 0, 0, 0});
    PutChunk(out, "IHDR", ihdr);
    // Enough image data for one 1-pixel grey row (filter byte, sample).
    const std::uint8_t aRaw[2] = {0, 0x80};
    std::vector<std::uint8_t> idat(compressBound(sizeof aRaw));
    // On input this is the room available, on output the size used, so the buffer is cut to it
    // afterwards. The data suits a 1 x 1 grey picture of 8 bits, and for other headers this helper
    // is useful only where the header itself is refused.
    uLongf nPacked = static_cast<uLongf>(idat.size());
    compress(idat.data(), &nPacked, aRaw, sizeof aRaw);
    idat.resize(nPacked);
    PutChunk(out, "IDAT", idat);
    PutChunk(out, "IEND", {});
    return out;
}

// ---------------------------------------------------------------------------------------
// Round trips

enum class Extra { None, TransIndex, AlphaByIndex, AlphaMixed, Dpi };

// One row of the round trip table: how to build the image, what IHDR must say, and the depth
// expected back. decodedBpp can differ from bpp, as when an 8-bit palette image with mixed alpha
// is stored as RGBA and returns as 24 bits.
struct RoundTripCase {
    const char* name;
    std::uint32_t bpp;
    bool greyPalette;
    Extra extra;
    int colorType; // what the file must say
    int fileDepth;
    std::uint32_t decodedBpp;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RoundTripCase. Failures then show the case name instead of raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds the source picture for a case. The width of 37 leaves the last byte of a row partly used
// at low depths: at 1 bit it needs 5 bytes with 3 bits spare.
CKitImage RoundTripImage(const RoundTripCase& c)
{
    const std::uint32_t nBpp = c.bpp;
    CKitImage image = MakeImage(37, 11, nBpp, [nBpp](std::uint32_t x, std::uint32_t r) {
        if (nBpp == 24)
            return (x * 7u) << 16 | (r * 23u) << 8 | ((x * r) & 0xFF);
        return (x + 3 * r) % (1u << nBpp);
    });
    // Cases marked greyPalette keep the palette that MakeImage gave them, which must be the grey
    // ramp for the encoder to choose a grey file.
    if (nBpp <= 8 && !c.greyPalette) {
        // The channels follow different formulas, so no ramp can appear by chance and swapped
        // channels would show. The casts wrap: entry 23 has red 23 * 11 + 3 = 256, stored as 0.
        for (std::uint32_t i = 0; i < image.PaletteSize(); ++i)
            image.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(i * 5),
                                             static_cast<std::uint8_t>(200 - i / 2),
                                             static_cast<std::uint8_t>(i * 11 + 3), 0});
    }
    switch (c.extra) {
    case Extra::None:
        break;
    case Extra::TransIndex:
        if (nBpp == 24) {
            // The colour is taken from an existing pixel, which guarantees that the picture has at
            // least one transparent pixel to check.
            image.SetTransparentColor(image.PixelColorAt(4, 5, false));
            image.SetTransparentIndex(0);
        } else {
            image.SetTransparentIndex(1);
        }
        break;
    case Extra::AlphaByIndex:
    case Extra::AlphaMixed:
        image.CreateAlpha();
        for (std::uint32_t y = 0; y < image.ImageHeight(); ++y) {
            for (std::uint32_t x = 0; x < image.ImageWidth(); ++x) {
                // AlphaByIndex ties alpha to the palette index, so one alpha per entry can express
                // it: index 7 always gets 259, stored as 3. AlphaMixed depends on the position, so
                // pixels of equal index differ in alpha and the file needs a real alpha channel.
                const std::uint32_t v =
                    c.extra == Extra::AlphaByIndex ? image.PixelIndexAt(x, y) * 37u : x * 7 + y;
                image.AlphaRow(y)[x] = static_cast<std::uint8_t>(v);
            }
        }
        break;
    case Extra::Dpi:
        // The two values differ so that swapped axes would be noticed.
        image.SetDpi(300, 72);
        break;
    }
    return image;
}

class PngRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

// Checks a case in stages: the header bytes the encoder chose, then our own decode, then libpng's
// simplified reader. Both readers are measured against the original as RGBA, so a mistake shared
// by our encoder and decoder cannot hide.
TEST_P(PngRoundTrip, KeepsPixelsTransparencyAndResolution)
{
    const RoundTripCase& c = GetParam();
    const CKitImage original = RoundTripImage(c);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(EncodeToBytes(original, FORMAT_PNG, bytes)) << original.LastErrorText();
    ASSERT_GT(bytes.size(), PNG_COLOR_TYPE_OFFSET);
    EXPECT_EQ(bytes[PNG_COLOR_TYPE_OFFSET], c.colorType);
    EXPECT_EQ(bytes[PNG_BIT_DEPTH_OFFSET], c.fileDepth);

    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_PNG, decoded)) << decoded.LastErrorText();
    EXPECT_EQ(decoded.FormatCode(), FORMAT_PNG);
    EXPECT_EQ(decoded.FrameCount(), 1);
    EXPECT_EQ(decoded.BitsPerPixel(), c.decodedBpp);
    const RgbaImage seen = ToRgba(original);
    EXPECT_TRUE(SameRgba(ToRgba(decoded), seen));
    // Indices, palette and transparency are compared exactly only where the file can return the
    // same kind of image. A case with mixed alpha, or one that changes depth, is judged by its
    // RGBA pixels above.
    if (c.decodedBpp == c.bpp && c.extra != Extra::AlphaMixed) {
        EXPECT_TRUE(SamePixels(decoded, original));
        EXPECT_EQ(decoded.TransparentIndex(), original.TransparentIndex());
        EXPECT_EQ(decoded.HasAlpha(), original.HasAlpha());
        for (std::uint32_t i = 0; i < original.PaletteSize(); ++i)
            EXPECT_EQ(decoded.PaletteEntry(i), original.PaletteEntry(i)) << "palette entry " << i;
    }
    // PNG stores whole pixels per metre, so the values survive through rounding: 300 dpi becomes
    // 11811 per metre, which is 299.9994 dpi on the way back.
    EXPECT_EQ(decoded.HorizontalDpi(), original.HorizontalDpi());
    EXPECT_EQ(decoded.VerticalDpi(), original.VerticalDpi());
    // libpng's simplified reader sees what we see.
    EXPECT_TRUE(SameRgba(IndependentRead(bytes, c.name), seen));
}

// The order matters, because the CRC test picks Rgb24Dpi by its index, 15, so new rows belong at
// the end. Grey4AlphaByIndex expects a palette file since tRNS in a grey file can name just one
// clear level, not an alpha for each.
constexpr RoundTripCase ROUND_TRIPS[] = {
    {"Palette1", 1, false, Extra::None, PNG_COLOR_TYPE_PALETTE, 1, 1},
    {"Palette4", 4, false, Extra::None, PNG_COLOR_TYPE_PALETTE, 4, 4},
    {"Palette8", 8, false, Extra::None, PNG_COLOR_TYPE_PALETTE, 8, 8},
    {"Grey1", 1, true, Extra::None, PNG_COLOR_TYPE_GRAY, 1, 1},
    {"Grey4", 4, true, Extra::None, PNG_COLOR_TYPE_GRAY, 4, 4},
    {"Grey8", 8, true, Extra::None, PNG_COLOR_TYPE_GRAY, 8, 8},
    {"Rgb24", 24, false, Extra::None, PNG_COLOR_TYPE_RGB, 8, 24},
    {"Palette4TransIndex", 4, false, Extra::TransIndex, PNG_COLOR_TYPE_PALETTE, 4, 4},
    {"Grey8TransIndex", 8, true, Extra::TransIndex, PNG_COLOR_TYPE_GRAY, 8, 8},
    {"Rgb24TransColour", 24, false, Extra::TransIndex, PNG_COLOR_TYPE_RGB, 8, 24},
    {"Palette8AlphaByIndex", 8, false, Extra::AlphaByIndex, PNG_COLOR_TYPE_PALETTE, 8, 8},
    {"Grey4AlphaByIndex", 4, true, Extra::AlphaByIndex, PNG_COLOR_TYPE_PALETTE, 4, 4},
    {"Palette8AlphaMixed", 8, false, Extra::AlphaMixed, PNG_COLOR_TYPE_RGB_ALPHA, 8, 24},
    {"Grey8AlphaMixed", 8, true, Extra::AlphaMixed, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 8},
    {"Rgb24Alpha", 24, false, Extra::AlphaMixed, PNG_COLOR_TYPE_RGB_ALPHA, 8, 24},
    {"Rgb24Dpi", 24, false, Extra::Dpi, PNG_COLOR_TYPE_RGB, 8, 24},
    {"Palette1Dpi", 1, false, Extra::Dpi, PNG_COLOR_TYPE_PALETTE, 1, 1},
};

// The case name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, PngRoundTrip, ::testing::ValuesIn(ROUND_TRIPS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngCodec, EncodingAnImageWithoutPixelsIsRefused)
{
    // Create is not called, so the image has no pixels, and the refusal must leave the stream
    // empty.
    CKitImage image;
    CKitMemoryStream out;
    EXPECT_FALSE(image.Encode(out, FORMAT_PNG));
    EXPECT_STREQ(image.LastErrorText(), TEXT_NULL_IMAGE);
    EXPECT_EQ(out.Data().size(), 0u);
}

// ---------------------------------------------------------------------------------------
// Files written by libpng

TEST(PngCodec, WritesBackSidesTheReaderTakes)
{
    // Past the library's default limit of a million pixels a side, both ways.
    for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1, 1000001}, {1000001, 1}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        // One long row or column keeps the pixel count near a million, so the test strains the
        // limit on a side and not the one on memory.
        const CKitImage image =
            MakeImage(w, h, 8, [](std::uint32_t x, std::uint32_t r) { return (x + r) & 1; });
        std::vector<std::uint8_t> file;
        ASSERT_TRUE(EncodeToBytes(image, FORMAT_PNG, file)) << image.LastErrorText();
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_PNG, back)) << back.LastErrorText();
        EXPECT_EQ(back.ImageWidth(), w);
        EXPECT_EQ(back.ImageHeight(), h);
    }
}

TEST(PngCodec, SixteenBitTransparencyMatchesAllSixteenBits)
{
    // 0x1234 is the transparent grey; 0x12FF shares its high byte but must stay opaque.
    PngLayout grey;
    grey.width = 3;
    grey.depth = 16;
    grey.rows = {Be16({0x1234, 0x12FF, 0xABCD})};
    grey.transColor = true;
    grey.trans.gray = 0x1234;
    // Copies the width, depth and transColor flag from the grey layout, and only the colour data
    // is replaced.
    PngLayout rgb = grey;
    rgb.colorType = PNG_COLOR_TYPE_RGB;
    // The second pixel differs from the transparent colour only in the low byte of blue, 0x9AFF
    // against 0x9ABC.
    rgb.rows = {Be16({0x1234, 0x5678, 0x9ABC, 0x1234, 0x5678, 0x9AFF, 0xFFFF, 0, 0})};
    // The fields are palette index, red, green, blue and grey, in that order.
    rgb.trans = png_color_16{0, 0x1234, 0x5678, 0x9ABC, 0};

    for (const PngLayout& layout : {grey, rgb}) {
        SCOPED_TRACE(layout.colorType);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(WriteWithLibpng(layout, bytes));
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_PNG, decoded)) << decoded.LastErrorText();
        ASSERT_TRUE(decoded.HasAlpha());
        EXPECT_EQ(decoded.AlphaAt(0, 0), 0);
        // Cutting samples to 8 bits before matching would turn 0x1234 and 0x12FF both into 0x12
        // and make this pixel clear as well.
        EXPECT_EQ(decoded.AlphaAt(1, 0), 255);
        EXPECT_EQ(decoded.AlphaAt(2, 0), 255);
        // Samples keep their high byte.
        EXPECT_EQ(decoded.PixelColorAt(1, 0, false).rgbRed, 0x12);
        EXPECT_EQ(decoded.PixelColorAt(2, 0, false).rgbBlue,
                  layout.colorType == PNG_COLOR_TYPE_GRAY ? 0xAB : 0x00);
    }
}

TEST(PngCodec, PaletteTransparencyBecomesAnIndexOrAnAlphaPlane)
{
    PngLayout layout;
    layout.width = 4;
    layout.colorType = PNG_COLOR_TYPE_PALETTE;
    layout.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
    // Each pixel uses its own palette entry, so the alpha at x is the alpha of entry x.
    layout.rows = {{0, 1, 2, 3}};
    struct Case {
        std::vector<png_byte> trans;
        int index; // expected transparent index, -1 for an alpha plane or none
        bool alpha;
    };
    const Case cases[] = {
        {{255, 255, 0}, 2, false},         // one clear entry among opaque ones
        {{255, 128, 255}, -1, true},       // partial alpha
        {{0, 255, 0}, -1, true},           // two clear entries
        {{255, 255, 255, 255}, -1, false}, // all opaque: nothing to keep
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trans.size() * 1000 + c.trans[1]);
        layout.transAlpha = c.trans;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(WriteWithLibpng(layout, bytes));
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_PNG, decoded)) << decoded.LastErrorText();
        EXPECT_EQ(decoded.BitsPerPixel(), 8u);
        EXPECT_EQ(decoded.TransparentIndex(), c.index);
        EXPECT_EQ(decoded.HasAlpha(), c.alpha);
        EXPECT_EQ(decoded.PixelIndexAt(3, 0), 3);
        // The file lists red, green, blue while RGBQUAD starts with blue, so 100, 110, 120 appears
        // reversed.
        EXPECT_EQ(decoded.PaletteEntry(3), (RGBQUAD{120, 110, 100, 0}));
        // Entries the file does not have read as (i, i, i).
        EXPECT_EQ(decoded.PaletteEntry(200), (RGBQUAD{200, 200, 200, 0}));
        for (std::uint32_t x = 0; x < 4; ++x) {
            // The three-value lists leave entry 3 without an alpha, and it must come out opaque.
            const std::uint8_t nExpected = x < c.trans.size() ? c.trans[x] : 255;
            EXPECT_EQ(ToRgba(decoded).rgba[x * 4 + 3], nExpected) << "x " << x;
        }
    }
}

TEST(PngCodec, LowDepthGreyKeepsAGreyPaletteAndItsTransparentLevel)
{
    struct Case {
        int depth;
        // Pixels are packed from the high bits down: 0x1B is 00 01 10 11, the levels 0 to 3.
        std::vector<std::uint8_t> row; // packed, 4 pixels
        std::uint16_t trans;
        std::uint32_t kitBpp;
        std::uint8_t indices[4];
        int transIndex;
    };
    // A 2-bit level is multiplied by 5 to reach the 16-step ramp, since 15 / 3 = 5, and the
    // transparent level has to move with it: 2 becomes index 10. The other two depths keep their
    // values.
    const Case cases[] = {
        {1, {0x50}, 1, 1, {0, 1, 0, 1}, 1},
        {2, {0x1B}, 2, 4, {0, 5, 10, 15}, 10}, // 2 bits widen to the 4-bit ramp
        {4, {0x0F, 0x7A}, 7, 4, {0, 15, 7, 10}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth * 100 + c.trans);
        PngLayout layout;
        layout.width = 4;
        layout.depth = c.depth;
        layout.rows = {c.row};
        layout.transColor = true;
        layout.trans.gray = c.trans;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(WriteWithLibpng(layout, bytes));
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_PNG, decoded)) << decoded.LastErrorText();
        EXPECT_EQ(decoded.BitsPerPixel(), c.kitBpp);
        EXPECT_TRUE(decoded.IsGreyPalette());
        EXPECT_FALSE(decoded.HasAlpha());
        EXPECT_EQ(decoded.TransparentIndex(), c.transIndex);
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(decoded.PixelIndexAt(x, 0), c.indices[x]) << "x " << x;
    }
}

TEST(PngCodec, InterlacedFilesDecodeLikeSequentialOnes)
{
    // Sizes below 8 leave some Adam7 passes empty; odd sizes leave partial ones.
    struct Size {
        std::uint32_t w, h;
    };
    // The 1 x 1 picture has pixels in the first pass alone, and widths up to 4 leave the second
    // pass empty. 13 x 9 puts pixels in all seven.
    for (const Size size : {Size{1, 1}, Size{2, 3}, Size{5, 1}, Size{1, 6}, Size{13, 9}}) {
        for (const int nType :
             {PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_PALETTE}) {
            SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " type " +
                         std::to_string(nType));
            PngLayout layout;
            layout.width = size.w;
            layout.height = size.h;
            layout.colorType = nType;
            // Two bits per pixel makes the decoder place pixels that do not start on a byte
            // boundary, which whole-byte RGBA cannot test.
            layout.depth = nType == PNG_COLOR_TYPE_RGB_ALPHA ? 8 : 2;
            if (nType == PNG_COLOR_TYPE_PALETTE)
                layout.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
            for (std::uint32_t r = 0; r < size.h; ++r) {
                // Four 2-bit pixels share a byte, rounded up, so 13 pixels take 4 bytes.
                std::vector<std::uint8_t> row(nType == PNG_COLOR_TYPE_RGB_ALPHA ? size.w * 4
                                                                                : (size.w + 3) / 4);
                for (std::uint32_t x = 0; x < size.w; ++x) {
                    if (nType == PNG_COLOR_TYPE_RGB_ALPHA) {
                        for (std::uint32_t k = 0; k < 4; ++k)
                            row[x * 4 + k] = static_cast<std::uint8_t>(x * 19 + r * 7 + k * 50);
                    } else {
                        // The leftmost pixel goes into the top bits: x = 0 shifts by 6 and x = 3
                        // by 0. For x = 1, r = 1 the value 3 is shifted by 4, setting 0x30.
                        row[x / 4] |=
                            static_cast<std::uint8_t>(((x + 2 * r) & 3) << (6 - 2 * (x & 3)));
                    }
                }
                layout.rows.push_back(row);
            }
            std::vector<std::uint8_t> sequential, interlaced;
            ASSERT_TRUE(WriteWithLibpng(layout, sequential));
            // Only the flag changes between the two writes, so both files describe the same
            // picture and any difference comes from deinterlacing.
            layout.interlaced = true;
            ASSERT_TRUE(WriteWithLibpng(layout, interlaced));
            CKitImage a, b;
            ASSERT_TRUE(DecodeBytes(sequential, FORMAT_PNG, a)) << a.LastErrorText();
            ASSERT_TRUE(DecodeBytes(interlaced, FORMAT_PNG, b)) << b.LastErrorText();
            EXPECT_EQ(a.BitsPerPixel(), b.BitsPerPixel());
            EXPECT_TRUE(SamePixels(a, b));
            EXPECT_TRUE(SameRgba(ToRgba(a), ToRgba(b)));
            // The sequential decode is right too: compare with libpng's simplified reader.
            EXPECT_TRUE(SameRgba(ToRgba(a), IndependentRead(sequential, "adam7")));
        }
    }
}

// libpng sets aside a tRNS chunk placed before PLTE and gives rows without the alpha it would
// have added; the picture is read as the rows come, opaque, at 8 and 16 bits.
TEST(PngCodec, TransparencyBeforeThePaletteIsSetAside)
{
    for (const int nDepth : {8, 16}) {
        SCOPED_TRACE(nDepth);
        // Both sides must stay below 256, because the header bytes below give them only their
        // lowest byte.
        const std::uint32_t nWidth = 5, nHeight = 3;
        std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        PutChunk(
            out, "IHDR",
            {0, 0, 0, nWidth, 0, 0, 0, nHeight, static_cast<std::uint8_t>(nDepth), 2, 0, 0, 0});
        // tRNS always stores 16-bit samples, here 10, 20, 30. At 8 bits that is the colour of
        // pixel (1, 1), which would turn clear if the chunk were applied.
        PutChunk(out, "tRNS", {0, 10, 0, 20, 0, 30});
        PutChunk(out, "PLTE", {0xEE, 0xFF, 0x22});
        std::vector<std::uint8_t> raw;
        // At 16 bits the sample byte is written twice, so 10 becomes 0x0A0A. Its high byte is
        // still 10, and the same expectations serve both depths.
        const std::size_t nSample = static_cast<std::size_t>(nDepth / 8);
        for (std::uint32_t y = 0; y < nHeight; ++y) {
            // Each row starts with filter type 0, meaning the samples follow unfiltered.
            raw.push_back(0);
            for (std::uint32_t x = 0; x < nWidth; ++x)
                for (const std::uint32_t v : {10 * x, 20 * y, 30u})
                    raw.insert(raw.end(), nSample, static_cast<std::uint8_t>(v));
        }
        std::vector<std::uint8_t> idat(compressBound(static_cast<uLong>(raw.size())));
        uLongf nPacked = static_cast<uLongf>(idat.size());
        ASSERT_EQ(compress(idat.data(), &nPacked, raw.data(), static_cast<uLong>(raw.size())),
                  Z_OK);
        idat.resize(nPacked);
        PutChunk(out, "IDAT", idat);
        PutChunk(out, "IEND", {});

        CKitImage image;
        ASSERT_TRUE(DecodeBytes(out, FORMAT_PNG, image)) << image.LastErrorText();
        EXPECT_FALSE(image.HasAlpha());
        EXPECT_EQ(image.TransparentIndex(), -1);
        for (std::uint32_t y = 0; y < nHeight; ++y)
            for (std::uint32_t x = 0; x < nWidth; ++x) {
                const RGBQUAD clr = image.PixelColorAt(x, image.KitRowFromTop(y), false);
                EXPECT_EQ(clr.rgbRed, 10 * x);
                EXPECT_EQ(clr.rgbGreen, 20 * y);
                EXPECT_EQ(clr.rgbBlue, 30);
            }
    }
}

TEST(PngCodec, ResolutionInMetresBecomesDotsPerInch)
{
    struct Case {
        png_uint_32 x, y;
        int unit;
        std::int32_t dpiX, dpiY;
    };
    // The result is the value times 0.0254, rounded: 11811 gives 299.9994, so 300, and 2835 gives
    // 72.009, so 72. With an unknown unit there is no real resolution, and the 2 to 1 ratio gives
    // way to 96.
    const Case cases[] = {
        {11811, 2835, PNG_RESOLUTION_METER, 300, 72},
        {3780, 3780, PNG_RESOLUTION_METER, 96, 96},
        {1, 59, PNG_RESOLUTION_METER, 0, 1},    // rounded: 0.0254 and 1.4986
        {2, 1, PNG_RESOLUTION_UNKNOWN, 96, 96}, // an aspect ratio only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        PngLayout layout;
        // The layout defaults describe a 1 x 1 grey picture of 8 bits, so a single byte is the
        // whole image.
        layout.rows = {{0}};
        layout.resX = c.x;
        layout.resY = c.y;
        layout.resUnit = c.unit;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(WriteWithLibpng(layout, bytes));
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_PNG, decoded)) << decoded.LastErrorText();
        EXPECT_EQ(decoded.HorizontalDpi(), c.dpiX);
        EXPECT_EQ(decoded.VerticalDpi(), c.dpiY);
    }
}

// Every PNG listed as differing from its reference must read exactly as libpng's full
// reader, with its own tRNS expansion and deinterlacing, reads it.
TEST(PngCodec, KnownDifferencesFollowLibpng)
{
    if (!CorpusAvailable())
        GTEST_SKIP() << "corpus not found";
    std::size_t nChecked = 0;
    for (const auto& [strPath, strWhy] : KnownDifferences()) {
        // The list can name files of other formats, and only paths under png/ belong here.
        if (strPath.rfind("png/", 0) != 0)
            continue;
        SCOPED_TRACE(strPath);
        const auto bytes = ReadBytes(CorpusPath(strPath));
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_PNG, decoded)) << decoded.LastErrorText();
        RgbaImage libpng;
        ASSERT_TRUE(ReadWithLibpng(bytes, libpng));
        EXPECT_TRUE(SameRgba(ToRgba(decoded), libpng));
        ++nChecked;
    }
    // Without this the test would pass without checking anything if no listed path matched the
    // prefix.
    EXPECT_GT(nChecked, 0u);
}

// ---------------------------------------------------------------------------------------
// Hostile and damaged files

TEST(PngCodec, HugeHeadersAreRefusedBeforeAnyPixelMemory)
{
    CKitImage image;
    // The small image shows whether a refused decode touched its target. It is reused for the
    // cases further down, so each of them must leave it alone as well.
    ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
    EXPECT_FALSE(
        DecodeBytes(HeaderOnlyPng(100000, 100000, 8, PNG_COLOR_TYPE_RGB), FORMAT_PNG, image));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
    EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
    EXPECT_EQ(image.ImageWidth(), 3u);

    // Sides libpng's header check refuses are told in numbers, with libpng's own text after
    // them: wider than any row the memory limit allows (libpng's user limit stops it first),
    // beyond what the format allows, or empty.
    struct Case {
        std::uint32_t width, height;
        const char* start;
    };
    // 0x7FFFFFFF is the largest side the format allows, so it is refused for memory, while
    // 0xFFFFFFFF is refused for the format. The expected texts stop at the opening bracket because
    // libpng's own words follow it.
    for (const Case& c : {Case{0x7FFFFFFF, 1,
                               "PNG: rows of 2147483647 pixels are wider than the memory limit "
                               "allows (33554432 pixels) ("},
                          Case{0xFFFFFFFF, 1,
                               "PNG: the header gives 4294967295 x 1 pixels, more than the format "
                               "allows (2147483647 a side) ("},
                          Case{0, 1, "PNG: the header gives 0 x 1 pixels, an empty picture ("}}) {
        SCOPED_TRACE(c.width);
        const std::vector<std::uint8_t> bytes =
            HeaderOnlyPng(c.width, c.height, 16, PNG_COLOR_TYPE_RGB_ALPHA);
        EXPECT_FALSE(DecodeBytes(bytes, FORMAT_PNG, image));
        EXPECT_TRUE(SaysText(image.LastErrorText(), c.start, true));
        EXPECT_EQ(image.ImageWidth(), 3u);
        // ReadInfo has to agree with a full decode, so a caller who only asks for the size gets
        // the same explanation.
        if (c.width > 0x7FFFFFFF) { // the header alone says the same
            CKitMemoryStream in(bytes);
            KitImageInfo info;
            EXPECT_FALSE(image.ReadInfo(in, FORMAT_PNG, info));
            EXPECT_TRUE(SaysText(image.LastErrorText(), c.start, true));
        }
    }
}

TEST(PngCodec, TruncatedImageDataKeepsTheRowsThatArrived)
{
    // Incompressible pixels, so the cut falls well inside the image data.
    std::uint32_t nSeed = 12345;
    CKitImage original = MakeImage(64, 64, 24, [&nSeed](std::uint32_t, std::uint32_t) {
        // A linear congruential generator repeats quickly in its low bits, so the shift drops them
        // and leaves a 24-bit pixel. The fixed seed gives the same picture in each run.
        nSeed = nSeed * 1103515245u + 12345u;
        return nSeed >> 8;
    });
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(EncodeToBytes(original, FORMAT_PNG, bytes));
    bytes.resize(bytes.size() / 2);
    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_PNG, decoded)) << decoded.LastErrorText();
    // Counts the rows from the top that match the original byte for byte. The first mismatch marks
    // where the data ran out.
    std::uint32_t nGood = 0;
    while (nGood < 64 && std::memcmp(decoded.RowBits(decoded.KitRowFromTop(nGood)),
                                     original.RowBits(original.KitRowFromTop(nGood)), 64 * 3) == 0)
        ++nGood;
    // Half of an incompressible file should hold about 32 of the 64 rows. The wide bounds leave
    // room for what the decompressor holds back at the cut.
    EXPECT_GT(nGood, 16u);
    EXPECT_LT(nGood, 48u);
    // Starts one row further on, because row nGood may have arrived in part and so need be neither
    // equal nor blank. The rows after it must be zero, not leftover memory.
    for (std::uint32_t r = nGood + 1; r < 64; ++r) {
        const std::uint8_t* pRow = decoded.RowBits(decoded.KitRowFromTop(r));
        EXPECT_TRUE(std::all_of(pRow, pRow + 64 * 3, [](std::uint8_t v) { return v == 0; }))
            << "row " << r;
    }

    // Interlaced rows are spread over the whole picture, so a cut one is refused.
    PngLayout layout;
    layout.width = layout.height = 64;
    layout.colorType = PNG_COLOR_TYPE_RGB;
    layout.interlaced = true;
    for (std::uint32_t r = 0; r < 64; ++r) {
        std::vector<std::uint8_t> row(64 * 3);
        for (auto& v : row)
            v = static_cast<std::uint8_t>((nSeed = nSeed * 1103515245u + 12345u) >> 16);
        layout.rows.push_back(row);
    }
    ASSERT_TRUE(WriteWithLibpng(layout, bytes));
    bytes.resize(bytes.size() / 2);
    // decoded still holds the partial picture from above, so it is replaced by a marker in another
    // format before the refusal is tested.
    ASSERT_TRUE(decoded.Create(3, 2, 8, FORMAT_SKA));
    EXPECT_FALSE(DecodeBytes(bytes, FORMAT_PNG, decoded));
    EXPECT_EQ(std::string(decoded.LastErrorText()).rfind("PNG: ", 0), 0u)
        << decoded.LastErrorText();
    EXPECT_EQ(decoded.FormatCode(), FORMAT_SKA);
}

TEST(PngCodec, AncillaryCrcErrorsAreToleratedCriticalOnesAreNot)
{
    // Index 15 is Rgb24Dpi. The test needs its resolution, since that is what makes a pHYs chunk
    // worth damaging.
    CKitImage original = RoundTripImage(ROUND_TRIPS[15]); // with pHYs
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(EncodeToBytes(original, FORMAT_PNG, bytes));
    // Gives the offset of a chunk's type letters, so its data starts 4 bytes later. The chunk must
    // be present, as a failed search gives the end of the file.
    const auto find = [&bytes](const char* szType) {
        const auto it = std::search(bytes.begin(), bytes.end(), szType, szType + 4);
        return static_cast<std::size_t>(it - bytes.begin());
    };
    std::vector<std::uint8_t> badPhys = bytes;
    badPhys[find("pHYs") + 4] ^= 0xFF; // damage the chunk's data, not its CRC
    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(badPhys, FORMAT_PNG, decoded)) << decoded.LastErrorText();
    EXPECT_TRUE(SamePixels(decoded, original));
    // 96 instead of the original 300 shows that the damaged value was not used, while the pixels
    // still match.
    EXPECT_EQ(decoded.HorizontalDpi(), 96); // the damaged chunk is dropped

    std::vector<std::uint8_t> badHeader = bytes;
    // This is the top byte of the width, covered by the IHDR checksum. The reader cannot do
    // without that chunk, so the mismatch ends the decode.
    badHeader[find("IHDR") + 4] ^= 0x01;
    EXPECT_FALSE(DecodeBytes(badHeader, FORMAT_PNG, decoded));
    EXPECT_EQ(std::string(decoded.LastErrorText()).rfind("PNG: ", 0), 0u);
}

TEST(PngCodec, SignatureCheckIsStrict)
{
    // The single header for which the fixed image data of HeaderOnlyPng is complete, so this file
    // really decodes.
    const std::vector<std::uint8_t> png = HeaderOnlyPng(1, 1, 8, PNG_COLOR_TYPE_GRAY);
    CKitImage image;
    EXPECT_TRUE(DecodeBytes(png, FORMAT_UNKNOWN, image)) << image.LastErrorText();
    EXPECT_EQ(image.FormatCode(), FORMAT_PNG);
    // An empty file, and one a single byte short of the 8-byte signature.
    for (const std::size_t nCut : {std::size_t{0}, std::size_t{7}}) {
        CKitImage other;
        const std::vector<std::uint8_t> head(png.begin(),
                                             png.begin() + static_cast<std::ptrdiff_t>(nCut));
        EXPECT_FALSE(DecodeBytes(head, FORMAT_PNG, other));
        EXPECT_STREQ(other.LastErrorText(), TEXT_DECODE_UNKNOWN); // not a PNG: no text of ours
    }
    std::vector<std::uint8_t> wrong = png;
    // One letter in the wrong case is enough to fail, even when the caller names the format and no
    // detection is needed.
    wrong[1] = 'p';
    EXPECT_FALSE(DecodeBytes(wrong, FORMAT_PNG, image));
}

} // namespace
