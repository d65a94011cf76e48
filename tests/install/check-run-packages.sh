#!/bin/sh
# What `make run` installs, with all that it pulls in, holds neither Wine, MinGW-w64 nor Clang:
# those serve the tests alone. Asks apt for the dependencies of the run packages, recursively.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

packages=$(sh "$(dirname "$0")/../../scripts/install-deps.sh" --list run)
# shellcheck disable=SC2086
if ! apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances $packages >"$tmp/closure" 2>"$tmp/apt.err"; then
    cat "$tmp/apt.err"
    echo "apt does not know every run package here; skipped"
    exit 77
fi
# Lines without indentation name the packages; the indented ones are their dependencies.
grep -v '^ ' "$tmp/closure" | sort -u >"$tmp/names"
found=$(grep -E 'wine|mingw|clang' "$tmp/names" || true)
[ -z "$found" ] || { echo "FAIL: make run would install: $(echo $found)" >&2; exit 1; }
echo "make run installs $(wc -l <"$tmp/names") packages at most, none of Wine, MinGW-w64 or Clang"
