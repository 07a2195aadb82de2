/*
 * Keeps the table of application looks and puts one of them on the whole program. ApplyLook finds
 * a look by its command number, sets the Qt style, then a palette from PaletteFor and a style
 * sheet from StyleSheetFor, and at last colours the workspaces of the MDI areas. An event filter
 * does the same for areas polished later. Two variables carry state from call to call: the look in
 * force, which the painter reads, and the last ribbon-era colouring, which stands in for an
 * unknown number. As with other widget work in Qt, calls belong on the GUI thread.
 */
#include "frame/Looks.h"

#include "frame/FrameIds.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QMdiArea>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

namespace
{

// Hover and press on the bars of the ribbon-era family: a warm gold whatever the variant.
constexpr LookHot RIBBON_HOT = {.fill = 0xffe38f,
                                .edge = 0xd9b24c,
                                .text = 0x000000,
                                .pressedFill = 0xffbb5c,
                                .pressedText = 0x000000};

// In menu order; ApplyLook and the menu both walk it.
const LookStyle LOOKS[] = {
    // Plain classic grey: bevelled edges, navy selection, a dark grey workspace.
    {ID_VIEW_APPLOOK_WIN_2000,
     QT_TRANSLATE_NOOP("CMainFrame", "Windows &2000"),
     nullptr,
     "Windows",
     {.window = 0xd4d0c8,
      .windowText = 0x000000,
      .base = 0xffffff,
      .alternateBase = 0xecebe6,
      .text = 0x000000,
      .button = 0xd4d0c8,
      .buttonText = 0x000000,
      .highlight = 0x0a246a,
      .highlightedText = 0xffffff},
     {.top = 0xd4d0c8, .bottom = 0xd4d0c8, .text = 0x000000, .edge = 0x808080},
     {.fill = 0xd4d0c8,
      .edge = 0xffffff,
      .text = 0x000000,
      .pressedFill = 0xc4c0b8,
      .pressedText = 0x000000},
     {.back = 0xd4d0c8, .text = 0x000000, .edge = 0x404040},
     {.top = 0xc4c0b7,
      .bottom = 0xc4c0b7,
      .text = 0x303030,
      .selTop = 0xdcd9d2,
      .selBottom = 0xd4d0c8,
      .selText = 0x000000,
      .edge = 0x808080,
      .workspace = 0x808080,
      .radius = 0,
      .accent = 0,
      .accentWidth = 0},
     0,
     true,
     false},
    // Flat and light: cream bars without gradients, pale blue hover framed in blue.
    {ID_VIEW_APPLOOK_OFF_XP,
     QT_TRANSLATE_NOOP("CMainFrame", "Office &XP"),
     nullptr,
     "Fusion",
     {.window = 0xf6f5f1,
      .windowText = 0x000000,
      .base = 0xffffff,
      .alternateBase = 0xf3f3ee,
      .text = 0x000000,
      .button = 0xf2f1ec,
      .buttonText = 0x000000,
      .highlight = 0x316ac5,
      .highlightedText = 0xffffff},
     {.top = 0xefede2, .bottom = 0xefede2, .text = 0x000000, .edge = 0xc5c2b8},
     {.fill = 0xc1d2ee,
      .edge = 0x316ac5,
      .text = 0x000000,
      .pressedFill = 0x98b5e2,
      .pressedText = 0x000000},
     {.back = 0xfcfcf9, .text = 0x000000, .edge = 0x8a867a},
     {.top = 0xe2dfd3,
      .bottom = 0xe2dfd3,
      .text = 0x5a5a5a,
      .selTop = 0xffffff,
      .selBottom = 0xffffff,
      .selText = 0x000000,
      .edge = 0x8a867a,
      .workspace = 0xaeab9f,
      .radius = 0,
      .accent = 0,
      .accentWidth = 0},
     0,
     false,
     false},
    // Themed: beige gradient bars, solid blue hover, rounded blue tabs, the selected one
    // lit along its top in orange, on a blue workspace.
    {ID_VIEW_APPLOOK_WIN_XP,
     QT_TRANSLATE_NOOP("CMainFrame", "&Windows XP"),
     nullptr,
     "Fusion",
     {.window = 0xece9d8,
      .windowText = 0x000000,
      .base = 0xffffff,
      .alternateBase = 0xf7f6f0,
      .text = 0x000000,
      .button = 0xf4f3ee,
      .buttonText = 0x000000,
      .highlight = 0x316ac5,
      .highlightedText = 0xffffff},
     {.top = 0xfcfbf6, .bottom = 0xd6d0b4, .text = 0x000000, .edge = 0xaca899},
     {.fill = 0x316ac5,
      .edge = 0x1f4f9e,
      .text = 0xffffff,
      .pressedFill = 0x2356a8,
      .pressedText = 0xffffff},
     {.back = 0xffffff, .text = 0x000000, .edge = 0xaca899},
     {.top = 0xdfe9fc,
      .bottom = 0x94b4ec,
      .text = 0x0f2f66,
      .selTop = 0xffffff,
      .selBottom = 0xe9f0fd,
      .selText = 0x000000,
      .edge = 0x4f74b3,
      .workspace = 0x5b7fbd,
      .radius = 7,
      .accent = 0xf5a623,
      .accentWidth = 3},
     3,
     false,
     false},
    // Warm light blue: strong blue gradient bars, orange hover, a cream selected tab.
    {ID_VIEW_APPLOOK_OFF_2003,
     QT_TRANSLATE_NOOP("CMainFrame", "Office 200&3"),
     nullptr,
     "Fusion",
     {.window = 0xdfe9f7,
      .windowText = 0x000000,
      .base = 0xffffff,
      .alternateBase = 0xeef4fc,
      .text = 0x000000,
      .button = 0xe3eefd,
      .buttonText = 0x000000,
      .highlight = 0xf59d3d,
      .highlightedText = 0x000000},
     {.top = 0xdceafe, .bottom = 0x8cb0ec, .text = 0x000000, .edge = 0x5a7fc6},
     {.fill = 0xffeec2,
      .edge = 0x000080,
      .text = 0x000000,
      .pressedFill = 0xfeb766,
      .pressedText = 0x000000},
     {.back = 0xfbfcfe, .text = 0x000000, .edge = 0x002d96},
     {.top = 0xdceafe,
      .bottom = 0x9fbff2,
      .text = 0x0c2a66,
      .selTop = 0xfffdf7,
      .selBottom = 0xffe7b5,
      .selText = 0x000000,
      .edge = 0x5a7fc6,
      .workspace = 0x8ca9d9,
      .radius = 2,
      .accent = 0,
      .accentWidth = 0},
     0,
     false,
     false},
    // Neutral grey-blue, like a development environment: steel bars, slate tabs with a
    // blue mark on the selected one.
    {ID_VIEW_APPLOOK_VS_2005,
     QT_TRANSLATE_NOOP("CMainFrame", "Visual Studio.NET 200&5"),
     nullptr,
     "Fusion",
     {.window = 0xe6e9ef,
      .windowText = 0x1b1f27,
      .base = 0xffffff,
      .alternateBase = 0xf2f4f7,
      .text = 0x1b1f27,
      .button = 0xe1e6ed,
      .buttonText = 0x1b1f27,
      .highlight = 0x3d6fb5,
      .highlightedText = 0xffffff},
     {.top = 0xe6ebf2, .bottom = 0xbac5d5, .text = 0x1b1f27, .edge = 0x97a3b5},
     {.fill = 0xc6d6ee,
      .edge = 0x3d6fb5,
      .text = 0x1b1f27,
      .pressedFill = 0x9fbbe0,
      .pressedText = 0x1b1f27},
     {.back = 0xf7f8fa, .text = 0x1b1f27, .edge = 0x8d97a5},
     {.top = 0x8995a8,
      .bottom = 0x778397,
      .text = 0xf2f4f8,
      .selTop = 0xffffff,
      .selBottom = 0xf1f4f8,
      .selText = 0x1b1f27,
      .edge = 0x5d687a,
      .workspace = 0x6b7688,
      .radius = 1,
      .accent = 0x3d6fb5,
      .accentWidth = 2},
     0,
     false,
     false},
    // The ribbon-era family: glossy bars, gold hover, rounded tabs; four colourings.
    {ID_VIEW_APPLOOK_OFF_2007_BLUE,
     QT_TRANSLATE_NOOP("CMainFrame", "&Blue Style"),
     LOOK_SUBMENU_TEXT,
     "Fusion",
     {.window = 0xd6e4f5,
      .windowText = 0x1e395b,
      .base = 0xffffff,
      .alternateBase = 0xeef4fb,
      .text = 0x000000,
      .button = 0xdce8f7,
      .buttonText = 0x15428b,
      .highlight = 0x3d80df,
      .highlightedText = 0xffffff},
     {.top = 0xe7f0fd, .bottom = 0xa9c7ef, .text = 0x15428b, .edge = 0x7ea6dc},
     RIBBON_HOT,
     {.back = 0xfafafa, .text = 0x000000, .edge = 0x8db2e3},
     {.top = 0xd7e5f8,
      .bottom = 0xb1cdf0,
      .text = 0x15428b,
      .selTop = 0xffffff,
      .selBottom = 0xe4eefa,
      .selText = 0x15428b,
      .edge = 0x7ea6dc,
      .workspace = 0xabc3e4,
      .radius = 4,
      .accent = 0,
      .accentWidth = 0},
     3,
     false,
     true},
    {ID_VIEW_APPLOOK_OFF_2007_BLACK,
     QT_TRANSLATE_NOOP("CMainFrame", "B&lack Style"),
     LOOK_SUBMENU_TEXT,
     "Fusion",
     {.window = 0x353535,
      .windowText = 0xeeeeee,
      .base = 0x262626,
      .alternateBase = 0x2e2e2e,
      .text = 0xeeeeee,
      .button = 0x404040,
      .buttonText = 0xeeeeee,
      .highlight = 0xe3a33b,
      .highlightedText = 0x111111},
     {.top = 0x5e5e5e, .bottom = 0x2b2b2b, .text = 0xf0f0f0, .edge = 0x161616},
     RIBBON_HOT,
     {.back = 0x2f2f2f, .text = 0xeeeeee, .edge = 0x5a5a5a},
     {.top = 0x434343,
      .bottom = 0x2e2e2e,
      .text = 0xbdbdbd,
      .selTop = 0x6c6c6c,
      .selBottom = 0x4a4a4a,
      .selText = 0xffffff,
      .edge = 0x1a1a1a,
      .workspace = 0x1e1e1e,
      .radius = 4,
      .accent = 0,
      .accentWidth = 0},
     3,
     false,
     true},
    // Silver comes before aqua although aqua is the third colouring of the family: the ids
    // follow the menu.
    {ID_VIEW_APPLOOK_OFF_2007_SILVER,
     QT_TRANSLATE_NOOP("CMainFrame", "&Silver Style"),
     LOOK_SUBMENU_TEXT,
     "Fusion",
     {.window = 0xe9ebee,
      .windowText = 0x2a2f36,
      .base = 0xffffff,
      .alternateBase = 0xf3f4f6,
      .text = 0x2a2f36,
      .button = 0xe2e5e9,
      .buttonText = 0x2a2f36,
      .highlight = 0x6b7f9e,
      .highlightedText = 0xffffff},
     {.top = 0xfdfdfd, .bottom = 0xc2c6cd, .text = 0x2a2f36, .edge = 0x9ea3ac},
     RIBBON_HOT,
     {.back = 0xfafafa, .text = 0x2a2f36, .edge = 0xa3a8b1},
     {.top = 0xe8eaed,
      .bottom = 0xc6cad1,
      .text = 0x4a505a,
      .selTop = 0xffffff,
      .selBottom = 0xeceef1,
      .selText = 0x2a2f36,
      .edge = 0x9ea3ac,
      .workspace = 0xb6bbc3,
      .radius = 4,
      .accent = 0,
      .accentWidth = 0},
     3,
     false,
     true},
    {ID_VIEW_APPLOOK_OFF_2007_AQUA,
     QT_TRANSLATE_NOOP("CMainFrame", "&Aqua Style"),
     LOOK_SUBMENU_TEXT,
     "Fusion",
     {.window = 0xdcebef,
      .windowText = 0x163f4a,
      .base = 0xffffff,
      .alternateBase = 0xeef6f8,
      .text = 0x0f2d35,
      .button = 0xd6e9ee,
      .buttonText = 0x163f4a,
      .highlight = 0x2b8aa3,
      .highlightedText = 0xffffff},
     {.top = 0xe6f6f9, .bottom = 0x8cc8d6, .text = 0x163f4a, .edge = 0x5fa3b5},
     RIBBON_HOT,
     {.back = 0xf9fcfd, .text = 0x0f2d35, .edge = 0x7fb5c4},
     {.top = 0xd3ebf1,
      .bottom = 0xa3d1dd,
      .text = 0x1f5866,
      .selTop = 0xffffff,
      .selBottom = 0xe1f2f6,
      .selText = 0x163f4a,
      .edge = 0x5fa3b5,
      .workspace = 0x7fb1bf,
      .radius = 4,
      .accent = 0,
      .accentWidth = 0},
     3,
     false,
     true},
};

// The ribbon-era colouring a value that is not a look falls back to: the last one used.
unsigned s_nRibbonVariant = ID_VIEW_APPLOOK_OFF_2007_BLUE;
// The number of the look in force, 0 until ApplyLook has run. No entry of the table has the number
// 0, so until then FindLook gives null and the painter leaves an area as it is.
unsigned s_nApplied = 0;

// A plain range test, which works because the four colourings have consecutive numbers, 215 to
// 218. A further colouring has to fall inside the range tested here, or it will not be remembered
// as the fallback; a look of another family must stay outside it.
bool IsRibbonVariant(unsigned nId)
{
    return nId >= ID_VIEW_APPLOOK_OFF_2007_BLUE && nId <= ID_VIEW_APPLOOK_OFF_2007_AQUA;
}

// Gives the "#rrggbb" form that style sheets take. The table writes its colours without an alpha
// byte, and this QColor constructor ignores alpha, so 0x0a246a becomes an opaque "#0a246a".
QString Css(QRgb clr)
{
    return QColor(clr).name();
}

// Moves each channel of a towards b by the share fB: 0 gives a, 1 gives b, and the result is
// opaque. The share has to stay within 0 to 1, since nothing here clamps a channel to 0..255.
QRgb Mix(QRgb a, QRgb b, double fB)
{
    // Adding 0.5 before the cast, which cuts off the fraction, rounds to the nearest whole number.
    // From 212 to 128 with a share of 0.55 the sum is 212 - 46.2 + 0.5 = 166.3, so the channel
    // becomes 166.
    const auto mix = [fB](int x, int y) { return static_cast<int>(x + (y - x) * fB + 0.5); };
    return qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)));
}

