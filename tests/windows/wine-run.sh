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
        "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&-
        "$wineserver" -w 9>&-
    fi
    # The server and Wine's own services (and its desktop) are started here, detached and
    # without the lock, rather than by the program: started by it, they would inherit its
    # output and keep whoever reads it waiting until they end. The server stays a while, so
    # the next program need not start it again.
    if "$wineserver" -p30 </dev/null >/dev/null 2>&1 9>&-; then
        "$wine" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 9>&-
    fi
) 9>"$build/wine-prefix.lock"
exec "$wine" "$@"
