#!/bin/sh
# Runs a Windows program (the first argument) under Wine, without a display, in a prefix of
# its build folder's own (bin/../wine-prefix), made quietly on first use so that no test sees
# Wine's set-up messages.
set -eu
exe=$1
build=$(cd "$(dirname "$exe")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$build/wine-prefix}"
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
(
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        # Said, not left to `set -e`: a failure here would otherwise end the test without a word.
        "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || echo "wine-run.sh: wineboot failed ($?)" >&2
        "$wineserver" -w 9>&- || echo "wine-run.sh: waiting for the Wine server failed ($?)" >&2
    fi
    # The server and Wine's own services (and its desktop) are started here, detached and
    # without the lock, rather than by the program: started by it, they would inherit its
    # output and keep whoever reads it waiting until they end. The server stays until it is
    # ended (the tests' last step, wine-server-end.sh): one that ends by itself after a pause
    # may do so while the next program connects, which then ends without running at all.
    # Starting the services is only a head start: where it fails, the program starts them.
    if "$wineserver" -p </dev/null >/dev/null 2>&1 9>&-; then
        "$wine" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$build/wine-prefix.lock"

# A service the program has Wine start on demand (the RPC service behind COM, say) inherits
# its outputs. Where one is a pipe, the service would keep it open, and its reader waiting,
# until the server ends half a minute later; so the program writes such an output to a file,
# copied to the pipe once the program has ended. Other outputs (a file, /dev/full) it gets as
# they are. Output and error that are one pipe stay one file, in their order.
is_pipe() {
    case $(readlink "/proc/$$/fd/$1") in pipe:* | socket:*) return 0 ;; esac
    return 1
}
# The size of output N when it is a file, to tell afterwards whether the program wrote to it.
file_size() {
    if [ -f "/proc/$$/fd/$1" ]; then stat -L -c %s "/proc/$$/fd/$1"; fi
}
kept=$(mktemp -d)
trap 'rm -rf "$kept"' EXIT
out_size=$(file_size 1)
err_size=$(file_size 2)
exec 3>&1 4>&2
same=false
[ "$(readlink /proc/$$/fd/1)" = "$(readlink /proc/$$/fd/2)" ] && same=true
if is_pipe 2; then
    if $same; then exec 2>"$kept/out"; else exec 2>"$kept/err"; fi
fi
if is_pipe 1; then
    if $same; then exec 1>&2; else exec 1>"$kept/out"; fi
fi
# Whether output N (kept here, or a file of the size it had) got nothing from the program;
# false for anything else (a terminal, /dev/null), where that cannot be told.
wrote_nothing() {
    kept_file=$2
    size=$3
    if [ -f "$kept_file" ]; then
        [ ! -s "$kept_file" ]
    else
        [ -n "$size" ] && [ "$(file_size "$1")" = "$size" ]
    fi
}
printed_nothing() {
    wrote_nothing 3 "$kept/out" "$out_size" && { $same || wrote_nothing 4 "$kept/err" "$err_size"; }
}
status=0
"$wine" "$@" 3>&- 4>&- || status=$?
# Now and then Wine ends a program before it runs at all: a failure, and not a byte written,
# which none of ours does (each failure says why). Seen on a fresh prefix and under load. The
# program is run once more then, and that noted in the build folder.
if [ "$status" -ne 0 ] && printed_nothing; then
    echo "$(date -u '+%F %T') $* ended with $status before writing anything: run again" >>"$build/wine-reruns.log"
    status=0
    "$wine" "$@" 3>&- 4>&- || status=$?
fi
if [ -f "$kept/out" ]; then cat "$kept/out" >&3; fi
if [ -f "$kept/err" ]; then cat "$kept/err" >&4; fi
exit "$status"
