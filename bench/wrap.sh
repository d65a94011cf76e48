#!/bin/sh
# Wrapping a 64 MB file end to end, file to file, against coreutils base64 in the same run.
# Usage: bench/wrap.sh BUILD_DIR
set -eu

build=${1:-build}
tool=$(realpath "$build/bin/quorvia-convert")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 64 MB file with a valid PNG header (the tool reads width and height there).
"$(dirname "$0")/fake-png.py" "$work/in.png" 64000000 4000 4000

cd "$work"
hyperfine --warmup 3 --runs 20 --export-json times.json \
    -n quorvia-convert "$tool in.png" \
    -n "base64 -w 76" "base64 -w 76 in.png > out.b64"

# Peak resident memory of each program itself, in KB (no shell in between).
/usr/bin/time -f %M -o ours.rss "$tool" in.png >/dev/null
/usr/bin/time -f %M -o theirs.rss base64 -w 76 in.png >out.b64
ours_kb=$(tail -n 1 ours.rss)
theirs_kb=$(tail -n 1 theirs.rss)

python3 - times.json "$ours_kb" "$theirs_kb" <<'PY'
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
ours, theirs = results["quorvia-convert"], results["base64 -w 76"]
print(f"wrap 64 MB: quorvia-convert {ours * 1000:.1f} ms, base64 -w 76 {theirs * 1000:.1f} ms, "
      f"ratio {ours / theirs:.2f} (target <= 0.35)")
print(f"peak RSS: quorvia-convert {int(sys.argv[2]) / 1024:.1f} MB (target < 16), "
      f"base64 {int(sys.argv[3]) / 1024:.1f} MB")
PY
