#pragma once
// The nine application looks: each is a built-in Qt style, a palette and a style sheet for
// the bars, menus and document tabs, applied to the whole application at once.

#include <QRgb>

#include <span>

class QApplication;

// One look, as the View menu offers it. Colours are 0xRRGGBB.
struct LookPalette {
    QRgb window, windowText, base, alternateBase, text, button, buttonText;
    QRgb highlight, highlightedText;
};
struct LookBars { // menu bar, toolbar and status bar: a vertical gradient, text, edges
    QRgb top, bottom, text, edge;
};
struct LookHot { // a hovered item on the bars and in menus, and a pressed one
    QRgb fill, edge, text, pressedFill, pressedText;
};
struct LookMenu { // drop-down menus
    QRgb back, text, edge;
};
struct LookTabs { // document tabs (each a vertical gradient) and the empty workspace
    QRgb top, bottom, text, selTop, selBottom, selText, edge, workspace;
    int radius;      // rounding of the top corners, in pixels
    QRgb accent;     // a band along the top of the selected tab...
    int accentWidth; // ...this many pixels high (0: none)
};

struct LookStyle {
    unsigned nId;            // the command that selects it (210 to 218)
    const char* menuText;    // the item's text in the Application Look menu
    const char* submenuText; // the submenu holding the item, or nullptr for the menu itself
    const char* styleName;   // "Windows" or "Fusion": both ship with Qt on every platform
    LookPalette palette;
    LookBars bars;
    LookHot hot;
    LookMenu menu;
    LookTabs tabs;
    int hotRadius; // rounding of hovered items, in pixels
    bool bevelled; // raised and sunken edges (light top left, dark bottom right), no lines
    bool glossy;   // gradients with a sharp step halfway down
};

// The submenu of the Application Look menu that holds the last four looks.
constexpr const char* LOOK_SUBMENU_TEXT = "Office 200&7";

// The nine looks, in menu order (ids 210 to 218).
std::span<const LookStyle> Looks();
// The look selected by nId, or nullptr when nId is not one of the nine.
const LookStyle* FindLook(unsigned nId);

// Sets the style, palette and style sheet of the whole application for look nLook. A value
// that is not a look applies the last-used variant of the ribbon-era family (215 to 218;
// blue if none was used yet). Returns the id of the look now shown.
unsigned ApplyLook(unsigned nLook, QApplication& app);
// The id of the look last applied by ApplyLook, or 0 before the first.
unsigned AppliedLook();
