#pragma once
// The document of the document/view pair: a path, a title, the modified flag and the views
// that show it. Save, Save As and the question before closing live here; a derived class
// decides what reading and writing mean.

#include "framework/CmdTarget.h"
#include "framework/ShellServices.h"

#include <cstdint>
#include <string>
#include <vector>

class CView;

// The shell's standard commands that a document answers.
constexpr unsigned ID_FILE_CLOSE = 57602;
constexpr unsigned ID_FILE_SAVE = 57603;
constexpr unsigned ID_FILE_SAVE_AS = 57604;

class CDocument : public CCmdTarget
{
public:
    explicit CDocument(CShellServices& shell) : m_shell(shell) {}
    ~CDocument() override = default;
    CDocument(const CDocument&) = delete;
    CDocument& operator=(const CDocument&) = delete;

    const std::string& GetPathName() const { return m_strPathName; }
    // Takes the path, titles the document with its last component and, when asked, puts
    // it on the recent-file list.
    virtual void SetPathName(const std::string& strPath, bool bAddToRecent = true);
    const std::string& GetTitle() const { return m_strTitle; }
    // Takes the title and tells the views.
    virtual void SetTitle(const std::string& strTitle);

    virtual bool IsModified() const { return m_bModified; }
    virtual void SetModifiedFlag(bool bModified = true) { m_bModified = bModified; }

    void AddView(CView* pView);
    void RemoveView(CView* pView);
    const std::vector<CView*>& Views() const { return m_aViews; }
    // Tells every view but pSender.
    void UpdateAllViews(CView* pSender, std::intptr_t lHint = 0, void* pHint = nullptr);

    virtual bool OnOpenDocument(const std::string& strPath);
    virtual bool OnSaveDocument(const std::string& strPath);
    // Save (pPath is the document's file) or Save As (pPath null: ask for a name). With
    // bReplace the document takes the new path; otherwise it is a copy and the modified
    // flag stays as it was.
    virtual bool DoSave(const std::string* pPath, bool bReplace = true);

    // Save: straight to the document's file while it exists and can be written, else as
    // Save As. True when the image was written.
    bool Save();
    void OnFileSave();
    void OnFileSaveAs();
    // The question before closing a modified document: true when it may close (saved,
    // or the user chose not to save), false to keep it open (Cancel, or the save failed).
    virtual bool SaveModified();

    bool OnCmdMsg(unsigned nID, CCmdUI* pCmdUI) override;

    CShellServices& Shell() const { return m_shell; }

private:
    static const CCmdEntry<CDocument> s_aCommands[];

    CShellServices& m_shell;
    std::string m_strPathName;
    std::string m_strTitle;
    bool m_bModified = false;
    std::vector<CView*> m_aViews;
};

// The name a path shows as a title: its last component.
std::string FileNameOf(const std::string& strPath);
