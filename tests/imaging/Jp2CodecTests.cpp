// JPEG 2000 codecs (JP2 files and bare code streams): lossless round trips at every depth the
// encoder takes, the refusal text, how components map onto the kit's images (grey, grey and
// alpha, colour, subsampled YCbCr, one grey frame per component), sample scaling, the
// resolution box, and hostile headers.
//
// Fixtures with unusual components are written here with OpenJPEG itself, the one encoder that
// can make them; our own encoder only writes 8-bit grey and RGB.

#include "TestSupport.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"
#include "imaging/KitTexts.h"
#include "imaging/codecs/Codecs.h"

#include <openjpeg-2.5/openjpeg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using vexmoor::test::MemoryLimitGuard;

using vexmoor::test::Compare;
using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MakeImage;
using vexmoor::test::ToRgba;

using Bytes = std::vector<std::uint8_t>;

const char* NameOf(int nFormat)
{
    return nFormat == FORMAT_JP2 ? "JP2" : "JPC";
}

std::uint32_t Be32(const Bytes& b, std::size_t i)
{
    return std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 |
           std::uint32_t{b[i + 2]} << 8 | b[i + 3];
}

void PutBe32(Bytes& b, std::size_t i, std::uint32_t v)
{
    b[i] = static_cast<std::uint8_t>(v >> 24);
    b[i + 1] = static_cast<std::uint8_t>(v >> 16);
    b[i + 2] = static_cast<std::uint8_t>(v >> 8);
    b[i + 3] = static_cast<std::uint8_t>(v);
}

// Position of the SOC marker: 0 for a code stream, the contents of the jp2c box in a file.
std::size_t CodeStreamStart(const Bytes& file)
{
    for (std::size_t i = 0; i + 8 <= file.size();) {
        const std::uint32_t nLength = Be32(file, i);
        if (Be32(file, i + 4) == 0x6A703263) // 'jp2c'
            return i + 8;
        if (nLength < 8)
            break;
        i += nLength;
    }
    return 0;
}

// Position of the first box of the given type (its type field), or 0.
std::size_t FindType(const Bytes& file, std::uint32_t type)
{
    for (std::size_t i = 4; i + 4 <= file.size(); ++i) {
        if (Be32(file, i) == type)
            return i;
    }
    return 0;
}

// Grey level of every pixel, top row first.
Bytes Levels(const CKitImage& image)
{
    Bytes out;
    for (std::uint32_t r = 0; r < image.ImageHeight(); ++r)
        for (std::uint32_t x = 0; x < image.ImageWidth(); ++x)
            out.push_back(image.PixelColorAt(x, image.KitRowFromTop(r), false).rgbRed);
    return out;
}

// ---------------------------------------------------------------------------------------------
// OpenJPEG as the fixture writer.

struct ComponentLayout {
    std::uint32_t dx = 1;
    std::uint32_t dy = 1;
    std::uint32_t prec = 8;
    bool sgnd = false;
    // Sample at component column x, row y.
    std::function<int(std::uint32_t x, std::uint32_t y)> sample;
};

OPJ_SIZE_T WriteToBytes(void* pBuffer, OPJ_SIZE_T n, void* pData)
{
    auto& out = *static_cast<Bytes*>(pData);
    const auto* p = static_cast<const std::uint8_t*>(pBuffer);
    out.insert(out.end(), p, p + n);
    return n;
}

OPJ_OFF_T SkipInBytes(OPJ_OFF_T n, void*)
{
    return n;
}

OPJ_BOOL SeekInBytes(OPJ_OFF_T, void*)
{
    return OPJ_FALSE;
}

void Quiet(const char*, void*) {}

