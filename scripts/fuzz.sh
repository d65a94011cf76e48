#!/bin/sh
# Builds the PNG reader's libFuzzer target with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in BUILD/fuzz-build and runs it for SECONDS, seeded with PngSuite.
# Fails on any finding: a crash, a sanitizer report, a leak, a timeout or running out of memory.
# Usage: scripts/fuzz.sh BUILD SECONDS
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-60}
mkdir -p "$build/fuzz-build/corpus"
out=$(cd "$build/fuzz-build" && pwd)

# The reader refuses a picture that needs more than this; libFuzzer's limits sit above it,
# so a refusal is never a finding and anything beyond it is.
budget_mb=512
malloc_limit_mb=640
rss_limit_mb=2048

cxx=$(command -v clang++-14 || command -v clang++)
"$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -DPNG_MEMORY_BUDGET="(std::size_t($budget_mb) << 20)" \
    -I"$here/png" -I"$here/core" \
    "$here/fuzz/PngFuzz.cpp" $(ls "$here"/png/*.cpp | grep -v ZlibOnly) $(ls "$here"/core/*.cpp | grep -v Windows) \
    -lisal -lz -o "$out/png_fuzzer"

# New inputs go to corpus/; the seed folder is only read (it may be read-only).
cd "$out"
set -- corpus "$here/tests/data/pngsuite"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
exec ./png_fuzzer -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb="$rss_limit_mb" -malloc_limit_mb="$malloc_limit_mb" \
    -print_final_stats=1 "$@"
