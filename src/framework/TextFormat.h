#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// printf into a string, for texts made from a format and values.
std::string FormatText(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

// Length of the valid UTF-8 sequence at the start of s (1 for ASCII), or 0 when none starts
// there: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view s);

// A name (a path, an argument) as a terminal may show it: each control character (C0, DEL and
// C1) and each byte that is not part of valid UTF-8 becomes "\xHH" and a backslash "\\", so
// no escape sequence reaches the terminal and two different names never print alike.
std::string TerminalText(std::string_view strBytes);
