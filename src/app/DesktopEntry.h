#pragma once
// The program's desktop entry: how a desktop's menus and file managers start it and which
// files they offer to open with it. Plain text, no Qt, so the build can write it too.

#include <string>

// Name of the entry's file in an applications folder.
inline constexpr const char DESKTOP_ENTRY_NAME[] = "vexmoor.desktop";

// strProgram as one argument of an Exec line, escaped as a desktop entry's value needs, so
// no character of the path can add an argument or a field code.
std::string ExecArgument(const std::string& strProgram);

// The whole entry for the program at strProgram (a bare name found on the PATH or an
// absolute path); its Exec line passes the chosen files.
std::string DesktopEntryText(const std::string& strProgram);
