#!/bin/sh
# The core test again, with its full-disk case on a drive of 256 KiB: a tmpfs mounted for
# the run, which Wine sees under Z:. Mounting needs root; elsewhere the test is skipped.
set -u
exe=$1
dir=$(mktemp -d)
if ! mount -t tmpfs -o size=256k tmpfs "$dir" 2>/dev/null; then
    rmdir "$dir"
    echo "skipped: no small drive can be mounted here (needs root)"
    exit 77
fi
trap 'umount "$dir"; rmdir "$dir"' EXIT
"$(dirname "$0")/wine-run.sh" "$exe" "Z:$(printf '%s' "$dir" | tr / '\\')"
