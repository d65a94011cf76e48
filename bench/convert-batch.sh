#!/bin/sh
# quorvia-convert -j N on 2000 files of 200 KB against N base64 -w 76 processes running side by
# side on the same files, on disk and on tmpfs, for N = 1, 4 and the usable cores (on tmpfs
# also 8 and 12, where the time must keep falling).
# Usage: bench/convert-batch.sh BUILD_DIR
set -eu

build=${1:-build}
tool=$(realpath "$build/bin/quorvia-convert")
floor=$(realpath "$build/bin/bench_file_ops_floor")
here=$(cd "$(dirname "$0")" && pwd)
cores=$(nproc)
count=${FILES:-2000}

# On tmpfs, also the file work alone (bench_file_ops_floor: the same reads, writes and renames,
# no encoding) at each N, and more N between: there the question is whether the time keeps
# falling with more threads, and the floor shows where the system itself stops.
thread_counts() {
    if [ "$1" = tmpfs ]; then
        printf '%s\n' 1 4 8 12 "$cores"
    else
        printf '%s\n' 1 4 "$cores"
    fi | awk -v most="$cores" '$1 <= most && !seen[$1]++'
}

run_on() {
    place=$1
    work=$(mktemp -d "$2/quorvia-batch-XXXXXX")
    "$here/fake-png.py" "$work/p0.png" 200000 64 64
    i=1
    while [ $i -lt "$count" ]; do
        cp "$work/p0.png" "$work/p$i.png"
        i=$((i + 1))
    done
    cd "$work"
    for n in $(thread_counts "$place"); do
        if [ "$place" = tmpfs ]; then
            set -- -n floor "$floor $n p*.png"
        else
            set --
        fi
        hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "j$n.json" \
            -n ours "$tool -j $n p*.png" \
            -n base64 "ls p*.png | xargs -P $n -n 50 sh -c 'for f do base64 -w 76 \"\$f\" > \"\$f.b64\"; done' sh" \
            "$@" >/dev/null 2>hyperfine.err || { cat hyperfine.err >&2; exit 1; }
        python3 - "j$n.json" "$place" "$n" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, theirs = r["ours"]["median"], r["base64"]["median"]
line = (f"{sys.argv[2]}, -j {sys.argv[3]}: quorvia-convert {ours * 1000:.0f} ms, {sys.argv[3]} x base64 {theirs * 1000:.0f} ms, "
        f"ratio {ours / theirs:.2f}")
if "floor" in r:
    floor = r["floor"]["median"]
    line += f"; file work alone {floor * 1000:.0f} ms, ours / that {ours / floor:.2f}"
else:
    line += " (target <= 1.0 on disk)"
print(line)
PY
    done
    if [ "$place" = tmpfs ] && [ "$cores" -gt 12 ]; then
        compare_last_step "$work"
    fi
    cd /
    rm -rf "$work"
}

# The last step of the ladder, -j 12 against -j cores, measured again in interleaved rounds, each
# command in its own copy of the files (so each replaces documents of its own): between such
# close thread counts one hyperfine run after the other drifts with the machine's other load.
compare_last_step() {
    for n in 12 "$cores"; do
        mkdir "$1/copy$n"
        cp "$1"/p*.png "$1/copy$n/"
    done
    python3 - "$1" "$tool" "$floor" "$cores" "${ROUNDS:-30}" <<'PY'
import os, random, statistics, subprocess, sys, time
work, tool, floor, cores, rounds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
runs = {(who, n): f"cd {work}/copy{n} && {cmd} p*.png >/dev/null"
        for n in ("12", cores) for who, cmd in (("ours", f"{tool} -j {n}"), ("floor", f"{floor} {n}"))}
times = {key: [] for key in runs}
for key in runs:
    subprocess.run(runs[key], shell=True, check=True)
for _ in range(rounds):
    for key in random.sample(list(runs), len(runs)):
        start = time.perf_counter()
        subprocess.run(runs[key], shell=True, check=True)
        times[key].append((time.perf_counter() - start) * 1000)
for who, name in (("ours", "quorvia-convert"), ("floor", "file work alone")):
    before, after = times[(who, "12")], times[(who, cores)]
    faster = sum(b < a for a, b in zip(before, after))
    change = statistics.median(b - a for a, b in zip(before, after))
    print(f"tmpfs, {name}, -j 12 against -j {cores} in {rounds} interleaved rounds: "
          f"{statistics.median(before):.0f} / {statistics.median(after):.0f} ms, "
          f"-j {cores} faster in {faster} of {rounds}, median change {change:+.1f} ms")
PY
}

run_on "disk" "${DISK_DIR:-$(realpath "$build")}"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    run_on "tmpfs" /dev/shm
fi
