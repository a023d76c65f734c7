#!/usr/bin/env bash
# Written .xlsx workbooks opened by programs nobody here wrote: python3-openpyxl and Gnumeric's
# ssconvert, with a private home so no user settings take part.
set -euo pipefail
cd "$(dirname "$0")/../.."

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
cmake --build build -j2 --target sheetrun_tests
HOME="$home" GSETTINGS_BACKEND=memory SHEETRUN_INTEROP=1 \
    ./build/tests/sheetrun_tests --gtest_filter='XlsxInterop*'
