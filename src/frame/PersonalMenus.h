#pragma once
// Personalised menus. Until enough commands have been used, menus show everything; after
// that a menu shows its basic commands and those the user has used often, and keeps the rest
// behind a "Show All Commands" item at its end, which opens the menu again in full.

#include <QObject>
#include <QPointer>

#include <map>
#include <set>
#include <vector>

class QAction;
class QMenu;
class QSettings;

class CPersonalMenus : public QObject
{
public:
    static constexpr int LEARNING_USES = 20; // command uses before menus fold
    static constexpr int FREQUENT_USES = 2;  // a command used this often stays in view

    // aCommands: the commands that may fold away unless basic (others always show).
    CPersonalMenus(std::vector<unsigned> aBasic, std::set<unsigned> aCommands,
                   QObject* pParent = nullptr);

    // Folds pMenu (and nothing else) each time it is about to show.
    void Attach(QMenu* pMenu);
    void RecordUse(unsigned nID);
    bool IsFolding() const { return m_nUses >= LEARNING_USES; }
    // Whether a command shows in a folded menu.
    bool IsInView(unsigned nID) const;

    // The usage counts, as "MenuUsage" in the settings' current group.
    void Load(QSettings& settings);
    void Save(QSettings& settings) const;
    void ResetUsage();

private:
    void Fold(QMenu* pMenu);
    void Expand(QMenu* pMenu);

    std::vector<unsigned> m_aBasic;
    std::set<unsigned> m_aCommands;
    std::map<unsigned, int> m_aUseCounts;
    int m_nUses = 0;
    std::map<QMenu*, std::vector<QPointer<QAction>>> m_aFolded; // what each menu hid
    std::map<QMenu*, QAction*> m_aExpandItems;
    QMenu* m_pExpanding = nullptr; // shown in full at its next showing
};
