#include "frame/ChildFrame.h"

#include "view/VexmoorView.h"

#include <QCloseEvent>

CChildFrame::CChildFrame(CVexmoorDoc* pDoc, QWidget* pParent)
    : QMdiSubWindow(pParent), m_pDocument(pDoc), m_pView(new CVexmoorView(pDoc, this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWidget(m_pView);
    m_pView->OnInitialUpdate();
    UpdateTitle();
}

CChildFrame::~CChildFrame()
{
    // The view leaves its document first, so whoever hears "closed" sees the views that remain.
    delete m_pView;
    m_pView = nullptr;
    emit closed(m_pDocument);
}

void CChildFrame::UpdateTitle()
{
    setWindowTitle(m_pDocument ? QString::fromStdString(m_pDocument->GetTitle()) : QString());
}

void CChildFrame::closeEvent(QCloseEvent* pEvent)
{
    // Closing the last view of a modified document asks first; Cancel keeps it open.
    if (m_pDocument && m_pDocument->Views().size() == 1 && !m_pDocument->SaveModified()) {
        pEvent->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(pEvent);
}
