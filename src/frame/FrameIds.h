#pragma once
// Command numbers of the desktop shell: the standard commands it handles itself, the looks,
// and the bars.

// Standard commands.
constexpr unsigned ID_FILE_NEW = 57600;
constexpr unsigned ID_FILE_OPEN = 57601;
constexpr unsigned ID_FILE_MRU_FILE1 = 57616; // the recent files follow it, one number each
constexpr unsigned ID_EDIT_COPY = 57634;
constexpr unsigned ID_EDIT_CUT = 57635;
constexpr unsigned ID_EDIT_PASTE = 57637;
constexpr unsigned ID_WINDOW_NEW = 57648;
constexpr unsigned ID_APP_EXIT = 57665;
constexpr unsigned ID_VIEW_TOOLBAR = 59392;
constexpr unsigned ID_VIEW_STATUS_BAR = 59393;
constexpr unsigned ID_INDICATOR_CAPS = 59137;

// The program's own.
constexpr unsigned ID_HELP_ABOUT = 32787;
constexpr unsigned ID_CUSTOMIZE_BARS = 126;
constexpr unsigned ID_WINDOWS_DIALOG = 131;

// Application looks, in menu order.
constexpr unsigned ID_VIEW_APPLOOK_WIN_2000 = 210;
constexpr unsigned ID_VIEW_APPLOOK_OFF_XP = 211;
constexpr unsigned ID_VIEW_APPLOOK_WIN_XP = 212;
constexpr unsigned ID_VIEW_APPLOOK_OFF_2003 = 213;
constexpr unsigned ID_VIEW_APPLOOK_VS_2005 = 214;
constexpr unsigned ID_VIEW_APPLOOK_OFF_2007_BLUE = 215;
constexpr unsigned ID_VIEW_APPLOOK_OFF_2007_BLACK = 216;
constexpr unsigned ID_VIEW_APPLOOK_OFF_2007_SILVER = 217;
constexpr unsigned ID_VIEW_APPLOOK_OFF_2007_AQUA = 218;
constexpr unsigned DEFAULT_APPLICATION_LOOK = ID_VIEW_APPLOOK_VS_2005;
