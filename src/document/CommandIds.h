#pragma once
// The program's command numbers, hints and modes, shared by the document and the shell.

#include <cstdint>

// The shell's standard commands that the document layer handles.
constexpr unsigned ID_EDIT_UNDO = 57643;
constexpr unsigned ID_EDIT_REDO = 57644;

// The program's own commands.
constexpr unsigned ID_TOOL_SELECT = 32772;
constexpr unsigned ID_VIEW_ZOOMOUT = 32773;
constexpr unsigned ID_VIEW_ZOOMIN = 32774;
constexpr unsigned ID_TOOL_PAN = 32775;
constexpr unsigned ID_IMAGE_CROP = 32783;
constexpr unsigned ID_IMAGE_ROTATELEFT = 32790;
constexpr unsigned ID_IMAGE_ROTATERIGHT = 32791;
constexpr unsigned ID_VIEW_NORMAL = 32792;
constexpr unsigned ID_VIEW_FITWINDOW = 32793;

// Sent to the views after every change of the image.
constexpr std::intptr_t HINT_IMAGE_CHANGED = 1025;
// Sent to the other views when one view gave the document its selection, or took it away:
// they drop their own rectangles, so the one rectangle on screen is the one Crop cuts.
constexpr std::intptr_t HINT_SELECTION_CHANGED = 1026;
// Sent to the views after every change of the zoom factor.
constexpr std::intptr_t HINT_ZOOM_CHANGED = 1027;

// Mouse tools, shared by all views of a document.
constexpr int TOOL_PAN = 0;
constexpr int TOOL_SELECT = 1;
