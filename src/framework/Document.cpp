/*
 * Carries a document's path, title and views through saving and closing. Save, Save As and a Yes
 * to the closing question all reach DoSave, which asks for a path if it has none, lets
 * OnSaveDocument write the file and only then updates the path and modified flag. The base
 * OnOpenDocument and OnSaveDocument just return false, so a derived class must override them to
 * read or write anything.
 */
#include "framework/Document.h"

#include "framework/View.h"

#include <algorithm>
#include <unistd.h>

const CCmdEntry<CDocument> CDocument::s_aCommands[] = {
    {ID_FILE_SAVE, &CDocument::OnFileSave, nullptr},
    {ID_FILE_SAVE_AS, &CDocument::OnFileSaveAs, nullptr},
};

std::string FileNameOf(const std::string& strPath)
{
    // "/tmp/a.png" gives "a.png"; a path without a slash comes back whole, and one ending in a
    // slash gives an empty string.
    const std::size_t nSlash = strPath.find_last_of('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

void CDocument::SetPathName(const std::string& strPath, bool bAddToRecent)
{
    m_strPathName = strPath;
    SetTitle(FileNameOf(strPath));
    if (bAddToRecent && !strPath.empty())
        m_shell.AddToRecentFileList(strPath);
}

void CDocument::SetTitle(const std::string& strTitle)
{
    m_strTitle = strTitle;
    // Walks a copy, because a view that adds or removes views in OnTitleChanged would invalidate
    // iterators into m_aViews.
    const std::vector<CView*> aViews = m_aViews;
    for (CView* pView : aViews)
        pView->OnTitleChanged();
}

void CDocument::AddView(CView* pView)
{
    if (pView && std::find(m_aViews.begin(), m_aViews.end(), pView) == m_aViews.end())
        m_aViews.push_back(pView);
}

void CDocument::RemoveView(CView* pView)
{
    std::erase(m_aViews, pView);
}

void CDocument::UpdateAllViews(CView* pSender, std::intptr_t lHint, void* pHint)
{
    // A view may close itself while it is told; walk a copy.
    const std::vector<CView*> aViews = m_aViews;
    for (CView* pView : aViews) {
        if (pView != pSender)
            pView->OnUpdate(pSender, lHint, pHint);
    }
}

bool CDocument::OnOpenDocument(const std::string&)
{
    return false;
}

bool CDocument::OnSaveDocument(const std::string&)
{
    return false;
}

bool CDocument::DoSave(const std::string* pPath, bool bReplace)
{
    std::string strPath = pPath ? *pPath : std::string();
    if (strPath.empty()) {
        FileDialogRequest request;
        request.bOpen = false;
        // A document that has no path yet suggests its title as the file name.
        request.strFileName = m_strPathName.empty() ? m_strTitle : m_strPathName;
        request.nFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
        const FileDialogResult result = m_shell.RunFileDialog(request);
        if (!result.bConfirmed)
            return false;
        strPath = result.strPath;
    }
    // Read before writing, since an OnSaveDocument override may change the flag; saving a copy
    // puts this value back.
    const bool bWasModified = IsModified();
    m_shell.BeginWaitCursor();
    const bool bSaved = OnSaveDocument(strPath);
    m_shell.EndWaitCursor();
    if (!bSaved)
        return false;
    if (bReplace) {
        SetPathName(strPath);
        SetModifiedFlag(false);
    } else {
        SetModifiedFlag(bWasModified);
    }
    return true;
}

bool CDocument::Save()
{
    // Only a file that is there and may be written is saved over without asking.
    const bool bInPlace = !m_strPathName.empty() && access(m_strPathName.c_str(), W_OK) == 0;
    return DoSave(bInPlace ? &m_strPathName : nullptr);
}

void CDocument::OnFileSave()
{
    Save();
}

void CDocument::OnFileSaveAs()
{
    DoSave(nullptr);
}

bool CDocument::SaveModified()
{
    if (!IsModified())
        return true;
    const std::string strName = m_strTitle.empty() ? std::string("Untitled") : m_strTitle;
    switch (m_shell.MessageBox("Save changes to " + strName + "?", MessageButtons::YesNoCancel)) {
    // The flag is checked as well, because DoSave is virtual and may report success with changes
    // still pending.
    case MessageAnswer::Yes:
        // A save that fails or is cancelled keeps the document open.
        return Save() && !IsModified();
    case MessageAnswer::No:
        return true;
    // Cancel, or any answer other than Yes and No, keeps the document open.
    default:
        return false;
    }
}

bool CDocument::OnCmdMsg(unsigned nID, CCmdUI* pCmdUI)
{
    return DispatchCmdMsg<CDocument>(*this, s_aCommands, nID, pCmdUI);
}