// A vertical gradient; glossy ones step sharply halfway down, as if lit from above.
QString Gradient(QRgb top, QRgb bottom, bool bGlossy)
{
    // The coordinates are fractions of the filled box, not pixels, so one gradient fits a widget
    // of any height; x1 equals x2, so the colour changes only from top to bottom.
    QString str = QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 ") + Css(top);
    // With equal ends both mixes would give that same colour again, so the extra stops are left
    // out.
    if (bGlossy && top != bottom) {
        // The two stops lie 0.01 apart, which makes the sharp step: the colour has gone 30 percent
        // of the way just above the middle and 72 percent at it. For the blue colouring's bars,
        // red runs 231, 212, 186, 169 from top to bottom.
        str += QStringLiteral(", stop:0.49 ") + Css(Mix(top, bottom, 0.3));
        str += QStringLiteral(", stop:0.5 ") + Css(Mix(top, bottom, 0.72));
    }
    return str + QStringLiteral(", stop:1 ") + Css(bottom) + QLatin1Char(')');
}

// Turns a look's few table colours into a full palette. Roles the table does not name are either
// derived by the constructor or mixed from two named colours, so a new look needs no more than its
// LookPalette.
QPalette PaletteFor(const LookStyle& look)
{
    const LookPalette& c = look.palette;
    // From these two colours Qt works out the remaining roles, such as Light, Mid and Dark, which
    // the style uses for frames and shading. The calls below overwrite only some of the roles.
    QPalette pal(QColor(c.button), QColor(c.window));
    // Without a colour group, setColor sets the role for active, inactive and disabled widgets
    // alike. The calls for the Disabled group must therefore stay below these, or they would be
    // overwritten.
    pal.setColor(QPalette::WindowText, QColor(c.windowText));
    pal.setColor(QPalette::Base, QColor(c.base));
    pal.setColor(QPalette::AlternateBase, QColor(c.alternateBase));
    pal.setColor(QPalette::Text, QColor(c.text));
    pal.setColor(QPalette::ButtonText, QColor(c.buttonText));
    pal.setColor(QPalette::BrightText, QColor(Qt::white));
    pal.setColor(QPalette::Highlight, QColor(c.highlight));
    pal.setColor(QPalette::HighlightedText, QColor(c.highlightedText));
    pal.setColor(QPalette::ToolTipBase, QColor(c.base));
    pal.setColor(QPalette::ToolTipText, QColor(c.text));
    pal.setColor(QPalette::PlaceholderText, QColor(Mix(c.text, c.base, 0.5)));
    // Link colours are chosen by the brightness of the field background, not by the look's number.
    // The black colouring's base 0x262626 has a grey of 38 and gets the light pair; a base of
    // 0xffffff has 255 and gets the dark pair.
    const bool bDark = qGray(c.base) < 128;
    pal.setColor(QPalette::Link, QColor(bDark ? 0x7db4ff : 0x0645ad));
    pal.setColor(QPalette::LinkVisited, QColor(bDark ? 0xc09cff : 0x6b3fa0));
    // Disabled text fades towards its background rather than vanishing into it.
    pal.setColor(QPalette::Disabled, QPalette::WindowText,
                 QColor(Mix(c.windowText, c.window, 0.55)));
    // Each text role is mixed with the background it is drawn on: window, base or button. In the
    // black colouring, text of 238 on a base of 38 becomes 128, still readable but clearly weaker.
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(Mix(c.text, c.base, 0.55)));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText,
                 QColor(Mix(c.buttonText, c.button, 0.55)));
    // Only the selection's background is weakened here; its text keeps the HighlightedText colour
    // set above for all groups.
    pal.setColor(QPalette::Disabled, QPalette::Highlight, QColor(Mix(c.highlight, c.base, 0.5)));
    return pal;
}

