#include "app/VexmoorApp.h"

#include "app/DesktopEntry.h"
#include "app/PathNames.h"
#include "document/FormatTable.h"
#include "frame/AboutDlg.h"
#include "frame/ChildFrame.h"
#include "frame/FrameIds.h"
#include "framework/TextFormat.h"
#include "imaging/KitBuffer.h"
#include "imaging/KitImage.h"
#include "imaging/KitProgress.h"
#include "view/MyMemDC.h"
#include "view/VexmoorView.h"
#include "view/ViewPrint.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <sys/resource.h>
#include <unistd.h>

namespace
{

constexpr const char SETTINGS_ORGANISATION[] = "Local AppWizard-Generated Applications";
constexpr const char SETTINGS_APPLICATION[] = "Vexmoor";

// A text of this file in the user's language (when a translation is loaded).
std::string Tr(const char* pszText)
{
    return QCoreApplication::translate("CVexmoorApp", pszText).toStdString();
}
constexpr int RECENT_FILE_COUNT = 4;
// A read still running after this long gets its tab and the status bar's progress bar.
constexpr int READ_MOMENT_MS = 100;
constexpr int READ_PROGRESS_MS = 100;
// From this size on, the rows of a picture show as they are decoded.
constexpr std::uint64_t PARTIAL_PICTURE_PIXELS = 4'000'000;
// From this size on, a JPEG is also decoded reduced beside the full decode (which takes half a
// second and more here); for smaller ones the second decode would only compete with the
// window's first paint.
constexpr std::uint64_t REDUCED_PICTURE_PIXELS = 40'000'000;

// How much less of a core a read's threads get than the window's, when both want one: the
// window keeps answering at once, and the read loses only the little time the window takes.
constexpr int READ_NICENESS = 5;

// Lowers the calling thread's priority (and that of the threads it starts) by READ_NICENESS.
void YieldToTheWindow()
{
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int nNice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        setpriority(PRIO_PROCESS, tid, nNice + READ_NICENESS);
}

QString DesktopEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + "/" +
           DESKTOP_ENTRY_NAME;
}

QString ToQt(const std::string& s)
{
    return QString::fromStdString(s);
}

// The file's canonical path, from the name's very bytes; empty when it does not exist.
QString CanonicalPath(const QString& strPath)
{
    char* pReal = realpath(PathFromQt(strPath).c_str(), nullptr);
    if (!pReal)
        return QString();
    const QString strCanonical = PathToQt(pReal);
    std::free(pReal);
    return strCanonical;
}

bool Contains(const std::vector<CVexmoorDoc*>& aDocs, const CVexmoorDoc* pDoc)
{
    return std::find(aDocs.begin(), aDocs.end(), pDoc) != aDocs.end();
}

} // namespace

CommandLineInfo ParseCommandLine(const QStringList& aArguments)
{
    CommandLineInfo info;
    QStringList& aFiles = info.aFiles;
    bool bPrintTo = false;
    bool bSwitchesEnded = false;
    for (const QString& strArg : aArguments) {
        if (bSwitchesEnded || !strArg.startsWith('-')) {
            aFiles << strArg;
            continue;
        }
        if (strArg == "--") {
            bSwitchesEnded = true;
            continue;
        }
        const QString strName = strArg.mid(1);
        if (strName == "p") {
            info.action = CommandLineInfo::Action::Print;
        } else if (strName == "pt") {
            info.action = CommandLineInfo::Action::PrintTo;
            bPrintTo = true;
        } else if (strName == "dde") {
            info.action = CommandLineInfo::Action::Dde;
        } else if (strName.compare("Register", Qt::CaseInsensitive) == 0 ||
                   strName.compare("Regserver", Qt::CaseInsensitive) == 0) {
            info.action = CommandLineInfo::Action::Register;
        } else if (strName.compare("Unregister", Qt::CaseInsensitive) == 0 ||
                   strName.compare("Unregserver", Qt::CaseInsensitive) == 0) {
            info.action = CommandLineInfo::Action::Unregister;
        } else if (strName.compare("Embedding", Qt::CaseInsensitive) == 0 ||
                   strName.compare("Automation", Qt::CaseInsensitive) == 0) {
            info.bEmbedded = true;
        } else if (strName.compare("PerUser", Qt::CaseInsensitive) != 0 &&
                   info.strUnknownSwitch.isEmpty()) {
            // Most likely a file whose name begins with "-": opening nothing and saying
            // nothing would leave the person guessing.
            info.strUnknownSwitch = strArg;
        }
    }
    if (!aFiles.isEmpty())
        info.strFile = aFiles.front();
    if (bPrintTo && aFiles.size() > 1)
        info.strPrinter = aFiles[1];
    return info;
}

