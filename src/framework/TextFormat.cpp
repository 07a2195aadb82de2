#include "framework/TextFormat.h"

#include <cstdarg>
#include <cstdio>

std::string FormatText(const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    va_list argsAgain;
    va_copy(argsAgain, args);
    const int nLength = std::vsnprintf(nullptr, 0, szFormat, args);
    va_end(args);
    std::string strText;
    if (nLength > 0) {
        strText.resize(static_cast<std::size_t>(nLength));
        std::vsnprintf(strText.data(), strText.size() + 1, szFormat, argsAgain);
    }
    va_end(argsAgain);
    return strText;
}
