#!/bin/sh
# PNG decoding: our reader against libpng, libspng and stb_image on a corpus the benchmark makes
# (photo-like RGB and RGBA, a screenshot, 16-bit, Adam7, noise), repeated in one process and one
# decode per fresh process, in one run; prints time and peak-memory ratios beside their targets.
# Usage: bench/png.sh BUILD_DIR
set -eu
build=${1:-build}
# Interleaved repetitions, so that a change in the machine's load falls on every decoder alike.
exec "$build/bin/bench_png" --benchmark_min_time=0.3 --benchmark_enable_random_interleaving=true
