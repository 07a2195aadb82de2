// TIFF codec: round trips at every kit depth with alpha, transparency and resolution, files
// written by the encoder read back through libtiff directly, pages written with libtiff
// directly for the layouts the corpus lacks (multi-page with mixed sizes and depths, tiles,
// separate planes, 2- and 12-bit samples, associated alpha), and hostile files.

#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace
{

using vexmoor::test::Compare;
using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MakeImage;
using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::RgbaImage;
using vexmoor::test::SamePixels;
using vexmoor::test::SaysText;
using vexmoor::test::ToRgba;

using Bytes = std::vector<std::uint8_t>;

// ---- libtiff over memory, for fixtures and for checking what the encoder wrote --------------

struct MemoryFile {
    // Grows as libtiff writes. It is owned by the caller's MemoryFile, so the finished file is
    // still there after TIFFClose.
    Bytes bytes;
    // May lie past the end of bytes after a seek. MemRead then returns nothing, and MemWrite fills
    // the gap with zeros.
    std::uint64_t pos = 0;
};

// Returns a short count at the end of the data, down to 0, and libtiff treats a count below its
// request as a read error. The truncated and hostile files below depend on that.
tmsize_t MemRead(thandle_t h, void* p, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    // The comparison comes first because the subtraction is unsigned: with pos past the end it
    // would wrap to a huge count and the copy would run off the buffer.
    const std::uint64_t nAvail = f->pos < f->bytes.size() ? f->bytes.size() - f->pos : 0;
    const auto nCount =
        static_cast<std::size_t>(std::min<std::uint64_t>(nAvail, static_cast<std::uint64_t>(n)));
    // An empty vector may hand out a null data pointer, so a read of nothing skips the copy.
    if (nCount)
        std::memcpy(p, f->bytes.data() + f->pos, nCount);
    f->pos += nCount;
    return static_cast<tmsize_t>(nCount);
}

// Overwrites in place where bytes exist and grows the vector where they don't. Both are needed,
// because libtiff goes back to patch directory offsets after writing the data they point to.
tmsize_t MemWrite(thandle_t h, void* p, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    const std::size_t nEnd = static_cast<std::size_t>(f->pos) + static_cast<std::size_t>(n);
    if (nEnd > f->bytes.size())
        f->bytes.resize(nEnd);
    std::memcpy(f->bytes.data() + f->pos, p, static_cast<std::size_t>(n));
    f->pos = nEnd;
    return n;
}

// toff_t is unsigned, so a negative offset arrives as a large value and the addition wraps round
// to the right position. Seeking past the end is allowed and does not grow the file; a later write
// does.
toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    if (whence == SEEK_CUR)
        off += f->pos;
    else if (whence == SEEK_END)
        off += f->bytes.size();
    f->pos = off;
    return off;
}

// Nothing to release here: the MemoryFile belongs to the caller, which reads its bytes after the
// close.
int MemClose(thandle_t)
{
    return 0;
}

toff_t MemSize(thandle_t h)
{
    return static_cast<MemoryFile*>(h)->bytes.size();
}

// Returning 0 tells libtiff that the file cannot be mapped, so it reads through MemRead instead.
int MemMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void MemUnmap(thandle_t, void*, toff_t) {}

// The handle keeps the address of f, so f must stay alive and in place until TIFFClose. Returns
// null if libtiff cannot open the file, for example in mode "r" when the header or first directory
// is unreadable.
TIFF* OpenMemory(MemoryFile& f, const char* szMode)
{
    return TIFFClientOpen("fixture", szMode, &f, &MemRead, &MemWrite, &MemSeek, &MemClose, &MemSize,
                          &MemMap, &MemUnmap);
}

// One page of a fixture: its layout, and the raw value of sample s at (x, y from the top).
struct PageLayout {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint16_t bps = 8;
    // Counts extra samples too: RGB with alpha is 4, with one entry in extra.
    std::uint16_t spp = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::vector<std::uint16_t> extra;    // ExtraSamples values
    std::vector<std::uint16_t> colormap; // red, green, blue runs of 1 << bps entries each
    // TIFF requires tile sides to be multiples of 16, which is why the tiled fixtures use 16 and
    // choose image sizes that don't divide by it.
    std::uint32_t tile = 0;              // square tiles of this side, 0 for strips
    std::uint32_t rowsPerStrip = 0;      // 0: libtiff's choice
    // Zero leaves out the three resolution tags, so the decoder has to fall back on its default.
    float resolution = 0;
    std::uint16_t resolutionUnit = RESUNIT_INCH;
    // Must be set before the page is written, as calling an empty std::function throws. Bits of
    // the result above bps are dropped when it is packed.
    std::function<std::uint32_t(std::uint32_t x, std::uint32_t y, std::uint32_t s)> sample;
};

