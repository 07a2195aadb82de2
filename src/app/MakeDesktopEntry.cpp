// Writes the desktop entry the build installs: make_desktop_entry PROGRAM OUTPUT

#include "app/DesktopEntry.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_desktop_entry PROGRAM OUTPUT\n");
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << DesktopEntryText(argv[1]);
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_desktop_entry: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
