#!/bin/sh
# Time from process start to the window's first paint, in interleaved rounds: quorvia against a
# bare Qt window and against the same window with one Chinese label. A Qt generic plugin ends
# each process at its first paint with status 42, so the programs run unchanged, and a run that
# ends any other way (no window shown: another copy holding the single-instance lock, a crash)
# fails the benchmark. Usage: bench/startup.sh BUILD_FOLDER   (ROUNDS, default 41)
set -eu
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

for f in bin/quorvia bin/bench_bare_window bench/plugins/generic/libbench_firstpaint.so; do
    [ -e "$build/$f" ] || { echo "missing $build/$f: build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP PIPE # the EXIT trap then cleans up
# A runtime folder and a temporary folder of its own, so that the single-instance lock meets no
# running copy.
mkdir -m 700 "$work/runtime" "$work/tmp"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
export QT_PLUGIN_PATH="$build/bench/plugins"
export QT_QPA_GENERIC_PLUGINS=firstpaint

exec "$here/interleave.py" --title "start to first paint" --rounds "${ROUNDS:-41}" --warmup 5 --status 42 \
    --run "bare window" "$build/bin/bench_bare_window" \
    --run "bare window with one Chinese label" "$build/bin/bench_bare_window label" \
    --run quorvia "$build/bin/quorvia" \
    --ratio "quorvia / bare window <= 1.5" \
    --ratio "quorvia / bare window with one Chinese label <= 1.10"
