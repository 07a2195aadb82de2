/*
 * Reads and sets Caps Lock through the X11 connection that Qt holds; without one, reading gives
 * nothing and setting gives false.
 */
#include "frame/KeyboardState.h"

#include <QGuiApplication>

#if VEXMOOR_HAVE_X11
#include <QtGui/qguiapplication_platform.h>

// Last: Xlib defines macros (Bool, Status, None...) that Qt's headers must not see.
#include <X11/XKBlib.h>
#endif

namespace
{

#if VEXMOOR_HAVE_X11
Display* X11Display()
{
    // Null when there is no application or only a console one; on another platform it is
    // nativeInterface that gives null.
    auto* pApp = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* pX11 = pApp ? pApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return pX11 ? pX11->display() : nullptr;
}
#endif

} // namespace

std::optional<bool> CapsLockState()
{
#if VEXMOOR_HAVE_X11
    if (Display* pDisplay = X11Display()) {
        XkbStateRec state{};
        if (XkbGetState(pDisplay, XkbUseCoreKbd, &state) == Success)
            return (state.locked_mods & LockMask) != 0;
    }
#endif
    return std::nullopt;
}

bool SetCapsLock(bool bOn)
{
#if VEXMOOR_HAVE_X11
    if (Display* pDisplay = X11Display()) {
        if (!XkbLockModifiers(pDisplay, XkbUseCoreKbd, LockMask, bOn ? LockMask : 0))
            return false;
        // Xlib buffers requests; this waits until the server has handled it.
        XSync(pDisplay, False);
        return true;
    }
#endif
    static_cast<void>(bOn);
    return false;
}
