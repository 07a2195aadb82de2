// JPEG codec: round trips of what the encoder writes (24 bits, grey ramps, resolution), its
// refusals, CMYK/YCCK and restart-marker files made here with libjpeg itself, hostile
// headers (huge sizes, absurd scan counts, broken fields) and truncation.

#include "JpegTestSupport.h"
#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/JpegReduced.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace
{

using vexmoor::test::Compare;
using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::JpegSampling;
using vexmoor::test::MakeImage;
using vexmoor::test::MakeJpeg;
using vexmoor::test::SamePixels;
using vexmoor::test::SaysText;
using vexmoor::test::ToRgba;

using Bytes = std::vector<std::uint8_t>;

// A smooth colour picture whose top and bottom halves differ, so a flipped decode shows.
std::uint32_t Picture(std::uint32_t x, std::uint32_t r)
{
    const std::uint32_t red = (x * 4) & 0xFF;
    const std::uint32_t green = r < 24 ? 40 + r * 3 : 220 - r;
    const std::uint32_t blue = (x + r) * 2 & 0xFF;
    return red << 16 | green << 8 | blue;
}

double PsnrOf(const CKitImage& a, const CKitImage& b)
{
    const auto cmp = Compare(ToRgba(a), ToRgba(b), 0);
    EXPECT_TRUE(cmp.sameSize);
    return cmp.Psnr();
}

// Offset of the first marker with this code, or 0.
std::size_t FindMarker(const Bytes& b, std::uint8_t nCode)
{
    for (std::size_t i = 2; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == nCode)
            return i;
    }
    return 0;
}

void PutU16BE(Bytes& b, std::size_t nAt, std::uint16_t v)
{
    b[nAt] = static_cast<std::uint8_t>(v >> 8);
    b[nAt + 1] = static_cast<std::uint8_t>(v);
}

// ---- libjpeg as an independent writer and reader of test files --------------------------

struct LibjpegFile {
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    J_COLOR_SPACE inSpace = JCS_RGB;
    int components = 3;
    J_COLOR_SPACE fileSpace = JCS_UNKNOWN; // JCS_UNKNOWN: the library's default
    bool adobeMarker = false;              // only looked at for CMYK and YCCK
    bool progressive = false;
    int restartRows = 0;
    int quality = 100;
    std::vector<std::uint8_t> samples; // top-down, components interleaved
};

Bytes WriteWithLibjpeg(const LibjpegFile& f)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    jpeg_mem_dest(&cinfo, &pOut, &nOut);
    cinfo.image_width = f.width;
    cinfo.image_height = f.height;
    cinfo.input_components = f.components;
    cinfo.in_color_space = f.inSpace;
    jpeg_set_defaults(&cinfo);
    if (f.fileSpace != JCS_UNKNOWN) {
        jpeg_set_colorspace(&cinfo, f.fileSpace);
        cinfo.write_Adobe_marker = f.adobeMarker ? TRUE : FALSE;
    }
    jpeg_set_quality(&cinfo, f.quality, TRUE);
    if (f.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.restart_in_rows = f.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t nRow = static_cast<std::size_t>(f.width) * f.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW pRow = const_cast<JSAMPROW>(f.samples.data() + cinfo.next_scanline * nRow);
        jpeg_write_scanlines(&cinfo, &pRow, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(pOut, pOut + nOut);
    std::free(pOut);
    return bytes;
}

struct LibjpegHeader {
    int components = 0;
    bool jfif = false;
    int densityUnit = -1;
    int xDensity = 0;
    int yDensity = 0;
    bool progressive = false;
};

LibjpegHeader ReadHeaderWithLibjpeg(const Bytes& bytes)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    LibjpegHeader hdr;
    hdr.components = cinfo.num_components;
    hdr.jfif = cinfo.saw_JFIF_marker != 0;
    hdr.densityUnit = cinfo.density_unit;
    hdr.xDensity = cinfo.X_density;
    hdr.yDensity = cinfo.Y_density;
    hdr.progressive = cinfo.progressive_mode != 0;
    jpeg_destroy_decompress(&cinfo);
    return hdr;
}

// ---- Writing and reading back --------------------------------------------------------------

