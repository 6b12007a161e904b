#!/usr/bin/env bash
# Runs a test program on a virtual display of its own (for tests that open desktop windows).
#   on_display.sh <program> [arguments...]
set -u
# Never a display shared with another test, whatever display the calling shell has.
if [ -z "${OLVANTO_OWN_DISPLAY:-}" ]; then
    OLVANTO_OWN_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
# As in standalone_window.sh: the X11 libraries loaded up front stay to the end, so a leak checker
# sees what they keep for what it is.
export LD_PRELOAD="libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 libXrandr.so.2 libXrender.so.1"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
exec "$@"