// The samples of one plane (all samples for contiguous pages) for rows [y0, y0 + rows) and
// columns [x0, x0 + cols), packed as the file stores them; samples past the image are zero.
Bytes PackPlane(const PageLayout& page, std::uint32_t nPlane, std::uint32_t x0, std::uint32_t y0,
                std::uint32_t nCols, std::uint32_t nRows)
{
    // In a separate-plane file each strip or tile holds one sample per pixel, and nPlane says
    // which. For contiguous pages nPlane is ignored and k runs through the samples.
    const bool bSeparate = page.planar == PLANARCONFIG_SEPARATE;
    const std::uint32_t nPerPixel = bSeparate ? 1 : page.spp;
    // Rows are rounded up to whole bytes, as TIFF requires: 11 columns of 2 bits are 22 bits, so
    // (22 + 7) / 8 = 3 bytes.
    const std::size_t nRowBytes = (std::size_t{nCols} * nPerPixel * page.bps + 7) / 8;
    Bytes out(nRowBytes * nRows, 0);
    for (std::uint32_t r = 0; r < nRows; ++r) {
        std::uint8_t* pRow = out.data() + r * nRowBytes;
        std::size_t nBit = 0;
        for (std::uint32_t c = 0; c < nCols; ++c) {
            // The bit position advances in the loop header, so the continue in the 16-bit branch
            // still moves on to the next sample.
            for (std::uint32_t k = 0; k < nPerPixel; ++k, nBit += page.bps) {
                const std::uint32_t x = x0 + c, y = y0 + r;
                // Edge tiles reach past the image. With a width of 35 and tiles of 16 the third
                // tile covers columns 32 to 47, and columns 35 to 47 become zeros without sample
                // being called for them.
                const std::uint32_t v = x < page.width && y < page.height
                                            ? page.sample(x, y, bSeparate ? nPlane : k)
                                            : 0;
                if (page.bps == 16) {
                    const auto v16 = static_cast<std::uint16_t>(v);
                    std::memcpy(pRow + nBit / 8, &v16, 2); // native order; libtiff swabs
                    continue;
                }
                // Other depths go in bit by bit, highest bit first, so a sample may straddle
                // bytes. The second 12-bit sample of a row starts at bit 12: a value of 400
                // (0x190) puts 1 in the low half of byte 1 and 0x90 in byte 2.
                for (int b = page.bps - 1; b >= 0; --b) {
                    const std::size_t n = nBit + static_cast<std::size_t>(page.bps - 1 - b);
                    if ((v >> b) & 1)
                        pRow[n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
                }
            }
        }
    }
    return out;
}

// Writes each layout as one directory: tags first, since libtiff sizes strips and tiles from them,
// then the data, then TIFFWriteDirectory, which ends the page and starts the next with default
// tags. Failures are recorded as non-fatal expectations, so the caller may still get bytes back
// after one.
Bytes WriteTiff(const std::vector<PageLayout>& pages)
{
    MemoryFile f;
    TIFF* tif = OpenMemory(f, "w");
    // An EXPECT with a return by hand, because the ASSERT macros can be used only in functions
    // returning void.
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return {};
    for (const PageLayout& page : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bps);
        // Depth and sample count go in before the tags that depend on them: libtiff checks the
        // number of extra samples against this count, and takes the colour map's length from the
        // bit depth.
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.spp);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        if (!page.extra.empty())
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(page.extra.size()),
                         page.extra.data());
        if (!page.colormap.empty()) {
            // The map is three runs of equal length in one vector. For 2-bit samples that is 12
            // entries, so n is 4 and the runs start at 0, 4 and 8.
            const std::size_t n = page.colormap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, page.colormap.data(), page.colormap.data() + n,
                         page.colormap.data() + 2 * n);
        }
        // The TIFF default is 2 x 2 subsampling, which shares chroma between pixels. With 1 x 1
        // each pixel has its own three samples, which is how PackPlane lays them out.
        if (page.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        if (page.resolution > 0) {
            // The tag is passed through variable arguments, where a float travels as a double; the
            // cast spells that out.
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(page.resolution));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(page.resolution));
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page.resolutionUnit);
        }
        // Separate planes are written one after another, each with a full set of strips or tiles.
        const std::uint32_t nPlanes = page.planar == PLANARCONFIG_SEPARATE ? page.spp : 1;
        if (page.tile) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tile);
            for (std::uint32_t p = 0; p < nPlanes; ++p)
                for (std::uint32_t y = 0; y < page.height; y += page.tile)
                    for (std::uint32_t x = 0; x < page.width; x += page.tile) {
                        // Tiles are packed at full size even at the right and bottom edges,
                        // because every tile in a TIFF has the same dimensions. A 33 x 17 page
                        // with tiles of 16 takes 3 x 2 = 6 of them.
                        Bytes tile = PackPlane(page, p, x, y, page.tile, page.tile);
                        EXPECT_GE(
                            TIFFWriteTile(tif, tile.data(), x, y, 0, static_cast<std::uint16_t>(p)),
                            0);
                    }
        } else {
            // With rowsPerStrip at 0 the whole page goes into a single strip.
            const std::uint32_t rps = page.rowsPerStrip ? page.rowsPerStrip : page.height;
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
            // Rounds up so that a remainder gets its own strip: 6 rows at 4 per strip give (6 + 3)
            // / 4 = 2 strips.
            const std::uint32_t nStrips = (page.height + rps - 1) / rps;
            for (std::uint32_t p = 0; p < nPlanes; ++p)
                for (std::uint32_t s = 0; s < nStrips; ++s) {
                    // The last strip holds just the rows that are left, 2 in the case of 6 rows at
                    // 4 per strip. Unlike tiles, strips are not padded.
                    const std::uint32_t nRows = std::min(rps, page.height - s * rps);
                    Bytes strip = PackPlane(page, p, 0, s * rps, page.width, nRows);
                    // Strip numbers run through all of plane 0 before plane 1. Two planes of two
                    // strips each are numbered 0 and 1, then 2 and 3.
                    EXPECT_GE(TIFFWriteEncodedStrip(tif, p * nStrips + s, strip.data(),
                                                    static_cast<tmsize_t>(strip.size())),
                              0);
                }
        }
        EXPECT_EQ(TIFFWriteDirectory(tif), 1);
    }
    // Closing flushes what libtiff still buffers, so the bytes are taken afterwards.
    TIFFClose(tif);
    return f.bytes;
}

// The expected look of a fixture page, top-down RGBA.
RgbaImage Expected(std::uint32_t w, std::uint32_t h,
                   const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& rgba)
{
    // The callback returns 0xRRGGBBAA, which is split by shifts and so does not depend on the
    // host's byte order.
    RgbaImage out;
    out.width = w;
    out.height = h;
    out.rgba.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = rgba(x, y);
            std::uint8_t* p = &out.rgba[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(v >> 24);
            p[1] = static_cast<std::uint8_t>(v >> 16);
            p[2] = static_cast<std::uint8_t>(v >> 8);
            p[3] = static_cast<std::uint8_t>(v);
        }
    return out;
}

// Opaque grey in the 0xRRGGBBAA form that Expected takes: 0x80 becomes 0x808080FF. The value must
// fit in 8 bits, or it would spill into the neighbouring channel.
std::uint32_t Grey(std::uint32_t v)
{
    return (v << 24) | (v << 16) | (v << 8) | 0xFF;
}

