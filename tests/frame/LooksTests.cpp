// The nine application looks and the toolbar's icons, rendered offscreen.

#include "frame/FrameIds.h"
#include "frame/Looks.h"
#include "frame/ToolbarIcons.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>

namespace
{

constexpr unsigned TOOLBAR_COMMANDS[] = {57601, 57603, 57604, 57643, 57644, 32773, 32792,
                                         32774, 32790, 32791, 32772, 32783, 32787};

QApplication& App()
{
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// A main window with the parts the looks dress: menu bar, toolbar, status bar with panes,
// and a tabbed workspace holding two documents.
struct SampleWindow {
    QMainWindow window;
    QToolBar* pToolBar = nullptr;
    QMdiArea* pArea = nullptr;

    SampleWindow()
    {
        window.menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("&Open"));
        window.menuBar()->addMenu(QStringLiteral("&View"));
        pToolBar = window.addToolBar(QStringLiteral("Standard"));
        for (unsigned nCommand : TOOLBAR_COMMANDS)
            pToolBar->addAction(ToolbarIcon(nCommand), QString::number(nCommand));
        window.statusBar()->showMessage(QStringLiteral("Ready"));
        window.statusBar()->addPermanentWidget(new QLabel(QStringLiteral("100%")));
        window.statusBar()->addPermanentWidget(new QLabel(QStringLiteral("(640x480x24)")));
        pArea = new QMdiArea;
        pArea->setViewMode(QMdiArea::TabbedView);
        for (const char* title : {"one.bmp", "two.png"})
            pArea->addSubWindow(new QLabel(QString::fromLatin1(title)))
                ->setWindowTitle(QString::fromLatin1(title));
        window.setCentralWidget(pArea);
        window.resize(480, 260);
        window.show();
    }

    QImage Render()
    {
        // A new look changes bar heights; let the nested layouts settle before grabbing.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Mean colour of the menu bar, toolbar and status bar in an image from Render.
    std::array<double, 3> BarsMean(const QImage& image) const
    {
        std::array<double, 3> aSum{};
        double fCount = 0;
        for (const QWidget* pBar :
             {static_cast<const QWidget*>(window.menuBar()), static_cast<const QWidget*>(pToolBar),
              static_cast<const QWidget*>(window.statusBar())}) {
            const QRect rc = pBar->geometry().intersected(image.rect());
            for (int y = rc.top(); y <= rc.bottom(); ++y)
                for (int x = rc.left(); x <= rc.right(); ++x) {
                    const QRgb c = image.pixel(x, y);
                    aSum[0] += qRed(c);
                    aSum[1] += qGreen(c);
                    aSum[2] += qBlue(c);
                    fCount += 1;
                }
        }
        for (double& f : aSum)
            f /= fCount;
        return aSum;
    }
};

// The share of pixels (0 to 1) that differ between two renders of the same window.
double DifferentPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1.0;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return static_cast<double>(n) / (a.width() * a.height());
}

double Distance(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// The menu's texts are pinned where the menu is built; here the table is checked against the
// look commands and against itself: one row per command in command order, the ribbon-era ones
// last and together in the submenu, and one access key per item, none used twice in a menu.
TEST(LooksTest, TableCoversTheLookCommandsInOrder)
{
    const std::span<const LookStyle> aLooks = Looks();
    ASSERT_EQ(aLooks.size(), ID_VIEW_APPLOOK_OFF_2007_AQUA - ID_VIEW_APPLOOK_WIN_2000 + 1);
    std::map<std::string, std::set<QChar>> aKeysBySubmenu; // by submenu, "" for the menu
    bool bInSubmenu = false;
    for (std::size_t i = 0; i < aLooks.size(); ++i) {
        const LookStyle& look = aLooks[i];
        SCOPED_TRACE(look.menuText);
        EXPECT_EQ(look.nId, ID_VIEW_APPLOOK_WIN_2000 + i);
        EXPECT_EQ(FindLook(look.nId), &look);
        // Once in the submenu, the rest stay there: the menu fills the submenu at its end.
        bInSubmenu = bInSubmenu || look.submenuText;
        EXPECT_STREQ(look.submenuText, bInSubmenu ? LOOK_SUBMENU_TEXT : nullptr);
        EXPECT_EQ(look.submenuText != nullptr, look.nId >= ID_VIEW_APPLOOK_OFF_2007_BLUE);
        const QString strText = QString::fromUtf8(look.menuText);
        ASSERT_EQ(strText.count('&'), 1);
        const QChar key = strText.at(strText.indexOf('&') + 1).toLower();
        EXPECT_TRUE(aKeysBySubmenu[look.submenuText ? look.submenuText : ""].insert(key).second)
            << "access key used twice";
    }
    const QString strSubmenu = QString::fromUtf8(LOOK_SUBMENU_TEXT);
    EXPECT_FALSE(aKeysBySubmenu[""].count(strSubmenu.at(strSubmenu.indexOf('&') + 1).toLower()));
    EXPECT_EQ(FindLook(ID_VIEW_APPLOOK_WIN_2000 - 1), nullptr);
    EXPECT_EQ(FindLook(ID_VIEW_APPLOOK_OFF_2007_AQUA + 1), nullptr);
    EXPECT_NE(FindLook(DEFAULT_APPLICATION_LOOK), nullptr);
}

TEST(LooksTest, EveryLookRendersDifferently)
{
    SampleWindow sample;
    std::map<unsigned, QImage> images;
    std::map<unsigned, std::array<double, 3>> bars;
    for (const LookStyle& look : Looks()) {
        EXPECT_EQ(ApplyLook(look.nId, App()), look.nId);
        EXPECT_EQ(AppliedLook(), look.nId);
        images[look.nId] = sample.Render();
        bars[look.nId] = sample.BarsMean(images[look.nId]);
    }
    for (auto a = images.begin(); a != images.end(); ++a)
        for (auto b = std::next(a); b != images.end(); ++b)
            EXPECT_GT(DifferentPixels(a->second, b->second), 0.1)
                << a->first << " and " << b->first << " look alike";

    // Bars whose colours are plainly apart must measure so (sum of channel differences).
    const struct {
        unsigned nA, nB;
    } aApart[] = {
        {216, 217}, {216, 215}, {216, 218}, {210, 216}, // black against the light ones
        {210, 213}, {211, 213}, {213, 217}, {215, 217}, {217, 218}, {212, 213}, {210, 214},
    };
    for (const auto& pair : aApart)
        EXPECT_GT(Distance(bars[pair.nA], bars[pair.nB]), 30.0)
            << "bars of " << pair.nA << " and " << pair.nB;
    EXPECT_LT(bars[216][0], 100.0); // the black look is dark
    EXPECT_GT(bars[217][0], 190.0); // and the silver one light
}

TEST(LooksTest, ValueOutsideTheRangeKeepsTheLastRibbonVariant)
{
    SampleWindow sample;
    ApplyLook(ID_VIEW_APPLOOK_OFF_2007_AQUA, App());
    const QImage aqua = sample.Render();
    // Another kind of look in between does not change which colouring a stray value gets.
    ApplyLook(ID_VIEW_APPLOOK_WIN_2000, App());
    ASSERT_GT(DifferentPixels(sample.Render(), aqua), 0.1);
    for (unsigned nStray : {0u, 209u, 219u, 57601u}) {
        SCOPED_TRACE(nStray);
        EXPECT_EQ(ApplyLook(nStray, App()), ID_VIEW_APPLOOK_OFF_2007_AQUA);
        EXPECT_EQ(AppliedLook(), ID_VIEW_APPLOOK_OFF_2007_AQUA);
        EXPECT_LT(DifferentPixels(sample.Render(), aqua), 0.01); // the odd line may lag a repaint
    }
    ApplyLook(ID_VIEW_APPLOOK_OFF_2007_BLACK, App());
    EXPECT_EQ(ApplyLook(1000, App()), ID_VIEW_APPLOOK_OFF_2007_BLACK);
}

TEST(LooksTest, SwitchingReplacesTheStyleAndPaintsWorkspaces)
{
    SampleWindow sample;
    ApplyLook(DEFAULT_APPLICATION_LOOK, App());
    const auto nStyles = App().findChildren<QStyle*>().size();
    for (int i = 0; i < 3; ++i)
        for (const LookStyle& look : Looks())
            ApplyLook(look.nId, App());
    EXPECT_EQ(App().findChildren<QStyle*>().size(), nStyles) << "old styles kept alive";

    // The empty workspace takes the look's colour, in an area that exists and in one made
    // after the look was applied.
    ApplyLook(ID_VIEW_APPLOOK_OFF_2007_BLACK, App());
    const QColor clrBlack(FindLook(ID_VIEW_APPLOOK_OFF_2007_BLACK)->tabs.workspace);
    EXPECT_EQ(sample.pArea->background().color(), clrBlack);
    QMdiArea later;
    later.show();
    EXPECT_EQ(later.background().color(), clrBlack);
    ApplyLook(ID_VIEW_APPLOOK_WIN_2000, App());
    EXPECT_EQ(later.background().color(),
              QColor(FindLook(ID_VIEW_APPLOOK_WIN_2000)->tabs.workspace));
}

int OpaquePixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) == 255;
    return n;
}