CVexmoorApp::CVexmoorApp(const QString& strSettingsPath)
{
    if (strSettingsPath.isEmpty())
        m_pSettings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                  SETTINGS_ORGANISATION, SETTINGS_APPLICATION);
    else
        m_pSettings = std::make_unique<QSettings>(strSettingsPath, QSettings::IniFormat);
}

CVexmoorApp::~CVexmoorApp()
{
    DropEarlyRead();
    // Frames (and their views) go before the documents they show.
    m_pMainFrame.reset();
    m_aDocuments.clear();
}

bool CVexmoorApp::InitInstance(const QStringList& aArguments)
{
    QCoreApplication::setApplicationName(SETTINGS_APPLICATION);
    LoadRecentFiles();
    m_nPreviewPages = m_pSettings->value("Settings/PreviewPages", 0).toInt();
    m_nApplicationLook =
        m_pSettings->value("Workspace/ApplicationLook", DEFAULT_APPLICATION_LOOK).toInt();
    // The memory budget in bytes: the largest picture a file may decode to, and what the
    // history of one document may hold. Missing, 0 or not a number gives the default.
    bool bBudget = false;
    const qulonglong nBudget = m_pSettings->value("Workspace/MaxMemory").toULongLong(&bBudget);
    SetKitMemoryLimit(bBudget && nBudget > 0 ? nBudget : KitDefaultMemoryBudget());

    m_pMainFrame = std::make_unique<CMainFrame>(*this);
    const CommandLineInfo info = ParseCommandLine(aArguments);
    // The first file named is read while the window is built: a small one then shows in the
    // window's first paint, and a large one's first rows come that much sooner.
    if (info.action == CommandLineInfo::Action::Nothing && !info.aFiles.isEmpty()) {
        m_pMainFrame->PrepareLookAndSize();
        const QString& strFirst = info.aFiles.front();
        m_pEarlyRead = StartOpenRead(strFirst, CanonicalPath(strFirst));
    }
    if (!m_pMainFrame->OnCreate())
        return false;

    // The INI format keeps keys outside any group in its "[General]" section, so that is
    // where a person's "[General]" DocType=... is read from.
    m_values.m_nDocType = m_pSettings->value("DocType", 0).toInt();
    if (!RunCommandLine(info))
        return false;
    // "-dde" waits for a shell conversation that never comes here; it starts as a plain
    // start does rather than leave a hidden program nothing can end.
    if (!m_bQuitAtOnce) {
        m_pMainFrame->show();
        if (info.action == CommandLineInfo::Action::Nothing)
            OpenFiles(info.aFiles);
    }
    return true;
}

void CVexmoorApp::PreLoadState(CMainFrame& frame)
{
    // Never shown by the program itself: registered so that the Customize dialog offers it.
    const auto text = [](const char* pszText) {
        return QCoreApplication::translate("CVexmoorApp", pszText);
    };
    frame.AddContextMenu(
        text(QT_TRANSLATE_NOOP("CVexmoorApp", "Edit")),
        {{ID_EDIT_CUT, text(QT_TRANSLATE_NOOP("CVexmoorApp", "Cu&t\tCtrl+X"))},
         {ID_EDIT_COPY, text(QT_TRANSLATE_NOOP("CVexmoorApp", "&Copy\tCtrl+C"))},
         {ID_EDIT_PASTE, text(QT_TRANSLATE_NOOP("CVexmoorApp", "&Paste\tCtrl+V"))}});
}

int CVexmoorApp::ExitInstance()
{
    if (!m_bRegistering) {
        SaveRecentFiles();
        if (m_nPreviewPages != 0)
            m_pSettings->setValue("Settings/PreviewPages", m_nPreviewPages);
    }
    m_pSettings->sync();
    return m_nExitCode;
}

