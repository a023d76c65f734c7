#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the program's own sources (not the tests,
# benchmarks or fuzz targets), with the compile commands of the build; any finding fails.
# The Windows-only sources are left to the Windows build.
set -euo pipefail
cd "$(dirname "$0")/../.."

test -f build/compile_commands.json || cmake -S . -B build -DSHEETRUN_WERROR=ON >/dev/null
mapfile -t sources < <(git ls-files '*.cpp' | grep -Ev '^(tests|bench|fuzz)/|/win/|/com/')
run-clang-tidy-14 -p build -j2 -quiet "${sources[@]/#/$PWD/}" >build/clang-tidy.log 2>&1 || {
    grep -E 'error:|warning:' build/clang-tidy.log | sort -u
    echo "clang-tidy found faults (whole output: build/clang-tidy.log)"
    exit 1
}