TEST(ToolbarIconsTest, EveryCommandHasItsOwnVisiblePicture)
{
    for (int nSide : {16, 48}) {
        std::map<unsigned, QImage> images;
        for (unsigned nCommand : TOOLBAR_COMMANDS) {
            SCOPED_TRACE(testing::Message() << nCommand << " at " << nSide);
            const QIcon icon = ToolbarIcon(nCommand);
            ASSERT_FALSE(icon.isNull());
            const QImage image = icon.pixmap(QSize(nSide, nSide)).toImage();
            ASSERT_EQ(image.size(), QSize(nSide, nSide));
            EXPECT_GT(OpaquePixels(image), nSide * nSide / 8);
            images[nCommand] = image.convertToFormat(QImage::Format_ARGB32);
        }
        for (auto a = images.begin(); a != images.end(); ++a)
            for (auto b = std::next(a); b != images.end(); ++b)
                EXPECT_NE(a->second, b->second)
                    << a->first << " and " << b->first << " at " << nSide;
    }
}

TEST(ToolbarIconsTest, DenseScreensAndDisabledButtons)
{
    const QIcon icon = ToolbarIcon(ID_HELP_ABOUT);
    // At twice the density the picture is drawn at twice the pixels, not scaled up.
    const QPixmap dense = icon.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(dense.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(dense.devicePixelRatio(), 2.0);
    EXPECT_EQ(dense.toImage().convertToFormat(QImage::Format_ARGB32),
              icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32));

    // A disabled button shows a faded grey version.
    const QImage normal = icon.pixmap(QSize(24, 24)).toImage();
    const QImage disabled = icon.pixmap(QSize(24, 24), QIcon::Disabled)
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(normal.convertToFormat(QImage::Format_ARGB32), disabled);
    EXPECT_EQ(OpaquePixels(disabled), 0);
    int nColoured = 0, nInk = 0;
    for (int y = 0; y < disabled.height(); ++y)
        for (int x = 0; x < disabled.width(); ++x) {
            const QRgb c = disabled.pixel(x, y);
            nColoured += qRed(c) != qGreen(c) || qGreen(c) != qBlue(c);
            nInk += qAlpha(c) > 60;
        }
    EXPECT_EQ(nColoured, 0);
    EXPECT_GT(nInk, 24 * 24 / 8);
}

