#pragma once

#include <string>

// printf into a string, for texts made from a format and values.
std::string FormatText(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
