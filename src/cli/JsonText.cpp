/*
 * Builds the literal in one left-to-right pass: bytes from 0x80 up are taken as a whole UTF-8
 * sequence or one bad byte, and ASCII goes one byte at a time through the switch.
 */
#include "cli/JsonText.h"

#include "framework/TextFormat.h"

#include <cstdint>
#include <cstdio>

std::string JsonString(std::string_view strBytes)
{
    std::string strOut;
    strOut.reserve(strBytes.size() + 2);
    strOut += '"';
    std::size_t i = 0;
    while (i < strBytes.size()) {
        // Unsigned, since a plain char may be signed: 0xE9 would then be negative and miss the
        // test below.
        const auto c = static_cast<std::uint8_t>(strBytes[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8SequenceLength(strBytes.substr(i));
            if (n == 0) {
                // A byte that is no UTF-8 stands as the lone surrogate U+DC00 + byte, which no
                // valid UTF-8 can give, so the bytes can be had back.
                char szEscape[8];
                std::snprintf(szEscape, sizeof szEscape, "\\udc%02x", c);
                strOut += szEscape;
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