bool CVexmoorApp::RunCommandLine(const CommandLineInfo& info)
{
    switch (info.action) {
    case CommandLineInfo::Action::Nothing:
    case CommandLineInfo::Action::Dde:
        // Files named without a print switch open once the main window is up.
        return true;
    case CommandLineInfo::Action::Print:
    case CommandLineInfo::Action::PrintTo:
        m_bQuitAtOnce = true;
        return PrintFile(info);
    case CommandLineInfo::Action::Register: {
        m_bQuitAtOnce = m_bRegistering = true;
        QDir().mkpath(QFileInfo(DesktopEntryPath()).path());
        QFile entry(DesktopEntryPath());
        bool bOk = entry.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        if (bOk) {
            const std::string strText =
                DesktopEntryText(QCoreApplication::applicationFilePath().toStdString());
            bOk = entry.write(strText.data(), static_cast<qint64>(strText.size())) ==
                      static_cast<qint64>(strText.size()) &&
                  entry.flush();
        }
        if (!info.bEmbedded)
            MessageBox(
                bOk ? Tr(QT_TRANSLATE_NOOP("CVexmoorApp", "Vexmoor is registered for image files."))
                    : Tr(QT_TRANSLATE_NOOP("CVexmoorApp", "Vexmoor could not be registered: ")) +
                          entry.errorString().toStdString(),
                MessageButtons::Ok);
        return true;
    }
    case CommandLineInfo::Action::Unregister: {
        m_bQuitAtOnce = m_bRegistering = true;
        const QString strSettings = m_pSettings->fileName();
        m_pSettings->clear();
        m_pSettings->sync();
        bool bOk = !QFile::exists(DesktopEntryPath()) || QFile::remove(DesktopEntryPath());
        bOk = (!QFile::exists(strSettings) || QFile::remove(strSettings)) && bOk;
        QDir().rmdir(QFileInfo(strSettings).path()); // only when nothing else is left there
        if (!info.bEmbedded)
            MessageBox(bOk ? Tr(QT_TRANSLATE_NOOP(
                                 "CVexmoorApp", "Vexmoor's registration and settings are removed."))
                           : Tr(QT_TRANSLATE_NOOP(
                                 "CVexmoorApp",
                                 "Vexmoor's registration or settings could not all be removed.")),
                       MessageButtons::Ok);
        return true;
    }
    }
    return true;
}

bool CVexmoorApp::PrintFile(const CommandLineInfo& info)
{
    // Every failure is said in the window and on standard error (for the script that started
    // us); the exit status carries it too.
    m_nExitCode = 1;
    const auto fail = [this](const std::string& strText) {
        std::fprintf(stderr, "vexmoor: %s\n", strText.c_str());
        MessageBox(strText, MessageButtons::Ok);
        return true;
    };
    if (info.strFile.isEmpty())
        return fail(Tr(QT_TRANSLATE_NOOP("CVexmoorApp", "No file to print was named")));
    CVexmoorDoc doc(*this);
    if (!doc.OnOpenDocument(PathFromQt(info.strFile)))
        return true; // the document has said why
    QPrinter& printer = *Printer();
    if (!info.strPrinter.isEmpty()) {
        // Qt would quietly turn an unknown name into a PDF file without a name.
        if (QPrinterInfo::printerInfo(info.strPrinter).isNull())
            return fail(PrintFailureText(info.strPrinter.toStdString(), TEXT_NO_SUCH_PRINTER));
        printer.setPrinterName(info.strPrinter);
    }
    std::string strReason;
    if (!PrintOnPrinter(printer, doc.Image(), strReason))
        return fail(PrintFailureText(PrinterTitle(printer), strReason));
    m_nExitCode = 0;
    return true;
}

// --- Documents --------------------------------------------------------------------------

// A file being read on a worker thread, with what the window needs to follow and stop it.
struct CVexmoorApp::PendingRead {
    PendingRead(CVexmoorDoc* pReadDoc, QString strFileName, QString strFile)
        : pDoc(pReadDoc), strName(std::move(strFileName)), strCanonical(std::move(strFile))
    {
    }

    CVexmoorDoc* pDoc;
    QString strName;      // shown with the progress bar
    QString strCanonical; // the file, to find a second open of it
    KitProgress progress;
    bool bCancelled = false;
    // The top-left part of a large picture as far as it is decoded, as much as the window can
    // show: drawn on the reading thread, shown on this one, under the lock.
    std::mutex mtxPartial;
    QImage partial;
    int nPartialWidth = 0;
    int nPartialRows = 0;
    std::atomic<bool> bPartialPosted{false};
    // A large JPEG's whole picture reduced, made beside the decode, with the full size; handed
    // over once, under the same lock.
    QImage reduced;
    QSize sizeWhole;
    QObject notifier; // calls posted to show the partial picture go with the read

    void Cancel()
    {
        bCancelled = true;
        progress.Cancel();
    }
};

// A file's read for opening it: the read, what it gives, and its thread.
struct CVexmoorApp::OpenRead {
    OpenRead(CVexmoorDoc* pDoc, QString strPath, const QString& strCanonical)
        : strFile(std::move(strPath)), read(pDoc, QFileInfo(strFile).fileName(), strCanonical)
    {
    }

    QString strFile; // as it was asked for
    PendingRead read;
    CVexmoorDoc::OpenedImage opened;
    std::unique_ptr<QThread> pWorker;
};

CVexmoorDoc* CVexmoorApp::AddDocument(std::unique_ptr<CVexmoorDoc> pDoc)
{
    m_aDocuments.push_back(std::move(pDoc));
    CVexmoorDoc* pAdded = m_aDocuments.back().get();
    if (m_pMainFrame)
        m_pMainFrame->CreateChildFrame(pAdded);
    return pAdded;
}

