#include "app/DesktopEntry.h"

#include "document/FormatTable.h"

#include <cstring>

std::string ExecArgument(const std::string& strProgram)
{
    // Arguments holding a reserved character go in double quotes, inside which ", `, $ and
    // \ take a backslash. "%" is always doubled: a lone one would be a field code.
    constexpr const char RESERVED[] = " \t\n\"'\\><~|&;$*?#()`";
    const bool bQuote =
        strProgram.empty() || strProgram.find_first_of(RESERVED) != std::string::npos;
    std::string strArg = bQuote ? "\"" : "";
    for (const char c : strProgram) {
        if (c == '%')
            strArg += "%%";
        else if (bQuote && std::strchr("\"`$\\", c))
            strArg += {'\\', c};
        else
            strArg += c;
    }
    if (bQuote)
        strArg += '"';
    // The entry's own string escapes come on top: a backslash is written twice, and control
    // characters as their escapes.
    std::string strValue;
    for (const char c : strArg) {
        if (c == '\\')
            strValue += "\\\\";
        else if (c == '\n')
            strValue += "\\n";
        else if (c == '\t')
            strValue += "\\t";
        else if (c == '\r')
            strValue += "\\r";
        else
            strValue += c;
    }
    return strValue;
}

std::string DesktopEntryText(const std::string& strProgram)
{
    std::string strMime;
    for (const std::string& strType : OpenableMimeTypes())
        strMime += strType + ";";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vexmoor\n"
           "GenericName=Image Cropper\n"
           "Comment=Crop, turn and convert images\n"
           "Exec=" +
           ExecArgument(strProgram) +
           " %F\n"
           "Icon=vexmoor\n"
           "Terminal=false\n"
           "Categories=Graphics;Viewer;2DGraphics;RasterGraphics;\n"
           "MimeType=" +
           strMime + "\n";
}
