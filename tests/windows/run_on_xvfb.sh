#!/bin/sh
# Runs a program on an X server of its own, as on an operator's desktop:
#   run_on_xvfb.sh PROGRAM [ARGUMENTS...]
# Xvfb picks a display number nobody holds (-displayfd), so any number of these run side by side
# (ctest -j). The program gets DISPLAY, QT_QPA_PLATFORM=xcb and one screen of 1280 x 1024 at
# 96 dpi; the server ends with it, and the program's exit status is the script's.
# VNT_XVFB_SCREEN overrides the screen (WIDTHxHEIGHTxDEPTH).
# Without a session bus of its own the program gets none: with a display but no bus address the
# D-Bus library would try to start a bus for the display, which stays behind, and under the
# address sanitizer leaves its read buffer as a leak.
set -u

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi
screen=${VNT_XVFB_SCREEN:-1280x1024x24}

work=$(mktemp -d "${TMPDIR:-/tmp}/vnt-xvfb.XXXXXX") || exit 2
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb writes the display number it took to the pipe once it accepts connections.
mkfifo "$work/display" || exit 2
Xvfb -displayfd 3 -screen 0 "$screen" -dpi 96 -nolisten tcp -noreset \
     3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
number=
read -r number <"$work/display"
if [ -z "$number" ]; then
    echo "$0: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 2
fi

unset WAYLAND_DISPLAY
DISPLAY=:$number
QT_QPA_PLATFORM=xcb
export DISPLAY QT_QPA_PLATFORM
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    DBUS_SESSION_BUS_ADDRESS=disabled:
    export DBUS_SESSION_BUS_ADDRESS
fi

"$@"
status=$?
exit $status
