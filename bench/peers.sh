#!/usr/bin/env bash
# Olvanto's CPU cost beside the pitch correctors Debian ships, measured in one process by one host on
# the same sung phrases: the built Olvanto.lv2 (its default, studio settings, and in Mode Live:
# "?mode=1"), x42 fat1 (LV2, from
# x42-plugins) and autotalent (LADSPA), taking turns round after round. Prints each one's real-time
# factor (CPU seconds in its run() calls per second of audio; 0.01 is one percent of one core), the
# median over the rounds and their spread, at 44.1, 48, 96 and 192 kHz.
#   bench/peers.sh [build folder]       (default: build; ROUNDS=7 TAKE_SECONDS=20 RATES="44100 48000 96000 192000")
#   LV2DIR=folder bench/peers.sh        another Olvanto.lv2 (the folder holding it), e.g. an older build's
# Needs g++, pkg-config, sox, liblilv-dev and x42-plugins; autotalent is left out when it is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
lv2dir=$(realpath "${LV2DIR:-$build/source/Olvanto_artefacts/Release/LV2}")
rounds=${ROUNDS:-7}
seconds=${TAKE_SECONDS:-20}
rates=${RATES:-44100 48000 96000 192000}

for tool in g++ pkg-config sox; do
    command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
pkg-config --exists lilv-0 || { echo "needs lilv's headers (apt-get install liblilv-dev)"; exit 1; }
[ -f "$lv2dir/Olvanto.lv2/manifest.ttl" ] || { echo "no Olvanto.lv2 in $lv2dir: build first"; exit 1; }
[ -d /usr/lib/lv2/fat1.lv2 ] || { echo "needs x42 fat1 (apt-get install x42-plugins)"; exit 1; }

work=$(mktemp -d /tmp/olvanto-peers.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

# shellcheck disable=SC2046
g++ -O2 -std=c++17 -rdynamic -o "$work/peer-host" "$here/PeerHost.cpp" $(pkg-config --cflags --libs lilv-0) -ldl

plugins=(lv2:https://olvanto.dev/plugins/olvanto "lv2:https://olvanto.dev/plugins/olvanto?mode=1" lv2:http://gareus.org/oss/lv2/fat1)
[ -f /usr/lib/ladspa/autotalent.so ] && plugins+=(ladspa:/usr/lib/ladspa/autotalent.so:autotalent)

for rate in $rates; do
    takes=()
    for seed in 1 2 3; do
        "$build/tools/olvanto-phrase" "$work/take$seed.wav" --seconds "$seconds" --rate "$rate" --seed "$seed" >/dev/null
        sox "$work/take$seed.wav" -t f32 -c 1 "$work/take$seed.f32"
        takes+=("$work/take$seed.f32")
    done
    # Only this build's Olvanto and the system's plug-ins, with a HOME of its own for anything saved.
    HOME=$work/home LV2_PATH=$lv2dir:/usr/lib/lv2 "$work/peer-host" "$rate" 512 "$rounds" "${takes[@]}" -- "${plugins[@]}"
done
