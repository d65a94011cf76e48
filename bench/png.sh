#!/bin/sh
# PNG decoding: our reader against libpng and libspng on photo-like RGBA pictures (4000x4000
# with libpng's choice of filters, the same with every row Paeth-filtered, and 1200x900), in
# one run; prints time ratios and peak memory.
# Usage: bench/png.sh BUILD_DIR
set -eu
build=${1:-build}
# Interleaved repetitions, so that a change in the machine's load falls on every decoder alike.
exec "$build/bin/bench_png" --benchmark_min_time=0.5 --benchmark_enable_random_interleaving=true
