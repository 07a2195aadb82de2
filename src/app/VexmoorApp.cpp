#include "app/VexmoorApp.h"

#include "app/DesktopEntry.h"
#include "document/FormatTable.h"
#include "frame/AboutDlg.h"
#include "frame/ChildFrame.h"
#include "frame/FrameIds.h"
#include "framework/TextFormat.h"
#include "view/VexmoorView.h"
#include "view/ViewPrint.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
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

#include <cstdio>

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

QString DesktopEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + "/" +
           DESKTOP_ENTRY_NAME;
}

QString ToQt(const std::string& s)
{
    return QString::fromStdString(s);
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
        }
        // "PerUser" and every other switch change nothing here.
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

    m_pMainFrame = std::make_unique<CMainFrame>(*this);
    if (!m_pMainFrame->OnCreate())
        return false;

    const CommandLineInfo info = ParseCommandLine(aArguments);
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
    if (!doc.OnOpenDocument(info.strFile.toStdString()))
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
    // A file that is already open gets its window brought forward.
    const QString strCanonical = QFileInfo(strPath).canonicalFilePath();
    if (m_pMainFrame && !strCanonical.isEmpty()) {
        for (CChildFrame* pFrame : m_pMainFrame->ChildFrames()) {
            CVexmoorDoc* pDoc = pFrame->Document();
            if (pDoc && QFileInfo(ToQt(pDoc->GetPathName())).canonicalFilePath() == strCanonical) {
                pFrame->mdiArea()->setActiveSubWindow(pFrame);
                return pDoc;
            }
        }
    }
    auto pDoc = std::make_unique<CVexmoorDoc>(*this);
    // The document is read before its window exists, so a file that cannot be read leaves no
    // empty window; further pages come in windows of their own, after the first page's.
    auto* pFirst = pDoc.get();
    m_aDocuments.push_back(std::move(pDoc));
    m_pOpening = pFirst;
    const bool bRead = pFirst->OnOpenDocument(strPath.toStdString());
    m_pOpening = nullptr;
    if (!bRead) {
        std::erase_if(m_aDocuments, [pFirst](const auto& p) { return p.get() == pFirst; });
        return nullptr;
    }
    pFirst->SetPathName(strPath.toStdString());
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

void CVexmoorApp::OpenFiles(const QStringList& aPaths)
{
    for (const QString& strPath : aPaths) {
        m_strOpeningName = QFileInfo(strPath).fileName();
        OpenDocument(strPath);
    }
    m_strOpeningName.clear();
    if (m_pMainFrame) {
        if (m_pMainFrame->isMinimized())
            m_pMainFrame->showNormal();
        m_pMainFrame->show();
        m_pMainFrame->raise();
        m_pMainFrame->activateWindow();
    }
}

CDocument* CVexmoorApp::OpenNewDocument()
{
    // A further page of the file being opened: the first page's window comes first.
    if (m_pOpening && m_pOpening->Views().empty() && m_pMainFrame)
        m_pMainFrame->CreateChildFrame(m_pOpening);
    return AddDocument(std::make_unique<CVexmoorDoc>(*this));
}

void CVexmoorApp::OnFrameClosed(CVexmoorDoc* pDoc)
{
    if (!pDoc || !pDoc->Views().empty())
        return;
    std::erase_if(m_aDocuments, [pDoc](const auto& p) { return p.get() == pDoc; });
}

// --- Shell services ---------------------------------------------------------------------

void CVexmoorApp::SetPaneText(int nPane, const std::string& strText)
{
    if (m_pMainFrame)
        m_pMainFrame->SetPaneText(nPane, ToQt(strText));
}

void CVexmoorApp::ShowJpegSaveWay(JpegSaveWay way, int nQuality)
{
    if (!m_pMainFrame)
        return;
    m_pMainFrame->SetPaneText(
        PANE_MESSAGE,
        way == JpegSaveWay::WithoutLoss
            ? QCoreApplication::translate("CVexmoorApp", "Saved without loss")
            : QCoreApplication::translate("CVexmoorApp", "Saved at quality %1").arg(nQuality));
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
    const QString strAbsolute = QFileInfo(ToQt(strPath)).absoluteFilePath();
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
        OpenDocument(ToQt(strPath));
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
