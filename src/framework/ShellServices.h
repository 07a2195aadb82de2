#pragma once
// What the document layer needs from the desktop shell: status-bar panes, message boxes,
// further documents, the file dialog, the wait cursor, the recent-file list and the
// application's values. The Qt shell implements it; tests use a fake.

#include <string>
#include <vector>

class CDocument;
class QPrinter;

// File dialog option bits; the defaults every image dialog starts with are
// OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT.
constexpr unsigned OFN_OVERWRITEPROMPT = 0x0002;
constexpr unsigned OFN_HIDEREADONLY = 0x0004;
constexpr unsigned OFN_PATHMUSTEXIST = 0x0800;
constexpr unsigned OFN_FILEMUSTEXIST = 0x1000;

// Status-bar panes by index.
constexpr int PANE_MESSAGE = 0;
constexpr int PANE_CAPS = 1;
constexpr int PANE_ZOOM = 2;
constexpr int PANE_FORMAT = 3;
constexpr int PANE_SIZE = 4;

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
// How a save wrote a JPEG: the file's compressed blocks moved without loss, or encoded anew.
enum class JpegSaveWay { WithoutLoss, Encoded };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct FileDialogFilter {
    std::string description; // "PNG files"
    std::string patterns;    // "*.png", several separated by ";"
};

// Everything a file dialog is opened with.
struct FileDialogRequest {
    bool bOpen = true;
    std::string strTitle;
    std::vector<FileDialogFilter> aFilters;
    int nFilterIndex = 1;      // 1-based, the filter selected first
    std::string strDefaultExt; // without the dot; empty for none
    std::string strFileName;   // the proposed name or path
    unsigned nFlags = 0;       // OFN_ bits
};

struct FileDialogResult {
    bool bConfirmed = false;
    std::string strPath;  // the chosen path; after cancelling, what the name field held
    int nFilterIndex = 1; // 1-based, the filter selected at the end
};

// Values the application keeps for all documents.
struct CAppValues {
    int m_nDocType = 0; // the format code the next save dialog starts with
};

class CShellServices
{
public:
    virtual ~CShellServices() = default;

    virtual void SetPaneText(int nPane, const std::string& strText) = 0;
    // Tells the person how a JPEG was just saved: (way, nQuality, strWhy), the quality it was
    // encoded at when encoded anew, and why the blocks of the JPEG it came from were not moved
    // (or what moving them found); strWhy is empty when there is nothing to say. A shell
    // without a status bar says nothing.
    virtual void ShowJpegSaveWay(JpegSaveWay, int, const std::string&) {}
    virtual MessageAnswer MessageBox(const std::string& strText, MessageButtons buttons) = 0;
    // A further, empty document with its window, made through the document template and
    // shown; null when it cannot be made. The shell owns it.
    virtual CDocument* OpenNewDocument() = 0;
    virtual FileDialogResult RunFileDialog(const FileDialogRequest& request) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    virtual void AddToRecentFileList(const std::string& strPath) = 0;
    virtual CAppValues& AppValues() = 0;
    // The printer every print goes to: the one Print Setup chose, until then the default.
    // Null when the shell keeps none; a print then makes a default printer of its own.
    virtual QPrinter* Printer() { return nullptr; }
};
