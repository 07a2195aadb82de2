#pragma once
// The Customize dialog: which bars show, the toolbar's buttons and the context menus' items,
// the commands' keys, and the personalised menus' option. Every change applies at once.

#include "frame/Customization.h"

#include <QDialog>
#include <QPointer>

#include <cstddef>
#include <vector>

class QComboBox;
class QKeySequenceEdit;
class QLabel;
class QListWidget;
class QPushButton;
class QTreeWidget;

// Modeless; deletes itself on close (WA_DeleteOnClose). Every change applies at once. Without
// a parent it takes the frame as its parent, so it never outlives the commands' actions.
class CCustomizeDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CCustomizeDlg(const CustomizeTarget& target, QWidget* pParent = nullptr);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    QWidget* CreateToolbarsPage();
    QWidget* CreateCommandsPage();
    QWidget* CreateKeyboardPage();
    QWidget* CreateOptionsPage();

    // Toolbars page.
    void FillBarList();
    void OnBarItemChanged();
    void OnResetToolbar();

    // Commands page: it edits the toolbar or one context menu, as the "Edit" list chooses.
    // Each edit reads the layout afresh (Alt+drag may have changed the toolbar), applies the
    // change and shows the result with the row nSelect selected.
    bool EditsToolbar() const;
    std::size_t EditedMenu() const; // when not the toolbar: the context menu's index
    bool CanEdit() const;
    std::vector<unsigned> EditedLayout() const;
    QAction* EditedAction(unsigned nId) const;
    void FillCommandList();
    void FillButtonList(int nSelect);
    void ApplyLayout(const std::vector<unsigned>& aIds, int nSelect);
    void UpdateCommandButtons();
    void OnAddCommand();
    void OnRemoveButton();
    void OnMoveButton(int nStep);
    void OnAddSeparator();
    void InsertAfterSelection(unsigned nId); // 0: a separator

    // Keyboard page.
    void FillKeyTree();
    unsigned SelectedKeyCommand() const;
    void OnKeyCommandChanged();
    void OnKeyEdited();
    void OnAssignKey();
    void OnRemoveKey();
    void OnResetKeys();

    CustomizeTarget m_target;
    std::vector<QPointer<QWidget>> m_pBars; // the bars may go before this dialog does
    bool m_bFilling = false;
    bool m_bRefreshPending = false;

    QListWidget* m_pBarList = nullptr;
    QComboBox* m_pEditedList = nullptr;
    QLabel* m_pItemsLabel = nullptr;
    QListWidget* m_pCommandList = nullptr;
    QListWidget* m_pButtonList = nullptr;
    QPushButton* m_pAddButton = nullptr;
    QPushButton* m_pRemoveButton = nullptr;
    QPushButton* m_pUpButton = nullptr;
    QPushButton* m_pDownButton = nullptr;
    QPushButton* m_pSeparatorButton = nullptr;
    QTreeWidget* m_pKeyTree = nullptr;
    QKeySequenceEdit* m_pKeyEdit = nullptr;
    QLabel* m_pKeyNote = nullptr;
    QPushButton* m_pAssignButton = nullptr;
    QPushButton* m_pRemoveKeyButton = nullptr;
};
