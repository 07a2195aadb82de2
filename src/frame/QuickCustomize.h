#pragma once
// Alt+drag on the "Standard" toolbar, as a quick way to customise it.

#include "frame/Customization.h"

// Alt+drag on the toolbar: moving a button within the bar reorders it, dropping it off the
// bar removes it. Installs an event filter on the toolbar (and its buttons); calling it again
// replaces the target.
void EnableQuickCustomize(const CustomizeTarget& target);
