#include "view/ViewPrint.h"

#include "framework/ShellServices.h"
#include "imaging/KitImage.h"
#include "imaging/KitSurface.h"
#include "view/MyMemDC.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>
#include <dlfcn.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace
{

// White paper: what transparency becomes on the page.
constexpr RGBQUAD PAPER_WHITE{255, 255, 255, 0};

// Device pixels for nPixels image pixels. The kit's resolutions are read as unsigned, like the
// printer's; the product is formed in 64 bits because W x dpi passes 32 bits for wide images
// on fine printers, and the result is held so that PRINT_OFFSET + extent still fits an edge.
std::int32_t PrintedExtent(std::uint32_t nPixels, int nPrinterDpi, std::int32_t nImageDpi)
{
    const std::uint32_t nDivisor =
        nImageDpi != 0 ? static_cast<std::uint32_t>(nImageDpi) : PRINT_DEFAULT_DPI;
    const std::uint64_t nExtent =
        std::uint64_t{nPixels} * static_cast<std::uint32_t>(nPrinterDpi) / nDivisor;
    constexpr std::uint64_t MAX_EXTENT = std::numeric_limits<std::int32_t>::max() - PRINT_OFFSET;
    return static_cast<std::int32_t>(std::min(nExtent, MAX_EXTENT));
}

// The printer given, or a default one of the caller's own when none is.
QPrinter& GivenOrOwn(QPrinter* pPrinter, std::unique_ptr<QPrinter>& pOwn)
{
    if (pPrinter)
        return *pPrinter;
    pOwn = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *pOwn;
}

// The print system's client library as Qt's print plugin loaded it, on the first print: its
// answers are looked up there rather than linked, so that the program starts without the
// library and the many it needs. Null functions when it is not loaded.
struct CupsAnswers {
    ipp_status_t (*lastError)() = nullptr;
    const char* (*lastErrorString)() = nullptr;
};

CupsAnswers LoadedCupsAnswers()
{
    CupsAnswers answers;
    void* pLibrary = dlopen("libcups.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!pLibrary)
        return answers;
    answers.lastError = reinterpret_cast<ipp_status_t (*)()>(dlsym(pLibrary, "cupsLastError"));
    answers.lastErrorString =
        reinterpret_cast<const char* (*)()>(dlsym(pLibrary, "cupsLastErrorString"));
    // The plugin keeps the library loaded.
    dlclose(pLibrary);
    return answers;
}

// Qt hands a finished page to the scheduler on this thread and drops the answer; the client
// library keeps the answer to its last request per thread, so it is read right after. Empty
// when the scheduler took the job.
std::string SubmissionProblem(const QPrinter& printer)
{
    if (printer.outputFormat() != QPrinter::NativeFormat)
        return {};
    const CupsAnswers cups = LoadedCupsAnswers();
    if (!cups.lastError)
        return {};
    const ipp_status_t status = cups.lastError();
    if (status <= IPP_STATUS_OK_EVENTS_COMPLETE)
        return {};
    if (status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS)
        return TEXT_PRINTER_REJECTS_JOBS;
    const char* pszText = cups.lastErrorString ? cups.lastErrorString() : nullptr;
    return pszText && *pszText ? std::string("the print system refused the job (") + pszText + ")"
                               : "the print system refused the job";
}

// Whether the printer is a preview's stand-in, which records pages instead of printing them.
bool IsPreviewStandIn(QPrinter& printer)
{
    const QPaintEngine* pEngine = printer.paintEngine();
    return pEngine && pEngine->type() == QPaintEngine::Picture;
}

} // namespace

RECT PrintedRect(const CKitImage& image, int nPrinterDpiX, int nPrinterDpiY)
{
    const std::int32_t cx = PrintedExtent(image.ImageWidth(), nPrinterDpiX, image.HorizontalDpi());
    const std::int32_t cy = PrintedExtent(image.ImageHeight(), nPrinterDpiY, image.VerticalDpi());
    return RECT{PRINT_OFFSET, PRINT_OFFSET, PRINT_OFFSET + cx, PRINT_OFFSET + cy};
}

void PrintImage(QPainter& painter, const CKitImage& image, int nPrinterDpiX, int nPrinterDpiY)
{
    constexpr std::uint32_t MAX_SIDE = std::numeric_limits<int>::max();
    if (!image.HasPixels() || image.ImageWidth() > MAX_SIDE || image.ImageHeight() > MAX_SIDE)
        return;
    // The copy shares the document's buffers until it writes; flattening writes a new one.
    CKitImage paper(FORMAT_UNKNOWN);
    if (!paper.CopyFrom(image))
        return;
    if (paper.TransparentIndex() >= 0)
        paper.SetPaletteEntry(static_cast<std::uint32_t>(paper.TransparentIndex()), PAPER_WHITE);
    paper.SetTransparentColor(PAPER_WHITE);
    paper.FlattenAlpha();

    // The picture at its own size; the painter scales it, so a fine printer never makes us
    // hold a raster of the printed size.
    const auto nWidth = static_cast<std::int32_t>(paper.ImageWidth());
    const auto nHeight = static_cast<std::int32_t>(paper.ImageHeight());
    QImage picture(nWidth, nHeight, QImage::Format_RGB32);
    if (picture.isNull())
        return; // no memory for it: the page stays empty
    KitSurface surface = SurfaceOfImage(picture);
    if (!paper.StretchInRect(surface, surface.clip))
        return;

    const RECT rc = PrintedRect(image, nPrinterDpiX, nPrinterDpiY);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false); // nearest pixel, as on screen
    painter.drawImage(QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top), picture);
    painter.restore();
}