CVexmoorDoc* CVexmoorApp::OpenDocument(const QString& strPath)
{
    // The file named at start has been read since then.
    std::unique_ptr<OpenRead> pOpen;
    if (m_pEarlyRead && m_pEarlyRead->strFile == strPath)
        pOpen = std::move(m_pEarlyRead);
    // A file that is already open gets its window brought forward.
    const QString strCanonical = CanonicalPath(strPath);
    if (!pOpen && m_pMainFrame && !strCanonical.isEmpty()) {
        for (CChildFrame* pFrame : m_pMainFrame->ChildFrames()) {
            CVexmoorDoc* pDoc = pFrame->Document();
            if (pDoc && CanonicalPath(PathToQt(pDoc->GetPathName())) == strCanonical) {
                pFrame->mdiArea()->setActiveSubWindow(pFrame);
                return pDoc;
            }
        }
        // ... and so does one still being read (while it has a window), rather than be read twice.
        for (PendingRead* pRead : m_aReads) {
            if (pRead->strCanonical == strCanonical && !pRead->bCancelled) {
                ShowPendingRead(*pRead);
                for (CChildFrame* pFrame : m_pMainFrame->ChildFrames()) {
                    if (pFrame->Document() == pRead->pDoc)
                        pFrame->mdiArea()->setActiveSubWindow(pFrame);
                }
                return pRead->pDoc;
            }
        }
    }
    // The file is read on a worker thread while the window goes on: it repaints, other tabs
    // stay usable, and Esc or closing the file's tab stops the read. A read that fails or is
    // stopped leaves no document and no window.
    if (!pOpen)
        pOpen = StartOpenRead(strPath, strCanonical);
    FinishReadAwayFromWindow(pOpen->read, *pOpen->pWorker);
    const std::string strFile = PathFromQt(strPath);
    CVexmoorDoc* pFirst = pOpen->read.pDoc;
    // Taking the image may read further pages, while the window goes on: this page's window
    // may be closed meanwhile, and the document then goes when it is done.
    m_aOpening.push_back(pFirst);
    const bool bRead =
        !pOpen->read.bCancelled && pFirst->OpenReadImage(strFile, std::move(pOpen->opened));
    m_aOpening.pop_back();
    const bool bClosed = std::erase(m_aClosedWhileOpening, pFirst) > 0;
    if (!bRead || bClosed) {
        DiscardDocument(pFirst);
        return nullptr;
    }
    pFirst->SetPathName(strFile);
    if (m_pMainFrame) {
        if (pFirst->Views().empty())
            m_pMainFrame->CreateChildFrame(pFirst);
        // The first page is the one in front.
        for (CChildFrame* pFrame : m_pMainFrame->ChildFrames()) {
            if (pFrame->Document() == pFirst)
                pFrame->mdiArea()->setActiveSubWindow(pFrame);
        }
        pFirst->UpdateStatusText();
    }
    return pFirst;
}

std::unique_ptr<CVexmoorApp::OpenRead> CVexmoorApp::StartOpenRead(const QString& strPath,
                                                                  const QString& strCanonical)
{
    const std::string strFile = PathFromQt(strPath);
    auto pOpen =
        std::make_unique<OpenRead>(AddReadingDocument(FileNameOf(strFile)), strPath, strCanonical);
    pOpen->pWorker = StartReadAwayFromWindow(
        pOpen->read, [pOpened = &pOpen->opened, strFile](KitProgress& progress) {
            *pOpened = CVexmoorDoc::ReadOpenImage(strFile, &progress);
        });
    return pOpen;
}

void CVexmoorApp::DropEarlyRead()
{
    if (const std::unique_ptr<OpenRead> pOpen = std::move(m_pEarlyRead)) {
        pOpen->read.Cancel();
        pOpen->pWorker->wait();
        std::erase(m_aReads, &pOpen->read);
        DiscardDocument(pOpen->read.pDoc);
    }
}

CVexmoorDoc* CVexmoorApp::AddReadingDocument(const std::string& strTitle)
{
    auto pDoc = std::make_unique<CVexmoorDoc>(*this);
    auto* pAdded = pDoc.get();
    m_aDocuments.push_back(std::move(pDoc));
    pAdded->SetTitle(strTitle); // what its tab says while it is read
    return pAdded;
}

void CVexmoorApp::ShowOpeningFirstPage()
{
    if (m_aOpening.empty() || !m_pMainFrame)
        return;
    CVexmoorDoc* pFirst = m_aOpening.back();
    if (pFirst->Views().empty() && !Contains(m_aClosedWhileOpening, pFirst))
        m_pMainFrame->CreateChildFrame(pFirst);
}