// The sheet is written once with $(name) slots; each look fills them with its colours.
constexpr const char* SHEET = R"(
QMenuBar { background: $(barGradient); color: $(barText); border-bottom: 1px solid $(barEdge); }
QMenuBar::item { background: transparent; color: $(barText); padding: 3px 8px;
    border: 1px solid transparent; border-radius: $(hotRadius)px; }
QMenuBar::item:selected { background: $(menuBarHot); color: $(menuBarHotText);
    border: $(menuBarHotBorder); }
QMenuBar::item:pressed { background: $(pressedFill); color: $(pressedText);
    border: $(pressedBorder); }
QToolBar { background: $(barGradient); border: none; border-bottom: 1px solid $(barEdge);
    spacing: 2px; padding: 2px; }
QToolBar::separator { background: $(barEdge); width: 1px; height: 1px; margin: 4px 3px; }
QToolBar QToolButton { background: transparent; color: $(barText); padding: 2px;
    border: 1px solid transparent; border-radius: $(hotRadius)px; }
QToolBar QToolButton:hover { background: $(hotGradient); color: $(hotText);
    border: $(hotBorder); }
QToolBar QToolButton:pressed, QToolBar QToolButton:checked { background: $(pressedFill);
    color: $(pressedText); border: $(pressedBorder); }