// A lossless code stream of a w x h image with the given components.
Bytes WriteCodeStream(std::uint32_t w, std::uint32_t h,
                      const std::vector<ComponentLayout>& components,
                      OPJ_COLOR_SPACE space = OPJ_CLRSPC_UNSPECIFIED)
{
    std::vector<opj_image_cmptparm_t> parms(components.size());
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::memset(&parms[i], 0, sizeof parms[i]);
        parms[i].dx = components[i].dx;
        parms[i].dy = components[i].dy;
        parms[i].w = (w + components[i].dx - 1) / components[i].dx;
        parms[i].h = (h + components[i].dy - 1) / components[i].dy;
        parms[i].prec = components[i].prec;
        parms[i].sgnd = components[i].sgnd ? 1 : 0;
    }
    opj_image_t* pImage =
        opj_image_create(static_cast<OPJ_UINT32>(components.size()), parms.data(), space);
    if (!pImage)
        return {};
    pImage->x1 = w;
    pImage->y1 = h;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const opj_image_comp_t& comp = pImage->comps[i];
        for (std::uint32_t y = 0; y < comp.h; ++y)
            for (std::uint32_t x = 0; x < comp.w; ++x)
                comp.data[y * comp.w + x] = components[i].sample(x, y);
    }
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.tcp_rates[0] = 0;
    params.cp_disto_alloc = 1;
    params.numresolution = 1;
    Bytes out;
    opj_codec_t* pCodec = opj_create_compress(OPJ_CODEC_J2K);
    opj_set_error_handler(pCodec, &Quiet, nullptr);
    opj_set_warning_handler(pCodec, &Quiet, nullptr);
    opj_set_info_handler(pCodec, &Quiet, nullptr);
    opj_stream_t* pStream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(pStream, &out, nullptr);
    opj_stream_set_write_function(pStream, &WriteToBytes);
    opj_stream_set_skip_function(pStream, &SkipInBytes);
    opj_stream_set_seek_function(pStream, &SeekInBytes);
    const bool bOk = opj_setup_encoder(pCodec, &params, pImage) &&
                     opj_start_compress(pCodec, pImage, pStream) && opj_encode(pCodec, pStream) &&
                     opj_end_compress(pCodec, pStream);
    opj_stream_destroy(pStream);
    opj_destroy_codec(pCodec);
    opj_image_destroy(pImage);
    return bOk ? out : Bytes{};
}

ComponentLayout Plane(std::function<int(std::uint32_t, std::uint32_t)> f, std::uint32_t dx = 1,
                      std::uint32_t dy = 1)
{
    ComponentLayout component;
    component.dx = dx;
    component.dy = dy;
    component.sample = std::move(f);
    return component;
}

// ---------------------------------------------------------------------------------------------
// Writing and reading back

struct RoundTripCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bpp;
};

const RoundTripCase ROUND_TRIPS[] = {
    {"rgb_odd_size", 37, 23, 24},
    {"rgb_one_pixel", 1, 1, 24},
    {"rgb_two_tiles_across", 1030, 3, 24},
    {"grey8", 19, 11, 8},
    {"grey4_ramp", 13, 7, 4},
    {"grey1_ramp", 17, 5, 1},
};

TEST(Jp2Codec, WritesLosslesslyAndReadsBack)
{
    for (const int nFormat : {FORMAT_JP2, FORMAT_JPC}) {
        for (const RoundTripCase& c : ROUND_TRIPS) {
            SCOPED_TRACE(std::string(NameOf(nFormat)) + " " + c.name);
            CKitImage src =
                MakeImage(c.width, c.height, c.bpp, [&](std::uint32_t x, std::uint32_t r) {
                    if (c.bpp == 24)
                        return (x * 7919u + r * 104729u) &
                               0xFFFFFFu; // noisy, so no transform hides a loss
                    return (x * 5 + r * 3) % (1u << c.bpp);
                });
            if (c.bpp <= 8)
                src.SetGreyPalette();
            Bytes file;
            ASSERT_TRUE(EncodeToBytes(src, nFormat, file)) << src.LastErrorText();
            if (nFormat == FORMAT_JP2) {
                ASSERT_TRUE(Jp2IsFormat(file));
                EXPECT_NE(CodeStreamStart(file), 0u);
            } else {
                ASSERT_TRUE(JpcIsFormat(file));
                EXPECT_FALSE(Jp2IsFormat(file));
            }
            for (const int nDecodeAs : {nFormat, FORMAT_UNKNOWN}) {
                CKitImage back;
                ASSERT_TRUE(DecodeBytes(file, nDecodeAs, back)) << back.LastErrorText();
                EXPECT_EQ(back.FormatCode(), nFormat);
                EXPECT_EQ(back.FrameCount(), 1);
                EXPECT_EQ(back.BitsPerPixel(), c.bpp == 24 ? 24u : 8u);
                EXPECT_FALSE(back.HasAlpha());
                const auto cmp = Compare(ToRgba(back), ToRgba(src), 0);
                EXPECT_TRUE(cmp.sameSize && cmp.differing == 0) << cmp.Describe();
            }
        }
    }
}

