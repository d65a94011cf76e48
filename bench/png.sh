#!/bin/sh
# PNG decoding: our reader against libpng (its row API), libspng and stb_image, one decode per
# fresh process in interleaved rounds, on the benchmark's own pictures (photos, a screenshot,
# 16-bit, Adam7, noise; libpng's encoder and its 8 KiB chunks) and on the same pictures written
# by ImageMagick's convert and by Python's zlib in one big chunk. Prints medians, the spread of
# the ratio to libpng, and the ratios and peak memory beside their targets.
# Usage: bench/png.sh BUILD_DIR [ROUNDS]
set -eu
build=${1:-build}
rounds=${2:-21}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/bench-png.XXXXXX")
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT TERM
"$build/bin/bench_png" --corpus "$dir"
for picture in "$dir"/libpng-*.png; do
    name=$(basename "$picture" .png)
    name=${name#libpng-}
    case $name in
    adam7*) interlace=PNG ;;
    *) interlace=none ;;
    esac
    convert "$picture" -interlace "$interlace" "$dir/magick-$name.png"
    python3 "$here/png/one-chunk.py" "$picture" "$dir/python-$name.png"
done
"$build/bin/bench_png" --rounds "$rounds" "$dir"/*.png