QToolBar QToolButton:disabled { color: $(barTextDisabled); }
QStatusBar { background: $(barGradient); color: $(barText); border-top: 1px solid $(barEdge); }
QStatusBar::item { border: $(paneBorder); }
QStatusBar QLabel { color: $(barText); }
QMenu { background: $(menuBack); color: $(menuText); border: $(menuBorder); padding: 2px; }
QMenu::item { background: transparent; color: $(menuText); padding: 4px 24px 4px 26px;
    border: 1px solid transparent; border-radius: $(hotRadius)px; }
QMenu::item:selected { background: $(menuHot); color: $(menuHotText); border: $(menuHotBorder); }
QMenu::item:disabled { color: $(menuTextDisabled); }
QMenu::separator { height: 1px; background: $(menuSeparator); margin: 3px 4px 3px 26px; }
QMdiArea QTabBar::tab { background: $(tabGradient); color: $(tabText);
    border: 1px solid $(tabEdge); border-bottom: none; padding: 4px 12px; margin: 2px 1px 0 0;
    border-top-left-radius: $(tabRadius)px; border-top-right-radius: $(tabRadius)px; }
QMdiArea QTabBar::tab:selected { background: $(tabSelGradient); color: $(tabSelText);
    border-top: $(tabSelTopBorder); margin-top: 0; }
