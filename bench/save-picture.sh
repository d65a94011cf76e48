#!/bin/sh
# The SVG page's save, from the click on the menu command to the PNG on disk, at 1x and at 4x,
# against one rsvg-convert -z S process drawing the same document at the same scale, in
# interleaved rounds: per round and case, the median of a process's later saves over the
# median of rsvg-convert processes; reported as the median ratio over the rounds with its
# spread (lowest to highest). Documents: shapes drawn from themselves, and the same with an
# image and a style sheet beside them (the view shows them; the save draws them too).
# The first save of a process pays for the engine's one-time work and is shown on its own.
# Usage: bench/save-picture.sh BUILD_FOLDER
# ROUNDS (5) rounds; SAVES (8) saves per process; PAUSE (500) ms between the document's load
# and the first right-click, about the least a person takes.
set -eu
build=$(cd "${1:-build}" && pwd)

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

[ -x "$build/bin/bench_save_picture" ] || { echo "missing $build/bin/bench_save_picture: build first" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: run scripts/install-deps.sh" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A runtime folder of its own, so that the single-instance lock meets no running copy.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

shapes='<rect x="10" y="10" width="160" height="280" fill="#ff0000"/>
  <circle cx="290" cy="150" r="90" fill="#0000ff" fill-opacity="0.6"/>
  <path d="M20 280 L120 40 L220 280 Z" fill="none" stroke="#008000" stroke-width="6"/>
  <text x="200" y="40" font-size="24" fill="#333">转换 SVG</text>'
cat >"$work/shapes.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300">
  $shapes
</svg>
SVG
cat >"$work/beside.svg" <<SVG
<?xml-stylesheet type="text/css" href="beside.css"?>
<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300">
  $shapes
  <image href="dot.png" x="300" y="200" width="80" height="80"/>
  <rect class="styled" x="20" y="200" width="60" height="60"/>
</svg>
SVG
echo '.styled { fill: #ffa000 }' >"$work/beside.css"
rsvg-convert -w 80 -h 80 -o "$work/dot.png" "$work/shapes.svg"

python3 - "$build/bin/bench_save_picture" "$work" "${ROUNDS:-5}" "${SAVES:-8}" "${PAUSE:-500}" <<'PY'
import statistics, subprocess, sys, time
program, work, rounds, saves, pause = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
cases = [(doc, scale) for doc in ("shapes", "beside") for scale in (1, 4)]
ratios = {case: [] for case in cases}
firsts = {case: [] for case in cases}
ours_ms = {case: [] for case in cases}
rsvg_ms = {case: [] for case in cases}
for _ in range(rounds):
    for doc, scale in cases:
        svg = "%s/%s.svg" % (work, doc)
        out = subprocess.run([program, svg, work + "/saved.png", str(saves), pause, str(scale)],
                             capture_output=True, text=True, check=True).stdout.split()
        times = [float(t) for t in out]
        firsts[(doc, scale)].append(times[0])
        ours = statistics.median(times[1:])
        rsvg = []
        for _ in range(saves):
            start = time.perf_counter()
            subprocess.run(["rsvg-convert", "-z", str(scale), "-o", work + "/rsvg.png", svg], check=True)
            rsvg.append((time.perf_counter() - start) * 1e3)
        theirs = statistics.median(rsvg)
        ours_ms[(doc, scale)].append(ours)
        rsvg_ms[(doc, scale)].append(theirs)
        ratios[(doc, scale)].append(ours / theirs)
print("save, menu click to file, against one rsvg-convert -z S process; %d rounds of %d saves" % (rounds, saves))
for doc, scale in cases:
    r = ratios[(doc, scale)]
    label = "%s %dx" % ("self-contained" if doc == "shapes" else "with files beside", scale)
    print("%-24s save %6.1f ms  rsvg-convert %6.1f ms  ratio %.2f (%.2f-%.2f)  first save %.0f ms"
          % (label, statistics.median(ours_ms[(doc, scale)]), statistics.median(rsvg_ms[(doc, scale)]),
             statistics.median(r), min(r), max(r), statistics.median(firsts[(doc, scale)])))
print("target: at most 1.0 x at 1x on the self-contained document")
PY
