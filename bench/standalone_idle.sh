#!/usr/bin/env bash
# The Standalone app's CPU use with its editor open and nothing playing, measured over 20 s on a
# virtual display: with an empty map, then with a full session (8000 notes and voiced curves over
# 40 minutes) in the map view. Prints the share of one core each time.
#   bench/standalone_idle.sh [build folder]   (default: build)
set -eu
build=$(cd "${1:-build}" && pwd)
app="$build/source/Olvanto_artefacts/Release/Standalone/Olvanto"
seconds=20

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"
"$build/bench/olvanto_busy_state" "$work/busy.state"

# Ticks of user and system time the process has used.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

measure() {
    "$app" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 1 300); do
        xwininfo -root -tree 2>/dev/null | grep -q '"Olvanto"' && break
        sleep 0.1
    done
    sleep 3 # opened and settled
    local t0 s0 t1 s1
    t0=$(ticks "$pid")
    s0=$(date +%s.%N)
    sleep "$seconds"
    t1=$(ticks "$pid")
    s1=$(date +%s.%N)
    kill -INT "$pid"
    wait "$pid" || true
    awk -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v s0="$s0" -v s1="$s1" \
        'BEGIN { printf "%.1f %% of one core\n", 100 * t / hz / (s1 - s0) }'
}

echo -n "empty map:                  "
measure
"$build/tests/standalone_state" plant "$work/busy.state" "$HOME/.config/Olvanto.settings"
echo -n "8000 notes, curves, stopped: "
measure