QMdiArea QTabBar::tab:hover:!selected { background: $(tabHotGradient); }
)";

// Works out one value for each slot of SHEET and puts them into a copy of it. The bevelled flag
// swaps single-colour frames for two-tone ones and changes the menus' selection; the glossy flag
// adds the step to the gradients. A slot added to SHEET needs an entry in aSlots, as an unmatched
// $(name) would stay in the text and spoil its rule.
QString StyleSheetFor(const LookStyle& look)
{
    const LookBars& bars = look.bars;
    const LookHot& hot = look.hot;
    const LookMenu& menu = look.menu;
    const LookTabs& tabs = look.tabs;
    const auto solid = [](QRgb clr) { return QStringLiteral("1px solid ") + Css(clr); };
    // Bevels: light on the top and left edges for raised, on the bottom and right for sunken.
    const auto bevel = [](QRgb clrTopLeft, QRgb clrBottomRight) {
        // The text closes one declaration and opens a second: after "border: " it reads "border:
        // 1px solid; border-color: ...". So a bevel fits only a slot that makes up the whole value
        // of a border property. The four colours go top, right, bottom, left, which puts %1 on the
        // top and left.
        return QStringLiteral("1px solid; border-color: %1 %2 %2 %1")
            .arg(Css(clrTopLeft), Css(clrBottomRight));
    };
    const bool bBevel = look.bevelled;
    // For a bevelled look hot.edge is the light colour and bars.edge the dark one: white 0xffffff
    // at the top left and grey 0x808080 at the bottom right make the hovered button stand out.
    const QString hotBorder = bBevel ? bevel(hot.edge, bars.edge) : solid(hot.edge);
    // The same two colours the other way round, so that a pressed or checked button looks pushed
    // in.
    const QString pressedBorder = bBevel ? bevel(bars.edge, hot.edge) : solid(hot.edge);
    // The glossy form begins 45 percent of the way from the fill to white and ends in the fill
    // itself: 0xffe38f starts at 0xfff0c1. Other looks get the plain fill.
    const QString hotGradient =
        look.glossy ? Gradient(Mix(hot.fill, 0xffffff, 0.45), hot.fill, true) : Css(hot.fill);
    // Menus of a bevelled look select with the palette's highlight, as such menus did.
    const QRgb menuHot = bBevel ? look.palette.highlight : hot.fill;
    // Has to be chosen together with menuHot. The classic grey look selects in navy, where its
    // highlightedText is white; its hot.text is black and would hardly show there.
    const QRgb menuHotText = bBevel ? look.palette.highlightedText : hot.text;
    // Some values depend on the kind of look. Status bar panes get a sunken frame when bevelled
    // and none otherwise, and menus a raised frame or a plain line. An accentWidth of 0 gives the
    // selected tab the common edge on top, while a width of 3 with 0xf5a623 gives "3px solid
    // #f5a623".
    const std::pair<const char*, QString> aSlots[] = {
        {"barGradient", Gradient(bars.top, bars.bottom, look.glossy)},
        {"barText", Css(bars.text)},
        {"barTextDisabled", Css(Mix(bars.text, bars.bottom, 0.55))},
        {"barEdge", Css(bars.edge)},
        {"hotRadius", QString::number(look.hotRadius)},
        {"hotGradient", hotGradient},
        {"hotText", Css(hot.text)},
        {"hotBorder", hotBorder},
        {"menuBarHot", bBevel ? Css(menuHot) : hotGradient},
        {"menuBarHotText", Css(bBevel ? menuHotText : hot.text)},
        {"menuBarHotBorder", bBevel ? solid(menuHot) : hotBorder},
        {"pressedFill", Css(hot.pressedFill)},
        {"pressedText", Css(hot.pressedText)},
        {"pressedBorder", pressedBorder},
        {"paneBorder", bBevel ? bevel(bars.edge, hot.edge) : QStringLiteral("none")},
        {"menuBack", Css(menu.back)},
        {"menuText", Css(menu.text)},
        {"menuTextDisabled", Css(Mix(menu.text, menu.back, 0.55))},
        {"menuBorder", bBevel ? bevel(hot.edge, menu.edge) : solid(menu.edge)},
        {"menuHot", bBevel ? Css(menuHot) : hotGradient},
        {"menuHotText", Css(menuHotText)},
        {"menuHotBorder", bBevel ? solid(menuHot) : solid(hot.edge)},
        {"menuSeparator", Css(Mix(menu.edge, menu.back, 0.5))},
        {"tabGradient", Gradient(tabs.top, tabs.bottom, look.glossy)},
        {"tabText", Css(tabs.text)},
        {"tabEdge", Css(tabs.edge)},
        {"tabRadius", QString::number(tabs.radius)},
        {"tabSelGradient", Gradient(tabs.selTop, tabs.selBottom, look.glossy)},
        {"tabSelText", Css(tabs.selText)},
        {"tabSelTopBorder",
         tabs.accentWidth > 0
             ? QStringLiteral("%1px solid %2").arg(tabs.accentWidth).arg(Css(tabs.accent))
             : solid(tabs.edge)},
        {"tabHotGradient", Gradient(Mix(tabs.top, tabs.selTop, 0.5),
                                    Mix(tabs.bottom, tabs.selBottom, 0.5), look.glossy)},
    };
    QString sheet = QString::fromLatin1(SHEET);
    // The closing bracket is part of the searched text, so "$(barText)" does not match the start
    // of "$(barTextDisabled)". No value contains a slot itself, so the order of the entries does
    // not matter. A slot is replaced everywhere it occurs in the sheet.
    for (const auto& [name, value] : aSlots)
        sheet.replace(QStringLiteral("$(%1)").arg(QLatin1String(name)), value);
    return sheet;
}

