/*
 * Builds strings from printf formats and makes arbitrary bytes printable. TerminalText asks
 * Utf8SequenceLength about the rest of its input at each position, then copies, doubles or escapes
 * what stands there. Nothing is kept between calls.
 */
#include "framework/TextFormat.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

std::string FormatText(const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    va_list argsAgain;
    // The measuring pass uses up args, so the writing pass needs a copy taken before it.
    va_copy(argsAgain, args);
    const int nLength = std::vsnprintf(nullptr, 0, szFormat, args);
    va_end(args);
    std::string strText;
    // An empty result (0) and a format error (negative) both return an empty string.
    if (nLength > 0) {
        strText.resize(static_cast<std::size_t>(nLength));
        // The extra byte is the terminator, which lands on the string's own.
        std::vsnprintf(strText.data(), strText.size() + 1, szFormat, argsAgain);
    }
    va_end(argsAgain);
    return strText;
}

std::size_t Utf8SequenceLength(std::string_view s)
{
    if (s.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t nLead = byte(0);
    std::size_t nLength = 0;
    // Only the second byte's range depends on the lead: E2 82 AC gives 3, while E0 80 80 gives 0
    // because 80 is below A0.
    std::uint8_t nSecondMin = 0x80, nSecondMax = 0xBF;
    if (nLead < 0x80) {
        return 1;
    } else if (nLead >= 0xC2 && nLead <= 0xDF) {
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
    // The size test comes first, so byte(1) is not read past the end.
    if (s.size() < nLength || byte(1) < nSecondMin || byte(1) > nSecondMax)
        return 0;
    for (std::size_t i = 2; i < nLength; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return nLength;
}

std::string TerminalText(std::string_view strBytes)
{
    std::string strOut;
    strOut.reserve(strBytes.size());
    const auto escape = [&strOut](std::uint8_t c) {
        char szEscape[8];
        std::snprintf(szEscape, sizeof szEscape, "\\x%02x", c);
        strOut += szEscape;
    };
    std::size_t i = 0;
    while (i < strBytes.size()) {
        const auto c = static_cast<std::uint8_t>(strBytes[i]);
        const std::size_t n = Utf8SequenceLength(strBytes.substr(i));
        if (n == 0 || c < 0x20 || c == 0x7F) {
            // Only one byte is consumed, so the next is judged afresh: E2 41 becomes "\xe2A".
            escape(c);
            ++i;
        } else if (n == 2 && c == 0xC2 && static_cast<std::uint8_t>(strBytes[i + 1]) < 0xA0) {
            // U+0080..U+009F, the C1 controls: CSI among them starts an escape sequence too.
            escape(c);
            escape(static_cast<std::uint8_t>(strBytes[i + 1]));
            i += 2;
        } else if (c == '\\') {
            strOut += "\\\\";
            ++i;
        } else {
            strOut.append(strBytes.substr(i, n));
            i += n;
        }
    }
    return strOut;
}