bool PrintPage(QPrinter& printer, const CKitImage* pImage)
{
    // Without full-page mode the painter's origin is the printable area's top-left.
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    if (pImage)
        PrintImage(painter, *pImage, printer.logicalDpiX(), printer.logicalDpiY());
    return painter.end();
}

std::string PrinterTitle(const QPrinter& printer)
{
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        return printer.outputFileName().toStdString();
    if (printer.printerName().isEmpty())
        return "the default printer";
    return printer.printerName().toStdString();
}

std::string PrinterProblem(const QPrinter& printer)
{
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        return {};
    // Without any print queue Qt falls back to writing a PDF file it has no name for.
    if (printer.printerName().isEmpty())
        return "no printer is installed";
    const QPrinterInfo info = QPrinterInfo::printerInfo(printer.printerName());
    if (info.isNull())
        return TEXT_NO_SUCH_PRINTER;
    // A stopped queue holds every job back until someone starts it again.
    if (info.state() == QPrinter::Error)
        return "the printer is stopped";
    if (printer.outputFormat() != QPrinter::NativeFormat || !printer.isValid())
        return "the printer cannot be used";
    return {};
}

std::string PrintFailureText(const std::string& strPrinter, const std::string& strReason)
{
    return "The image could not be printed on " + strPrinter + ": " + strReason;
}

bool PrintOnPrinter(QPrinter& printer, const CKitImage* pImage, std::string& strReason)
{
    strReason = PrinterProblem(printer);
    if (!strReason.empty())
        return false;
    if (!PrintPage(printer, pImage)) {
        strReason = "the print job could not start";
        return false;
    }
    if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted) {
        strReason = "the print job failed";
        return false;
    }
    strReason = SubmissionProblem(printer);
    return strReason.empty();
}

bool PrintOrSay(QPrinter& printer, const CKitImage* pImage, CShellServices* pShell)
{
    std::string strReason;
    if (PrintOnPrinter(printer, pImage, strReason))
        return true;
    if (pShell)
        pShell->MessageBox(PrintFailureText(PrinterTitle(printer), strReason), MessageButtons::Ok);
    return false;
}

bool PrintDocumentImage(QWidget* pParent, const CKitImage* pImage, bool bShowDialog,
                        QPrinter* pPrinter, CShellServices* pShell)
{
    std::unique_ptr<QPrinter> pOwn;
    pPrinter = &GivenOrOwn(pPrinter, pOwn);
    if (bShowDialog) {
        // The dialog writes the accepted choice into the printer, so it stays the chosen one.
        QPrintDialog dialog(pPrinter, pParent);
        dialog.setMinMax(1, 1);
        dialog.setFromTo(1, 1);
        if (dialog.exec() != QDialog::Accepted)
            return false;
    }
    return PrintOrSay(*pPrinter, pImage, pShell);
}

bool PreviewDocumentImage(QWidget* pParent, const CKitImage* pImage, QPrinter* pPrinter,
                          CShellServices* pShell)
{
    std::unique_ptr<QPrinter> pOwn;
    pPrinter = &GivenOrOwn(pPrinter, pOwn);
    if (!pPrinter->isValid()) {
        if (pShell)
            pShell->MessageBox(TEXT_COMMAND_FAILED, MessageButtons::Ok);
        return false;
    }
    QPrintPreviewDialog dialog(pPrinter, pParent);
    // The same request draws the preview's pages and, after its Print button, the real job.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested,
                     [pImage, pShell](QPrinter* pTarget) {
                         if (IsPreviewStandIn(*pTarget))
                             PrintPage(*pTarget, pImage);
                         else
                             PrintOrSay(*pTarget, pImage, pShell);
                     });
    dialog.exec();
    return true;
}
