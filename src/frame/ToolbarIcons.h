#pragma once
// The toolbar's button pictures, drawn as vector shapes at whatever size and screen density
// they are asked for, so they stay sharp without image files.

#include <QIcon>

// The icon of toolbar command nCommand, or a null icon for a command the toolbar lacks.
QIcon ToolbarIcon(unsigned nCommand);

// The program's own icon (a picture with crop marks), drawn from data/vexmoor.svg.
QIcon ApplicationIcon();
