#!/bin/sh
# quorvia-convert -j N on 2000 files of 200 KB, in interleaved rounds against the file work alone
# (bench_file_ops_floor: the same reads, writes and renames, no encoding) and against N base64
# -w 76 processes running side by side on the same files, on disk and on tmpfs, for N = 1, 4
# and the usable cores (on tmpfs also 8 and 12). On disk the floor is durable, as the tool's
# documents are: every temporary written, one syncfs, then the renames.
# Targets: on tmpfs at most 1.15 x the floor at N = 1, 4 and the cores; on disk at most 1.0 x
# N base64 processes. Usage: bench/convert-batch.sh BUILD_DIR
# (ROUNDS, default 9; FILES, default 2000; PLACES, default "disk tmpfs"; DISK_DIR; CPUS, a list
# for taskset such as 5-9, runs everything on those cores only, "the cores" then their number)
set -eu
if [ -n "${CPUS:-}" ] && [ -z "${BATCH_BENCH_PINNED:-}" ]; then
    BATCH_BENCH_PINNED=1 exec taskset -c "$CPUS" sh "$0" "$@"
fi

build=${1:-build}
tool=$(realpath "$build/bin/quorvia-convert")
floor=$(realpath "$build/bin/bench_file_ops_floor")
here=$(cd "$(dirname "$0")" && pwd)
cores=$(nproc) # the processors it may run on, as taskset or CPUS left them
count=${FILES:-2000}
failed=0
work=
trap '[ -z "$work" ] || rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP PIPE # the EXIT trap then cleans up

thread_counts() {
    if [ "$1" = tmpfs ]; then
        printf '%s\n' 1 4 8 12 "$cores"
    else
        printf '%s\n' 1 4 "$cores"
    fi | awk -v most="$cores" '$1 <= most && !seen[$1]++'
}

# The targets at N: against the floor on tmpfs only at N = 1, 4 and the cores. On disk, near
# what is measured: the tool flushes one group while it writes the next, which the durable
# floor (one flush after all its writes) does not, so the tool is faster at few threads.
floor_target() {
    case "$2:$1" in
    tmpfs:1 | tmpfs:4 | "tmpfs:$cores") echo " <= 1.15" ;;
    tmpfs:*) ;;
    disk:1) echo " <= 0.90" ;;
    disk:4) echo " <= 1.05" ;;
    *) echo " <= 1.15" ;;
    esac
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
    files=$(ls p*.png | tr '\n' ' ')
    # N base64 processes at a time, each on 50 files in turn.
    cat >base64-each.sh <<'SH'
ls p*.png | xargs -P "$1" -n 50 sh -c 'for f do base64 -w 76 "$f" > "$f.b64"; done' sh
SH
    durable=
    [ "$place" = tmpfs ] || durable=--durable
    for n in $(thread_counts "$place"); do
        "$here/interleave.py" --title "$place, -j $n, $count files of 200 KB" --rounds "${ROUNDS:-9}" --warmup 1 \
            --run ours "$tool -j $n $files" \
            --run floor "$floor $durable $n $files" \
            --run "$n x base64" "sh base64-each.sh $n" \
            --ratio "ours / floor$(floor_target "$n" "$place")" \
            --ratio "ours / $n x base64$([ "$place" = tmpfs ] || echo " <= 1.0")" || failed=1
    done
    if [ "$place" = tmpfs ] && [ "$cores" -gt 12 ]; then
        compare_last_step "$work"
    fi
    cd /
    rm -rf "$work"
    work=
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

for place in ${PLACES:-disk tmpfs}; do
    if [ "$place" = disk ]; then
        run_on disk "${DISK_DIR:-$(realpath "$build")}"
    elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
        run_on tmpfs /dev/shm
    fi
done
exit "$failed"