TEST(Jp2Codec, RefusesColourPalettesBeforeWritingAnything)
{
    CKitImage image = MakeImage(4, 4, 8, [](std::uint32_t x, std::uint32_t) { return x; });
    image.SetPaletteEntry(1, RGBQUAD{0, 0, 255, 0});
    CKitImage image4 = MakeImage(4, 4, 4, [](std::uint32_t x, std::uint32_t) { return x; });
    image4.SetPaletteEntry(15, RGBQUAD{10, 200, 30, 0});
    for (const CKitImage* pImage : {&image, &image4}) {
        for (const int nFormat : {FORMAT_JP2, FORMAT_JPC}) {
            CKitMemoryStream out;
            EXPECT_FALSE(pImage->Encode(out, nFormat));
            EXPECT_STREQ(pImage->LastErrorText(), TEXT_JASPER_RGB_GREY);
            EXPECT_EQ(out.Size(), 0u);
        }
    }
}

TEST(Jp2Codec, SignaturesAreStrict)
{
    const Bytes jp2 = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    EXPECT_TRUE(Jp2IsFormat(jp2));
    EXPECT_FALSE(Jp2IsFormat(std::span(jp2).first(11)));
    Bytes wrong = jp2;
    wrong[11] = 0x0B;
    EXPECT_FALSE(Jp2IsFormat(wrong));
    EXPECT_TRUE(JpcIsFormat(Bytes{0xFF, 0x4F, 0xFF, 0x51}));
    EXPECT_FALSE(JpcIsFormat(Bytes{0xFF, 0x4F, 0xFF, 0x52})); // COD where SIZ must be
    EXPECT_FALSE(JpcIsFormat(Bytes{0xFF, 0x4F, 0xFF}));
    EXPECT_FALSE(JpcIsFormat(jp2));

    // A code stream is not a JP2 file and the other way round: "not mine", no text.
    const CKitImage src =
        MakeImage(8, 8, 24, [](std::uint32_t x, std::uint32_t) { return x * 0x10203u; });
    Bytes jpc;
    ASSERT_TRUE(EncodeToBytes(src, FORMAT_JPC, jpc));
    CKitImage image;
    CKitMemoryStream in(jpc);
    EXPECT_FALSE(Jp2Decode(image, in));
    EXPECT_STREQ(image.LastErrorText(), "");
}

// ---------------------------------------------------------------------------------------------
// Components

TEST(Jp2Codec, ComponentsOfDifferentSizesGiveOneGreyFramePerComponent)
{
    // An 8 x 6 plane and a 4 x 3 plane subsampled by two.
    const Bytes file = WriteCodeStream(
        8, 6,
        {
            Plane([](std::uint32_t x, std::uint32_t y) { return static_cast<int>(x * 30 + y); }),
            Plane(
                [](std::uint32_t x, std::uint32_t y) { return static_cast<int>(200 - x * 10 - y); },
                2, 2),
        });
    ASSERT_FALSE(file.empty());

    CKitImage frame0;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_JPC, frame0, 0)) << frame0.LastErrorText();
    EXPECT_EQ(frame0.FrameCount(), 2);
    EXPECT_EQ(frame0.BitsPerPixel(), 8u);
    EXPECT_TRUE(frame0.IsGreyPalette());
    ASSERT_EQ(frame0.ImageWidth(), 8u);
    ASSERT_EQ(frame0.ImageHeight(), 6u);
    EXPECT_EQ(frame0.PixelIndexAt(7, frame0.KitRowFromTop(5)), 7 * 30 + 5);

    CKitImage frame1;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_JPC, frame1, 1)) << frame1.LastErrorText();
    EXPECT_EQ(frame1.FrameCount(), 2);
    ASSERT_EQ(frame1.ImageWidth(), 4u);
    ASSERT_EQ(frame1.ImageHeight(), 3u);
    EXPECT_EQ(frame1.PixelIndexAt(0, frame1.KitRowFromTop(0)), 200);
    EXPECT_EQ(frame1.PixelIndexAt(3, frame1.KitRowFromTop(2)), 200 - 30 - 2);

    // Past the last component: a clean failure that leaves the target alone.
    CKitImage past = MakeImage(2, 2, 24, [](std::uint32_t, std::uint32_t) { return 0x123456u; });
    EXPECT_FALSE(DecodeBytes(file, FORMAT_JPC, past, 2));
    EXPECT_NE(std::string(past.LastErrorText()).find("frame 2"), std::string::npos)
        << past.LastErrorText();
    EXPECT_EQ(past.ImageWidth(), 2u);
    EXPECT_EQ(past.PixelColorAt(0, 0).rgbRed, 0x12);
}

