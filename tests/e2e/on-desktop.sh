#!/usr/bin/env bash
# Runs a command on an X display of its own with a window manager, as on a person's desktop:
#   on-desktop.sh COMMAND [ARGS...]
# Xvfb picks a free display itself (so tests can run side by side); openbox manages the
# windows. Every wait is bounded.
set -uo pipefail

work=$(mktemp -d)
xvfb=""
wm=""
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# X servers started side by side race to create the socket folder when it is missing, and
# the loser serves no local socket; made first, as the X server itself would make it.
mkdir -p /tmp/.X11-unix 2>/dev/null && chmod 1777 /tmp/.X11-unix 2>/dev/null
# -noreset: by default the server resets whenever its last client leaves, and a client still
# connecting at that moment is cut off (the window manager, when the readiness probe below
# leaves first).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
if [ ! -s "$work/display" ]; then
    echo "on-desktop.sh: Xvfb did not start within 10 s" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
# The window manager is ready once it has announced itself on the root window.
ready=""
for _ in $(seq 200); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        ready=1
        break
    fi
    sleep 0.05
done
if [ -z "$ready" ]; then
    echo "on-desktop.sh: openbox did not manage $DISPLAY within 10 s" >&2
    cat "$work/xvfb.log" >&2
    cat "$work/openbox.log" >&2
    exit 1
fi
"$@"
