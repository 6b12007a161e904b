# Sourced by the Standalone scripts. quit_app PID LOG closes the app the way JUCE handles Ctrl+C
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