TEST(Jp2Codec, PlanesOfOneSizeGiveGreyOrColourWithAlpha)
{
    auto grey = [](std::uint32_t x, std::uint32_t y) { return static_cast<int>(x * 20 + y); };
    auto alpha = [](std::uint32_t x, std::uint32_t y) { return static_cast<int>(255 - x * 7 - y); };
    auto red = [](std::uint32_t x, std::uint32_t) { return static_cast<int>(x * 25); };
    auto green = [](std::uint32_t, std::uint32_t y) { return static_cast<int>(y * 40); };
    auto blue = [](std::uint32_t x, std::uint32_t y) { return static_cast<int>((x + y) * 9); };

    // Grey and alpha.
    CKitImage ga;
    ASSERT_TRUE(DecodeBytes(WriteCodeStream(9, 5, {Plane(grey), Plane(alpha)}), FORMAT_JPC, ga))
        << ga.LastErrorText();
    EXPECT_EQ(ga.FrameCount(), 1);
    EXPECT_EQ(ga.BitsPerPixel(), 8u);
    ASSERT_TRUE(ga.HasAlpha());
    EXPECT_EQ(ga.PixelIndexAt(8, ga.KitRowFromTop(4)), 8 * 20 + 4);
    EXPECT_EQ(ga.AlphaAt(8, ga.KitRowFromTop(4)), 255 - 56 - 4);

    // Red, green, blue and alpha.
    CKitImage rgba;
    ASSERT_TRUE(
        DecodeBytes(WriteCodeStream(9, 5, {Plane(red), Plane(green), Plane(blue), Plane(alpha)}),
                    FORMAT_JPC, rgba))
        << rgba.LastErrorText();
    EXPECT_EQ(rgba.FrameCount(), 1);
    EXPECT_EQ(rgba.BitsPerPixel(), 24u);
    ASSERT_TRUE(rgba.HasAlpha());
    const RGBQUAD clr = rgba.PixelColorAt(3, rgba.KitRowFromTop(2), false);
    EXPECT_EQ(clr, (RGBQUAD{45, 80, 75, 0}));
    EXPECT_EQ(rgba.AlphaAt(3, rgba.KitRowFromTop(2)), 255 - 21 - 2);

    // Five planes of one size are no picture the kit knows: five grey frames.
    CKitImage five;
    ASSERT_TRUE(DecodeBytes(
        WriteCodeStream(4, 4, {Plane(red), Plane(green), Plane(blue), Plane(alpha), Plane(grey)}),
        FORMAT_JPC, five, 4))
        << five.LastErrorText();
    EXPECT_EQ(five.FrameCount(), 5);
    EXPECT_EQ(five.PixelIndexAt(3, five.KitRowFromTop(1)), 61);
}

TEST(Jp2Codec, SubsampledChromaIsUpsampledAndConvertedToRgb)
{
    // Luma 7 x 5 in full, chroma every second column and row; Cb and Cr at their midpoint
    // give grey, and an offset Cr tints every luma pixel its chroma sample covers.
    const int nLuma = 100;
    const Bytes file = WriteCodeStream(
        7, 5,
        {
            Plane([&](std::uint32_t, std::uint32_t) { return nLuma; }),
            Plane([](std::uint32_t, std::uint32_t) { return 128; }, 2, 2),
            Plane([](std::uint32_t x, std::uint32_t y) { return x == 3 && y == 2 ? 178 : 128; }, 2,
                  2),
        });
    ASSERT_FALSE(file.empty());
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_JPC, image)) << image.LastErrorText();
    EXPECT_EQ(image.FrameCount(), 1);
    EXPECT_EQ(image.BitsPerPixel(), 24u);
    ASSERT_EQ(image.ImageWidth(), 7u);
    ASSERT_EQ(image.ImageHeight(), 5u);
    for (std::uint32_t r = 0; r < 5; ++r) {
        for (std::uint32_t x = 0; x < 7; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(r));
            const RGBQUAD clr = image.PixelColorAt(x, image.KitRowFromTop(r), false);
            if (x == 6 && r == 4) {
                // Cr 50 above the midpoint: R = Y + 1.402 x 50, G = Y - 0.714 x 50.
                EXPECT_EQ(clr, (RGBQUAD{nLuma, nLuma - 35, nLuma + 70, 0}));
            } else {
                EXPECT_EQ(clr, (RGBQUAD{nLuma, nLuma, nLuma, 0}));
            }
        }
    }
}

