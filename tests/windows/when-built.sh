#!/bin/sh
# Runs the command after the first argument when the file that argument names exists;
# otherwise tells ctest the test is skipped.
[ -f "$1" ] || { echo "skipped: $1 not built (make windows)"; exit 77; }
shift
exec "$@"
