#pragma once
// Which image format a file name stands for, and the open and save dialogs for images.

#include "framework/ShellServices.h"

#include <cstdint>
#include <string>
#include <vector>

// Characters after the last "." of the path's last component; empty when it has none.
std::string ExtensionOf(const std::string& strPath);
// The path without ".extension" of its last component; the whole path when it has none.
std::string StripExtension(const std::string& strPath);
// Format code for an extension by its first three characters, ignoring case; 0 when none.
int FormatFromExtension(const std::string& strExtension);

// The desktop's media types (shared-mime-info names) of the files this build can open, each
// once, in the format table's order: what the desktop entry declares.
std::vector<std::string> OpenableMimeTypes();

// Code of the file-type table's "Supported files" row, which lists the formats together. It
// names no format of an image; a dialog confirmed on that row hands back this code.
constexpr int FORMAT_ALL = -1;

// Dialog titles users see word for word.
inline constexpr const char TEXT_OPEN_IMAGE_TITLE[] = "Open image file";
inline constexpr const char TEXT_SAVE_IMAGE_TITLE[] = "Save image file";

// One row of the open and save dialogs' filter lists. Rows past the filled ones are all
// zero: code 0, in neither list, no texts.
struct ImageFileType {
    std::int32_t nType;         // format code, FORMAT_ALL for the all-formats row
    bool bCanOpen;              // listed in the open dialog
    bool bCanSave;              // listed in the save dialog
    const char* pszDescription; // null in empty rows
    const char* pszPatterns;    // "*.tif;*.tiff"; null in empty rows
};

constexpr int IMAGE_FILE_TYPE_COUNT = 20;
extern const ImageFileType g_imageFileTypes[IMAGE_FILE_TYPE_COUNT];

// Description of the first row carrying the code; empty when no row does.
std::string DescriptionForType(int nType);
// Patterns of the first row carrying the code; empty when no row does.
std::string PatternsForType(int nType);
// Format code of the nIndex-th row (from 0) listed in the open or save dialog; -1 when
// there is no such row. -1 is also FORMAT_ALL, the code of the first listed row.
int TypeForFilterIndex(int nIndex, bool bOpen);
// The dialog's filter list: description NUL patterns NUL for each listed row. The string's
// own terminator adds the second NUL that ends the list.
std::string BuildFilterString(bool bOpen);
// The same rows as BuildFilterString, as the shell's dialog takes them.
std::vector<FileDialogFilter> FilterRows(bool bOpen);

// The open or save dialog for images as PromptForImageFile shows it. *pnType (may be null)
// picks the filter selected first and the default extension; absent or 0 picks BMP. A code
// no row carries selects the first filter and gives no default extension.
FileDialogRequest ImageFileDialogRequest(bool bOpen, const std::string& strPath,
                                         unsigned nExtraFlags, const int* pnType);

// Shows the open or save dialog for images. strPath holds the proposed name on entry and
// what the name field held on return (also after cancelling); nExtraFlags are added to
// OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT. *pnType (may be null) gives the filter selected
// first and, when the user confirmed, receives the format code of the final filter; a
// cancelled dialog leaves it alone. True only when the user confirmed.
bool PromptForImageFile(CShellServices& shell, bool bOpen, std::string& strPath,
                        unsigned nExtraFlags, int* pnType);