TEST(Jp2Codec, ScalesWideAndSignedSamplesToEightBits)
{
    struct Case {
        const char* name;
        std::uint32_t prec;
        bool sgnd;
        std::vector<int> samples;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        // round(v x 255 / 65535)
        {"16-bit", 16, false, {0, 128, 129, 32768, 65535}, {0, 0, 1, 128, 255}},
        // round(v x 255 / 4095)
        {"12-bit", 12, false, {0, 8, 9, 2048, 4095}, {0, 0, 1, 128, 255}},
        {"4-bit", 4, false, {0, 1, 7, 8, 15}, {0, 17, 119, 136, 255}},
        // signed samples move up by half the range first
        {"signed 8-bit", 8, true, {-128, -1, 0, 1, 127}, {0, 127, 128, 129, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComponentLayout component;
        component.prec = c.prec;
        component.sgnd = c.sgnd;
        component.sample = [&](std::uint32_t x, std::uint32_t) { return c.samples[x]; };
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(
            WriteCodeStream(static_cast<std::uint32_t>(c.samples.size()), 1, {component}),
            FORMAT_JPC, image))
            << image.LastErrorText();
        EXPECT_EQ(Levels(image), Bytes(c.expected.begin(), c.expected.end()));
    }
}

// Our grey JP2 of palette indices turned into a palette image: colour space sRGB, a palette
// box of the given entries and a component mapping box sending the indices through it.
Bytes WithPalette(const Bytes& file, const std::vector<RGBQUAD>& entries)
{
    Bytes out = file;
    const std::size_t nColr = FindType(out, 0x636F6C72); // 'colr': method, precedence, approx, enum
    const std::size_t nHeader = FindType(out, 0x6A703268); // 'jp2h'
    if (nColr == 0 || nHeader == 0)
        return {};
    PutBe32(out, nColr + 7, 16); // sRGB
    Bytes boxes(8 + 3 + 3 + 3 * entries.size());
    PutBe32(boxes, 0, static_cast<std::uint32_t>(boxes.size()));
    PutBe32(boxes, 4, 0x70636C72); // 'pclr'
    boxes[8] = 0;
    boxes[9] = static_cast<std::uint8_t>(entries.size());
    boxes[10] = 3;                         // columns
    boxes[11] = boxes[12] = boxes[13] = 7; // 8-bit unsigned each
    for (std::size_t i = 0; i < entries.size(); ++i) {
        boxes[14 + 3 * i] = entries[i].rgbRed;
        boxes[15 + 3 * i] = entries[i].rgbGreen;
        boxes[16 + 3 * i] = entries[i].rgbBlue;
    }
    Bytes cmap(8 + 3 * 4);
    PutBe32(cmap, 0, static_cast<std::uint32_t>(cmap.size()));
    PutBe32(cmap, 4, 0x636D6170); // 'cmap'
    for (std::uint8_t i = 0; i < 3; ++i) {
        cmap[8 + 4 * i + 2] = 1; // through the palette
        cmap[8 + 4 * i + 3] = i; // column
    }
    boxes.insert(boxes.end(), cmap.begin(), cmap.end());
    const std::size_t nBox = nHeader - 4;
    const std::uint32_t nLength = Be32(out, nBox);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(nBox + nLength), boxes.begin(),
               boxes.end());
    PutBe32(out, nBox, nLength + static_cast<std::uint32_t>(boxes.size()));
    return out;
}

