#!/usr/bin/env bash
# Runs the legacy workbook readers' fuzz targets (Lotus, Quattro Pro, BIFF2-5) for half a
# minute each under AddressSanitizer and UndefinedBehaviorSanitizer, seeded with the sample
# corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The same fuzz build as the other fuzz stages: the library is built once.
build=build/fuzz
seconds=${FUZZ_SECONDS:-30}
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHEETRUN_FUZZ=ON -DSHEETRUN_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_lotus fuzz_quattro fuzz_biff_legacy

corpus=tests/data/corpus
run() {
    local target=$1
    shift
    local seeds="$build/seeds-$target"
    local work="$build/work-$target"
    rm -rf "$seeds"
    mkdir -p "$seeds" "$work"
    for dir in "$@"; do
        cp "$dir"/* "$seeds"/
    done
    echo "fuzzing $target for ${seconds}s"
    "$build/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
        -timeout=10 -print_final_stats=1 "$work" "$seeds"
}

run fuzz_lotus "$corpus/wk1" "$corpus/wks" "$corpus/lotus-other"
run fuzz_quattro "$corpus/wq1" "$corpus/lotus-other"
# The reader takes the BIFF stream itself: BIFF2-4 files are bare streams, BIFF5 samples have
# theirs taken out of the compound file (xlrd's compound document reader).
book="$build/seeds-book"
rm -rf "$book"
mkdir -p "$book"
/usr/bin/python3 - "$corpus/xls/biff5" "$book" <<'PY'
import os, sys
from xlrd import compdoc
src, dst = sys.argv[1], sys.argv[2]
for f in sorted(os.listdir(src)):
    doc = compdoc.CompDoc(open(os.path.join(src, f), "rb").read())
    mem, base, size = doc.locate_named_stream("Book")
    if mem is not None:
        open(os.path.join(dst, f + ".book"), "wb").write(mem[base:base + size])
PY
run fuzz_biff_legacy "$corpus/xls/biff2" "$corpus/xls/biff3" "$corpus/xls/biff4" "$book"
