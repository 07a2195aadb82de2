#pragma once
// JSON text for the command-line tool's machine-readable output.

#include <string>
#include <string_view>

// The bytes as a JSON string literal, quotes included. Valid UTF-8 passes through; quote,
// backslash and control characters are escaped; each byte that is not part of a valid UTF-8
// sequence (file names on Linux are any bytes) becomes "\udcHH" (U+DC80..U+DCFF, the
// surrogate escape), so the result is always valid JSON and different names stay different.
std::string JsonString(std::string_view strBytes);
