#!/bin/sh
# Runs every benchmark script in bench/ against the given build folder, each to its end even when
# an earlier one missed a target; exits 1 naming those that missed one or failed.
set -u
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
missed=""
for script in "$here"/bench/*.sh; do
    [ -e "$script" ] || continue
    echo "== $(basename "$script")"
    "$script" "$build" || missed="$missed $(basename "$script")"
done
if [ -n "$missed" ]; then
    echo "missed a target or failed:$missed" >&2
    exit 1
fi
