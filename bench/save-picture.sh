#!/bin/sh
# The SVG page's save of a drawn (vector) picture, from the click on the menu command to the PNG
# on disk, against a whole rsvg-convert process drawing the same document, side by side in one
# run. The first save of a process pays for the engine's one-time work and is shown on its own.
# Usage: bench/save-picture.sh BUILD_FOLDER [BASELINE_FOLDER]
# With BASELINE_FOLDER, the web view plugin built there is timed too, by the same benchmark
# program, one process of each in turn.
# PROCESSES (5) processes of SAVES (10) saves each; PAUSE (500) ms between the document's load
# and the first right-click, about the least a person takes; LOAD (0) busy processes keep the
# machine's cores occupied meanwhile, rsvg-convert's runs included.
set -eu
build=$(cd "${1:-build}" && pwd)
baseline=${2:+$(cd "$2" && pwd)}

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" ${baseline:+"$baseline"}
fi

[ -x "$build/bin/bench_save_picture" ] || { echo "missing $build/bin/bench_save_picture: build first" >&2; exit 1; }
if [ -n "$baseline" ] && [ ! -d "$baseline/lib/quorvia" ]; then
    echo "missing $baseline/lib/quorvia: build the baseline first" >&2
    exit 1
fi
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: run scripts/install-deps.sh" >&2; exit 1; }

work=$(mktemp -d)
busy=""
trap 'for pid in $busy; do kill "$pid"; done; rm -rf "$work"' EXIT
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

# The program finds its web view plugin beside its own folder: a copy of the benchmark program
# beside the baseline's plugins runs the baseline's.
variants="new"
if [ -n "$baseline" ]; then
    mkdir -p "$work/baseline/bin"
    cp "$build/bin/bench_save_picture" "$work/baseline/bin/"
    ln -s "$baseline/lib" "$work/baseline/lib"
    variants="new baseline"
fi

i=0
while [ "$i" -lt "${LOAD:-0}" ]; do
    sh -c 'while :; do :; done' &
    busy="$busy $!"
    i=$((i + 1))
done

processes=${PROCESSES:-5}
saves=${SAVES:-10}
i=0
while [ "$i" -lt "$processes" ]; do
    for variant in $variants; do
        if [ "$variant" = new ]; then program="$build/bin/bench_save_picture"; else program="$work/baseline/bin/bench_save_picture"; fi
        "$program" "$work/shapes.svg" "$work/saved.png" "$saves" "${PAUSE:-500}" >"$work/$variant.$i" 2>/dev/null
    done
    i=$((i + 1))
done

hyperfine -N --warmup 3 --runs "${RUNS:-30}" --export-json "$work/rsvg.json" \
    -n "rsvg-convert" "rsvg-convert -o $work/rsvg.png $work/shapes.svg" >/dev/null

python3 - "$work" "$processes" "${LOAD:-0}" $variants <<'PY'
import json, statistics, sys
work, processes, load, variants = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
rsvg = statistics.median(json.load(open(work + "/rsvg.json"))["results"][0]["times"]) * 1e3
print("save of a drawn SVG, menu click to file, median, %s busy processes; rsvg-convert process %.1f ms" % (load, rsvg))
first = {}
for variant in variants:
    runs = [[float(line) for line in open("%s/%s.%d" % (work, variant, i))] for i in range(processes)]
    first[variant] = statistics.median(run[0] for run in runs)
    later = statistics.median(t for run in runs for t in run[1:])
    print("%-8s first of a process %.1f ms (%.2f x rsvg-convert, max %.1f ms), later %.1f ms (%.2f x)"
          % (variant, first[variant], first[variant] / rsvg, max(run[0] for run in runs), later, later / rsvg))
if "baseline" in first:
    print("first save, new / baseline: %.2f" % (first["new"] / first["baseline"]))
print("target: within 60 ms")
PY
