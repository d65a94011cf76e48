#!/bin/sh
# --extract of a 64 MB picture's document against coreutils base64 -d on the bare payload
# (the same Base64 text in lines of 76), both writing a file in the same folder, in one run;
# then the peak memory of each. Usage: bench/extract.sh BUILD_DIR
set -eu

build=${1:-build}
tool=$(realpath "$build/bin/quorvia-convert")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$(dirname "$0")/fake-png.py" "$work/in.png" 64000000 4000 4000

cd "$work"
"$tool" in.png >/dev/null
base64 -w 76 in.png >payload.b64
hyperfine --warmup 2 --runs "${RUNS:-15}" --export-json times.json \
    -n ours "$tool --extract in.png_.svg" \
    -n "base64 -d" "base64 -d payload.b64 > out.png" 2>>hyperfine.err >/dev/null || { cat hyperfine.err >&2; exit 1; }
cmp -s in.png in.png_.svg_.png || { echo "extracted picture differs" >&2; exit 1; }

# Peak resident memory of each program itself, in KB (no shell in between).
/usr/bin/time -f %M -o ours.rss "$tool" --extract in.png_.svg >/dev/null
/usr/bin/time -f %M -o theirs.rss base64 -d payload.b64 >out.png

python3 - times.json "$(tail -n 1 ours.rss)" "$(tail -n 1 theirs.rss)" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours, theirs = r["ours"], r["base64 -d"]
print(f"extract 64 MB: quorvia-convert {ours * 1000:.1f} ms, base64 -d {theirs * 1000:.1f} ms, "
      f"ratio {ours / theirs:.2f} (target <= 1.5)")
print(f"peak RSS: quorvia-convert {int(sys.argv[2]) / 1024:.1f} MB (target < 16), "
      f"base64 -d {int(sys.argv[3]) / 1024:.1f} MB")
PY