::testing::AssertionResult Looks(const CKitImage& image, const RgbaImage& expected)
{
    // Compares with a tolerance of 0. Returning an AssertionResult lets the EXPECT_TRUE at the
    // call site print what Describe says about the difference.
    const auto cmp = Compare(ToRgba(image), expected, 0);
    if (cmp.sameSize && cmp.differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << cmp.Describe();
}

class TifCodec : public ::testing::Test
{
protected:
};

// ---- Encoder --------------------------------------------------------------------------------

RGBQUAD Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // RGBQUAD stores blue first, so the arguments are turned round here and the tests can speak in
    // red, green, blue.
    return RGBQUAD{b, g, r, 0};
}

CKitImage ColourPalette(std::uint32_t nBpp)
{
    // The modulus keeps each index inside the palette. The width of 37 leaves the last byte of a
    // 1-bit row, and of a 4-bit row, partly filled.
    CKitImage image = MakeImage(37, 9, nBpp, [nBpp](std::uint32_t x, std::uint32_t r) {
        return (x * 7 + r * 3) % (1u << nBpp);
    });
    // Entry 0 is (1, 255, 0) and entry 1 is (4, 254, 7), so even the two-entry palette is not grey
    // and the encoder has to write a colour map.
    for (std::uint32_t i = 0; i < image.PaletteSize(); ++i)
        image.SetPaletteEntry(i, Rgb(static_cast<std::uint8_t>(i * 3 + 1),
                                     static_cast<std::uint8_t>(255 - i),
                                     static_cast<std::uint8_t>(i * 7)));
    return image;
}

// Sets no palette of its own: the grey cases rely on MakeImage leaving a grey one with black
// first.
CKitImage GreyRamp(std::uint32_t nBpp)
{
    return MakeImage(37, 9, nBpp, [nBpp](std::uint32_t x, std::uint32_t r) {
        return (x + r * 5) % (1u << nBpp);
    });
}

// One step in x changes each of the three channels by a different amount, and so does one step in
// r, so swapped channels or shifted rows show up in the comparison.
CKitImage Colours()
{
    return MakeImage(
        37, 9, 24, [](std::uint32_t x, std::uint32_t r) { return x * 0x060301u + r * 0x0A0B1Cu; });
}

// Alpha runs from 0 at the start of row 0 to 252 at x = 36 and wraps in later rows: x = 36, y = 1
// gives 272, stored as 16. A failed ASSERT leaves this helper but not the test that called it.
void AddAlpha(CKitImage& image)
{
    ASSERT_TRUE(image.CreateAlpha());
    for (std::uint32_t y = 0; y < image.ImageHeight(); ++y)
        for (std::uint32_t x = 0; x < image.ImageWidth(); ++x)
            image.AlphaRow(y)[x] = static_cast<std::uint8_t>(x * 7 + y * 20);
}

// One encoder case: how to build the image, what layout libtiff must find in the file, and what
// depth our decoder must return. An spp of 4 also means that the decoded image must have alpha.
struct RoundTrip {
    const char* name;
    std::function<CKitImage()> make;
    std::uint16_t photometric; // what the file must say
    std::uint16_t bps;
    std::uint16_t spp;
    std::uint32_t backBpp; // depth of the decoded image
};

