#pragma once
// Printing the document's image on one page at the physical size its own resolution gives,
// 100 device pixels in from the top-left of the printable area, and the print preview of that
// page. The view's zoom, selection and tool play no part: only the image and the printer's
// resolution decide what lands on paper. A picture larger than the page is cut off by the
// printer; nothing scales it to fit.

#include "KitTypes.h"

#include <cstdint>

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

// Print (with the printer dialog, pages 1 to 1 only) and Quick Print (without it). False when
// the dialog was cancelled or the job could not start.
bool PrintDocumentImage(QWidget* pParent, const CKitImage* pImage, bool bShowDialog);

// The print preview of the same page, modal. When it cannot start, says TEXT_COMMAND_FAILED
// through pShell (when given) and returns false.
bool PreviewDocumentImage(QWidget* pParent, const CKitImage* pImage, CShellServices* pShell);
