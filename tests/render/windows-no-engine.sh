#!/bin/sh
# The Windows tool has no engine: --render says so in one line, exits 2 and writes nothing.
# Usage: windows-no-engine.sh WINE_RUN QUORVIA_CONVERT_EXE
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>\n' >"$tmp/a.svg"
status=0
(cd "$tmp" && sh "$1" "$2" --render a.svg) >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" = 2 ] || { echo "FAIL: exit status $status, not 2" >&2; exit 1; }
[ ! -s "$tmp/out" ] || { echo "FAIL: printed $(cat "$tmp/out")" >&2; exit 1; }
[ "$(cat "$tmp/err")" = "quorvia-convert: --render is not available: the Windows tool has no web engine" ] \
    || { echo "FAIL: said '$(cat "$tmp/err")'" >&2; exit 1; }
[ "$(ls "$tmp")" = "a.svg
err
out" ] || { echo "FAIL: wrote $(ls "$tmp")" >&2; exit 1; }
echo ok