// QMdiArea fills its empty workspace with a brush of its own that neither palettes nor
// style sheets reach; this gives each area the current look's as it is polished.
class CWorkspacePainter : public QObject
{
public:
    using QObject::QObject;

    // Takes its colour from the look in force, not from an argument, so s_nApplied must already
    // hold the new number when ApplyLook calls this. Before the first look it changes nothing.
    static void Paint(QMdiArea& area)
    {
        if (const LookStyle* pLook = FindLook(s_nApplied))
            area.setBackground(QColor(pLook->tabs.workspace));
    }

protected:
    // Installed on the application, so it sees the events of its objects, not just those of one
    // window. Qt polishes a widget before it is first shown, so an area created after ApplyLook
    // gets its colour without its creator doing anything.
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        // The type is compared first because this runs for a great many events; the cast is then
        // made only for the rare Polish.
        if (pEvent->type() == QEvent::Polish)
            if (auto* pArea = qobject_cast<QMdiArea*>(pObject))
                Paint(*pArea);
        // False lets the event go on to its receiver. With true the area would miss its own Polish
        // handling.
        return false;
    }
};

// Installed on the first application a look is applied to, and owned by it.
QPointer<CWorkspacePainter> s_pWorkspacePainter;

} // namespace

// The span refers to the static table itself and copies nothing, so it stays valid as long as the
// program runs. The entries come in menu order.
std::span<const LookStyle> Looks()
{
    return LOOKS;
}