bool CVexmoorApp::ReadPageAwayFromWindow(CKitImage& image, const std::string& strPath, int nFormat,
                                         const std::string& strTitle)
{
    // The first page's window comes before the tabs of the others.
    ShowOpeningFirstPage();
    CVexmoorDoc* pDoc = AddReadingDocument(strTitle);
    PendingRead read(pDoc, ToQt(strTitle), QString());
    ReadAwayFromWindow(read, [&image, &strPath, nFormat](KitProgress& progress) {
        CVexmoorDoc::LoadImageFile(image, strPath, nFormat, nullptr, &progress);
    });
    if (read.bCancelled || !image.HasPixels()) {
        DiscardDocument(pDoc);
        return !read.bCancelled;
    }
    // The document that showed the read becomes the page's.
    m_pReadPage = pDoc;
    return true;
}

void CVexmoorApp::ReadAwayFromWindow(PendingRead& read,
                                     const std::function<void(KitProgress&)>& readFile)
{
    const std::unique_ptr<QThread> pWorker = StartReadAwayFromWindow(read, readFile);
    FinishReadAwayFromWindow(read, *pWorker);
}

std::unique_ptr<QThread>
CVexmoorApp::StartReadAwayFromWindow(PendingRead& read, std::function<void(KitProgress&)> readFile)
{
    std::unique_ptr<QThread> pWorker(QThread::create([this, &read, readFile = std::move(readFile)] {
        YieldToTheWindow();
        if (m_readStartHook)
            m_readStartHook();
        readFile(read.progress);
    }));
    FollowRows(read);
    m_aReads.push_back(&read);
    pWorker->start();
    return pWorker;
}

void CVexmoorApp::FinishReadAwayFromWindow(PendingRead& read, QThread& worker)
{
    QEventLoop loop;
    bool bFinished = false;
    QObject::connect(&worker, &QThread::finished, &loop, [&] {
        bFinished = true;
        loop.quit();
    });
    QTimer moment;
    moment.setSingleShot(true);
    QTimer::connect(&moment, &QTimer::timeout, [this, &read] { ShowPendingRead(read); });
    QTimer progress;
    QTimer::connect(&progress, &QTimer::timeout, [this, &read] {
        if (m_pMainFrame && !m_aReads.empty() && m_aReads.back() == &read)
            m_pMainFrame->ShowReadProgress(read.strName,
                                           static_cast<int>(read.progress.nPermille.load()));
    });
    // A read that has already ended (a small file named at start, read while the window was
    // built) takes no turn of the loop, so its window is there when the main window first
    // paints.
    if (!worker.isFinished()) {
        moment.start(READ_MOMENT_MS);
        progress.start(READ_PROGRESS_MS);
        loop.exec();
        // The loop also ends when the program is asked to quit (every running loop is): the
        // read is then of no more use.
        if (!bFinished)
            read.Cancel();
    }
    worker.wait();
    std::erase(m_aReads, &read);
    if (m_aReads.empty()) {
        // What the libraries freed stays with the program no longer than the read.
        KitReleaseFreedHeap();
        if (m_pMainFrame)
            m_pMainFrame->HideReadProgress();
    }
}

void CVexmoorApp::FollowRows(PendingRead& read)
{
    if (!m_pMainFrame)
        return;
    // Never larger than the main window, so the part drawn costs little whatever the picture;
    // made by the first rows of a large picture, so that a small one does not wait for it.
    const QSize sizePartial = m_pMainFrame->size();
    const QRgb clrBase = m_pMainFrame->palette().color(QPalette::Base).rgb();
    read.progress.onRows = [this, &read, sizePartial, clrBase](const CKitImage& image,
                                                               std::uint32_t nRowsFromTop) {
        if (std::uint64_t{image.ImageWidth()} * image.ImageHeight() < PARTIAL_PICTURE_PIXELS)
            return;
        {
            const std::lock_guard lock(read.mtxPartial);
            if (read.partial.isNull()) {
                read.partial = QImage(sizePartial, QImage::Format_RGB32);
                read.partial.fill(clrBase);
            }
            const int nWidth = static_cast<int>(std::min<std::uint32_t>(
                image.ImageWidth(), static_cast<std::uint32_t>(read.partial.width())));
            const int nEnd = static_cast<int>(
                std::min<std::uint32_t>({nRowsFromTop, image.ImageHeight(),
                                         static_cast<std::uint32_t>(read.partial.height())}));
            if (nEnd <= read.nPartialRows)
                return;
            KitSurface surface = SurfaceOfImage(read.partial);
            surface.clip = RECT{0, read.nPartialRows, nWidth, nEnd};
            image.DrawAt(surface, 0, 0, -1, -1, &surface.clip);
            read.nPartialWidth = nWidth;
            read.nPartialRows = nEnd;
        }
        // One call on its way at a time: it shows all the rows there are when it runs.
        if (!read.bPartialPosted.exchange(true))
            QMetaObject::invokeMethod(
                &read.notifier, [this, &read] { ShowPartialPicture(read); }, Qt::QueuedConnection);
    };
    // The whole picture at a glance, as large as the window: it stands in for the rows not yet
    // decoded, and shows whole when the person fits the picture to the window while it is read.
    read.progress.nReducedWidth = static_cast<std::uint32_t>(sizePartial.width());
    read.progress.nReducedHeight = static_cast<std::uint32_t>(sizePartial.height());
    read.progress.nReducedMinPixels = REDUCED_PICTURE_PIXELS;
    read.progress.onReduced = [this, &read](const CKitImage& image, std::uint32_t nWidth,
                                            std::uint32_t nHeight) {
        QImage reduced(static_cast<int>(image.ImageWidth()), static_cast<int>(image.ImageHeight()),
                       QImage::Format_RGB32);
        if (reduced.isNull() || nWidth > INT_MAX || nHeight > INT_MAX)
            return;
        KitSurface surface = SurfaceOfImage(reduced);
        image.DrawAt(surface, 0, 0, -1, -1, &surface.clip);
        {
            const std::lock_guard lock(read.mtxPartial);
            read.reduced = std::move(reduced);
            read.sizeWhole = QSize(static_cast<int>(nWidth), static_cast<int>(nHeight));
        }
        QMetaObject::invokeMethod(
            &read.notifier, [this, &read] { ShowReducedPicture(read); }, Qt::QueuedConnection);
    };
}

