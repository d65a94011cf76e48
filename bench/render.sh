#!/bin/sh
# quorvia-convert --render on a batch of varied SVG documents, side by side in one run with
# rsvg-convert run once per file at the same parallelism (-j 1 against a loop, -j N against
# xargs -P N, N = the cores), and with @resvg/resvg-js (npm, one Node process drawing the whole
# batch) where it installs, and with headless Chromium's screenshot (one process per file, on a
# tenth of the documents: it takes long) where it is installed. Rounds are interleaved; each ratio is ours over theirs in the same
# round, given as the median and the spread (lowest to highest) over the rounds.
# Also: the start of the render mode (the first picture of one trivial document, from the
# command) against one rsvg-convert process; the cost of a trivial document within a batch,
# which is what the engine costs per document whatever it draws; the peak memory of the whole
# process tree for a batch at -j 4.
# Usage: bench/render.sh BUILD_FOLDER
# DOCS (240) documents, ROUNDS (5) rounds, JOBS (the cores) for the parallel runs; CPUS (a
# list for taskset, such as 5-9) runs everything on those cores only, JOBS then their number.
set -eu
if [ -n "${CPUS:-}" ] && [ -z "${RENDER_BENCH_PINNED:-}" ]; then
    RENDER_BENCH_PINNED=1 exec taskset -c "$CPUS" sh "$0" "$@"
fi
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool="$build/bin/quorvia-convert"
[ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: run scripts/install-deps.sh" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing: run scripts/install-deps.sh" >&2; exit 1; }

docs=${DOCS:-240}
rounds=${ROUNDS:-5}
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

# The documents: shapes, gradients, filters, Chinese text, pictures beside the document (PNG
# files the documents name by relative address), a tenth of them in a sub-folder.
python3 - "$work/docs" "$docs" <<'PY'
import os, random, struct, sys, zlib
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder + "/sub")
rng = random.Random(20261221)