TEST(JpgCodec, TrueColourRoundTripAtDefaultQuality)
{
    // Odd sizes leave partial blocks at the right and bottom edges.
    CKitImage source = MakeImage(61, 47, 24, Picture);
    ASSERT_TRUE(source.CreateAlpha()); // alpha is dropped on save
    EXPECT_EQ(source.JpegQuality(), 90);
    Bytes bytes;
    ASSERT_TRUE(EncodeToBytes(source, FORMAT_JPG, bytes)) << source.LastErrorText();
    const LibjpegHeader hdr = ReadHeaderWithLibjpeg(bytes);
    EXPECT_EQ(hdr.components, 3);
    EXPECT_TRUE(hdr.jfif);
    EXPECT_FALSE(hdr.progressive);

    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_JPG, decoded)) << decoded.LastErrorText();
    EXPECT_EQ(decoded.FormatCode(), FORMAT_JPG);
    EXPECT_EQ(decoded.FrameCount(), 1);
    EXPECT_EQ(decoded.BitsPerPixel(), 24u);
    EXPECT_FALSE(decoded.HasAlpha());
    source.DeleteAlpha();
    EXPECT_GT(PsnrOf(source, decoded), 38.0);

    // Detection finds the same picture.
    CKitImage detected;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_UNKNOWN, detected));
    EXPECT_EQ(detected.FormatCode(), FORMAT_JPG);
    EXPECT_TRUE(SamePixels(decoded, detected));
}

TEST(JpgCodec, QualityFollowsTheImage)
{
    CKitImage image = MakeImage(64, 64, 24, Picture);
    Bytes atDefault, coarse;
    ASSERT_TRUE(EncodeToBytes(image, FORMAT_JPG, atDefault));
    image.SetJpegQuality(20);
    ASSERT_TRUE(EncodeToBytes(image, FORMAT_JPG, coarse));
    EXPECT_LT(coarse.size(), atDefault.size());
    CKitImage a, b;
    ASSERT_TRUE(DecodeBytes(atDefault, FORMAT_JPG, a));
    ASSERT_TRUE(DecodeBytes(coarse, FORMAT_JPG, b));
    EXPECT_GT(PsnrOf(image, a), PsnrOf(image, b));
}

// Grey ramps of every palette depth become one-component files and come back as 8-bit
// grey with each pixel at its original level. Blocks of one level on the 8 x 8 grid make the
// compression exact, so levels must match exactly.
TEST(JpgCodec, GreyRampsRoundTripAsEightBitGrey)
{
    for (const std::uint32_t nBpp : {1u, 4u, 8u}) {
        SCOPED_TRACE(nBpp);
        const std::uint32_t nLevels = 1u << nBpp;
        CKitImage source = MakeImage(40, 24, nBpp, [&](std::uint32_t x, std::uint32_t r) {
            return (x / 8 * 7 + r / 8 * 3) % nLevels;
        });
        ASSERT_TRUE(source.IsGreyPalette());
        Bytes bytes;
        ASSERT_TRUE(EncodeToBytes(source, FORMAT_JPG, bytes)) << source.LastErrorText();
        EXPECT_EQ(ReadHeaderWithLibjpeg(bytes).components, 1);

        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_JPG, decoded)) << decoded.LastErrorText();
        ASSERT_EQ(decoded.BitsPerPixel(), 8u);
        EXPECT_TRUE(decoded.IsGreyPalette());
        for (std::uint32_t y = 0; y < 24; ++y) {
            for (std::uint32_t x = 0; x < 40; ++x) {
                const std::uint8_t nLevel = source.PixelColorAt(x, y, false).rgbRed;
                ASSERT_EQ(decoded.PixelIndexAt(x, y), nLevel) << "at " << x << "," << y;
            }
        }
    }
}

TEST(JpgCodec, ResolutionIsWrittenInDotsPerInchAndReadBack)
{
    CKitImage source = MakeImage(16, 16, 24, Picture);
    source.SetDpi(300, 150);
    Bytes bytes;
    ASSERT_TRUE(EncodeToBytes(source, FORMAT_JPG, bytes));
    const LibjpegHeader hdr = ReadHeaderWithLibjpeg(bytes);
    EXPECT_EQ(hdr.densityUnit, 1);
    EXPECT_EQ(hdr.xDensity, 300);
    EXPECT_EQ(hdr.yDensity, 150);
    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_JPG, decoded));
    EXPECT_EQ(decoded.HorizontalDpi(), 300);
    EXPECT_EQ(decoded.VerticalDpi(), 150);
}

