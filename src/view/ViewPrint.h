#pragma once
// Printing the document's image on one page at the physical size its own resolution gives,
// 100 device pixels in from the top-left of the printable area, and the print preview of that
// page. The view's zoom, selection and tool play no part: only the image and the printer's
// resolution decide what lands on paper. A picture larger than the page is cut off by the
// printer; nothing scales it to fit.

#include "imaging/KitTypes.h"

#include <cstdint>
#include <string>

class CKitImage;
class CShellServices;
class QPainter;
class QPrinter;
class QWidget;

// Printing commands.
constexpr unsigned ID_FILE_PRINT_SETUP = 57606;
constexpr unsigned ID_FILE_PRINT = 57607;
constexpr unsigned ID_FILE_PRINT_DIRECT = 57608;
constexpr unsigned ID_FILE_PRINT_PREVIEW = 57609;

// Shown when the print preview cannot start.
inline constexpr const char TEXT_COMMAND_FAILED[] = "Command failed.";

// Why a print fails when the print system offers no printer of the name asked for (one that
// was never there, was removed, or is stopped and so hidden).
inline constexpr const char TEXT_NO_SUCH_PRINTER[] = "no printer of that name is available";
inline constexpr const char TEXT_PRINTER_REJECTS_JOBS[] = "the printer is not accepting jobs";

// Offset of the picture from the printable area's top-left, in device pixels, both ways.
constexpr std::int32_t PRINT_OFFSET = 100;
// The resolution taken for an image whose resolution reads 0, in dots per inch.
constexpr std::uint32_t PRINT_DEFAULT_DPI = 96;

// The device rectangle (half-open) the image prints into on a printer of the given dots per
// inch: left and top PRINT_OFFSET, width W x printer dpi / image dpi, truncated, likewise the
// height. Edges that would pass INT32_MAX are held there.
RECT PrintedRect(const CKitImage& image, int nPrinterDpiX, int nPrinterDpiY);

// Paints the image into PrintedRect in the painter's coordinates (device pixels on a printer),
// transparent and translucent parts over white paper, nearest pixel. Works on a temporary copy:
// the image is left as it was. An image without pixels paints nothing.
void PrintImage(QPainter& painter, const CKitImage& image, int nPrinterDpiX, int nPrinterDpiY);

// Prints one page on the printer at its own resolution: the image, or an empty page when
// pImage is null. The printer's job ends with the call. False when painting could not start
// on the printer; nothing is printed then.
bool PrintPage(QPrinter& printer, const CKitImage* pImage);

// The name a print failure gives for the printer: its queue name, or the PDF file it writes.
std::string PrinterTitle(const QPrinter& printer);

// Why the printer cannot take a job now: no printer at all, a queue name the print system does
// not know, a stopped queue. Empty when it can.
std::string PrinterProblem(const QPrinter& printer);

// "The image could not be printed on <printer>: <reason>", as the window shows it.
std::string PrintFailureText(const std::string& strPrinter, const std::string& strReason);

// Checks the printer, then prints the page. False with the reason in strReason when the printer
// cannot take the job, painting failed or the print system refused the job; the printer's
// settings are left alone.
bool PrintOnPrinter(QPrinter& printer, const CKitImage* pImage, std::string& strReason);
// PrintOnPrinter, saying a failure through pShell (when given) with PrintFailureText.
bool PrintOrSay(QPrinter& printer, const CKitImage* pImage, CShellServices* pShell);

// Print (with the printer dialog, pages 1 to 1 only) and Quick Print (without it), on pPrinter
// (a default printer of its own when null). The dialog starts on pPrinter and what is chosen
// there stays in it. A failure is said through pShell (when given) with PrintFailureText.
// False when the dialog was cancelled or the print failed.
bool PrintDocumentImage(QWidget* pParent, const CKitImage* pImage, bool bShowDialog,
                        QPrinter* pPrinter, CShellServices* pShell);

// The print preview of the same page on pPrinter (a default printer of its own when null),
// modal. When it cannot start, says TEXT_COMMAND_FAILED through pShell (when given) and
// returns false. A print from its Print button that fails is said as PrintOrSay says it.
bool PreviewDocumentImage(QWidget* pParent, const CKitImage* pImage, QPrinter* pPrinter,
                          CShellServices* pShell);