// Each image is checked twice after encoding, once through libtiff and once through the kit's
// decoder. A mistake shared by the kit's encoder and decoder would survive a round trip, but not
// the libtiff reading.
TEST_F(TifCodec, RoundTripsEveryKitDepthWithAlphaAndResolution)
{
    const RoundTrip cases[] = {
        {"1-bit grey", [] { return GreyRamp(1); }, PHOTOMETRIC_MINISBLACK, 1, 1, 1},
        {"1-bit white on black",
         [] {
             // White at index 0 and black at index 1 is what PHOTOMETRIC_MINISWHITE expresses, so
             // the file is expected to use it instead of a colour map.
             CKitImage i = GreyRamp(1);
             i.SetPaletteEntry(0, Rgb(255, 255, 255));
             i.SetPaletteEntry(1, Rgb(0, 0, 0));
             return i;
         },
         PHOTOMETRIC_MINISWHITE, 1, 1, 1},
        {"1-bit colour palette", [] { return ColourPalette(1); }, PHOTOMETRIC_PALETTE, 1, 1, 1},
        {"4-bit grey", [] { return GreyRamp(4); }, PHOTOMETRIC_MINISBLACK, 4, 1, 4},
        {"4-bit colour palette", [] { return ColourPalette(4); }, PHOTOMETRIC_PALETTE, 4, 1, 4},
        {"8-bit grey", [] { return GreyRamp(8); }, PHOTOMETRIC_MINISBLACK, 8, 1, 8},
        {"8-bit colour palette", [] { return ColourPalette(8); }, PHOTOMETRIC_PALETTE, 8, 1, 8},
        {"24-bit", [] { return Colours(); }, PHOTOMETRIC_RGB, 8, 3, 24},
        {"24-bit with alpha",
         [] {
             CKitImage i = Colours();
             AddAlpha(i);
             return i;
         },
         PHOTOMETRIC_RGB, 8, 4, 24},
        {"8-bit palette with alpha",
         [] {
             CKitImage i = ColourPalette(8);
             AddAlpha(i);
             return i;
         },
         PHOTOMETRIC_RGB, 8, 4, 24},
        {"4-bit palette with a transparent index",
         [] {
             // A palette TIFF has no entry for transparency, so this case is expected as 8-bit RGB
             // with an alpha sample, though the source has 4 bits per pixel.
             CKitImage i = ColourPalette(4);
             i.SetTransparentIndex(3);
             return i;
         },
         PHOTOMETRIC_RGB, 8, 4, 24},
        {"24-bit with a transparent colour",
         [] {
             CKitImage i = Colours();
             i.SetTransparentIndex(0);
             // The colour is taken from one of the image's own pixels, so at least that pixel
             // matches it.
             i.SetTransparentColor(i.PixelColorAt(5, 5, false));
             return i;
         },
         PHOTOMETRIC_RGB, 8, 4, 24},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        CKitImage image = c.make();
        // The two values differ so that swapped axes would fail the check at the end.
        image.SetDpi(300, 150);
        Bytes file;
        ASSERT_TRUE(EncodeToBytes(image, FORMAT_TIF, file)) << image.LastErrorText();

        // What libtiff itself reads from the file: the layout promised, LZW, and the pixels.
        MemoryFile f{file, 0};
        TIFF* tif = OpenMemory(f, "r");
        ASSERT_NE(tif, nullptr);
        std::uint16_t nPhotometric = 0, nBps = 0, nSpp = 0, nCompression = 0, nPredictor = 0;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &nPhotometric);
        // The defaulted getters fill in the TIFF default when a tag is absent, so a file without a
        // predictor tag reads as PREDICTOR_NONE.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &nBps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &nSpp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &nCompression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &nPredictor);
        EXPECT_EQ(nPhotometric, c.photometric);
        EXPECT_EQ(nBps, c.bps);
        EXPECT_EQ(nSpp, c.spp);
        EXPECT_EQ(nCompression, COMPRESSION_LZW);
        // Horizontal differencing is expected for 8-bit grey and RGB. Palette indices have no
        // useful order to difference, and libtiff does not support this predictor for 1- and 4-bit
        // samples.
        EXPECT_EQ(nPredictor, nBps == 8 && nPhotometric != PHOTOMETRIC_PALETTE
                                  ? PREDICTOR_HORIZONTAL
                                  : PREDICTOR_NONE);
        if (nSpp == 4) {
            std::uint16_t nExtra = 0;
            std::uint16_t* pExtra = nullptr;
            // The array stays owned by libtiff, so it must be read before TIFFClose.
            ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &nExtra, &pExtra), 1);
            ASSERT_EQ(nExtra, 1);
            EXPECT_EQ(pExtra[0], EXTRASAMPLE_UNASSALPHA);
        }
        std::vector<std::uint32_t> raster(std::size_t{image.ImageWidth()} * image.ImageHeight());
        // Top-left orientation gives rows from the top down, the order in which ToRgba's pixels
        // are compared. The final 1 makes libtiff stop at the first read error instead of
        // returning a partly filled raster.
        ASSERT_EQ(TIFFReadRGBAImageOriented(tif, image.ImageWidth(), image.ImageHeight(),
                                            raster.data(), ORIENTATION_TOPLEFT, 1),
                  1);
        TIFFClose(tif);
        const RgbaImage want = ToRgba(image);
        for (std::size_t i = 0; i < raster.size(); ++i) {
            const std::uint8_t* p = &want.rgba[i * 4];
            // The kit's straight colours are multiplied by alpha with the same rounding before
            // comparing: 200 at alpha 128 gives (25600 + 127) / 255 = 100. At alpha 255 the value
            // comes out unchanged.
            const std::uint32_t a = TIFFGetA(raster[i]);
            ASSERT_EQ(a, p[3]) << i;
            // libtiff's RGBA interface premultiplies unassociated alpha.
            ASSERT_EQ(TIFFGetR(raster[i]), (p[0] * a + 127) / 255) << i;
            ASSERT_EQ(TIFFGetB(raster[i]), (p[2] * a + 127) / 255) << i;
        }

        // Our own decoder gives the image back.
        CKitImage back;
        // No format is named, so the decoder has to recognise the file by its content; the format
        // code checked next shows that it did.
        ASSERT_TRUE(DecodeBytes(file, FORMAT_UNKNOWN, back)) << back.LastErrorText();
        EXPECT_EQ(back.FormatCode(), FORMAT_TIF);
        EXPECT_EQ(back.FrameCount(), 1);
        EXPECT_EQ(back.BitsPerPixel(), c.backBpp);
        EXPECT_EQ(back.HasAlpha(), c.spp == 4);
        EXPECT_TRUE(Looks(back, want));
        // Four-sample files come back as 24-bit with alpha even when the source had a palette, so
        // for them the look is all that can match. The others must also keep their pixels and the
        // kind of palette.
        if (c.spp != 4) {
            EXPECT_TRUE(SamePixels(back, image));
            EXPECT_EQ(back.IsGreyPalette(), image.IsGreyPalette());
        }
        EXPECT_EQ(back.HorizontalDpi(), 300);
        EXPECT_EQ(back.VerticalDpi(), 150);
    }
}

// The size check shows that the refusal comes before any header bytes go out.
TEST_F(TifCodec, EncoderRefusesAnEmptyImageAndWritesNothing)
{
    CKitImage empty;
    CKitMemoryStream out;
    EXPECT_FALSE(empty.Encode(out, FORMAT_TIF));
    EXPECT_STREQ(empty.LastErrorText(), TEXT_NULL_IMAGE);
    EXPECT_EQ(out.Size(), 0u);
}

// ---- Pages ----------------------------------------------------------------------------------

