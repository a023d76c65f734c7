#!/usr/bin/env bash
# The task-file reader, the data-line cuts with the number text, and the workbook round trip
# (read, write, read back) under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# FUZZ_SECONDS (15) each, in the shared fuzz build. Any crash, leak, hang, stray exception or
# broken promise fails.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/fuzz
seconds=${FUZZ_SECONDS:-15}
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHEETRUN_FUZZ=ON -DSHEETRUN_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_task_file fuzz_data_line fuzz_workbook_roundtrip

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run() {
    local target=$1 seeds=$2
    local work="$build/work-$target"
    mkdir -p "$work"
    echo "fuzzing $target for ${seconds}s"
    "$build/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
        -timeout=10 -artifact_prefix="$build/" -print_final_stats=1 "$work" "$seeds"
}

seeds="$build/seeds-files"
rm -rf "$seeds"
mkdir -p "$seeds/task" "$seeds/line" "$seeds/book"
i=0
for task in 'in.txt\r\nout.xls\r\n2\r\n\r\n3,2\r\n' 'a.xls\r\nb.txt\r\n$A\r\nSheet1\r\nB2:D9\r\n' \
    'in.txt\r\nOUT.XLS\r\n 1\r\n\r\n1,1,3,3\r\n/l\r\n/m\r\n' 'a.xls\nb.txt\n0x7fffffff\n\n1, 2\n' \
    'a.wk1\rb.txt\r-1\r\r1,1,2,2,3\r' 'x\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n'; do
    printf "$task" >"$seeds/task/seed$i"
    i=$((i + 1))
done
for line in '\002North.Q1       12.5' '\001a       1,5' '\003a.b.c 1e-300' '\002 . x' \
    '\001lbl       -.5E+3' '\002a..b       1.'; do
    printf "$line" >"$seeds/line/seed$i"
    i=$((i + 1))
done
corpus=tests/data/corpus
# One folder per format: the formats share file names. libFuzzer reads the folders below.
for format in xls/biff8 xls/biff5 wk1 wq1; do
    mkdir -p "$seeds/book/${format//\//-}"
    cp "$corpus/$format"/* "$seeds/book/${format//\//-}/"
done

run fuzz_task_file "$seeds/task"
run fuzz_data_line "$seeds/line"
run fuzz_workbook_roundtrip "$seeds/book"