// The JFIF density fields as other writers set them, patched into one of our files.
TEST(JpgCodec, JfifDensityUnitsBecomeDotsPerInch)
{
    struct Case {
        const char* name;
        std::uint8_t unit;
        std::uint16_t x, y;
        std::int32_t dpiX, dpiY;
    };
    const Case CASES[] = {
        {"inches", 1, 72, 200, 72, 200},
        {"centimetres, rounded", 2, 118, 59, 300, 150},
        {"aspect ratio only", 0, 1, 2, 96, 96},
        {"zero density", 1, 0, 0, 96, 96},
    };
    Bytes base;
    ASSERT_TRUE(EncodeToBytes(MakeImage(8, 8, 24, Picture), FORMAT_JPG, base));
    // SOI, then our APP0: length, "JFIF\0", version, unit, X density, Y density.
    ASSERT_EQ(FindMarker(base, 0xE0), 2u);
    ASSERT_EQ(std::string(base.begin() + 6, base.begin() + 10), "JFIF");
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        Bytes bytes = base;
        bytes[13] = c.unit;
        PutU16BE(bytes, 14, c.x);
        PutU16BE(bytes, 16, c.y);
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_JPG, decoded)) << decoded.LastErrorText();
        EXPECT_EQ(decoded.HorizontalDpi(), c.dpiX);
        EXPECT_EQ(decoded.VerticalDpi(), c.dpiY);
    }
}

TEST(JpgCodec, RefusesColourPalettesBeforeWritingAnything)
{
    CKitImage colour8 = MakeImage(8, 8, 8, [](std::uint32_t x, std::uint32_t) { return x; });
    colour8.SetPaletteEntry(3, RGBQUAD{0, 0, 255, 0});
    CKitImage colour4 = MakeImage(8, 8, 4, [](std::uint32_t x, std::uint32_t) { return x; });
    colour4.SetPaletteEntry(15, RGBQUAD{255, 255, 0, 0});
    // A 1-bit palette that runs from white to black is not the grey ramp either.
    CKitImage inverted1 = MakeImage(8, 8, 1, [](std::uint32_t x, std::uint32_t) { return x & 1; });
    inverted1.SetPaletteEntry(0, RGBQUAD{255, 255, 255, 0});
    inverted1.SetPaletteEntry(1, RGBQUAD{0, 0, 0, 0});
    for (const CKitImage* pImage : {&colour8, &colour4, &inverted1}) {
        SCOPED_TRACE(pImage->BitsPerPixel());
        CKitMemoryStream out;
        EXPECT_FALSE(pImage->Encode(out, FORMAT_JPG));
        EXPECT_STREQ(pImage->LastErrorText(), TEXT_JPEG_RGB_GREY);
        EXPECT_EQ(out.Data().size(), 0u);
    }
}

// ---- Files the encoder does not write --------------------------------------------------------

// CMYK and YCCK with the inverted (Adobe) and the plain convention: blocks of pure inks must
// come out as the colours they print.
TEST(JpgCodec, CmykAndYcckBecomeRgb)
{
    struct Ink {
        std::uint8_t c, m, y, k;
        std::uint8_t r, g, b;
    };
    const Ink INKS[] = {
        {0, 255, 255, 0, 255, 0, 0}, {255, 0, 0, 0, 0, 255, 255},   {0, 0, 0, 0, 255, 255, 255},
        {0, 0, 0, 255, 0, 0, 0},     {0, 0, 0, 128, 127, 127, 127}, {0, 0, 255, 51, 204, 204, 0},
    };
    struct Case {
        const char* name;
        J_COLOR_SPACE space;
        bool adobe;
    };
    const Case CASES[] = {
        {"CMYK with Adobe marker (inverted)", JCS_CMYK, true},
        {"CMYK without Adobe marker", JCS_CMYK, false},
        {"YCCK", JCS_YCCK, true},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        LibjpegFile f;
        f.width = 8 * std::size(INKS);
        f.height = 8;
        f.inSpace = JCS_CMYK;
        f.components = 4;
        f.fileSpace = c.space;
        f.adobeMarker = c.adobe;
        for (std::uint32_t r = 0; r < f.height; ++r) {
            for (std::uint32_t x = 0; x < f.width; ++x) {
                const Ink& ink = INKS[x / 8];
                for (const std::uint8_t v : {ink.c, ink.m, ink.y, ink.k})
                    f.samples.push_back(c.adobe ? static_cast<std::uint8_t>(255 - v) : v);
            }
        }
        const Bytes bytes = WriteWithLibjpeg(f);
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_JPG, decoded)) << decoded.LastErrorText();
        ASSERT_EQ(decoded.BitsPerPixel(), 24u);
        for (std::size_t i = 0; i < std::size(INKS); ++i) {
            const RGBQUAD clr =
                decoded.PixelColorAt(static_cast<std::uint32_t>(8 * i + 3), 4, false);
            SCOPED_TRACE(i);
            EXPECT_NEAR(clr.rgbRed, INKS[i].r, 2);
            EXPECT_NEAR(clr.rgbGreen, INKS[i].g, 2);
            EXPECT_NEAR(clr.rgbBlue, INKS[i].b, 2);
        }
    }
}