// Searches the table from the start and gives null for a number that is not a look, 0 included.
// The result points into the static table: callers may keep it but must not delete it.
const LookStyle* FindLook(unsigned nId)
{
    const auto it = std::find_if(std::begin(LOOKS), std::end(LOOKS),
                                 [nId](const LookStyle& look) { return look.nId == nId; });
    return it == std::end(LOOKS) ? nullptr : &*it;
}

// Puts a look on the application and returns the number of the one really used, which may differ
// from nLook. After ApplyLook(217, app), a call with 5 applies 217 again; with no ribbon-era look
// used before, it applies 215. Callers that store or tick the choice should use the returned
// number.
unsigned ApplyLook(unsigned nLook, QApplication& app)
{
    const LookStyle* pLook = FindLook(nLook);
    // This second search succeeds, because s_nRibbonVariant starts as a number from the table and
    // is changed only to the number of an entry found there. So pLook is not null from here on.
    if (pLook == nullptr)
        pLook = FindLook(s_nRibbonVariant);
    // Tests the look that was found, not the number asked for. Looks outside the family leave the
    // remembered colouring alone, so it survives a switch to one of them and back.
    if (IsRibbonVariant(pLook->nId))
        s_nRibbonVariant = pLook->nId;
    // The application owns the style from here and deletes the one it replaces.
    if (std::unique_ptr<QStyle> pStyle{QStyleFactory::create(QLatin1String(pLook->styleName))})
        app.setStyle(pStyle.release());
    // The palette comes after the style because Qt may reset the palette when the style changes.
    // If the factory cannot create the style, the present one stays and still gets this look's
    // palette and sheet.
    app.setPalette(PaletteFor(*pLook));
    // Replaces the application's whole style sheet, so rules set on the application elsewhere do
    // not survive a change of look; sheets set on single widgets do.
    app.setStyleSheet(StyleSheetFor(*pLook));
    // Must come before the painting below, which looks the colour up by this number.
    s_nApplied = pLook->nId;
    // One painter serves all later calls. It is a child of the application and goes with it; the
    // QPointer then turns null, so a new application gets a painter of its own instead of a
    // dangling one.
    if (s_pWorkspacePainter.isNull()) {
        s_pWorkspacePainter = new CWorkspacePainter(&app);
        app.installEventFilter(s_pWorkspacePainter);
    }
    // Areas polished under an earlier look would keep its colour, since the filter acts only on
    // Polish events. So the existing ones, hidden ones too, are painted directly.
    for (QWidget* pWidget : QApplication::allWidgets())
        if (auto* pArea = qobject_cast<QMdiArea*>(pWidget))
            CWorkspacePainter::Paint(*pArea);
    return pLook->nId;
}

// Gives 0 before the first ApplyLook. After a fallback it is the look put on, not the number that
// was asked for.
unsigned AppliedLook()
{
    return s_nApplied;
}