TEST_F(TifCodec, EveryDirectoryIsAPage)
{
    // Three pages that differ in size, depth, compression and strip or tile layout, so anything
    // carried over from one directory to the next would show.
    PageLayout palette;
    palette.width = 20;
    palette.height = 10;
    palette.photometric = PHOTOMETRIC_PALETTE;
    // Entry i of run k is the low byte of i * 37 * (k + 1), which gives the factors 37, 74 and 111
    // used in the expected look. Multiplying by 257 repeats the byte, so 0xAB becomes 0xABAB and
    // its high byte is exact.
    for (int k = 0; k < 3; ++k)
        for (std::uint32_t i = 0; i < 256; ++i)
            palette.colormap.push_back(
                static_cast<std::uint16_t>(((i * (k + 1) * 37) & 0xFF) * 257));
    // The largest index is 19 * 12 + 9 = 237, inside the 256-entry map.
    palette.sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return x * 12 + y; };
    palette.resolution = 200;

    PageLayout grey16;
    grey16.width = 7;
    grey16.height = 5;
    grey16.bps = 16;
    grey16.compression = COMPRESSION_ADOBE_DEFLATE;
    // The largest value is 54000 + 1200 + 85 = 55285, which fits in 16 bits. The decoder is
    // expected to keep the high byte: x = 1, y = 0 stores 9085 (0x237D) and must come back as
    // 0x23.
    grey16.sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t) {
        return x * 9000 + y * 300 + 0x55;
    };

    PageLayout rgba;
    rgba.width = 33;
    rgba.height = 17;
    rgba.spp = 4;
    rgba.photometric = PHOTOMETRIC_RGB;
    rgba.extra = {EXTRASAMPLE_UNASSALPHA};
    // At 33 x 17, tiles of 16 leave a last column and a last row that each hold one pixel of
    // image.
    rgba.tile = 16;
    rgba.compression = COMPRESSION_LZW;
    rgba.sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t s) {
        return (x * 7 + y * 13 + s * 60) & 0xFF;
    };

    const Bytes file = WriteTiff({palette, grey16, rgba});
    const RgbaImage want[] = {
        Expected(20, 10,
                 [](std::uint32_t x, std::uint32_t y) {
                     const std::uint32_t i = x * 12 + y;
                     return (((i * 37) & 0xFF) << 24) | (((i * 74) & 0xFF) << 16) |
                            (((i * 111) & 0xFF) << 8) | 0xFF;
                 }),
        Expected(7, 5,
                 [](std::uint32_t x, std::uint32_t y) {
                     return Grey((x * 9000 + y * 300 + 0x55) >> 8);
                 }),
        Expected(33, 17,
                 [](std::uint32_t x, std::uint32_t y) {
                     std::uint32_t v = 0;
                     // Shifting in the samples in order leaves red in the top byte and alpha in
                     // the lowest, matching 0xRRGGBBAA.
                     for (std::uint32_t s = 0; s < 4; ++s)
                         v = (v << 8) | ((x * 7 + y * 13 + s * 60) & 0xFF);
                     return v;
                 }),
    };
    const std::uint32_t aBpp[] = {8, 8, 24};
    for (int nPage = 0; nPage < 3; ++nPage) {
        SCOPED_TRACE(nPage);
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_TIF, image, nPage)) << image.LastErrorText();
        // The count covers the whole file, whichever page was decoded.
        EXPECT_EQ(image.FrameCount(), 3);
        EXPECT_EQ(image.FrameIndex(), nPage);
        EXPECT_EQ(image.BitsPerPixel(), aBpp[nPage]);
        EXPECT_TRUE(Looks(image, want[nPage]));
    }
    CKitImage first;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_TIF, first, 0));
    EXPECT_EQ(first.HorizontalDpi(), 200);
    EXPECT_FALSE(first.IsGreyPalette());
    CKitImage grey;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_TIF, grey, 1));
    EXPECT_TRUE(grey.IsGreyPalette());
    // This page has no resolution tags, so it must report the default of 96 and not the 200 of the
    // page before it.
    EXPECT_EQ(grey.HorizontalDpi(), 96);

    // A page past the end is a clean failure that leaves the image as it was.
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_TIF, image, 1));
    CKitMemoryStream in(file);
    // Pages count from 0, so 3 is the first one past the end. The image already holds page 1,
    // whose width of 7 must survive the failed decode.
    image.SelectFrame(3);
    EXPECT_FALSE(image.Decode(in, FORMAT_TIF));
    EXPECT_STREQ(image.LastErrorText(), "TIFF: page 3 not found (the file has 3)");
    EXPECT_EQ(image.ImageWidth(), 7u);
    EXPECT_EQ(image.FrameCount(), 3);
}

// ---- Layouts the corpus lacks ------------------------------------------------------------------

struct Layout {
    // A page to write, paired with the depth, alpha and colours the decoder must give. The look is
    // calculated apart from the stored samples, so each case spells out the conversion it expects.
    const char* name;
    PageLayout page;
    std::uint32_t kitBpp;
    bool alpha;
    std::function<std::uint32_t(std::uint32_t, std::uint32_t)> look; // 0xRRGGBBAA
};

// A scale of 257 makes full 16-bit entries and 1 leaves them at 255 or below. Entry 3 of the green
// run is 150 + 20 = 170 (0xAA), stored as 0xAAAA or as 0x00AA.
std::vector<std::uint16_t> SmallColormap(std::uint32_t nEntries, std::uint16_t nScale)
{
    std::vector<std::uint16_t> map;
    for (int k = 0; k < 3; ++k)
        for (std::uint32_t i = 0; i < nEntries; ++i)
            map.push_back(static_cast<std::uint16_t>(
                ((i * 50 + static_cast<std::uint32_t>(k) * 20) & 0xFF) * nScale));
    return map;
}

// The colour both scales of SmallColormap must decode to: entry 1 is 50, 70, 90, opaque.
std::uint32_t SmallColour(std::uint32_t i)
{
    return (((i * 50) & 0xFF) << 24) | (((i * 50 + 20) & 0xFF) << 16) |
           (((i * 50 + 40) & 0xFF) << 8) | 0xFF;
}

