/*
 * Hides seldom-used menu items just before a menu shows and restores them at its next showing.
 * Attach ties a menu's aboutToShow signal to Fold, which hides what IsInView rejects and adds an
 * item leading to Expand. RecordUse and Load feed the counts that decide both whether folding is
 * on and which commands stay. m_nUses equals the sum of m_aUseCounts, so code that changes one
 * must change the other.
 */
#include "frame/PersonalMenus.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <utility>

CPersonalMenus::CPersonalMenus(std::vector<unsigned> aBasic, std::set<unsigned> aCommands,
                               QObject* pParent)
    : QObject(pParent), m_aBasic(std::move(aBasic)), m_aCommands(std::move(aCommands))
{
}

void CPersonalMenus::Attach(QMenu* pMenu)
{
    connect(pMenu, &QMenu::aboutToShow, this, [this, pMenu] { Fold(pMenu); });
    // The maps are keyed by address, so a later menu at the same address must not inherit these
    // entries.
    connect(pMenu, &QObject::destroyed, this, [this, pMenu] {
        m_aFolded.erase(pMenu);
        m_aExpandItems.erase(pMenu);
        if (m_pExpanding == pMenu)
            m_pExpanding = nullptr;
    });
}

void CPersonalMenus::RecordUse(unsigned nID)
{
    ++m_aUseCounts[nID];
    ++m_nUses;
}

bool CPersonalMenus::IsInView(unsigned nID) const
{
    if (!m_aCommands.contains(nID) ||
        std::find(m_aBasic.begin(), m_aBasic.end(), nID) != m_aBasic.end())
        return true;
    const auto it = m_aUseCounts.find(nID);
    return it != m_aUseCounts.end() && it->second >= FREQUENT_USES;
}

void CPersonalMenus::Fold(QMenu* pMenu)
{
    // What the last showing hid comes back first; the menu is then folded afresh.
    for (const QPointer<QAction>& pAction : m_aFolded[pMenu]) {
        if (pAction)
            pAction->setVisible(true);
    }
    m_aFolded[pMenu].clear();
    if (QAction* pExpand = m_aExpandItems[pMenu])
        pExpand->setVisible(false);
    // The request to show in full lasts for one showing and is dropped by whichever attached menu
    // shows next.
    const bool bInFull = m_pExpanding == pMenu;
    m_pExpanding = nullptr;
    if (!IsFolding() || bInFull)
        return;

    std::vector<QPointer<QAction>>& aHidden = m_aFolded[pMenu];
    const auto hide = [&](QAction* pAction) {
        pAction->setVisible(false);
        aHidden.emplace_back(pAction);
    };
    for (QAction* pAction : pMenu->actions()) {
        bool bIsCommand = false;
        const unsigned nID = pAction->data().toUInt(&bIsCommand);
        // Items already hidden for another reason are not recorded, so the next showing does not
        // reveal them. Submenus and items without a numeric ID stay.
        if (pAction->isVisible() && !pAction->isSeparator() && !pAction->menu() && bIsCommand &&
            !IsInView(nID))
            hide(pAction);
    }
    if (aHidden.empty())
        return;
    // Separators only between visible groups.
    QAction* pPendingSeparator = nullptr;
    bool bAnyAbove = false;
    // A separator stays only with a visible item on both sides: in A, separator, hidden B,
    // separator, C, the second one goes.
    for (QAction* pAction : pMenu->actions()) {
        if (!pAction->isVisible() || pAction == m_aExpandItems[pMenu])
            continue;
        if (pAction->isSeparator()) {
            if (!bAnyAbove || pPendingSeparator)
                hide(pAction);
            else
                pPendingSeparator = pAction;
            continue;
        }
        bAnyAbove = true;
        pPendingSeparator = nullptr;
    }
    if (pPendingSeparator)
        hide(pPendingSeparator);

    QAction*& pExpand = m_aExpandItems[pMenu];
    if (!pExpand) {
        pExpand = new QAction("Show All Commands", pMenu);
        pExpand->setObjectName("ExpandMenu");
        pExpand->setToolTip("Shows the commands this menu keeps out of view");
        connect(pExpand, &QAction::triggered, this, [this, pMenu] { Expand(pMenu); });
    }
    // Removing and adding again moves the item to the end, below actions added since the last
    // showing.
    pMenu->removeAction(pExpand);
    pMenu->addAction(pExpand);
    pExpand->setVisible(true);
}

void CPersonalMenus::Expand(QMenu* pMenu)
{
    // The menu is closing; it opens again where it was, in full.
    m_pExpanding = pMenu;
    const QPoint ptAt = pMenu->pos();
    // Waits for the event loop so the closing finishes first; with pMenu as context, the call is
    // dropped if the menu is destroyed.
    QTimer::singleShot(0, pMenu, [pMenu, ptAt] { pMenu->popup(ptAt); });
}

void CPersonalMenus::Load(QSettings& settings)
{
    m_aUseCounts.clear();
    m_nUses = 0;
    for (const QString& strEntry : settings.value("MenuUsage").toStringList()) {
        const QStringList aParts = strEntry.split('=');
        bool bId = false, bCount = false;
        const unsigned nID = aParts.value(0).toUInt(&bId);
        const int nCount = aParts.value(1).toInt(&bCount);
        if (aParts.size() != 2 || !bId || !bCount || nCount <= 0)
            continue; // damaged entries are left out
        // Repeated IDs add up: "7=2" and "7=3" give 5.
        m_aUseCounts[nID] += nCount;
        m_nUses += nCount;
    }
}

void CPersonalMenus::Save(QSettings& settings) const
{
    QStringList aEntries;
    for (const auto& [nID, nCount] : m_aUseCounts)
        aEntries << QString("%1=%2").arg(nID).arg(nCount);
    settings.setValue("MenuUsage", aEntries);
}

void CPersonalMenus::ResetUsage()
{
    m_aUseCounts.clear();
    m_nUses = 0;
}
