#!/usr/bin/env bash
# The Windows build (MinGW-w64, 64-bit, linked statically) checked under Wine: the tests of
# the Windows layers through ctest, then sheetrun.exe against the test application server
# (the embedded engine behind IDispatch, registered as Excel.Application), call by call
# against the call table and result by result against the POSIX build; then the same through
# sheetappsrv.exe, the server as a process of its own (every call marshalled), and that server
# dying in the middle of runs.
set -euo pipefail
cd "$(dirname "$0")/../.."

export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/win/wineprefix"
unset DISPLAY SHEETRUN_APPLICATION

cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DSHEETRUN_WINEPREFIX="$WINEPREFIX" >/dev/null
cmake --build build/win -j2
# The POSIX program the results are compared with.
cmake --build build -j2 --target sheetrun

# A fresh prefix: nothing registered by an earlier run.
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
# Let the first boot of the prefix end (its services stop once nothing uses them): a local
# server activated while it is still settling can wait for ever.
timeout 120 wineserver -w || wineserver -k
ctest --test-dir build/win --output-on-failure

# A comma locale for both programs; Wine only takes a LANG whose glibc locale exists.
locpath_arg=()
if ! locale -a 2>/dev/null | grep -qx 'de_DE.utf8'; then
    mkdir -p build/win/locale
    localedef -i de_DE -f UTF-8 build/win/locale/de_DE.UTF-8
    locpath_arg=(--locpath "$PWD/build/win/locale")
fi
/usr/bin/python3 tests/wincom/wine_check.py --exe build/win/sheetrun.exe \
    --dll build/win/tests/wincom/sheetapp.dll --posix build/sheetrun \
    --prefix "$WINEPREFIX" --work build/win/wine-check --local-server "${locpath_arg[@]}"
