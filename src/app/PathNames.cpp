/*
 * Carries path bytes into UTF-16 and back without loss. PathToQt converts valid UTF-8 in whole
 * runs and escapes the bytes between them one by one; PathFromQt undoes both, so the two must
 * agree on ESCAPE_BASE.
 */
#include "app/PathNames.h"

#include "framework/TextFormat.h"

#include <cstdint>

namespace
{

constexpr char16_t ESCAPE_BASE = 0xDC00;

// Expects no surrogate in c, since it would encode one unchecked; PathFromQt joins or replaces
// them first. U+20AC takes three bytes: E2 82 AC.
void AppendUtf8(std::string& strOut, char32_t c)
{
    if (c < 0x80) {
        strOut += static_cast<char>(c);
    } else if (c < 0x800) {
        strOut += static_cast<char>(0xC0 | (c >> 6));
        strOut += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        strOut += static_cast<char>(0xE0 | (c >> 12));
        strOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        strOut += static_cast<char>(0xF0 | (c >> 18));
        strOut += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        strOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

QString PathToQt(std::string_view bytes)
{
    QString strOut;
    strOut.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t nRun = 0; // start of the valid UTF-8 not yet appended
    std::size_t i = 0;
    const auto flush = [&] {
        strOut += QString::fromUtf8(bytes.data() + nRun, static_cast<qsizetype>(i - nRun));
    };
    while (i < bytes.size()) {
        const std::size_t n = Utf8SequenceLength(bytes.substr(i));
        if (n > 0) {
            i += n;
            continue;
        }
        // The run ends at i, so it must be appended before i steps past the bad byte. A lone 0xE9
        // then becomes U+DCE9.
        flush();
        strOut += QChar(static_cast<char16_t>(ESCAPE_BASE + static_cast<std::uint8_t>(bytes[i])));
        nRun = ++i;
    }
    flush();
    return strOut;
}

std::string PathFromQt(const QString& strPath)
{
    std::string strOut;
    strOut.reserve(static_cast<std::size_t>(strPath.size()));
    for (qsizetype i = 0; i < strPath.size(); ++i) {
        const char16_t c = strPath[i].unicode();
        // Pairs are tested before escapes because a real pair's low half can lie in the escape
        // range: U+1F480 is D83D DC80.
        if (QChar::isHighSurrogate(c) && i + 1 < strPath.size() &&
            QChar::isLowSurrogate(strPath[i + 1].unicode())) {
            AppendUtf8(strOut, QChar::surrogateToUcs4(c, strPath[++i].unicode()));
        } else if (c >= ESCAPE_BASE + 0x80 && c <= ESCAPE_BASE + 0xFF) {
            strOut += static_cast<char>(c - ESCAPE_BASE);
        } else {
            // Any other lone surrogate cannot come from a name; it goes as U+FFFD, as Qt does.
            AppendUtf8(strOut, QChar::isSurrogate(c) ? char32_t{0xFFFD} : char32_t{c});
        }
    }
    return strOut;
}