std::vector<Layout> Layouts()
{
    std::vector<Layout> layouts;
    {
        Layout l{"2-bit palette", {}, 4, false, [](std::uint32_t x, std::uint32_t y) {
                     return SmallColour((x + y) & 3);
                 }};
        l.page.width = 11;
        l.page.height = 3;
        l.page.bps = 2;
        l.page.photometric = PHOTOMETRIC_PALETTE;
        l.page.colormap = SmallColormap(4, 257);
        l.page.sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return (x + y) & 3; };
        layouts.push_back(l);
    }
    {
        Layout l{"8-bit palette with 8-bit colour map entries",
                 {},
                 8,
                 false,
                 [](std::uint32_t x, std::uint32_t) { return SmallColour(x % 5); }};
        l.page.width = 9;
        l.page.height = 2;
        l.page.photometric = PHOTOMETRIC_PALETTE;
        // Every high byte in this map is zero, so a decoder that simply took the high byte would
        // show black. It has to notice that the entries are 8-bit values.
        l.page.colormap = SmallColormap(256, 1);
        l.page.sample = [](std::uint32_t x, std::uint32_t, std::uint32_t) { return x % 5; };
        layouts.push_back(l);
    }
    {
        Layout l{"2-bit MinIsWhite grey", {}, 4, false, [](std::uint32_t x, std::uint32_t) {
                     return Grey(255 - (x & 3) * 85);
                 }};
        // Four levels spread over 0 to 255 in steps of 85 and run downwards: 0 is 255, 1 is 170, 2
        // is 85 and 3 is 0.
        l.page.width = 13;
        l.page.height = 2;
        l.page.bps = 2;
        l.page.photometric = PHOTOMETRIC_MINISWHITE;
        l.page.sample = [](std::uint32_t x, std::uint32_t, std::uint32_t) { return x & 3; };
        layouts.push_back(l);
    }
    {
        Layout l{
            "8-bit MinIsWhite grey, tiled", {}, 8, false, [](std::uint32_t x, std::uint32_t y) {
                return Grey(255 - ((x * 5 + y) & 0xFF));
            }};
        // 40 x 20 needs 3 x 2 tiles. The zeros that pad the edge tiles mean white in this
        // photometric, and none of them may reach the image.
        l.page.width = 40;
        l.page.height = 20;
        l.page.tile = 16;
        l.page.photometric = PHOTOMETRIC_MINISWHITE;
        l.page.sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t) {
            return (x * 5 + y) & 0xFF;
        };
        layouts.push_back(l);
    }
    {
        Layout l{"12-bit grey", {}, 8, false, [](std::uint32_t x, std::uint32_t) {
                     return Grey((x * 400) >> 4);
                 }};
        l.page.width = 10;
        l.page.height = 2;
        l.page.bps = 12;
        // The largest sample is 9 * 400 = 3600, below the 12-bit limit of 4096. Dropping the low
        // four bits gives 225.
        l.page.sample = [](std::uint32_t x, std::uint32_t, std::uint32_t) { return x * 400; };
        layouts.push_back(l);
    }
    {
        Layout l{"RGB in separate planes, tiled, partial edge tiles",
                 {},
                 24,
                 false,
                 [](std::uint32_t x, std::uint32_t y) {
                     return (((x * 3) & 0xFF) << 24) | (((y * 5) & 0xFF) << 16) |
                            (((x + y) & 0xFF) << 8) | 0xFF;
                 }};
        // 35 x 18 makes 3 x 2 tiles in each of 3 planes, 18 in all, and the decoder has to bring
        // the planes together again for each pixel.
        l.page.width = 35;
        l.page.height = 18;
        l.page.spp = 3;
        l.page.photometric = PHOTOMETRIC_RGB;
        l.page.planar = PLANARCONFIG_SEPARATE;
        l.page.tile = 16;
        l.page.compression = COMPRESSION_PACKBITS;
        l.page.sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t s) {
            return (s == 0 ? x * 3 : s == 1 ? y * 5 : x + y) & 0xFF;
        };
        layouts.push_back(l);
    }
    {
        // Associated alpha: stored colour c * a / 255, given back as stored * 255 / a.
        Layout l{"16-bit grey with associated alpha, separate planes, strips",
                 {},
                 8,
                 true,
                 [](std::uint32_t x, std::uint32_t y) {
                     // Traced for x = 3, y = 2: a is 92 and g is 80, stored is 80 * 92 / 255 = 28,
                     // and back is 28 * 255 / 92 = 77. The lost 3 is integer rounding, so the
                     // expectation repeats it. Alpha 0 gives black, avoiding a division by zero.
                     const std::uint32_t a = (x * 30 + y) & 0xFF, g = (y * 40) & 0xFF;
                     const std::uint32_t stored = g * a / 255;
                     const std::uint32_t back = a == 0 ? 0 : std::min(255u, stored * 255 / a);
                     return (back << 24) | (back << 16) | (back << 8) | a;
                 }};
        l.page.width = 9;
        l.page.height = 6;
        l.page.bps = 16;
        l.page.spp = 2;
        l.page.planar = PLANARCONFIG_SEPARATE;
        // Six rows make strips of 4 and 2 in each plane, so the alpha of a row sits two strips
        // after its grey.
        l.page.rowsPerStrip = 4;
        l.page.extra = {EXTRASAMPLE_ASSOCALPHA};
        l.page.sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t s) {
            const std::uint32_t a = (x * 30 + y) & 0xFF, g = (y * 40) & 0xFF;
            // The 8-bit value goes in the high byte and 0x7F in the low one, which must not affect
            // the result.
            return ((s == 0 ? g * a / 255 : a) << 8) | 0x7F;
        };
        layouts.push_back(l);
    }
    {
        Layout l{"16-bit CMYK", {}, 24, false, [](std::uint32_t x, std::uint32_t) {
                     // Only cyan and black carry ink, so green and blue depend on black alone. At
                     // x = 1, c is 40 and red is 215; at x = 3 full black brings all three to 0.
                     const std::uint32_t c = (x * 40) & 0xFF, k = x == 3 ? 255 : 0;
                     const std::uint32_t r = (255 - c) * (255 - k) / 255;
                     return (r << 24) | ((255 - k) << 16) | ((255 - k) << 8) | 0xFF;
                 }};
        l.page.width = 6;
        l.page.height = 1;
        l.page.bps = 16;
        l.page.spp = 4;
        l.page.photometric = PHOTOMETRIC_SEPARATED;
        l.page.sample = [](std::uint32_t x, std::uint32_t, std::uint32_t s) {
            const std::uint32_t c = (x * 40) & 0xFF, k = x == 3 ? 255 : 0;
            return (s == 0 ? c : s == 3 ? k : 0) << 8;
        };
        layouts.push_back(l);
    }
    {
        // Neither strips of contiguous samples nor a layout read directly: libtiff's RGBA
        // interface turns YCbCr into RGB.
        Layout l{"uncompressed YCbCr", {}, 24, false, [](std::uint32_t x, std::uint32_t y) {
                     return Grey(x * 20 + y);
                 }};
        l.page.width = 12;
        l.page.height = 5;
        l.page.spp = 3;
        l.page.rowsPerStrip = 2;
        l.page.photometric = PHOTOMETRIC_YCBCR;
        // Chroma of 128 is neutral, so red, green and blue all equal the luma sample. It peaks at
        // 11 * 20 + 4 = 224.
        l.page.sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t s) {
            return s == 0 ? x * 20 + y : 128;
        };
        layouts.push_back(l);
    }
    return layouts;
}

