#!/bin/sh
# Time from process start to the window's first paint: quorvia against a bare Qt window and
# against the same window with one Chinese label, side by side in one run. A Qt generic plugin
# ends each process at its first paint, so the programs run unchanged. Usage: bench/startup.sh BUILD_FOLDER
set -eu
build=$(cd "${1:-build}" && pwd)

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

for f in bin/quorvia bin/bench_bare_window bench/plugins/generic/libbench_firstpaint.so; do
    [ -e "$build/$f" ] || { echo "missing $build/$f: build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A runtime folder of its own, so that the single-instance lock meets no running copy.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export QT_PLUGIN_PATH="$build/bench/plugins"
export QT_QPA_GENERIC_PLUGINS=firstpaint

hyperfine -N --warmup 5 --runs "${RUNS:-40}" --export-json "$work/times.json" \
    -n "bare Qt window" "$build/bin/bench_bare_window" \
    -n "bare window with one Chinese label" "$build/bin/bench_bare_window label" \
    -n "quorvia" "$build/bin/quorvia"

python3 - "$work/times.json" <<'PY'
import json, sys
bare, label, quorvia = (r["median"] for r in json.load(open(sys.argv[1]))["results"])
print("start to first paint, median: bare window %.1f ms, with one Chinese label %.1f ms, quorvia %.1f ms"
      % (bare * 1e3, label * 1e3, quorvia * 1e3))
print("quorvia / bare window %.2f (target <= 1.5); quorvia / window with one Chinese label %.2f (target <= 1.15)"
      % (quorvia / bare, quorvia / label))
PY
