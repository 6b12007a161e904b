# Sourced by the Standalone scripts.
#
# on_own_display SIZE SCRIPT [ARGS...] runs the calling script again on a virtual display of its own
# (SIZE e.g. 1280x800), unless it already runs on one. Tests run at once and never share a display,
# whatever display the shell that started them has: another test's window would stand over this one's
# and take its clicks.
on_own_display() {
    [ -n "${OLVANTO_OWN_DISPLAY:-}" ] && return 0
    local size="$1"
    shift
    OLVANTO_OWN_DISPLAY=1 exec xvfb-run -a -s "-screen 0 ${size}x24" "$@"
}

# start_app LOG APP [ARGS...] starts the app in the background with its output in LOG ($! is its pid).
# JUCE opens the X11 libraries at run time and closes them on the way out, before a leak checker looks:
# what those libraries keep would then show as leaks from an unknown module. Loaded up front they stay
# to the end, and the checker sees them for what they are (the sanitizer then must not insist on
# coming first in the load order).
start_app() {
    local log="$1"
    shift
    LD_PRELOAD="libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 libXrandr.so.2 libXrender.so.1" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "$@" >"$log" 2>&1 &
}

# quit_app PID LOG closes the app the way JUCE handles Ctrl+C
# (SIGINT: the app quits through its normal shutdown, editor and processor deleted) and fails (returns
# 1, saying why) when it hangs on the way out, exits non-zero, or its output LOG holds a leak,
# assertion or sanitizer report.
quit_app() {
    local pid="$1" log="$2" failed=0
    kill -INT "$pid" 2>/dev/null
    for _ in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: the app did not quit within 20 s"
        kill -KILL "$pid"
        failed=1
    fi
    wait "$pid"
    local rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "FAIL: the app exited with status $rc"
        failed=1
    fi
    if grep -E "Leaked objects|JUCE Assertion|LeakSanitizer|AddressSanitizer|runtime error" "$log"; then
        echo "FAIL: the app reported the lines above"
        failed=1
    fi
    return "$failed"
}