TEST_F(TifCodec, DecodesLayoutsTheCorpusLacks)
{
    for (const Layout& l : Layouts()) {
        SCOPED_TRACE(l.name);
        const Bytes file = WriteTiff({l.page});
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_TIF, image)) << image.LastErrorText();
        EXPECT_EQ(image.BitsPerPixel(), l.kitBpp);
        EXPECT_EQ(image.HasAlpha(), l.alpha);
        EXPECT_TRUE(Looks(image, Expected(l.page.width, l.page.height, l.look)));
    }
}

TEST_F(TifCodec, ResolutionUnitsBecomeDotsPerInch)
{
    struct Case {
        float value;
        std::uint16_t unit;
        std::int32_t dpi;
    } cases[] = {
        {300, RESUNIT_INCH, 300},
        {118.11f, RESUNIT_CENTIMETER, 300},
        {72, RESUNIT_NONE, 96}, // a ratio without a unit says nothing about size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        PageLayout page;
        // The rest of the layout stays at its defaults, a single 8-bit grey pixel, since only the
        // resolution matters here. 118.11 per centimetre times 2.54 is 299.9994, so the decoder
        // must round to reach 300.
        page.resolution = c.value;
        page.resolutionUnit = c.unit;
        page.sample = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0; };
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(WriteTiff({page}), FORMAT_TIF, image)) << image.LastErrorText();
        EXPECT_EQ(image.HorizontalDpi(), c.dpi);
        EXPECT_EQ(image.VerticalDpi(), c.dpi);
    }
}

// ---- Detection ------------------------------------------------------------------------------

TEST_F(TifCodec, SignatureNeedsByteOrderVersionAndDirectoryOffset)
{
    const CodecEntry* pCodec = FindCodec(FORMAT_TIF);
    ASSERT_NE(pCodec, nullptr);
    // Header bytes go straight to the codec's format check. Each rejected case spoils one thing:
    // an offset of 4 would put the directory inside the 8-byte classic header, and BigTIFF must
    // state an offset size of 8.
    struct Case {
        const char* name;
        Bytes head;
        bool mine;
    } cases[] = {
        {"little-endian", {'I', 'I', 42, 0, 8, 0, 0, 0}, true},
        {"big-endian", {'M', 'M', 0, 42, 0, 0, 0, 8}, true},
        {"BigTIFF", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, true},
        {"mixed byte order", {'I', 'M', 42, 0, 8, 0, 0, 0}, false},
        {"wrong version", {'I', 'I', 44, 0, 8, 0, 0, 0}, false},
        {"directory inside the header", {'I', 'I', 42, 0, 4, 0, 0, 0}, false},
        {"BigTIFF with 4-byte offsets",
         {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0},
         false},
        {"short", {'I', 'I', 42, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pCodec->isFormat(c.head), c.mine);
    }
}

// Apart from the DNG version tag this is an ordinary 4 x 1 grey TIFF, so the tag is what makes the
// decoder turn it down.
TEST_F(TifCodec, LeavesCameraRawFilesToTheRawDecoder)
{
    PageLayout page;
    page.sample = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0; };
    MemoryFile f;
    TIFF* tif = OpenMemory(f, "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    const std::uint8_t aVersion[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, aVersion);
    std::uint8_t aRow[4] = {};
    TIFFWriteScanline(tif, aRow, 0, 0);
    // Closing a file opened for writing also writes the pending directory, so no separate call is
    // needed for this single page.
    TIFFClose(tif);
    CKitImage image;
    EXPECT_FALSE(DecodeBytes(f.bytes, FORMAT_TIF, image));
    EXPECT_STREQ(image.LastErrorText(), TEXT_DECODE_UNKNOWN);
}

// ---- Hostile files --------------------------------------------------------------------------

// A little-endian file from directory entries (tag, type, count, value); each directory
// points at the next, and the last at nLastNext.
struct Entry {
    // Mirrors the 12-byte directory entry of a classic TIFF. The entries used here have a count of
    // 1, so the value sits in the entry itself and is not an offset to data elsewhere.
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
};

// Lays out the 8-byte header, the directories back to back, then nPixelBytes of 0x80. A directory
// of n entries takes 2 + 12 * n + 4 bytes, from which callers work out where the pixels start. At
// least one directory is required, and the offsets copied with memcpy need a little-endian host to
// match the header.
Bytes BuildTiff(const std::vector<std::vector<Entry>>& ifds, std::uint32_t nLastNext,
                std::size_t nPixelBytes)
{
    Bytes b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&b](std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    // Positions of the next-directory fields, kept as indexes because the vector may move its
    // storage as it grows.
    std::vector<std::size_t> aNextAt;
    for (const auto& ifd : ifds) {
        const auto nAt = static_cast<std::uint32_t>(b.size());
        // The first directory is reached from the header at byte 4, each later one from the field
        // that ends the directory before it.
        if (aNextAt.empty())
            std::memcpy(&b[4], &nAt, 4);
        else
            std::memcpy(&b[aNextAt.back()], &nAt, 4);
        put16(static_cast<std::uint32_t>(ifd.size()));
        for (const Entry& e : ifd) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            if (e.type == TIFF_SHORT)
                put32(e.value & 0xFFFF); // a SHORT sits in the value's first two bytes
            else
                put32(e.value);
        }
        // Recorded before the placeholder goes in, so the position is that of the field itself.
        aNextAt.push_back(b.size());
        put32(0);
    }
    // 0 ends the chain normally; an earlier directory's offset turns it into a loop.
    std::memcpy(&b[aNextAt.back()], &nLastNext, 4);
    b.resize(b.size() + nPixelBytes, 0x80);
    return b;
}

