#pragma once
// The frame around one view of a document inside the main window's tabbed area.

#include <QMdiSubWindow>

class CVexmoorDoc;
class CVexmoorView;

class CChildFrame : public QMdiSubWindow
{
    Q_OBJECT

public:
    CChildFrame(CVexmoorDoc* pDoc, QWidget* pParent = nullptr);
    ~CChildFrame() override;

    CVexmoorView* View() const { return m_pView; }
    CVexmoorDoc* Document() const { return m_pDocument; }
    // Shows the document's title on the tab.
    void UpdateTitle();

signals:
    // The frame is going away; the document may have no view left.
    void closed(CVexmoorDoc* pDoc);

protected:
    void closeEvent(QCloseEvent* pEvent) override;

private:
    CVexmoorDoc* m_pDocument;
    CVexmoorView* m_pView;
};
