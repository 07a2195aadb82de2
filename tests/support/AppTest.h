#pragma once
// The program on a settings file of the test's own, its message boxes and file dialogs
// answered by the test: the fixture of the application's and the main window's tests.

#include "TestSupport.h"
#include "app/VexmoorApp.h"
#include "document/ImageFile.h"

#include <QFile>
#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vexmoor::test
{

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        NewApp();
    }

    // A program on the test's settings file, its dialogs answered by the test.
    void NewApp()
    {
        m_pApp = std::make_unique<CVexmoorApp>(m_dir.filePath("settings.ini"));
        m_pApp->m_messageBoxHook = [this](const std::string& strText, MessageButtons) {
            m_aMessages << QString::fromStdString(strText);
            if (m_aAnswers.isEmpty())
                return MessageAnswer::Ok;
            return m_aAnswers.takeFirst();
        };
        m_pApp->m_fileDialogHook = [this](const FileDialogRequest& request) {
            m_aDialogs.push_back(request);
            if (m_aDialogPaths.isEmpty())
                return FileDialogResult{false, request.strFileName, request.nFilterIndex};
            return FileDialogResult{true, m_aDialogPaths.takeFirst().toStdString(),
                                    request.nFilterIndex};
        };
    }

    void Start(const QStringList& aArguments = {})
    {
        ASSERT_TRUE(m_pApp->InitInstance(aArguments));
        ASSERT_NE(Frame(), nullptr);
    }

    CMainFrame* Frame() const { return m_pApp->MainFrame(); }

    QString WriteImage(const QString& strName, std::uint32_t w, std::uint32_t h)
    {
        const CKitImage image = MakeImage(w, h, 24, [](std::uint32_t x, std::uint32_t r) {
            return ((x & 0xFF) << 16) | ((r & 0xFF) << 8) | 0x40;
        });
        const QString strPath = m_dir.filePath(strName);
        EXPECT_TRUE(WriteImageFile(strPath.toStdString(), image));
        return strPath;
    }

    // A BMP large enough that, fed through a slow pipe, its read lasts while a test acts.
    static std::vector<std::uint8_t> SlowPictureBytes()
    {
        const CKitImage big =
            MakeImage(600, 400, 24, [](std::uint32_t x, std::uint32_t r) { return (x << 8) ^ r; });
        std::vector<std::uint8_t> aBytes;
        EXPECT_TRUE(EncodeToBytes(big, FORMAT_BMP, aBytes));
        return aBytes;
    }

    // A file of three pages as multi.tif in the test's folder; empty without the corpus.
    QString CopyOfThreePages()
    {
        const QString strSource =
            QString::fromStdString(CorpusPath("tiff/generated/multipage3.tif"));
        const QString strPages = m_dir.filePath("multi.tif");
        if (!CorpusAvailable() || !QFile::copy(strSource, strPages))
            return QString();
        return strPages;
    }

    QSettings Stored() const
    {
        return QSettings(m_dir.filePath("settings.ini"), QSettings::IniFormat);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CVexmoorApp> m_pApp;
    QStringList m_aMessages;
    QList<MessageAnswer> m_aAnswers;
    std::vector<FileDialogRequest> m_aDialogs;
    QStringList m_aDialogPaths;
};

} // namespace vexmoor::test