LibjpegFile PictureFile(std::uint32_t nWidth, std::uint32_t nHeight)
{
    LibjpegFile f;
    f.width = nWidth;
    f.height = nHeight;
    f.quality = 90;
    for (std::uint32_t r = 0; r < nHeight; ++r) {
        for (std::uint32_t x = 0; x < nWidth; ++x) {
            const std::uint32_t v = Picture(x, r);
            f.samples.insert(f.samples.end(),
                             {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                              static_cast<std::uint8_t>(v)});
        }
    }
    return f;
}

// Restart markers and progressive scans change the file, not the picture.
TEST(JpgCodec, RestartMarkersAndProgressiveScansGiveThePlainPicture)
{
    const LibjpegFile plain = PictureFile(61, 47);
    CKitImage expected;
    ASSERT_TRUE(DecodeBytes(WriteWithLibjpeg(plain), FORMAT_JPG, expected));
    EXPECT_GT(PsnrOf(expected, MakeImage(61, 47, 24, Picture)), 38.0);

    LibjpegFile restart = plain;
    restart.restartRows = 1;
    LibjpegFile progressive = plain;
    progressive.progressive = true;
    for (const LibjpegFile* pFile : {&restart, &progressive}) {
        const Bytes bytes = WriteWithLibjpeg(*pFile);
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_JPG, decoded)) << decoded.LastErrorText();
        EXPECT_GT(PsnrOf(expected, decoded), 50.0);
    }
}

TEST(JpgCodec, ReducedDecodeIsTheWholePictureScaledDown)
{
    // The largest reduction, down to an eighth, that still reaches the wanted width or height
    // (a half when none does); close to the full decode reduced alike.
    const CKitImage smooth = MakeImage(1000, 600, 24, [](std::uint32_t x, std::uint32_t r) {
        return (x / 4) << 16 | (r / 3) << 8 | 0x40;
    });
    Bytes bytes;
    ASSERT_TRUE(EncodeToBytes(smooth, FORMAT_JPG, bytes));
    CKitImage full;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_JPG, full));
    struct Case {
        std::uint32_t wantWidth, wantHeight, width, height;
    };
    const Case aCases[] = {
        {100, 100, 125, 75},  {200, 100, 250, 150},   {600, 150, 250, 150},
        {600, 400, 500, 300}, {5000, 5000, 500, 300},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << c.wantWidth << " x " << c.wantHeight);
        CKitMemoryStream in(bytes);
        CKitImage reduced;
        KitImageInfo whole;
        ASSERT_TRUE(JpgDecodeReduced(reduced, in, {c.wantWidth, c.wantHeight, 0}, whole))
            << reduced.LastErrorText();
        EXPECT_EQ(reduced.ImageWidth(), c.width);
        EXPECT_EQ(reduced.ImageHeight(), c.height);
        EXPECT_EQ(whole.width, 1000u);
        EXPECT_EQ(whole.height, 600u);
        CKitImage expected;
        ASSERT_TRUE(full.ReduceTo(expected, c.width, c.height));
        EXPECT_GT(PsnrOf(expected, reduced), 30.0);
    }
    // Files that would need the library's whole-picture buffers, and pictures too small to
    // be worth it, are left to the full decode.
    for (const auto& [bytesOf, nMinPixels] :
         {std::pair{MakeJpeg(1000, 600, JpegSampling::S420, true), std::uint64_t{0}},
          std::pair{bytes, std::uint64_t{600001}}}) {
        CKitMemoryStream in(bytesOf);
        CKitImage reduced;
        KitImageInfo whole;
        EXPECT_FALSE(JpgDecodeReduced(reduced, in, {100, 100, nMinPixels}, whole));
        EXPECT_STREQ(reduced.LastErrorText(), "JPEG: no reduced decode for this file");
    }
}

