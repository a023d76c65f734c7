#!/usr/bin/env bash
# The workbook reader under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer for
# a minute, seeded with the sample .xls files. Any crash, leak, hang or stray exception fails.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHEETRUN_FUZZ=ON -DSHEETRUN_TESTS=OFF >/dev/null
cmake --build build/fuzz -j2 --target fuzz_xls

# libFuzzer adds what it finds to the first corpus folder: keep the checked-in samples apart.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
find tests/data/corpus/xls -type f -exec cp {} "$work/corpus/" \;
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build/fuzz/fuzz/fuzz_xls -max_total_time=60 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix=build/fuzz/ -print_final_stats=1 "$work/corpus"
