#!/bin/sh
# Runs the PNG reader's libFuzzer target (the CMake target png_fuzzer, built by Clang with
# AddressSanitizer and UndefinedBehaviorSanitizer) for SECONDS, seeded with PngSuite; new
# inputs go to a corpus folder beside the program. Fails on any finding: a crash, a sanitizer
# report, a leak, a timeout or running out of memory.
# Usage: scripts/fuzz.sh PNG_FUZZER SECONDS
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
fuzzer=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
seconds=${2:-60}
out=$(dirname "$fuzzer")/png-fuzz
mkdir -p "$out/corpus"

# The reader refuses a picture that needs more than its budget; libFuzzer's limits sit above
# it, so a refusal is never a finding and anything beyond it is.
export QUORVIA_MEMORY_BUDGET_MB=512
malloc_limit_mb=640
rss_limit_mb=2048

# The seed folder is only read (it may be read-only).
cd "$out"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb="$rss_limit_mb" -malloc_limit_mb="$malloc_limit_mb" \
    -print_final_stats=1 corpus "$here/tests/data/pngsuite"
