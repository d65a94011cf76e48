#!/bin/sh
# Peak memory of the window with a large picture browsed and then a second one of the same size,
# against the same window with the browse dialog opened and cancelled (the window's own base),
# side by side in one run. The pictures are chosen through the real dialog, as a user does, and
# scrolled once shown. The second browse either shows the new picture within the memory budget
# or fails with the failure box while the first stays; it is run again under a budget that holds
# one picture but not two, so the failure is measured too. A window that dies fails the run.
# Usage: bench/window-memory.sh BUILD_FOLDER   (SIDE=20000 sets the picture's width and height)
set -eu
build=$(cd "${1:-build}" && pwd)
side=${SIDE:-20000}

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

[ -x "$build/bin/quorvia" ] || { echo "missing $build/bin/quorvia: build first" >&2; exit 1; }
for tool in openbox xdotool python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

work=$(mktemp -d)
wm=
program=
finish() {
    [ -z "$program" ] || kill "$program" 2>/dev/null || true
    [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT
# A runtime folder and a home of its own: no running copy is met and nothing of the user's is read.
mkdir -m 700 "$work/runtime" "$work/home"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME

# An RGB picture of a few hundred distinct rows, compressed quickly.
python3 - "$work/large.png" "$side" <<'PY'
import struct, sys, zlib
out, side = sys.argv[1], int(sys.argv[2])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = [b"\0" + bytes((x * 7 + y * 3) & 255 for x in range(side * 3)) for y in range(251)]
packer = zlib.compressobj(1)
with open(out, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)))
    for y in range(side):
        data = packer.compress(rows[y % len(rows)])
        if data:
            f.write(chunk(b"IDAT", data))
    f.write(chunk(b"IDAT", packer.flush()) + chunk(b"IEND", b""))
PY
cp "$work/large.png" "$work/another.png"

openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5

kib() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB$/\1/p" "/proc/$1/status"; }

# Waits until the resident size has not grown for a second.
settle() {
    last=-1
    for _ in $(seq 240); do
        now=$(kib "$1" VmRSS)
        [ "$now" -le "$last" ] && return 0
        last=$now
        sleep 1
    done
    echo "the window did not settle" >&2
    exit 1
}

# Browses PATH through the dialog from the browse button, which has the focus; cancels it when
# PATH is empty. Waits until the window has settled and prints what is in front: "window", or
# "box" when a failure box came up (it is then closed).
browse() {
    xdotool key space
    for _ in $(seq 100); do
        [ "$(xdotool getactivewindow)" != "$window" ] && break
        sleep 0.1
    done
    sleep 0.5
    if [ -n "$1" ]; then
        # The dialog offers the name it last returned: replaced, not added to.
        xdotool key ctrl+a
        xdotool type --delay 2 "$1"
        xdotool key Return
    else
        xdotool key Escape
    fi
    sleep 0.5
    settle "$program"
    alive
    front=$(xdotool getactivewindow)
    if [ "$front" = "$window" ]; then
        echo window
    else
        xdotool key Return
        sleep 0.5
        echo box
    fi
}

alive() {
    kill -0 "$program" 2>/dev/null && return 0
    wait "$program"
    echo "the window ended (status $?) instead of failing with a message" >&2
    exit 1
}

# The preview scrolled down and right with the wheel, then the peak resident size in KiB.
scrolled_peak() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2))
    xdotool click --repeat 10 --delay 20 5
    xdotool keydown shift click --repeat 10 --delay 20 5 keyup shift
    sleep 1
    settle "$program"
    alive
    kib "$program" VmHWM
}

# Starts the window and browses each PATH in turn (an empty one: the dialog cancelled); prints,
# per browse, what was in front afterwards and the peak resident size in KiB so far.
run() {
    # Not on this subshell's output, which would then wait for it; killed when the run ends.
    "$build/bin/quorvia" >/dev/null &
    program=$!
    trap 'kill "$program" 2>/dev/null || true' EXIT
    # A copy that meets another's lock ends at once, without a window: that is no measurement.
    window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$program" | head -n 1) || true
    [ -n "$window" ] || { echo "the window never opened (another copy running?)" >&2; exit 1; }
    xdotool windowactivate --sync "$window"
    sleep 0.5
    # The first focus is on the first button; four tabs lead to the browse button.
    xdotool key --delay 50 Tab Tab Tab Tab
    for path in "$@"; do
        shown=$(browse "$path")
        kib=$(scrolled_peak)
        echo "$shown $kib"
        [ -z "${SCREENSHOT:-}" ] || [ -z "$path" ] || import -window root "$SCREENSHOT"
    done
    kill "$program"
    wait "$program" 2>/dev/null || true
    program=
}

picture_mib=$((side * side * 4 / 1048576))
base=$(run "")
free=$(run "$work/large.png" "$work/another.png")
tight=$(export QUORVIA_MEMORY_BUDGET_MB=$((picture_mib * 3 / 2)); run "$work/large.png" "$work/another.png")
python3 - "$side" "$base" "$free" "$tight" <<'PY'
import os, sys
side = int(sys.argv[1])
def runs(text):
    words = text.split()
    return [(words[i], int(words[i + 1]) * 1024) for i in range(0, len(words), 2)]
base = runs(sys.argv[2])[0][1]
free, tight = runs(sys.argv[3]), runs(sys.argv[4])
picture = side * side * 4  # the preview's 32-bit pixels
failed = []
def check(name, peak, target):
    ratio = (peak - base) / picture
    met = ratio <= target
    failed.extend([] if met else [name])
    print("%-48s %6.0f MB  (peak - base) / picture = %.3f (target <= %.2f): %s"
          % (name, peak / 1e6, ratio, target, "met" if met else "NOT MET"))
print("window peak memory, %dx%d pictures of %.0f MB; base %.0f MB" % (side, side, picture / 1e6, base / 1e6))
check("one picture", free[0][1], 1.15)
if free[0][0] != "window" or tight[0][0] != "window":
    failed.append("the first picture was refused")
# With room for both the second is shown, both held for a moment; without, the box and one.
physical = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
print("second picture, system budget: %s" % ("shown" if free[1][0] == "window" else "Out of memory box"))
check("second picture, system budget", free[1][1], 2.15 if free[1][0] == "window" else 1.15)
if free[1][0] == "window" and free[1][1] - base > physical // 2:
    failed.append("the second picture was shown beyond the budget")
print("second picture, budget of 1.5 pictures: %s" % ("shown" if tight[1][0] == "window" else "Out of memory box"))
if tight[1][0] != "box":
    failed.append("the second picture was shown beyond a budget of 1.5 pictures")
check("second picture, budget of 1.5 pictures", tight[1][1], 1.15)
if failed:
    sys.exit("FAILED: " + ", ".join(failed))
PY
