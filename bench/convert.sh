#!/bin/sh
# quorvia-convert's own start-up and a 1 MB wrap, against coreutils base64 in the same run.
# Both write their output to a file in the same folder. Usage: bench/convert.sh BUILD_DIR
set -eu

build=${1:-build}
tool=$(realpath "$build/bin/quorvia-convert")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 1 MB file with a valid PNG header.
"$(dirname "$0")/fake-png.py" "$work/in.png" 1000000 500 500

cd "$work"
hyperfine -N --warmup 50 --runs "${RUNS:-500}" --export-json version.json \
    -n ours "$tool --version" \
    -n base64 "base64 --version" 2>>hyperfine.err >/dev/null || { cat hyperfine.err >&2; exit 1; }
hyperfine --warmup 20 --runs "${RUNS:-300}" --export-json wrap.json \
    -n ours "$tool in.png" \
    -n base64 "base64 -w 76 in.png > out.b64" 2>>hyperfine.err >/dev/null || { cat hyperfine.err >&2; exit 1; }

python3 - version.json wrap.json <<'PY'
import json, sys
for name, path in (("--version vs base64 --version", sys.argv[1]), ("wrap 1 MB vs base64 -w 76", sys.argv[2])):
    r = {x["command"]: x for x in json.load(open(path))["results"]}
    ours, theirs = r["ours"]["mean"], r["base64"]["mean"]
    print(f"{name}: quorvia-convert {ours * 1000:.2f} ms, base64 {theirs * 1000:.2f} ms, "
          f"ratio {ours / theirs:.2f} (target <= 1.3)")
PY
