#!/bin/sh
# Smoke test of the built application: starts it under a private X server, checks that its
# window shows, centred at the content size, asks it to quit, and expects exit code 0 and
# no sanitizer report. ctest runs it through tests/isolated, in a private network
# namespace, so the application's discovery broadcasts reach no real network.
#   smoke-test.sh APP WINDOW_PROBE sigint|sigterm|close
set -u
app=$1
probe=$2
how=$3
work=$(mktemp -d)
xvfb_pid=""

cleanup() {
    [ -s "$work/pid" ] && kill -KILL "$(cat "$work/pid")" 2>/dev/null
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -f "$work/app.log" ] && cat "$work/app.log"
    exit 1
}

# wait_for TENTHS COMMAND...: runs COMMAND every 0.1 s until it succeeds, at most TENTHS times.
wait_for() {
    tries=$1
    shift
    while [ "$tries" -gt 0 ]; do
        "$@" && return 0
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}

xvfb_running() { kill -0 "$xvfb_pid" 2>/dev/null; }
xvfb_ready() { test -s "$work/display" || ! xvfb_running; }

# A display number of its own: Xvfb picks the first free one and writes it to fd 3. Two
# servers starting at the same moment can trip over each other, so it gets a few tries.
for attempt in 1 2 3 4 5; do
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for 100 xvfb_ready
    [ -s "$work/display" ] && xvfb_running && break
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
    sleep 0.$attempt
done
[ -n "$xvfb_pid" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=:$(cat "$work/display")
export DISPLAY
"$probe" atoms || fail "cannot reach the X server"

# The application's pid for the signal, its exit code once it ends.
(
    sh -c 'echo $$ >"$1"; exec "$2"' sh "$work/pid" "$app" >"$work/app.log" 2>&1
    echo $? >"$work/status"
) &

# The window may be mapped a moment before it is moved to the centre.
shown_centred() {
    test -s "$work/status" && fail "it ended with exit code $(cat "$work/status") before its window showed"
    "$probe" shown TarvexConfigure >"$work/geometry" && [ "$(cat "$work/geometry")" = "1000x650+140+75" ]
}
wait_for 600 shown_centred || fail "no window at 1000x650+140+75 (last seen: $(cat "$work/geometry"))"

case $how in
    sigint|sigterm)
        # Ctrl-C in a terminal, and what kill, a logout or a service manager sends.
        signal=$(echo "${how#sig}" | tr a-z A-Z)
        kill -"$signal" "$(cat "$work/pid")"
        wait_for 300 test -s "$work/status" || fail "still running 30 s after SIG$signal"
        ;;
    close)
        # JUCE reads X events only when its connection becomes readable. An event that Xlib
        # queued during some other call of the application waits for the next one, which on
        # an idle Xvfb may never come; a repeated request wakes it, as a real desktop's
        # constant traffic would.
        "$probe" close TarvexConfigure || fail "no window to close"
        for attempt in $(seq 15); do
            wait_for 20 test -s "$work/status" && break
            "$probe" close TarvexConfigure  # gone already when the application is ending
        done
        test -s "$work/status" || fail "still running 30 s after the close request"
        ;;
    *)
        fail "unknown way to quit: $how"
        ;;
esac

status=$(cat "$work/status")
if grep -q -E "ERROR: (Address|Leak)Sanitizer|runtime error:" "$work/app.log"; then
    fail "sanitizer report"
fi
[ "$status" = 0 ] || fail "exit code $status"
echo "quit by $how with exit code 0"