// Eight entries in ascending tag order, as TIFF requires, taking 2 + 8 * 12 + 4 = 102 bytes. After
// the header, the data of a single-directory file therefore starts at 110. The byte count is a
// 32-bit product: for 100000 x 100000 it wraps to 1410065408, still far beyond the file.
std::vector<Entry> GreyDirectory(std::uint32_t w, std::uint32_t h, std::uint32_t nDataAt)
{
    return {
        {TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, w},
        {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, h},
        {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, 8},
        {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, COMPRESSION_NONE},
        {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISBLACK},
        {TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, nDataAt},
        {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, h},
        {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 1, w * h},
    };
}

TEST_F(TifCodec, HugeSizesAreRefusedBeforeAnyStripIsRead)
{
    // 100000 x 100000 bytes claimed with eight bytes behind the directory.
    const Bytes huge = BuildTiff({GreyDirectory(100000, 100000, 8)}, 0, 8);
    CKitImage image;
    // Gives the image known contents, so the checks after the failure can show that it was left
    // alone.
    ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
    EXPECT_FALSE(DecodeBytes(huge, FORMAT_TIF, image));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
    EXPECT_EQ(image.ImageWidth(), 3u);
    EXPECT_EQ(image.FormatCode(), FORMAT_SKA);

    // The kit's limit, not a fixed one, decides.
    const MemoryLimitGuard limit(1000);
    // All 1200 pixel bytes of this 40 x 30 page are present at offset 110, so the limit of 1000 is
    // the reason for the refusal.
    CKitImage small;
    EXPECT_FALSE(DecodeBytes(BuildTiff({GreyDirectory(40, 30, 110)}, 0, 1200), FORMAT_TIF, small));
    EXPECT_TRUE(SaysText(small.LastErrorText(), TEXT_MAX_MEMORY));
}

TEST_F(TifCodec, DirectoryLoopsEndThePageCount)
{
    // Two directories, the second pointing back at the first.
    const std::uint32_t nData = 8 + 2 * (2 + 8 * 12 + 4);
    // The last argument, 8, is the offset of the first directory and closes the loop. Both pages
    // share the same eight pixel bytes, of which the second uses four.
    const Bytes loop = BuildTiff({GreyDirectory(4, 2, nData), GreyDirectory(2, 2, nData)}, 8, 8);
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(loop, FORMAT_TIF, image, 1)) << image.LastErrorText();
    EXPECT_EQ(image.FrameCount(), 2);
    EXPECT_EQ(image.ImageWidth(), 2u);
    // Following the chain blindly would find page 2 by arriving at the first directory again, so
    // the request has to fail with a count of 2.
    EXPECT_FALSE(DecodeBytes(loop, FORMAT_TIF, image, 2));
    EXPECT_STREQ(image.LastErrorText(), "TIFF: page 2 not found (the file has 2)");

    // One directory pointing at itself.
    const Bytes self = BuildTiff({GreyDirectory(4, 2, 8 + 2 + 8 * 12 + 4)}, 8, 8);
    // The directory at offset 8 names itself as its successor and must still count once.
    CKitImage one;
    ASSERT_TRUE(DecodeBytes(self, FORMAT_TIF, one)) << one.LastErrorText();
    EXPECT_EQ(one.FrameCount(), 1);
}

TEST_F(TifCodec, TruncatedStripKeepsTheRowsThatArrived)
{
    // 256 x 200 grey in one uncompressed strip behind the directory, cut after 100 rows and
    // a bit: libtiff reads such a strip in pieces, so the rows before the cut survive.
    const std::uint32_t nDataAt = 8 + 2 + 8 * 12 + 4;
    const Bytes file = BuildTiff({GreyDirectory(256, 200, nDataAt)}, 0, 256 * 200);
    // Keeps the header and directory, 100 whole rows of 256 bytes and 5 bytes of the next row,
    // while the directory still promises 200 rows.
    const Bytes cut(file.begin(), file.begin() + nDataAt + 256 * 100 + 5);
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(cut, FORMAT_TIF, image)) << image.LastErrorText();
    ASSERT_EQ(image.ImageHeight(), 200u);
    // Row 90 is checked rather than 99 because the strip arrives in pieces, and the piece that
    // contains the cut may be lost along with the complete rows in it. Rows that did not arrive
    // must be 0.
    EXPECT_EQ(image.PixelIndexAt(7, image.KitRowFromTop(0)), 0x80);
    EXPECT_EQ(image.PixelIndexAt(7, image.KitRowFromTop(90)), 0x80);
    EXPECT_EQ(image.PixelIndexAt(7, image.KitRowFromTop(199)), 0);
}

TEST_F(TifCodec, LibraryMessagesNeverReachTheTerminal)
{
    // A directory that libtiff rejects (no image length) and a strip past the file's end.
    const Bytes noLength = BuildTiff({{{TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, 4}}}, 0, 0);
    // The directory is valid, but its strip starts at 5000 in a file of 110 bytes.
    const Bytes pastEnd = BuildTiff({GreyDirectory(4, 4, 5000)}, 0, 0);
    ::testing::internal::CaptureStderr();
    CKitImage a, b;
    // The results are kept and checked later, so that the capture covers just the two decodes.
    const bool bA = DecodeBytes(noLength, FORMAT_TIF, a);
    const bool bB = DecodeBytes(pastEnd, FORMAT_TIF, b);
    const std::string strErr = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(bA);
    EXPECT_FALSE(bB);
    EXPECT_EQ(strErr, "");
    // The failure must still reach the caller: the image's error text carries the "TIFF: " prefix
    // while stderr stays empty.
    EXPECT_NE(std::string(a.LastErrorText()).find("TIFF: "), std::string::npos)
        << a.LastErrorText();
    EXPECT_NE(std::string(b.LastErrorText()).find("TIFF: "), std::string::npos)
        << b.LastErrorText();
}

} // namespace