TEST(Jp2Codec, PaletteBoxesGiveColourAndCountTowardsTheLimit)
{
    const std::vector<RGBQUAD> entries = {
        {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {30, 20, 10, 0}};
    CKitImage indices =
        MakeImage(1000, 1000, 8, [](std::uint32_t x, std::uint32_t r) { return (x + r) % 4; });
    Bytes grey;
    ASSERT_TRUE(EncodeToBytes(indices, FORMAT_JP2, grey));
    const Bytes file = WithPalette(grey, entries);
    ASSERT_FALSE(file.empty());

    CKitImage image;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_JP2, image)) << image.LastErrorText();
    EXPECT_EQ(image.BitsPerPixel(), 24u);
    EXPECT_EQ(image.FrameCount(), 1);
    for (std::uint32_t r = 0; r < 64; r += 7)
        for (std::uint32_t x = 0; x < 64; x += 5)
            EXPECT_EQ(image.PixelColorAt(x, image.KitRowFromTop(r), false), entries[(x + r) % 4]);

    // Under 8 MiB the library may hold 16 MiB: the indices' plane of 32-bit samples with half
    // again for working memory takes 6 MiB, the three planes the palette makes 18 MiB more, so
    // the file is decoded in bands, each applying the palette alike.
    const MemoryLimitGuard limit(8u << 20);
    CKitImage banded;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_JP2, banded)) << banded.LastErrorText();
    EXPECT_TRUE(vexmoor::test::SamePixels(banded, image));
}

// Bands of rows give the pixels a decode in one go gives, whatever the tiling, container and
// subsampling: under 8 MiB the library may hold 16 MiB, and each of these needs more at once.
// The work budget pays for 4 Mi samples, the code's bytes counted eight times, so the
// pictures are smooth enough to code small.
TEST(Jp2Codec, DecodesInBandsWhatDoesNotFitTheBudgetAtOnce)
{
    const auto gradient = [](std::uint32_t x, std::uint32_t r) {
        return (x + r) % 256 * 0x10000u + x / 4 % 256 * 0x100u + r / 4 % 256;
    };
    struct Case {
        const char* name;
        int format;
        Bytes file;
    };
    std::vector<Case> cases;
    // The writer's tiles are 1024 pixels square: one tile, then three rows of tiles (each row
    // fits the budget, so bands are whole rows of tiles).
    for (const auto& [name, format, width, height] :
         {std::tuple{"one tile", FORMAT_JPC, 1000u, 960u},
          std::tuple{"tile rows", FORMAT_JP2, 450u, 2080u}}) {
        Bytes file;
        EXPECT_TRUE(EncodeToBytes(MakeImage(width, height, 24, gradient), format, file));
        cases.push_back({name, format, file});
    }
    // Chroma every second column and row, luma rows in bands that must start on even rows.
    cases.push_back(
        {"subsampled", FORMAT_JPC,
         WriteCodeStream(1401, 1399,
                         {
                             Plane([](std::uint32_t x, std::uint32_t y) {
                                 return static_cast<int>((x / 8 + y / 8) % 4 * 64);
                             }),
                             Plane([](std::uint32_t x,
                                      std::uint32_t) { return static_cast<int>(x / 8 % 4 * 64); },
                                   2, 2),
                             Plane([](std::uint32_t,
                                      std::uint32_t y) { return static_cast<int>(y / 8 % 4 * 64); },
                                   2, 2),
                         })});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        CKitImage whole, banded;
        ASSERT_TRUE(DecodeBytes(c.file, c.format, whole)) << whole.LastErrorText();
        const MemoryLimitGuard limit(8u << 20);
        EXPECT_TRUE(DecodeBytes(c.file, c.format, banded)) << banded.LastErrorText();
        EXPECT_TRUE(vexmoor::test::SamePixels(banded, whole));
    }
}

// ---------------------------------------------------------------------------------------------
// Resolution

// Our JP2 output with a resolution box appended to its header box.
Bytes WithResolutionBox(const Bytes& file, std::uint32_t type,
                        const std::vector<std::uint8_t>& fields)
{
    Bytes out = file;
    for (std::size_t i = 0; i + 8 <= out.size();) {
        const std::uint32_t nLength = Be32(out, i);
        if (Be32(out, i + 4) == 0x6A703268) { // 'jp2h'
            Bytes res(18);
            PutBe32(res, 0, 18);
            PutBe32(res, 4, type);
            std::copy(fields.begin(), fields.end(), res.begin() + 8);
            Bytes outer(8);
            PutBe32(outer, 0, 8 + 18);
            PutBe32(outer, 4, 0x72657320); // 'res '
            outer.insert(outer.end(), res.begin(), res.end());
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(i + nLength), outer.begin(),
                       outer.end());
            PutBe32(out, i, nLength + static_cast<std::uint32_t>(outer.size()));
            return out;
        }
        i += nLength;
    }
    return {};
}

