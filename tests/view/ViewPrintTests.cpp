// The printed page: where the picture lands at a printer's resolution, how transparency
// reaches the paper, and that printing leaves the document's image alone.

#include "view/ViewPrint.h"

#include "FakeShell.h"
#include "TestSupport.h"
#include "imaging/KitImage.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace
{

using vexmoor::test::MakeImage;

// Fully opaque white. QImage::pixel on an RGB32 page and qRgb both give an alpha of 255, so whole
// values can be compared without masking.
constexpr QRgb WHITE = 0xFFFFFFFF;
constexpr std::int32_t INT32_TOP = std::numeric_limits<std::int32_t>::max();

CKitImage ImageWithDpi(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nBpp,
                       std::int32_t nDpi)
{
    CKitImage image =
        MakeImage(nWidth, nHeight, nBpp, [](std::uint32_t, std::uint32_t) { return 0u; });
    image.SetDpi(nDpi, nDpi);
    return image;
}

TEST(PrintedRectTest, SizeFollowsTheImageResolution)
{
    // The expected edges are 100 device pixels plus image pixels x printer dpi / image dpi,
    // rounded down. The 100 stays the same at every printer resolution. At 96 dpi on a 600 dpi
    // printer, 300 x 600 / 96 = 1875 gives a right edge of 1975, and 150 x 600 / 96 = 937.5 gives
    // a bottom edge of 1037. The last row needs 4800000000 columns, so its right edge stops at the
    // largest 32-bit value instead of wrapping.
    struct Row {
        const char* name;
        std::uint32_t width, height, bpp;
        std::int32_t imageDpi;
        int printerDpiX, printerDpiY;
        RECT expected;
    } const rows[] = {
        {"one by half an inch", 300, 150, 24, 300, 600, 600, {100, 100, 700, 400}},
        {"96 dpi truncates", 300, 150, 24, 96, 600, 600, {100, 100, 1975, 1037}},
        {"0 dpi reads as 96", 300, 150, 24, 0, 600, 600, {100, 100, 1975, 1037}},
        {"each axis its own printer dpi", 300, 150, 24, 300, 600, 1200, {100, 100, 700, 700}},
        // 500000 x 9600 passes 32 bits; wrapped it would print 5260757 wide.
        {"wide image on a fine printer", 500000, 1, 1, 96, 9600, 9600, {100, 100, 50000100, 200}},
        {"larger than any device", 500000, 1, 1, 1, 9600, 9600, {100, 100, INT32_TOP, 9700}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CKitImage image = ImageWithDpi(row.width, row.height, row.bpp, row.imageDpi);
        // The very wide rows need an image that really got its pixels; without them the rectangle
        // would say nothing about the scaling.
        ASSERT_TRUE(image.HasPixels());
        EXPECT_EQ(PrintedRect(image, row.printerDpiX, row.printerDpiY), row.expected);
    }
}

// A white page of 1000 x 600 device pixels, as paper before printing.
QImage BlankPage()
{
    QImage page(1000, 600, QImage::Format_RGB32);
    // A new QImage holds uninitialised memory, and PageShows expects white wherever nothing was
    // painted.
    page.fill(WHITE);
    return page;
}

// Paints on an in-memory page instead of a printer, with one resolution for both axes, so that
// tests can read back single device pixels.
QImage PrintOnPage(const CKitImage& image, int nDpi)
{
    QImage page = BlankPage();
    QPainter painter(&page);
    PrintImage(painter, image, nDpi, nDpi);
    // The return value is formed before the local painter is destroyed, so painting has to end
    // here, while the page is still in place.
    painter.end();
    return page;
}

// Every page pixel: white outside rc, inside it what expected(x, y) says for the offsets
// from rc's top-left.
::testing::AssertionResult PageShows(const QImage& page, const RECT& rc,
                                     const std::function<QRgb(int, int)>& expected)
{
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            // Right and bottom are exclusive: RECT{100, 100, 700, 400} covers columns 100 to 699
            // and rows 100 to 399. An empty rectangle contains no pixel, so the whole page must
            // then be white.
            const bool bInside = x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
            // The callback runs only for pixels inside rc, so its offsets start at 0 and can index
            // a table directly.
            const QRgb want = bInside ? expected(x - rc.left, y - rc.top) : WHITE;
            const QRgb got = page.pixel(x, y);
            if (got != want)
                return ::testing::AssertionFailure() << "page pixel (" << x << ", " << y << ") is "
                                                     << std::hex << got << ", expected " << want;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(PrintImageTest, PictureLandsInItsRectangleInNearestPixelBlocks)
{
    // Every source pixel its own colour, so a block taken from the wrong column or row shows.
    const CKitImage image = MakeImage(300, 150, 24, [](std::uint32_t x, std::uint32_t y) {
        // Red holds the low eight bits of x and green holds y, which stays below 150. Columns 43
        // and 299 share red 43, so bit 8 of x goes into the top bit of blue to tell them apart.
        // The final 1 keeps every pixel from being pure black.
        return (x & 0xFF) << 16 | y << 8 | (x >> 8) << 7 | 1;
    });
    CKitImage printed;
    ASSERT_TRUE(printed.CopyFrom(image));
    // 300 dpi on a 600 dpi page makes each image pixel a block of 2 x 2 device pixels. The
    // resolution is set on the copy, while the original supplies the expected colours.
    printed.SetDpi(300, 300);

    const QImage page = PrintOnPage(printed, 600);
    EXPECT_TRUE(PageShows(page, RECT{100, 100, 700, 400}, [&](int dx, int dy) {
        // Halving the offset finds the source pixel: offsets 598 and 599 both give column 299. The
        // row is counted from the top here and must be converted to the image's own row numbering.
        const RGBQUAD c =
            image.PixelColorAt(static_cast<std::uint32_t>(dx / 2),
                               image.KitRowFromTop(static_cast<std::uint32_t>(dy / 2)), false);
        return qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
    }));
    // The corners and a block boundary spelled out, in case the helper above is wrong too.
    EXPECT_EQ(page.pixel(100, 100), qRgb(0, 0, 1));
    // Page pixel (699, 399) is offset (599, 299), so source pixel (299, 149): red 43, green 149,
    // blue 128 + 1.
    EXPECT_EQ(page.pixel(699, 399), qRgb(299 & 0xFF, 149, 129));
    EXPECT_EQ(page.pixel(101, 101), qRgb(0, 0, 1));
    EXPECT_EQ(page.pixel(102, 101), qRgb(1, 0, 1));
    EXPECT_EQ(page.pixel(102, 102), qRgb(1, 1, 1));
    // These three lie one pixel beyond the left, right and bottom edges, where the paper must stay
    // untouched.
    EXPECT_EQ(page.pixel(99, 100), WHITE);
    EXPECT_EQ(page.pixel(700, 399), WHITE);
    EXPECT_EQ(page.pixel(699, 400), WHITE);
}

TEST(PrintImageTest, TransparentIndexPrintsAsWhite)
{
    // Index 2 is the transparent one; its palette colour must not reach the paper.
    CKitImage image =
        MakeImage(4, 2, 8, [](std::uint32_t x, std::uint32_t y) { return (x + y) % 3; });
    // RGBQUAD lists blue, green, red, so the third value is the red one.
    image.SetPaletteEntry(0, RGBQUAD{0, 0, 255, 0}); // red
    image.SetPaletteEntry(1, RGBQUAD{0, 255, 0, 0}); // green
    image.SetPaletteEntry(2, RGBQUAD{255, 0, 0, 0}); // blue
    image.SetTransparentIndex(2);
    // Equal image and printer resolutions print one device pixel per image pixel, so the 4 x 2
    // picture ends at (104, 102).
    image.SetDpi(100, 100);

    const QImage page = PrintOnPage(image, 100);
    // Looked up by palette index, with white standing where index 2 has blue. Index 2 occurs at
    // (2, 0) and (1, 1), so both rows test it.
    const QRgb aColours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), WHITE};
    EXPECT_TRUE(PageShows(page, RECT{100, 100, 104, 102},
                          [&](int dx, int dy) { return aColours[(dx + dy) % 3]; }));
}

TEST(PrintImageTest, AlphaBlendsOverWhitePaper)
{
    CKitImage image = MakeImage(3, 1, 24, [](std::uint32_t, std::uint32_t) { return 0xFF0000u; });
    ASSERT_TRUE(image.CreateAlpha());
    const std::uint8_t aAlpha[] = {0, 128, 255};
    // The image has a single row, so row 0 is the right one whichever end rows are counted from.
    std::copy(std::begin(aAlpha), std::end(aAlpha), image.AlphaRow(0));
    image.SetDpi(50, 50);

    // 2 x 2 device pixels per image pixel.
    const QImage page = PrintOnPage(image, 100);
    // Alpha 0 leaves the paper, 255 gives full red. At 128 red stays 255, while green and blue
    // keep 255 - 128 = 127 of the white.
    const QRgb aColours[] = {WHITE, qRgb(255, 127, 127), qRgb(255, 0, 0)};
    EXPECT_TRUE(
        PageShows(page, RECT{100, 100, 106, 102}, [&](int dx, int) { return aColours[dx / 2]; }));
}

TEST(PrintImageTest, DocumentImageIsLeftAsItWas)
{
    CKitImage image =
        MakeImage(5, 3, 8, [](std::uint32_t x, std::uint32_t y) { return x * 3 + y; });
    image.SetPaletteEntry(4, RGBQUAD{10, 20, 30, 0});
    image.SetTransparentIndex(4);
    image.SetTransparentColor(RGBQUAD{10, 20, 30, 0});
    ASSERT_TRUE(image.CreateAlpha());
    // Row 1 is the middle of three, the same row counted from the top or the bottom.
    image.AlphaRow(1)[2] = 7;
    CKitImage before;
    // The copy is taken after all the setup and just before printing, so any difference found
    // later comes from printing.
    ASSERT_TRUE(before.CopyFrom(image));

    PrintOnPage(image, 600);

    EXPECT_TRUE(vexmoor::test::SamePixels(image, before));
    ASSERT_TRUE(image.HasAlpha());
    // Alpha, depth and transparency settings are checked one by one beside the pixel comparison,
    // since printing has to deal with all of them to get the colours on paper.
    EXPECT_EQ(image.AlphaAt(2, 1), 7);
    EXPECT_EQ(image.BitsPerPixel(), 8u);
    EXPECT_EQ(image.TransparentIndex(), 4);
    EXPECT_EQ(image.PaletteEntry(4), (RGBQUAD{10, 20, 30, 0}));
    EXPECT_EQ(image.TransparentColor(), (RGBQUAD{10, 20, 30, 0}));
}

TEST(PrintImageTest, ImageWithoutPixelsPrintsNothing)
{
    const CKitImage empty;
    const QImage page = PrintOnPage(empty, 600);
    // No pixel lies inside the empty rectangle, so the callback is not called and every page pixel
    // is compared with white.
    EXPECT_TRUE(PageShows(page, RECT{0, 0, 0, 0}, [](int, int) { return WHITE; }));
}

// The path the print and preview commands take, on a PDF printer instead of a real one.
TEST(PrintPageTest, WritesOnePageToPdf)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CKitImage image = MakeImage(300, 150, 24, [](std::uint32_t x, std::uint32_t) { return x; });
    image.SetDpi(300, 300);
    struct Row {
        const char* name;
        const CKitImage* pImage;
    } const rows[] = {{"image", &image}, {"no image: an empty page", nullptr}};
    // A null image is not a failure: PrintPage must still return true and leave a file that is not
    // empty.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row name becomes the file name, and the check after the loop opens "image.pdf" by
        // it, so renaming the first row breaks that check.
        const QString strPath = dir.filePath(QString::fromUtf8(row.name) + ".pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(strPath);
        ASSERT_TRUE(PrintPage(printer, row.pImage));
        const QFileInfo info(strPath);
        EXPECT_TRUE(info.exists());
        EXPECT_GT(info.size(), 0);
    }
    // The picture travels at its own size, not at the printed one.
    QFile pdf(dir.filePath("image.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    // The size entries of an embedded image stand in the PDF as plain text, so searching the raw
    // bytes finds them. A picture scaled up before embedding would show larger numbers.
    EXPECT_TRUE(bytes.contains("/Width 300")) << "no 300-wide image in the PDF";
    EXPECT_TRUE(bytes.contains("/Height 150"));
}

TEST(PrintDocumentImageTest, PrintsOnTheGivenPrinter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CKitImage image = ImageWithDpi(30, 15, 24, 300);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("chosen.pdf"));
    CFakeShell shell;
    EXPECT_TRUE(PrintDocumentImage(nullptr, &image, false, &printer, &shell));
    // The fake shell collects the messages meant for the user; a successful print must add none.
    EXPECT_TRUE(shell.m_aMessages.empty());
    EXPECT_GT(QFileInfo(dir.filePath("chosen.pdf")).size(), 0) << "nothing reached the printer";
}

TEST(PrintDocumentImageTest, FailureIsSaidWithThePrinterAndTheReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CKitImage image = ImageWithDpi(30, 15, 24, 300);
    // The message names the output file when there is one and falls back to "the default printer"
    // when there is none, so each row carries both the name and the reason expected.
    struct Row {
        const char* name;
        QString strOutput; // the PDF file the printer writes; empty: Qt's no-printer fallback
        std::string strPrinter, strReason;
    } const rows[] = {
        {"file in a missing folder", dir.filePath("missing/page.pdf"),
         dir.filePath("missing/page.pdf").toStdString(), "the print job could not start"},
        {"no printer at all", QString(), "the default printer", "no printer is installed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(row.strOutput);
        printer.setPrinterName(QString());
        CFakeShell shell;
        EXPECT_FALSE(PrintDocumentImage(nullptr, &image, false, &printer, &shell));
        // This has to stop the test on a mismatch, because front() on an empty list is undefined.
        ASSERT_EQ(shell.m_aMessages.size(), 1u) << "a failed print said nothing";
        EXPECT_EQ(shell.m_aMessages.front(),
                  "The image could not be printed on " + row.strPrinter + ": " + row.strReason);
        // The caller's printer must keep its output file name even after a failed print.
        EXPECT_EQ(printer.outputFileName(), row.strOutput) << "the printer's settings changed";
    }
}

} // namespace
