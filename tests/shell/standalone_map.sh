#!/usr/bin/env bash
# The Standalone app shows a captured phrase in its note map view: the demo singer's phrase is tuned
# with olvanto-render, which saves the plug-in state with the notes it captured; that state goes where
# the app restores its plug-in from at launch (its settings file); the app is opened on a virtual
# display, its window captured, and the map's plot must show notes and curves. Then the app is closed
# the way JUCE handles Ctrl+C and must exit cleanly.
#   standalone_map.sh <Standalone binary> <olvanto-phrase> <olvanto-render> <standalone_state>
set -u
app="$1" phrase="$2" render="$3" helper="$4"
. "$(dirname "$0")/quit_app.sh"

on_own_display 1280x800 "$0" "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"
fail=0

"$phrase" "$work/phrase.wav" >/dev/null &&
    "$render" "$work/phrase.wav" "$work/tuned.wav" --key A --scale minor --save-state "$work/phrase.state" >/dev/null &&
    "$helper" plant "$work/phrase.state" "$HOME/.config/Olvanto.settings" ||
    { echo "FAIL: could not make the state with the captured phrase"; exit 1; }

start_app "$work/app.log" "$app"
pid=$!
find_window() { window=$(xwininfo -root -tree 2>/dev/null | awk '/"Olvanto": \("Olvanto"/ { print $1; exit }'); }
window=""
for _ in $(seq 1 300); do
    find_window
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
sleep 2 # the map view's first ticks

# The window is found again for the screenshot, and the shot retried: on a slow machine the first
# window of that name may be one the app replaces while it starts.
shot=""
if [ -n "$window" ]; then
    for _ in $(seq 1 50); do
        find_window
        size=$(xwininfo -id "$window" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
        if [ -n "$window" ] && import -window "$window" "$work/window.png" 2>/dev/null && [ -n "$size" ]; then
            shot=yes
            break
        fi
        sleep 0.2
    done
fi

if [ -z "$shot" ]; then
    echo "FAIL: no window named Olvanto appeared"
    fail=1
else
    read -r width height <<<"$size"
    # The editor (884 x 560 below the 26 px size strip) sits at the bottom of the window, centred;
    # the map view is at (192, 50) in it and its plot at (38, 30) in the view, 574 x 186.
    x=$(((width - 884) / 2 + 192 + 38))
    y=$((height - 560 + 50 + 30))
    notes=$("$helper" notes "$work/window.png" "$x" "$y" 574 186)
    echo "note and curve pixels in the map's plot: $notes"
    if [ -z "$notes" ] || [ "$notes" -lt 1000 ]; then # an empty map shows none at all
        echo "FAIL: the map view shows no notes"
        fail=1
    fi
fi

quit_app "$pid" "$work/app.log" || fail=1
[ "$fail" -eq 0 ] && echo "the map view shows the captured phrase"
exit "$fail"