TEST(ToolbarIconsTest, OtherCommandsHaveNone)
{
    for (unsigned nCommand : {0u, ID_FILE_NEW, ID_EDIT_CUT, 32775u, ID_VIEW_APPLOOK_WIN_2000})
        EXPECT_TRUE(ToolbarIcon(nCommand).isNull()) << nCommand;
}

} // namespace

TEST(ApplicationIconTest, IsDrawnAtEverySize)
{
    const QIcon icon = ApplicationIcon();
    ASSERT_FALSE(icon.isNull());
    for (int nSize : {16, 48, 256}) {
        const QImage image = icon.pixmap(nSize, nSize).toImage();
        EXPECT_EQ(image.width(), nSize);
        EXPECT_EQ(qAlpha(image.pixel(nSize / 2, nSize / 2)), 255) << nSize; // the picture's middle
        EXPECT_EQ(qAlpha(image.pixel(nSize - 1, 0)), 0) << nSize;           // a bare corner
    }
    // The picture is the installed SVG's: sky and hill where the file puts them (64 x 64).
    const QImage image = icon.pixmap(64, 64).toImage();
    EXPECT_EQ(image.pixel(30, 30) & 0xFFFFFF, 0x3b6ea8u);
    EXPECT_EQ(image.pixel(30, 52) & 0xFFFFFF, 0x8fc46au);
}
