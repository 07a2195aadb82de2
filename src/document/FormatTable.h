#pragma once
// Which image format a file name stands for.

#include <string>

// Characters after the last "." of the path's last component; empty when it has none.
std::string ExtensionOf(const std::string& strPath);
// The path without ".extension" of its last component; the whole path when it has none.
std::string StripExtension(const std::string& strPath);
// Format code for an extension by its first three characters, ignoring case; 0 when none.
int FormatFromExtension(const std::string& strExtension);
