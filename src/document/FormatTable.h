#pragma once
// What the program knows of each image format's files, in one table: the extensions that name
// it, the desktop's media types for it, and how the open and save dialogs offer it. Every
// lookup below is derived from that table.

#include "framework/ShellServices.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One format's row. Lists are ";"-separated.
struct FormatEntry {
    std::int32_t code;
    // Extensions that name the format and that the "Supported files" row lists, in its order
    // ("tif;tiff" gives "*.tif;*.tiff").
    const char* extensions;
    // Further extensions that name it but that row leaves out ("cur" beside "ico").
    const char* moreExtensions;
    // The desktop's media types (shared-mime-info names) for its files; empty where none is
    // registered.
    const char* mediaTypes;
    // Its own row in the dialogs: the position after "Supported files" (from 1), 0 for none.
    int dialogRow;
    const char* description; // that row's texts; null without a row
    const char* patterns;
    bool canOpen; // that row is listed in the open dialog
    bool canSave; // ... and in the save dialog
};

// Every format that has files, in the order the "Supported files" row lists them.
std::span<const FormatEntry> FormatEntries();

// Characters after the last "." of the path's last component; empty when it has none.
std::string ExtensionOf(const std::string& strPath);
// The path without ".extension" of its last component; the whole path when it has none.
std::string StripExtension(const std::string& strPath);
// Format code for an extension by its first three characters, ignoring case; 0 when none.
int FormatFromExtension(const std::string& strExtension);

// The desktop's media types of the files the codecs can read, each once, in the format table's
// order: what the desktop entry declares.
std::vector<std::string> OpenableMimeTypes();

// Code of the dialogs' "Supported files" row, which lists the formats together. It names no
// format of an image; a dialog confirmed on that row hands back this code.
constexpr int FORMAT_ALL = -1;

// Dialog titles users see word for word.
inline constexpr const char TEXT_OPEN_IMAGE_TITLE[] = "Open image file";
inline constexpr const char TEXT_SAVE_IMAGE_TITLE[] = "Save image file";

// Description of the dialog row carrying the code; empty when no row does.
std::string DescriptionForType(int nType);
// Patterns of the dialog row carrying the code; empty when no row does.
std::string PatternsForType(int nType);
// Format code of the nIndex-th row (from 0) listed in the open or save dialog; -1 when
// there is no such row. -1 is also FORMAT_ALL, the code of the first listed row.
int TypeForFilterIndex(int nIndex, bool bOpen);
// True when the save dialog lists a row carrying the code: the formats Save writes straight
// back to a file of their own.
bool IsSavableType(int nType);
// The rows the open or save dialog lists, in order.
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