// ---- Hostile and damaged files ---------------------------------------------------------------

TEST(JpgCodec, HugeFrameIsRefusedBeforeDecoding)
{
    for (const bool bProgressive : {false, true}) {
        SCOPED_TRACE(bProgressive ? "progressive" : "baseline");
        LibjpegFile f = PictureFile(16, 16);
        f.progressive = bProgressive;
        Bytes bytes = WriteWithLibjpeg(f);
        const std::size_t nSof = FindMarker(bytes, bProgressive ? 0xC2 : 0xC0);
        ASSERT_NE(nSof, 0u);
        PutU16BE(bytes, nSof + 5, 65500); // height
        PutU16BE(bytes, nSof + 7, 65500); // width
        CKitImage image;
        ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
        EXPECT_FALSE(DecodeBytes(bytes, FORMAT_JPG, image));
        EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
        EXPECT_EQ(image.ImageWidth(), 3u);
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
    }
}

// Each progressive scan may walk every coefficient of the image, so thousands of tiny scans
// would cost time out of proportion to the file; they are refused.
TEST(JpgCodec, AbsurdScanCountsAreRefused)
{
    LibjpegFile f = PictureFile(16, 16);
    f.progressive = true;
    const Bytes file = WriteWithLibjpeg(f);
    // Repeat the last scan (from its SOS to the end-of-image marker).
    std::size_t nLastSos = 0;
    for (std::size_t i = 2; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA)
            nLastSos = i;
    }
    ASSERT_NE(nLastSos, 0u);
    const Bytes scan(file.begin() + static_cast<std::ptrdiff_t>(nLastSos), file.end() - 2);
    for (const int nRepeats : {100, 600}) {
        SCOPED_TRACE(nRepeats);
        Bytes bytes(file.begin(), file.end() - 2);
        for (int i = 0; i < nRepeats; ++i)
            bytes.insert(bytes.end(), scan.begin(), scan.end());
        bytes.insert(bytes.end(), {0xFF, 0xD9});
        CKitImage image;
        const bool bOk = DecodeBytes(bytes, FORMAT_JPG, image);
        if (nRepeats < 500) {
            EXPECT_TRUE(bOk) << image.LastErrorText();
        } else {
            EXPECT_FALSE(bOk);
            EXPECT_STREQ(image.LastErrorText(),
                         "JPEG: too many scans for its size (more than 500)");
            EXPECT_FALSE(image.HasPixels());
        }
    }
}

// A damaged header is refused with the library's own words, and the target keeps its content.
TEST(JpgCodec, BrokenHeaderIsRefusedWithTheLibraryMessage)
{
    struct Case {
        const char* name;
        std::uint8_t marker;
        std::size_t offset; // from the marker
        std::uint8_t value;
        const char* text;
    };
    const Case CASES[] = {
        {"12-bit precision", 0xC0, 4, 12, "Unsupported JPEG data precision 12"},
        {"zero components", 0xC0, 9, 0, "Empty JPEG image (DNL not supported)"},
        {"undefined Huffman table", 0xDA, 6, 0x33, "Huffman table 0x03 was not defined"},
    };
    const Bytes base = WriteWithLibjpeg(PictureFile(16, 16));
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        Bytes bytes = base;
        const std::size_t nAt = FindMarker(bytes, c.marker);
        ASSERT_NE(nAt, 0u);
        bytes[nAt + c.offset] = c.value;
        CKitImage image;
        ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
        EXPECT_FALSE(DecodeBytes(bytes, FORMAT_JPG, image));
        EXPECT_STREQ(image.LastErrorText(), c.text);
        EXPECT_EQ(image.ImageWidth(), 3u);
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
    }
}

TEST(JpgCodec, TruncatedFileGivesTheRowsThatArrived)
{
    CKitImage source = MakeImage(64, 64, 24, Picture);
    Bytes bytes;
    ASSERT_TRUE(EncodeToBytes(source, FORMAT_JPG, bytes));
    CKitImage whole;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_JPG, whole));

    bytes.resize(bytes.size() * 2 / 3);
    CKitImage partial;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_JPG, partial)) << partial.LastErrorText();
    ASSERT_EQ(partial.ImageWidth(), 64u);
    ASSERT_EQ(partial.ImageHeight(), 64u);
    // The first rows from the top are complete; the last ones are not the picture.
    for (std::uint32_t x = 0; x < 64; ++x) {
        EXPECT_EQ(partial.PixelColorAt(x, partial.KitRowFromTop(0)),
                  whole.PixelColorAt(x, whole.KitRowFromTop(0)));
    }
    EXPECT_FALSE(SamePixels(partial, whole));
}

