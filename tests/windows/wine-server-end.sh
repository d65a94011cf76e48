#!/bin/sh
# Ends the Wine server of the prefix in the build folder given (see wine-run.sh), which stays
# for as long as the tests run; nothing to do where none runs.
WINEPREFIX="$1/wine-prefix" "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -k 2>/dev/null
exit 0