TEST(Jp2Codec, ReadsTheResolutionBox)
{
    const CKitImage src =
        MakeImage(5, 4, 24, [](std::uint32_t x, std::uint32_t) { return x * 0x30201u; });
    Bytes file;
    ASSERT_TRUE(EncodeToBytes(src, FORMAT_JP2, file));
    CKitImage plain;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_JP2, plain));
    EXPECT_EQ(plain.HorizontalDpi(), 96);
    EXPECT_EQ(plain.VerticalDpi(), 96);

    // 5906 and 11811 points per metre are 150 and 300 dots per inch; vertical comes first.
    // 11811 = 0x2E23, 5906 = 0x1712, denominators 1, exponents 0.
    for (const std::uint32_t type : {0x72657363u /* resc */, 0x72657364u /* resd */}) {
        const Bytes withRes = WithResolutionBox(
            file, type, {0x17, 0x12, 0x00, 0x01, 0x2E, 0x23, 0x00, 0x01, 0x00, 0x00});
        ASSERT_FALSE(withRes.empty());
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(withRes, FORMAT_JP2, image)) << image.LastErrorText();
        EXPECT_EQ(image.HorizontalDpi(), 300);
        EXPECT_EQ(image.VerticalDpi(), 150);
        EXPECT_TRUE(vexmoor::test::SamePixels(image, plain));
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile input

TEST(Jp2Codec, RefusesHugeHeadersBeforeDecoding)
{
    const CKitImage src =
        MakeImage(8, 8, 24, [](std::uint32_t x, std::uint32_t r) { return x * 0x10101u + r; });
    for (const int nFormat : {FORMAT_JP2, FORMAT_JPC}) {
        SCOPED_TRACE(NameOf(nFormat));
        Bytes file;
        ASSERT_TRUE(EncodeToBytes(src, nFormat, file));
        const std::size_t nSiz = CodeStreamStart(file) + 4; // Lsiz follows the SIZ marker
        ASSERT_EQ(Be32(file, nSiz + 4), 8u);                // Xsiz

        struct Case {
            const char* name;
            std::uint32_t width, height, tileW, tileH;
        };
        const Case cases[] = {
            // 100000 x 100000 in one tile: far over the limit.
            {"huge image", 100000, 100000, 100000, 100000},
            // 65025 tiles of 3 components: records the library would set aside up front.
            {"many tiles", 255, 255, 1, 1},
        };
        const MemoryLimitGuard limit(64u << 20);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Bytes bad = file;
            PutBe32(bad, nSiz + 4, c.width);
            PutBe32(bad, nSiz + 8, c.height);
            PutBe32(bad, nSiz + 20, c.tileW);
            PutBe32(bad, nSiz + 24, c.tileH);
            if (nFormat == FORMAT_JP2) {
                // The image header box repeats the size (height first) and must agree.
                const std::size_t nIhdr = FindType(bad, 0x69686472);
                ASSERT_NE(nIhdr, 0u);
                PutBe32(bad, nIhdr + 4, c.height);
                PutBe32(bad, nIhdr + 8, c.width);
            }
            CKitImage image =
                MakeImage(3, 2, 24, [](std::uint32_t, std::uint32_t) { return 0x5A5A5Au; });
            EXPECT_FALSE(DecodeBytes(bad, nFormat, image));
            // The huge image would be decoded in bands, but its picture passes the limit.
            const std::string strRefusal =
                c.tileW == 1 ? std::string(NameOf(nFormat)) +
                                   ": decoding needs more than the memory limit allows"
                             : std::string(TEXT_MAX_MEMORY);
            EXPECT_EQ(std::string(image.LastErrorText()).substr(0, strRefusal.size()), strRefusal)
                << image.LastErrorText();
            EXPECT_EQ(image.ImageWidth(), 3u);
            EXPECT_EQ(image.FormatCode(), FORMAT_BMP);
        }
    }
}

} // namespace
