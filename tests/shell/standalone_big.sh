#!/usr/bin/env bash
# The Standalone app on a virtual display: a click on the map view's BIG button opens the big map
# window "Olvanto - Map"; moved aside, a second click closes it and a third opens it again; then the
# app is closed the way JUCE handles Ctrl+C with the big window open, which closes with the editor,
# and the app must exit cleanly. Every wait polls with a generous limit, for a loaded machine.
#   standalone_big.sh <path to the Standalone binary>
set -u
app="$1"
. "$(dirname "$0")/quit_app.sh"

on_own_display 1920x1080 "$0" "$@"
command -v xdotool >/dev/null || { echo "FAIL: xdotool is missing (scripts/install-deps installs it)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"
log="$work/app.log"
start_app "$log" "$app"
pid=$!

# poll SECONDS COMMAND...: runs the command every 0.1 s until it succeeds (0) or the time is up (1),
# and gives up at once when the app has gone.
poll() {
    local limit=$(($1 * 10)) i
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
window_named() { xwininfo -root -tree 2>/dev/null | awk -v n="\"$1\": (" 'index($0, n) { print $1; exit }'; }
map_open() { [ -n "$(window_named "Olvanto - Map")" ]; }
map_closed() { ! map_open; }
main_shown() { main=$(window_named "Olvanto"); [ -n "$main" ]; }
# Where BIG is on the screen. The editor (884 x 560 below the 26 px size strip) sits at the bottom of
# the window, centred; the map view is at (192, 50) in it and BIG at (198, 6, 40, 18) in the view. Read
# again at every try: the window may still take its final size after it first appears.
# The window itself is found again too: on a slow machine the first window of that name may be one the
# app replaces while it starts.
locate_big() {
    main_shown || return 1
    read -r ax ay width height <<<"$(xwininfo -id "$main" 2>/dev/null | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }')"
    [ -n "$height" ] || return 1
    bx=$((ax + (width - 884) / 2 + 192 + 198 + 20))
    by=$((ay + height - 560 + 50 + 6 + 9))
}
# The BIG button is painted: its square of the screen holds more than one colour.
big_painted() {
    locate_big || return 1
    [ "$(import -window root -crop 30x12+$((bx - 15))+$((by - 6)) -format '%k' info: 2>/dev/null || echo 0)" -gt 1 ]
}
moved_aside() { xwininfo -id "$big" 2>/dev/null | grep -q "Absolute upper-left Y:  900"; }
click_big() { locate_big && xdotool mousemove "$bx" "$by" click 1; }

# poll_clicked SECONDS COMMAND...: poll after a click, moving the pointer a pixel aside and back every
# half second, as a hand on the mouse does. JUCE 7's X11 event loop wakes when data arrives on the
# display's connection; an input event read off it together with a reply its painting waits for
# stays queued, unhandled, until the next data arrives, and an idle app on a virtual display gets
# none.
nudged() {
    n=$((n + 1)) # the count of poll_clicked, which calls this through poll
    if ((n % 5 == 0)); then xdotool mousemove_relative -- 1 0 mousemove_relative -- -1 0; fi
    "$@"
}
poll_clicked() {
    local seconds="$1" n=0
    shift
    poll "$seconds" nudged "$@"
}
# What the script saw, for a failure to be read from the log: the windows and where it clicks.
show_screen() {
    echo "--- windows ---"
    xwininfo -root -tree 2>/dev/null | grep -i olvanto
    locate_big && echo "BIG taken to be at ($bx, $by) on the screen"
}

fail=0
check() { # check DESCRIPTION COMMAND...
    local what="$1"
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; show_screen; fi
}

if poll 60 main_shown; then
    check "the BIG button is painted" poll 60 big_painted
    click_big
    check "BIG opens Olvanto - Map" poll_clicked 60 map_open
    if map_open; then
        big=$(window_named "Olvanto - Map")
        size=$(xwininfo -id "$big" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
        check "the big window is 1200 x 652 (it is $size)" test "$size" = "1200x652"
        # Out of the way of the BIG button (it is always on top), then BIG closes it and opens it again.
        xdotool windowmove "$big" 0 900
        check "the big window moves aside" poll 60 moved_aside
        click_big
        check "BIG again closes it" poll_clicked 60 map_closed
        click_big
        check "BIG a third time opens it again" poll_clicked 60 map_open
    fi
else
    echo "FAIL: no window named Olvanto appeared"
    fail=1
fi

quit_app "$pid" "$log" || fail=1
echo "--- app output ---"
cat "$log"
[ "$fail" -eq 0 ] && echo "the big map window opened, closed and closed with the editor"
exit "$fail"