void CVexmoorApp::ShowReducedPicture(PendingRead& read)
{
    if (!m_pMainFrame || read.bCancelled)
        return;
    QImage reduced;
    QSize sizeWhole;
    {
        const std::lock_guard lock(read.mtxPartial);
        reduced = read.reduced;
        sizeWhole = read.sizeWhole;
    }
    ShowPendingRead(read);
    for (CChildFrame* pFrame : m_pMainFrame->ChildFrames()) {
        if (pFrame->Document() == read.pDoc)
            pFrame->View()->ShowReducedPicture(reduced, sizeWhole);
    }
}

void CVexmoorApp::ShowPartialPicture(PendingRead& read)
{
    read.bPartialPosted = false;
    if (!m_pMainFrame || read.bCancelled)
        return;
    QImage shown;
    {
        const std::lock_guard lock(read.mtxPartial);
        shown = read.partial.copy(0, 0, read.nPartialWidth, read.nPartialRows);
    }
    ShowPendingRead(read);
    for (CChildFrame* pFrame : m_pMainFrame->ChildFrames()) {
        if (pFrame->Document() == read.pDoc)
            pFrame->View()->ShowPartialPicture(shown);
    }
}

void CVexmoorApp::ShowPendingRead(PendingRead& read)
{
    if (!m_pMainFrame || read.bCancelled)
        return;
    if (read.pDoc->Views().empty())
        m_pMainFrame->CreateChildFrame(read.pDoc);
    m_pMainFrame->ShowReadProgress(read.strName, static_cast<int>(read.progress.nPermille.load()));
}

CVexmoorApp::PendingRead* CVexmoorApp::FindRead(const CVexmoorDoc* pDoc) const
{
    const auto it = std::find_if(m_aReads.begin(), m_aReads.end(),
                                 [pDoc](const PendingRead* p) { return p->pDoc == pDoc; });
    return it == m_aReads.end() ? nullptr : *it;
}

bool CVexmoorApp::CancelShownRead()
{
    // The read of the tab in front; or the newest read, while it has no tab yet.
    CChildFrame* pActive = m_pMainFrame ? m_pMainFrame->ActiveChildFrame() : nullptr;
    PendingRead* pRead = pActive ? FindRead(pActive->Document()) : nullptr;
    if (!pRead && !m_aReads.empty() && m_aReads.back()->pDoc->Views().empty())
        pRead = m_aReads.back();
    if (!pRead || pRead->bCancelled)
        return false;
    pRead->Cancel();
    return true;
}

void CVexmoorApp::OnMainFrameClosed()
{
    // Every read stops, those without a tab yet too: a pipe or device may never end its own.
    m_bMainFrameClosed = true;
    for (PendingRead* pRead : m_aReads)
        pRead->Cancel();
}

void CVexmoorApp::DiscardDocument(CVexmoorDoc* pDoc)
{
    // Its windows go first (each tells OnFrameClosed, which lets the document go with the
    // last); a document that never had one goes at once.
    if (m_pMainFrame) {
        for (CChildFrame* pFrame : m_pMainFrame->ChildFrames()) {
            if (pFrame->Document() == pDoc)
                delete pFrame;
        }
    }
    if (std::any_of(m_aDocuments.begin(), m_aDocuments.end(),
                    [pDoc](const auto& p) { return p.get() == pDoc; }) &&
        pDoc->Views().empty())
        std::erase_if(m_aDocuments, [pDoc](const auto& p) { return p.get() == pDoc; });
}