// Where a file's scan data ends, the rows below get no made-up data: a single scan keeps its
// rows down to the iMCU row it ended in and leaves the rest blank (zero), saying how far it got;
// a progressive file cut in a later scan shows every row from the scans before.
TEST(JpgCodec, CutShortScansGiveThePartialPictureAndSaySo)
{
    constexpr std::uint32_t SIDE = 256;
    const LibjpegFile plain = PictureFile(SIDE, SIDE); // 4:2:0, iMCU rows of 16
    LibjpegFile progressive = plain;
    progressive.progressive = true;
    const Bytes baseline = WriteWithLibjpeg(plain);
    const Bytes scans = WriteWithLibjpeg(progressive);
    std::vector<std::size_t> aSos;
    for (std::size_t i = 0; i + 1 < scans.size(); ++i) {
        if (scans[i] == 0xFF && scans[i + 1] == 0xDA)
            aSos.push_back(i);
    }
    ASSERT_GE(aSos.size(), 5u);
    struct Case {
        const char* name;
        Bytes file;
        bool bAllRows; // every row shows the picture
        const char* warningStart;
    };
    const std::size_t nSos = FindMarker(baseline, 0xDA);
    const Case aCases[] = {
        {"baseline cut halfway through its data",
         Bytes(baseline.begin(),
               baseline.begin() + static_cast<std::ptrdiff_t>((nSos + baseline.size()) / 2)),
         false, "JPEG: the picture data ends after "},
        {"progressive cut in its first scan",
         Bytes(scans.begin(), scans.begin() + static_cast<std::ptrdiff_t>((aSos[0] + aSos[1]) / 2)),
         false, "JPEG: the picture data ends after "},
        {"progressive cut in its fourth scan",
         Bytes(scans.begin(), scans.begin() + static_cast<std::ptrdiff_t>((aSos[3] + aSos[4]) / 2)),
         true, "JPEG: the picture data ends in scan 4: the picture shows the scans before it"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(c.file, FORMAT_JPG, image)) << image.LastErrorText();
        ASSERT_EQ(image.ImageHeight(), SIDE);
        const std::string strWarning = image.WarningText();
        EXPECT_EQ(strWarning.rfind(c.warningStart, 0), 0u) << strWarning;
        // Rows with data show the picture (not black); those without are black.
        const auto shown = [&](std::uint32_t r) {
            const RGBQUAD clr = image.PixelColorAt(SIDE / 2, image.KitRowFromTop(r), false);
            return clr.rgbRed + clr.rgbGreen + clr.rgbBlue > 0;
        };
        EXPECT_TRUE(shown(0));
        EXPECT_EQ(shown(SIDE - 1), c.bAllRows);
        if (c.bAllRows)
            continue;
        unsigned nRows = 0;
        ASSERT_EQ(
            std::sscanf(strWarning.c_str(), "JPEG: the picture data ends after %u of", &nRows), 1);
        EXPECT_EQ(nRows % 16, 0u);
        ASSERT_GT(nRows, 0u);
        ASSERT_LT(nRows, SIDE);
        EXPECT_TRUE(shown(nRows - 1));
        EXPECT_FALSE(shown(nRows));
    }
}

TEST(JpgCodec, SignatureCheck)
{
    const CodecEntry* pCodec = FindCodec(FORMAT_JPG);
    ASSERT_NE(pCodec, nullptr);
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    const Bytes notJpeg = {0xFF, 0xD8, 0x00, 0xE0};
    const Bytes shortHead = {0xFF, 0xD8};
    EXPECT_TRUE(pCodec->isFormat(jpeg));
    EXPECT_FALSE(pCodec->isFormat(notJpeg));
    EXPECT_FALSE(pCodec->isFormat(shortHead));
    // A foreign file is "not mine": no text of the decoder's own.
    for (const Bytes* pBytes : {&notJpeg, &shortHead}) {
        CKitMemoryStream in(*pBytes);
        CKitImage image;
        EXPECT_FALSE(pCodec->decode(image, in));
        EXPECT_STREQ(image.LastErrorText(), "");
    }
}

} // namespace
