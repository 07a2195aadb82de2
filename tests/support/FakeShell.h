/*
 * Lets document code run against a shell with no real windows: the overrides put what they are
 * told into public members, which the test reads afterwards. Calls that need a reply take the
 * front of a queue filled beforehand and fall back to a fixed reply when it is empty. A new
 * document is built with a reference to this same shell, so its own calls land in the same
 * records.
 */
#pragma once
// A shell for document tests: records panes, message boxes and dialogs, answers from
// queues the test fills, and makes further documents with a factory the test gives.

#include "framework/Document.h"
#include "framework/ShellServices.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CFakeShell : public CShellServices
{
public:
    void SetPaneText(int nPane, const std::string& strText) override { m_aPanes[nPane] = strText; }
    void ShowJpegSaveWay(JpegSaveWay way, int nQuality, const std::string& strWhy) override
    {
        // Both lists grow together, so index i in each is the same save.
        m_aJpegSaves.push_back({way, nQuality});
        m_aJpegSaveWhys.push_back(strWhy);
    }

    MessageAnswer MessageBox(const std::string& strText, MessageButtons buttons) override
    {
        m_aMessages.push_back(strText);
        // Queued answers go out first in, first out, without a check against the buttons asked
        // for.
        if (!m_aAnswers.empty()) {
            const MessageAnswer answer = m_aAnswers.front();
            m_aAnswers.pop_front();
            return answer;
        }
        return buttons == MessageButtons::Ok || buttons == MessageButtons::OkCancel
                   ? MessageAnswer::Ok
                   : MessageAnswer::Yes;
    }

    CDocument* OpenNewDocument() override
    {
        if (!m_makeDocument)
            return nullptr;
        // The shell owns the document. The raw pointer stays good while the vector grows, because
        // only the unique_ptr moves.
        m_aDocuments.push_back(m_makeDocument(*this));
        return m_aDocuments.back().get();
    }

    FileDialogResult RunFileDialog(const FileDialogRequest& request) override
    {
        m_aDialogs.push_back(request);
        // With nothing queued, the result leads with false and echoes the request's name and
        // filter.
        if (m_aDialogResults.empty())
            return {false, request.strFileName, request.nFilterIndex};
        FileDialogResult result = m_aDialogResults.front();
        m_aDialogResults.pop_front();
        return result;
    }

    void BeginWaitCursor() override { ++m_nWaitDepth; }
    void EndWaitCursor() override { --m_nWaitDepth; }
    void AddToRecentFileList(const std::string& strPath) override { m_aRecent.push_back(strPath); }
    CAppValues& AppValues() override { return m_values; }

    std::string Pane(int nPane) const
    {
        // find, unlike operator[], adds no entry for a pane that was not set.
        const auto it = m_aPanes.find(nPane);
        return it == m_aPanes.end() ? std::string() : it->second;
    }

    std::map<int, std::string> m_aPanes;
    std::vector<std::pair<JpegSaveWay, int>> m_aJpegSaves; // every JPEG save, in order
    std::vector<std::string> m_aJpegSaveWhys;              // and what each said beside
    std::vector<std::string> m_aMessages;
    std::deque<MessageAnswer> m_aAnswers;
    std::vector<FileDialogRequest> m_aDialogs;
    std::deque<FileDialogResult> m_aDialogResults;
    std::function<std::unique_ptr<CDocument>(CShellServices&)> m_makeDocument;
    std::vector<std::unique_ptr<CDocument>> m_aDocuments;
    std::vector<std::string> m_aRecent;
    int m_nWaitDepth = 0;
    CAppValues m_values;
};
