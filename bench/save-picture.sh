#!/bin/sh
# The SVG page's save of a drawn (vector) picture, from the click on the menu command to the PNG
# on disk, against a whole rsvg-convert process drawing the same document, side by side in one
# run. The first save of a process pays for the engine's first drawing and is shown on its own.
# Usage: bench/save-picture.sh BUILD_FOLDER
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

cat >"$work/shapes.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300">
  <rect x="10" y="10" width="160" height="280" fill="#ff0000"/>
  <circle cx="290" cy="150" r="90" fill="#0000ff" fill-opacity="0.6"/>
  <path d="M20 280 L120 40 L220 280 Z" fill="none" stroke="#008000" stroke-width="6"/>
</svg>
SVG

processes=${PROCESSES:-5}
saves=${SAVES:-10}
i=0
while [ "$i" -lt "$processes" ]; do
    "$build/bin/bench_save_picture" "$work/shapes.svg" "$work/saved.png" "$saves" >"$work/save.$i" 2>/dev/null
    i=$((i + 1))
done

hyperfine -N --warmup 3 --runs "${RUNS:-30}" --export-json "$work/rsvg.json" \
    -n "rsvg-convert" "rsvg-convert -o $work/rsvg.png $work/shapes.svg" >/dev/null

python3 - "$work" "$processes" <<'PY'
import json, statistics, sys
work, processes = sys.argv[1], int(sys.argv[2])
runs = [[float(line) for line in open("%s/save.%d" % (work, i))] for i in range(processes)]
first = statistics.median(run[0] for run in runs)
later = statistics.median(t for run in runs for t in run[1:])
rsvg = statistics.median(json.load(open(work + "/rsvg.json"))["results"][0]["times"]) * 1e3
print("save of a drawn SVG, menu click to file, median: first of a process %.1f ms, later %.1f ms;"
      " rsvg-convert process %.1f ms" % (first, later, rsvg))
print("ratio to rsvg-convert: first %.2f, later %.2f (target: within 60 ms)" % (first / rsvg, later / rsvg))
PY