void CVexmoorApp::OpenFiles(const QStringList& aPaths)
{
    // A main window closed meanwhile ends the program: the files left are not read, and the
    // window stays closed.
    m_bMainFrameClosed = false;
    for (const QString& strPath : aPaths) {
        if (m_bMainFrameClosed)
            break;
        m_strOpeningName = QFileInfo(strPath).fileName();
        OpenDocument(strPath);
    }
    m_strOpeningName.clear();
    if (m_pMainFrame && !m_bMainFrameClosed) {
        if (m_pMainFrame->isMinimized())
            m_pMainFrame->showNormal();
        m_pMainFrame->show();
        m_pMainFrame->raise();
        m_pMainFrame->activateWindow();
    }
}

CDocument* CVexmoorApp::OpenNewDocument()
{
    // A page just read already has its document, and its window if the read showed.
    if (CVexmoorDoc* pPage = std::exchange(m_pReadPage, nullptr)) {
        if (pPage->Views().empty() && m_pMainFrame)
            m_pMainFrame->CreateChildFrame(pPage);
        return pPage;
    }
    // A further page of the file being opened: the first page's window comes first.
    ShowOpeningFirstPage();
    return AddDocument(std::make_unique<CVexmoorDoc>(*this));
}

void CVexmoorApp::OnFrameClosed(CVexmoorDoc* pDoc)
{
    if (!pDoc || !pDoc->Views().empty())
        return;
    // Closing the tab of a file being read stops the read; the document goes once the read
    // has ended.
    if (PendingRead* pRead = FindRead(pDoc)) {
        pRead->Cancel();
        return;
    }
    // A file whose further pages are being read keeps its document until they are.
    if (Contains(m_aOpening, pDoc)) {
        if (!Contains(m_aClosedWhileOpening, pDoc))
            m_aClosedWhileOpening.push_back(pDoc);
        return;
    }
    std::erase_if(m_aDocuments, [pDoc](const auto& p) { return p.get() == pDoc; });
}

// --- Shell services ---------------------------------------------------------------------

void CVexmoorApp::SetPaneText(int nPane, const std::string& strText)
{
    if (m_pMainFrame)
        m_pMainFrame->SetPaneText(nPane, ToQt(strText));
}

void CVexmoorApp::ShowJpegSaveWay(JpegSaveWay way, int nQuality, const std::string& strWhy)
{
    if (!m_pMainFrame)
        return;
    const QString strWay =
        way == JpegSaveWay::WithoutLoss
            ? QCoreApplication::translate("CVexmoorApp", "Saved without loss")
            : QCoreApplication::translate("CVexmoorApp", "Saved at quality %1").arg(nQuality);
    // Why the file's blocks were not moved (or what moving them found) comes from the kit.
    m_pMainFrame->SetPaneText(PANE_MESSAGE, strWhy.empty() ? strWay : strWay + ": " + ToQt(strWhy));
}

MessageAnswer CVexmoorApp::MessageBox(const std::string& strMessage, MessageButtons buttons)
{
    // Among several files from the command line, a refusal says which file it is about.
    const std::string strName = m_strOpeningName.toStdString();
    const bool bNameIt = !strName.empty() && buttons == MessageButtons::Ok &&
                         strMessage.find(strName) == std::string::npos;
    const std::string strText = bNameIt ? strName + ": " + strMessage : strMessage;
    if (m_messageBoxHook)
        return m_messageBoxHook(strText, buttons);
    QMessageBox::StandardButtons nButtons = QMessageBox::Ok;
    QMessageBox::Icon icon = QMessageBox::Warning;
    switch (buttons) {
    case MessageButtons::Ok:
        break;
    case MessageButtons::OkCancel:
        nButtons = QMessageBox::Ok | QMessageBox::Cancel;
        icon = QMessageBox::Question;
        break;
    case MessageButtons::YesNo:
        nButtons = QMessageBox::Yes | QMessageBox::No;
        icon = QMessageBox::Question;
        break;
    case MessageButtons::YesNoCancel:
        nButtons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        icon = QMessageBox::Question;
        break;
    }
    QMessageBox box(icon, TEXT_APP_NAME, ToQt(strText), nButtons, m_pMainFrame.get());
    switch (box.exec()) {
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    default:
        return MessageAnswer::Cancel;
    }
}

