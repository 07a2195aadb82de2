#pragma once
// The application: settings, the documents and their template, the recent-file list, the
// command line, and the services the documents ask of the desktop (status panes, message
// boxes, file dialogs).

#include "document/VexmoorDoc.h"
#include "frame/FrameIds.h"
#include "frame/MainFrame.h"
#include "framework/ShellServices.h"

#include <QSettings>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QPrinter;
class QThread;

// What the command line asks for.
struct CommandLineInfo {
    enum class Action { Nothing, Print, PrintTo, Dde, Register, Unregister };
    Action action = Action::Nothing;
    QStringList aFiles; // every file name, in order
    QString strFile;    // the first: the document to print
    QString strPrinter; // for PrintTo
    bool bEmbedded = false;
    QString strUnknownSwitch; // the first switch the program does not know: a usage error
};
// Only an argument that begins with "-" is a switch ("/" begins a path); "--" ends the
// switches, so every later argument is a file name. Qt's own switches are not among ours.
CommandLineInfo ParseCommandLine(const QStringList& aArguments);

class CVexmoorApp : public CFrameHost, public CShellServices, public CPageReads
{
public:
    // strSettingsPath: an INI file to use instead of the user's (tests); empty for the user's.
    explicit CVexmoorApp(const QString& strSettingsPath = QString());
    ~CVexmoorApp() override;

    // Start-up with the program's arguments (without the program name). False ends it.
    bool InitInstance(const QStringList& aArguments);
    // Writes the recent-file list; the exit code: non-zero when a print the command line asked
    // for failed.
    int ExitInstance();
    // Non-zero when the command line asked to end at once (printing, registering).
    bool QuitRequested() const { return m_bQuitAtOnce; }

    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
    const std::vector<std::unique_ptr<CVexmoorDoc>>& Documents() const { return m_aDocuments; }

    // The document template: a document with its window, read from a file; null on failure.
    CVexmoorDoc* OpenDocument(const QString& strPath);
    // Opens each file as Open does, in order; a file that cannot be read is reported under
    // its name and the others still open. Then brings the main window forward.
    void OpenFiles(const QStringList& aPaths);

    // CFrameHost
    QSettings& Settings() override { return *m_pSettings; }
    bool OpenDocumentFile(const QString& strPath) override { return OpenDocument(strPath); }
    QStringList RecentFiles() const override { return m_aRecent; }
    void OnFrameClosed(CVexmoorDoc* pDoc) override;
    int ApplicationLook() const override { return m_nApplicationLook; }
    void SetApplicationLook(int nLook) override { m_nApplicationLook = nLook; }
    void PreLoadState(CMainFrame& frame) override;
    bool CancelShownRead() override;
    void OnMainFrameClosed() override;
    bool OnCmdMsg(unsigned nID, CCmdUI* pCmdUI) override;

    // CShellServices
    void SetPaneText(int nPane, const std::string& strText) override;
    // The message pane says whether a JPEG was saved without loss or encoded anew.
    void ShowJpegSaveWay(JpegSaveWay way, int nQuality, const std::string& strWhy) override;
    MessageAnswer MessageBox(const std::string& strText, MessageButtons buttons) override;
    CDocument* OpenNewDocument() override;
    FileDialogResult RunFileDialog(const FileDialogRequest& request) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void AddToRecentFileList(const std::string& strPath) override;
    CAppValues& AppValues() override { return m_values; }
    // The printer Print Setup chose; the default printer until one is chosen.
    QPrinter* Printer() override;

    // CPageReads: a page is read as a file being opened is, in a tab of its own that shows
    // once the read takes more than a moment and becomes the page's window.
    bool ReadPageAwayFromWindow(CKitImage& image, const std::string& strPath, int nFormat,
                                const std::string& strTitle) override;

    // Commands.
    void OnFileOpen();
    void OnFileNew();
    void OnHelpAbout();
    void OnFilePrintSetup();
    void OnOpenRecentFile(unsigned nID);

    // Stand-ins for the modal dialogs, for tests and scripted runs.
    std::function<MessageAnswer(const std::string&, MessageButtons)> m_messageBoxHook;
    std::function<FileDialogResult(const FileDialogRequest&)> m_fileDialogHook;
    // Runs on the reading thread before each read (tests hold a read with it).
    std::function<void()> m_readStartHook;

    int m_nApplicationLook = DEFAULT_APPLICATION_LOOK;
    int m_nPreviewPages = 0; // pages print preview shows at once; 0: its own choice
    bool m_bHighColorToolbar = true;

private:
    struct PendingRead;
    struct OpenRead;
    CVexmoorDoc* AddDocument(std::unique_ptr<CVexmoorDoc> pDoc);
    // Runs readFile on a worker thread while the window goes on, until it ends or is stopped.
    void ReadAwayFromWindow(PendingRead& read, const std::function<void(KitProgress&)>& readFile);
    // The two halves of it: the read begun on its thread, and the wait for its end, during
    // which the window goes on.
    std::unique_ptr<QThread> StartReadAwayFromWindow(PendingRead& read,
                                                     std::function<void(KitProgress&)> readFile);
    void FinishReadAwayFromWindow(PendingRead& read, QThread& worker);
    // A file's read for opening it, begun on its thread, in a document of its own;
    // strCanonical is the file's canonical path.
    std::unique_ptr<OpenRead> StartOpenRead(const QString& strPath, const QString& strCanonical);
    // Stops the read of the file named at start if nothing took it.
    void DropEarlyRead();
    // A document for a file or page being read: not shown until the read takes a moment.
    CVexmoorDoc* AddReadingDocument(const std::string& strTitle);
    // Gives the first page of the file being opened its window, unless it was closed.
    void ShowOpeningFirstPage();
    void ShowPendingRead(PendingRead& read);
    // Lets a large picture's rows show while it is read.
    void FollowRows(PendingRead& read);
    void ShowPartialPicture(PendingRead& read);
    void ShowReducedPicture(PendingRead& read);
    PendingRead* FindRead(const CVexmoorDoc* pDoc) const;
    void DiscardDocument(CVexmoorDoc* pDoc);
    bool RunCommandLine(const CommandLineInfo& info);
    bool PrintFile(const CommandLineInfo& info);
    void LoadRecentFiles();
    void SaveRecentFiles();

    std::unique_ptr<QSettings> m_pSettings;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::vector<std::unique_ptr<CVexmoorDoc>> m_aDocuments;
    QStringList m_aRecent;
    CAppValues m_values;
    std::unique_ptr<QPrinter> m_pPrinter;
    int m_nWaitDepth = 0;
    QString m_strOpeningName; // the file OpenFiles is reading, named in its messages
    // The documents OpenDocument is reading, innermost last, and those of them whose windows
    // were closed meanwhile (they go when their reading ends).
    std::vector<CVexmoorDoc*> m_aOpening;
    std::vector<CVexmoorDoc*> m_aClosedWhileOpening;
    CVexmoorDoc* m_pReadPage = nullptr; // a page just read, which OpenNewDocument hands out
    std::vector<PendingRead*> m_aReads; // files being read on worker threads, newest last
    // The first file named at start, read while the window is built; OpenDocument takes it.
    std::unique_ptr<OpenRead> m_pEarlyRead;
    bool m_bQuitAtOnce = false;
    bool m_bMainFrameClosed = false; // since OpenFiles began
    int m_nExitCode = 0;
    bool m_bRegistering = false;
};
