#pragma once
// Paths are bytes to the system and text to Qt. A name whose bytes are not UTF-8 travels in a
// QString with each such byte as the lone surrogate U+DC00 + byte (which no UTF-8 gives), and
// comes back as the very bytes, so a file of any name opens.

#include <QString>

#include <string>
#include <string_view>

QString PathToQt(std::string_view bytes);
std::string PathFromQt(const QString& strPath);
