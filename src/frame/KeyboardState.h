#pragma once
// Lock-key state from the window system, for the status bar's indicator. X11 tells it; on
// other platforms (Wayland, the offscreen one) it is unknown.

#include <optional>

// Whether Caps Lock is on, or nothing when the window system does not say.
std::optional<bool> CapsLockState();

// Locks or unlocks Caps Lock on the X server, as the key would; false where there is none.
// For tests that drive a real display.
bool SetCapsLock(bool bOn);