FileDialogResult CVexmoorApp::RunFileDialog(const FileDialogRequest& request)
{
    if (m_fileDialogHook)
        return m_fileDialogHook(request);
    QFileDialog dialog(m_pMainFrame.get(), ToQt(request.strTitle));
    dialog.setAcceptMode(request.bOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(request.bOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(request.nFlags & OFN_OVERWRITEPROMPT));
    QStringList aFilters;
    for (const FileDialogFilter& filter : request.aFilters)
        aFilters << QString("%1 (%2)").arg(ToQt(filter.description),
                                           ToQt(filter.patterns).replace(';', ' '));
    dialog.setNameFilters(aFilters);
    if (request.nFilterIndex >= 1 && request.nFilterIndex <= aFilters.size())
        dialog.selectNameFilter(aFilters[request.nFilterIndex - 1]);
    // An opened name is taken as chosen: a file without an extension opens by its content.
    if (!request.bOpen)
        dialog.setDefaultSuffix(ToQt(request.strDefaultExt));
    if (!request.strFileName.empty())
        dialog.selectFile(ToQt(request.strFileName));
    FileDialogResult result;
    result.bConfirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    result.strPath =
        result.bConfirmed ? dialog.selectedFiles().front().toStdString() : request.strFileName;
    result.nFilterIndex = static_cast<int>(aFilters.indexOf(dialog.selectedNameFilter())) + 1;
    return result;
}

void CVexmoorApp::BeginWaitCursor()
{
    if (qApp && m_nWaitDepth++ == 0)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CVexmoorApp::EndWaitCursor()
{
    if (qApp && m_nWaitDepth > 0 && --m_nWaitDepth == 0)
        QApplication::restoreOverrideCursor();
}

void CVexmoorApp::AddToRecentFileList(const std::string& strPath)
{
    const QString strAbsolute = QFileInfo(PathToQt(strPath)).absoluteFilePath();
    m_aRecent.removeAll(strAbsolute);
    m_aRecent.prepend(strAbsolute);
    while (m_aRecent.size() > RECENT_FILE_COUNT)
        m_aRecent.removeLast();
    if (m_pMainFrame)
        m_pMainFrame->RebuildRecentFiles();
}

void CVexmoorApp::LoadRecentFiles()
{
    m_aRecent.clear();
    for (int i = 1; i <= RECENT_FILE_COUNT; ++i) {
        const QString strPath =
            m_pSettings->value(QString("Recent File List/File%1").arg(i)).toString();
        if (!strPath.isEmpty())
            m_aRecent << strPath;
    }
}

void CVexmoorApp::SaveRecentFiles()
{
    m_pSettings->beginGroup("Recent File List");
    m_pSettings->remove("");
    for (int i = 0; i < m_aRecent.size(); ++i)
        m_pSettings->setValue(QString("File%1").arg(i + 1), m_aRecent[i]);
    m_pSettings->endGroup();
}

// --- Commands ---------------------------------------------------------------------------

bool CVexmoorApp::OnCmdMsg(unsigned nID, CCmdUI* pCmdUI)
{
    if (nID >= ID_FILE_MRU_FILE1 && nID < ID_FILE_MRU_FILE1 + RECENT_FILE_COUNT) {
        if (pCmdUI) {
            pCmdUI->SetHandled();
            pCmdUI->Enable(static_cast<int>(nID - ID_FILE_MRU_FILE1) < m_aRecent.size());
        } else {
            OnOpenRecentFile(nID);
        }
        return true;
    }
    static const CCmdEntry<CVexmoorApp> s_aCommands[] = {
        {ID_HELP_ABOUT, &CVexmoorApp::OnHelpAbout, nullptr},
        {ID_FILE_NEW, &CVexmoorApp::OnFileNew, nullptr},
        {ID_FILE_PRINT_SETUP, &CVexmoorApp::OnFilePrintSetup, nullptr},
        {ID_FILE_OPEN, &CVexmoorApp::OnFileOpen, nullptr},
    };
    return DispatchCmdMsg<CVexmoorApp>(*this, s_aCommands, nID, pCmdUI);
}

void CVexmoorApp::OnFileOpen()
{
    std::string strPath;
    int nType = FORMAT_ALL;
    if (PromptForImageFile(*this, true, strPath, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, &nType))
        OpenDocument(PathToQt(strPath));
}

void CVexmoorApp::OnFileNew()
{
    OpenNewDocument();
}

void CVexmoorApp::OnHelpAbout()
{
    ShowAboutBox(m_pMainFrame.get());
}

QPrinter* CVexmoorApp::Printer()
{
    if (!m_pPrinter)
        m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return m_pPrinter.get();
}

void CVexmoorApp::OnFilePrintSetup()
{
    QPrintDialog dialog(Printer(), m_pMainFrame.get());
    dialog.setWindowTitle(QCoreApplication::translate("CVexmoorApp", "Print Setup"));
    dialog.exec();
}

void CVexmoorApp::OnOpenRecentFile(unsigned nID)
{
    const int nIndex = static_cast<int>(nID - ID_FILE_MRU_FILE1);
    if (nIndex >= m_aRecent.size())
        return;
    const QString strPath = m_aRecent[nIndex];
    if (!OpenDocument(strPath)) {
        // A file that is gone leaves the list.
        if (!QFileInfo::exists(strPath)) {
            m_aRecent.removeAll(strPath);
            if (m_pMainFrame)
                m_pMainFrame->RebuildRecentFiles();
        }
    }
}
