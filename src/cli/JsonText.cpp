#include "cli/JsonText.h"

#include <cstdint>
#include <cstdio>

namespace
{

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is not one: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view s)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t nLead = byte(0);
    std::size_t nLength = 0;
    std::uint8_t nSecondMin = 0x80, nSecondMax = 0xBF;
    if (nLead >= 0xC2 && nLead <= 0xDF) {
        nLength = 2;
    } else if (nLead >= 0xE0 && nLead <= 0xEF) {
        nLength = 3;
        if (nLead == 0xE0)
            nSecondMin = 0xA0; // overlong below U+0800
        else if (nLead == 0xED)
            nSecondMax = 0x9F; // surrogates U+D800..U+DFFF
    } else if (nLead >= 0xF0 && nLead <= 0xF4) {
        nLength = 4;
        if (nLead == 0xF0)
            nSecondMin = 0x90; // overlong below U+10000
        else if (nLead == 0xF4)
            nSecondMax = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < nLength || byte(1) < nSecondMin || byte(1) > nSecondMax)
        return 0;
    for (std::size_t i = 2; i < nLength; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return nLength;
}

} // namespace

std::string JsonString(std::string_view strBytes)
{
    std::string strOut;
    strOut.reserve(strBytes.size() + 2);
    strOut += '"';
    std::size_t i = 0;
    while (i < strBytes.size()) {
        const auto c = static_cast<std::uint8_t>(strBytes[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8SequenceLength(strBytes.substr(i));
            if (n == 0) {
                strOut += "\\ufffd";
                ++i;
            } else {
                strOut.append(strBytes.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"':
            strOut += "\\\"";
            break;
        case '\\':
            strOut += "\\\\";
            break;
        case '\b':
            strOut += "\\b";
            break;
        case '\f':
            strOut += "\\f";
            break;
        case '\n':
            strOut += "\\n";
            break;
        case '\r':
            strOut += "\\r";
            break;
        case '\t':
            strOut += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char szEscape[8];
                std::snprintf(szEscape, sizeof szEscape, "\\u%04x", c);
                strOut += szEscape;
            } else {
                strOut += static_cast<char>(c);
            }
            break;
        }
        ++i;
    }
    strOut += '"';
    return strOut;
}
