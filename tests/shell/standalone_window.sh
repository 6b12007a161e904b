#!/usr/bin/env bash
# Opens the Standalone app on a virtual display, waits for its window, then closes it the way JUCE
# handles Ctrl+C (SIGINT: the app quits through its normal shutdown, editor and processor deleted).
# Fails when the window never shows, the app crashes or hangs on the way out, exits non-zero, or
# prints a leak, assertion or sanitizer report.
#   standalone_window.sh <path to the Standalone binary>
set -u
app="$1"
. "$(dirname "$0")/quit_app.sh"

on_own_display 1280x800 "$0" "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" # the app's settings and the window-size file stay out of the user's folder
log="$work/app.log"

start_app "$log" "$app"
pid=$!

shown=0
for _ in $(seq 1 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Olvanto"'; then
        shown=1
        break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
sleep 1 # let it paint a few frames and run the meter's timer

fail=0
if [ "$shown" -ne 1 ]; then
    echo "FAIL: no window named Olvanto appeared"
    fail=1
fi

quit_app "$pid" "$log" || fail=1

echo "--- app output ---"
cat "$log"
[ "$fail" -eq 0 ] && echo "window shown and closed cleanly"
exit "$fail"
