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
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            "$wine" wineboot --init >/dev/null 2>&1
            "$wineserver" -w
        fi
    ) 9>"$build/wine-prefix.lock"
fi
# The server is started here, detached, rather than by Wine on demand: a server started by the
# program would inherit its output and keep a reader of it waiting until the server ends.
"$wineserver" -p30 </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
