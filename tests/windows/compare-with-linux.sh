#!/bin/sh
# The Windows tool against the Linux one on PngSuite and on a file with a Chinese name: the
# documents are byte for byte the same, --extract gives back each PNG, and --info prints the
# same lines (the failures' among them: every PngSuite file that is refused, is refused alike).
# Usage: compare-with-linux.sh LINUX_TOOL WINDOWS_TOOL_WRAPPER PNGSUITE_FOLDER
set -eu
linux=$1
windows=$2
suite=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"
for side in linux windows; do
    cp "$suite"/*.png "$work/$side/"
    cp "$suite/basn6a16.png" "$work/$side/透明图片.png"
done

run() { # side, then the tool's arguments; the exit code is part of the record
    side=$1
    shift
    tool=$linux
    [ "$side" = windows ] && tool=$windows
    (cd "$work/$side" && set +e && "$tool" "$@" >"../$side.out" 2>"../$side.err"; echo "exit $?" >>"../$side.out")
}

same() { # what, file
    if ! cmp -s "$work/linux/$2" "$work/windows/$2"; then
        echo "differs: $1 $2"
        diff "$work/linux/$2" "$work/windows/$2" | head -20
        failed=1
    fi
}

failed=0
names=$(cd "$work/linux" && ls -- *.png)
for step in info wrap extract; do
    for side in linux windows; do
        case $step in
        info) (cd "$work/$side" && run "$side" --info $names) ;;
        wrap) (cd "$work/$side" && run "$side" $names) ;;
        extract) (cd "$work/$side" && run "$side" --extract $(ls -- *_.svg)) ;;
        esac
    done
    for stream in out err; do
        if ! cmp -s "$work/linux.$stream" "$work/windows.$stream"; then
            echo "differs: $step standard $stream"
            diff "$work/linux.$stream" "$work/windows.$stream" | head -20
            failed=1
        fi
    done
    [ "$step" = info ] && lines=$(wc -l <"$work/linux.out")
done
for document in $(cd "$work/linux" && ls -- *_.svg); do
    same document "$document"
    same extracted "${document}_.png"
    cmp -s "$work/windows/${document%_.svg}" "$work/windows/${document}_.png" || { echo "not extracted back: $document"; failed=1; }
done
count=$(cd "$work/linux" && ls -- *_.svg | wc -l)
echo "$count documents compared, $lines --info lines"
[ "$count" -gt 100 ] || { echo "too few documents: $count"; failed=1; }
exit $failed