def png(path, w, h):
    rows = b"".join(b"\0" + bytes((x * 5 + y * 3 + c * 70) % 256 for x in range(w) for c in range(3)) for y in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

png(folder + "/photo.png", 160, 120)
png(folder + "/sub/tile.png", 48, 48)
colour = lambda: "#%06x" % rng.randrange(1 << 24)
words = "汉字渲染测试矢量图形转换批量处理中文字体显示效果"

def shapes(w, h):
    out = []
    for _ in range(rng.randrange(10, 60)):
        kind = rng.randrange(3)
        if kind == 0:
            out.append('<rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="%s" opacity="0.8"/>' % (
                rng.randrange(w), rng.randrange(h), rng.randrange(10, w // 2), rng.randrange(10, h // 2), rng.randrange(8), colour()))
        elif kind == 1:
            out.append('<circle cx="%d" cy="%d" r="%d" fill="%s" stroke="%s" stroke-width="3"/>' % (
                rng.randrange(w), rng.randrange(h), rng.randrange(5, 80), colour(), colour()))
        else:
            points = " ".join("%d,%d" % (rng.randrange(w), rng.randrange(h)) for _ in range(rng.randrange(3, 9)))
            out.append('<path d="M%s Z" fill="none" stroke="%s" stroke-width="%d"/>' % (points.replace(" ", " L"), colour(), rng.randrange(1, 6)))
    return "".join(out)

def gradients(w, h):
    return ('<defs><linearGradient id="l" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
            '<radialGradient id="r"><stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s" stop-opacity="0"/></radialGradient></defs>'
            '<rect width="%d" height="%d" fill="url(#l)"/><circle cx="%d" cy="%d" r="%d" fill="url(#r)"/>' % (
                colour(), colour(), colour(), colour(), w, h, w // 2, h // 2, min(w, h) // 2)) + shapes(w, h)

def filters(w, h):
    return ('<defs><filter id="b"><feGaussianBlur stdDeviation="%d"/></filter>'
            '<filter id="s"><feDropShadow dx="4" dy="4" stdDeviation="3"/></filter></defs>'
            '<g filter="url(#b)">%s</g><g filter="url(#s)">%s</g>' % (rng.randrange(1, 6), shapes(w, h), shapes(w, h)))

def chinese(w, h):
    lines = "".join('<text x="10" y="%d" font-family="AR PL UMing CN" font-size="%d" fill="%s">%s</text>' % (
        30 + i * 34, rng.randrange(16, 30), colour(), "".join(rng.choice(words) for _ in range(rng.randrange(4, 14))))
        for i in range(h // 40))
    return shapes(w, h) + lines

def pictures(w, h, prefix):
    return ('<image href="%sphoto.png" x="10" y="10" width="%d" height="%d"/>'
            '<image xlink:href="%ssub/tile.png" x="%d" y="%d" width="48" height="48"/>' % (
                prefix, w // 2, h // 2, prefix, w - 60, h - 60)) + shapes(w, h)

kinds = [shapes, gradients, filters, chinese, pictures]
for i in range(count):
    w, h = rng.randrange(200, 800), rng.randrange(200, 600)
    kind = kinds[i % len(kinds)]
    sub = i % 10 == 9
    body = kind(w, h, "../" if sub else "") if kind is pictures else kind(w, h)
    path = "%s/%sdoc%03d.svg" % (folder, "sub/" if sub else "", i)
    with open(path, "w", encoding="utf-8") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="%d" height="%d">%s</svg>\n' % (w, h, body))
PY
(cd "$work/docs" && find . -name '*.svg' | sort >"$work/list")
printf '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="8" height="8" fill="red"/></svg>\n' >"$work/trivial.svg"
mkdir "$work/trivial"
i=0
while [ "$i" -lt "$docs" ]; do cp "$work/trivial.svg" "$work/trivial/t$i.svg"; i=$((i + 1)); done

# @resvg/resvg-js, installed once into the build folder; its pictures come from the same files.
node_dir="$build/bench-node"
resvg=""
if command -v npm >/dev/null && command -v node >/dev/null; then
    if [ -d "$node_dir/node_modules/@resvg/resvg-js" ] || npm install --silent --no-audit --no-fund --prefix "$node_dir" @resvg/resvg-js >/dev/null 2>&1; then
        resvg="$node_dir"
    fi
fi
cat >"$work/resvg.js" <<'JS'
const fs = require('fs'), path = require('path');
const { Resvg } = require(process.argv[2] + '/node_modules/@resvg/resvg-js');
const files = fs.readFileSync(process.argv[3], 'utf8').split('\n').filter(Boolean);
for (const file of files) {
    const resvg = new Resvg(fs.readFileSync(file), { font: { loadSystemFonts: true } });
    for (const href of resvg.imagesToResolve())
        resvg.resolveImage(href, fs.readFileSync(path.resolve(path.dirname(file), href)));
    fs.writeFileSync(file + '_.png', resvg.render().asPng());
}
JS

# Headless Chromium, one process a file, the window the document's size, no background.
chrome=$(command -v chromium || true)
head -n "$((docs / 10))" "$work/list" >"$work/chrome-list"
cat >"$work/chrome.sh" <<'SH'
args="--headless --disable-gpu --hide-scrollbars --default-background-color=00000000 --user-data-dir=$2"
[ "$(id -u)" -ne 0 ] || args="$args --no-sandbox"
while read -r f; do
    size=$(sed -n 's/.*<svg[^>]* width="\([0-9]*\)" height="\([0-9]*\)".*/\1,\2/p' "$f" | head -n 1)
    chromium $args --window-size="$size" --screenshot="$f"_.png "file://$PWD/$f" 2>/dev/null
done <"$1"
SH

clean() { find "$work/docs" "$work/trivial" -name '*.svg_*.png' -delete; }
# Seconds of one command, run in the documents' folder.
timed() {
    clean
    start=$(date +%s.%N)
    (cd "$work/docs" && "$@") >/dev/null 2>"$work/err" || { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
    end=$(date +%s.%N)
    awk "BEGIN { print $end - $start }"
}

: >"$work/times"
round=1
while [ "$round" -le "$rounds" ]; do
    {
        echo "ours-1 $(timed xargs -a "$work/list" "$tool" --render -j 1)"
        echo "rsvg-1 $(timed sh -c 'while read -r f; do rsvg-convert -o "$f"_.png "$f"; done <"$1"' sh "$work/list")"
        echo "ours-N $(timed xargs -a "$work/list" "$tool" --render -j "$jobs")"
        echo "rsvg-N $(timed sh -c 'xargs -P "$2" -I{} rsvg-convert -o {}_.png {} <"$1"' sh "$work/list" "$jobs")"
        if [ -n "$resvg" ]; then
            echo "resvg-js-1 $(timed node "$work/resvg.js" "$resvg" "$work/list")"
        fi
        if [ -n "$chrome" ]; then
            echo "chromium-1 $(timed sh "$work/chrome.sh" "$work/chrome-list" "$work/chrome")"
            echo "ours-tenth-1 $(timed xargs -a "$work/chrome-list" "$tool" --render -j 1)"
        fi
        echo "trivial-1 $(timed sh -c 'cd "$1" && ls | xargs "$2" --render -j 1' sh "$work/trivial" "$tool")"
    } >>"$work/times"
    round=$((round + 1))
done

# Every document drawn by both, the same pixel size.
clean
(cd "$work/docs" && xargs -a "$work/list" "$tool" --render -j "$jobs" >/dev/null)
drawn=$(find "$work/docs" -name '*.svg_.png' | wc -l)

hyperfine -N --warmup 2 --runs "${RUNS:-15}" --export-json "$work/start.json" \
    -n "render mode, one trivial document" "$tool --render -j 1 $work/trivial.svg" \
    -n "rsvg-convert, one trivial document" "rsvg-convert -o $work/trivial.png $work/trivial.svg" >/dev/null

# Peak memory of the whole process tree (the engine's processes included) at -j 4.
clean
python3 - "$work" "$tool" <<'PY' >"$work/memory"
import os, subprocess, sys, time
work, tool = sys.argv[1], sys.argv[2]
files = open(work + "/list").read().split()[:200]
proc = subprocess.Popen([tool, "--render", "-j", "4"] + files, cwd=work + "/docs", stdout=subprocess.DEVNULL)
def tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open("/proc/%s/stat" % entry).read()
                children.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(entry))
            except OSError:
                pass
    found, i = [root], 0
    while i < len(found):
        found += children.get(found[i], [])
        i += 1
    return found
def kib(pid, field):
    try:
        for line in open("/proc/%d/smaps_rollup" % pid):
            if line.startswith(field):
                return int(line.split()[1])
    except OSError:
        pass
    return 0
peak_pss = peak_rss = 0
while proc.poll() is None:
    pids = tree(proc.pid)
    peak_pss = max(peak_pss, sum(kib(p, "Pss:") for p in pids))
    peak_rss = max(peak_rss, sum(kib(p, "Rss:") for p in pids))
    time.sleep(0.02)
print("%d %d" % (peak_pss, peak_rss))
PY

python3 - "$work" "$docs" "$jobs" "$drawn" "${resvg:+yes}" <<'PY'
import json, statistics, sys
work, docs, jobs, drawn, resvg = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5] == "yes"
per_batch = {"chromium-1": docs // 10, "ours-tenth-1": docs // 10}
times = {}
for line in open(work + "/times"):
    name, seconds = line.split()
    times.setdefault(name, []).append(float(seconds))
def spread(values):
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))
print("render mode: %d varied documents (%s drawn), %d interleaved rounds, N = %s" % (docs, drawn, len(times["ours-1"]), jobs))
for name in sorted(times):
    print("  %-12s %s s for the batch, %.1f ms a document" % (name, spread(times[name]), statistics.median(times[name]) / per_batch.get(name, docs) * 1e3))
def ratio(ours, theirs):
    return spread([a / b for a, b in zip(times[ours], times[theirs])])
print("  ratio -j 1 / rsvg-convert loop:       %s  (target 0.5)" % ratio("ours-1", "rsvg-1"))
print("  ratio -j %s / rsvg-convert xargs -P %s: %s  (target 0.5)" % (jobs, jobs, ratio("ours-N", "rsvg-N")))
if resvg:
    print("  ratio -j 1 / resvg-js, one process:   %s" % ratio("ours-1", "resvg-js-1"))
if "chromium-1" in times:
    print("  ratio -j 1 / headless Chromium's screenshot, a process a file (%d documents): %s" % (docs // 10, ratio("ours-tenth-1", "chromium-1")))
print("  trivial documents at -j 1: %.1f ms a document (the engine's cost per document: load, draw, encode, write)"
      % (statistics.median(times["trivial-1"]) / docs * 1e3))
start = {r["command"]: r["times"] for r in json.load(open(work + "/start.json"))["results"]}
ours, theirs = start["render mode, one trivial document"], start["rsvg-convert, one trivial document"]
print("start: render mode, one trivial document %.1f ms (%.1f-%.1f); one rsvg-convert process %.1f ms; ratio %.1f"
      % (statistics.median(ours) * 1e3, min(ours) * 1e3, max(ours) * 1e3, statistics.median(theirs) * 1e3,
         statistics.median(ours) / statistics.median(theirs)))
pss, rss = map(int, open(work + "/memory").read().split())
print("peak memory, 200 documents at -j 4, the whole process tree: %.0f MiB proportional (PSS), %.0f MiB resident (RSS, shared pages counted in each process)"
      % (pss / 1024, rss / 1024))
PY
