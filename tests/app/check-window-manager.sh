#!/bin/sh
# The program under a real window manager (openbox on a private X server), driven as a user
# would: a second copy leaves a minimised first copy minimised; the close button's request and
# Alt+F4 end the program; the window keeps its native window and its "always on top" state when
# the SVG page is first shown, and the engine's informational lines stay off the terminal; a page
# whose picture never arrives (a FIFO) does not keep the program once its window is closed, nor
# keep a copy started meanwhile from showing its window.
# Usage: check-window-manager.sh PROGRAM
set -eu
program=$1

if [ -z "${INSIDE_XVFB:-}" ]; then
    INSIDE_XVFB=1 exec xvfb-run -a -n 180 -s "-screen 0 1024x768x24" "$0" "$@"
fi

work=$(mktemp -d)
openbox_pid=
cleanup() {
    [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
# The program also looks for a copy holding its lock in the fallback folder under TMPDIR.
export TMPDIR="$work"
unset QT_QPA_PLATFORM

openbox --config-file /dev/null >"$work/openbox.log" 2>&1 &
openbox_pid=$!
# The window manager owns the screen once it has set its check window.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Starts the program and prints its top-level window's id once the window manager shows it.
start() {
    "$program" >"$work/out.log" 2>&1 &
    pid=$!
    # xdotool ends on an X error when a window goes while it walks the tree (the window
    # manager's frame of the copy before, under load): it is asked again.
    window=
    for _ in 1 2 3; do
        window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name '^Quorvia1\.01$' | head -n 1)
        [ -n "$window" ] && break
    done
    [ -n "$window" ] || fail "no window appeared"
}

# Whether the process $1 ends within 10 seconds.
ends() {
    for _ in $(seq 100); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# Activates the window and waits until the window manager has given it the keyboard.
activate() {
    xdotool windowactivate --sync "$1"
    for _ in $(seq 50); do
        [ "$(xdotool getwindowfocus -f 2>/dev/null)" = "$1" ] && return 0
        [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && sleep 0.3 && return 0
        sleep 0.1
    done
    fail "the window did not get the keyboard"
}

wm_state() {
    xprop -id "$1" _NET_WM_STATE WM_STATE
}

echo "a second copy leaves a minimised first copy minimised"
start
first=$pid
# The window manager sets the hidden state a moment after it unmaps the window; under load it
# may still be taking a just-mapped window in and miss the first request.
for _ in 1 2 3; do
    timeout 10 xdotool windowminimize --sync "$window" || true
    for _ in $(seq 50); do
        wm_state "$window" | grep -q "_NET_WM_STATE_HIDDEN" && break 2
        sleep 0.1
    done
done
wm_state "$window" | grep -q "_NET_WM_STATE_HIDDEN" || fail "the window did not minimise"
"$program" >"$work/second.log" 2>&1 &
second=$!
ends "$second" || fail "the second copy kept running"
wait "$second" || fail "the second copy exited with $?"
sleep 0.5
wm_state "$window" | grep -q "_NET_WM_STATE_HIDDEN" || fail "the first copy's window was restored: $(wm_state "$window")"
wm_state "$window" | grep -q "window state: Iconic" || fail "the first copy's window is no longer iconic"
kill -0 "$first" || fail "the first copy ended"
kill "$first"; wait "$first" || true

echo "the close button's request ends the program"
start
wmctrl -i -c "$window"
ends "$pid" || fail "the program kept running after the close request"
wait "$pid" || fail "exit code $?"

echo "Alt+F4 ends the program"
start
activate "$window"
xdotool key alt+F4
ends "$pid" || fail "the program kept running after Alt+F4"
wait "$pid" || fail "exit code $?"

echo "the SVG page's first show keeps the native window and its state"
start
wmctrl -i -r "$window" -b add,above
# The request reaches the window manager as a message: its answer comes a moment later.
for _ in $(seq 50); do
    wm_state "$window" | grep -q "_NET_WM_STATE_ABOVE" && break
    sleep 0.1
done
wm_state "$window" | grep -q "_NET_WM_STATE_ABOVE" || fail "the window manager did not keep the window on top"
activate "$window"
# The focus starts on the exit button; two tabs reach the page buttons, Right shows the SVG page.
xdotool key Tab Tab Right
# The page's first show loads the engine, whose view then joins the window and draws.
for _ in $(seq 300); do
    grep -q libQt6WebEngineCore "/proc/$pid/maps" 2>/dev/null && break
    sleep 0.1
done
grep -q libQt6WebEngineCore "/proc/$pid/maps" || fail "the SVG page was not shown: no web engine loaded"
sleep 3
kill -0 "$pid" || fail "the program ended"
now=$(xdotool search --onlyvisible --pid "$pid" --name '^Quorvia1\.01$' | head -n 1)
[ "$now" = "$window" ] || fail "the window was replaced: $window became $now"
wm_state "$window" | grep -q "_NET_WM_STATE_ABOVE" || fail "the window lost its state: $(wm_state "$window")"
# The engine's informational lines stay off the terminal.
! grep -q -e "qt.webenginecontext" -e "GL Type" -e "Sandboxing disabled" "$work/out.log" \
    || fail "informational lines on the terminal: $(cat "$work/out.log")"
kill "$pid"; wait "$pid" || true

echo "a page whose picture never arrives does not keep the program, nor the next copy, once its window is closed"
mkfifo "$work/never.fifo"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="90" height="90"><image href="never.fifo" width="90" height="90"/></svg>\n' \
    >"$work/never.svg"
start
activate "$window"
xdotool key Tab Tab Right
# The address field and "浏览网络", where the SVG page puts them.
sleep 2
xdotool mousemove --window "$window" 117 60 click 1
xdotool key ctrl+a
xdotool type --delay 5 "file://$work/never.svg"
xdotool mousemove --window "$window" 440 60 click 1
# A thread of the engine opens the FIFO, which waits for a writer that never comes.
for _ in $(seq 300); do
    grep -qx wait_for_partner /proc/"$pid"/task/*/wchan 2>/dev/null && break
    sleep 0.1
done
grep -qx wait_for_partner /proc/"$pid"/task/*/wchan || fail "the page did not ask for its picture"
first=$pid
wmctrl -i -c "$window"
# Started again once the window is gone, while the first copy may still be ending: a window.
for _ in $(seq 100); do
    xdotool search --onlyvisible --pid "$first" --name '^Quorvia1\.01$' >/dev/null 2>&1 || break
    sleep 0.05
done
start
kill "$pid"; wait "$pid" || true
ends "$first" || fail "the program kept running after its window closed, with a picture pending"
wait "$first" || fail "exit code $?"
echo "all passed"
