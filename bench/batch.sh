#!/bin/sh
# Writing 2000 documents of a 200 KB picture each, one commit per document against batched
# commits, on the disk the build folder is on and on tmpfs, side by side in one run.
# Usage: bench/batch.sh BUILD_DIR
set -eu

build=${1:-build}
tool=$(realpath "$build/bin/bench_batch")
disk=$(mktemp -d "$(realpath "$build")/bench-batch.XXXXXX")
memory=$(mktemp -d /dev/shm/bench-batch.XXXXXX)
trap 'rm -rf "$disk" "$memory"' EXIT
trap 'exit 1' INT TERM HUP PIPE # the EXIT trap then cleans up

for folder in "$disk" "$memory"; do
    echo "-- $(stat -f -c %T "$folder") ($folder)"
    "$tool" "$folder"
done
