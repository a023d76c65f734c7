#!/usr/bin/env bash
# The zip container, each .xlsx part (with a rewrite of what opens), the .ods content and the
# fast XML scanner (against expat) under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, 15 seconds each, seeded from the .xlsx and .ods fixtures.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/fuzz
seconds=${FUZZ_SECONDS:-15}
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHEETRUN_FUZZ=ON -DSHEETRUN_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_zip fuzz_xlsx_parts fuzz_ods fuzz_xml_scan

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/zip" "$work/parts" "$work/ods" "$work/scan"
cp tests/data/xlsx/* "$work/zip/"
# Seeds of the part target: the part's number in the first byte, then the part.
/usr/bin/python3 - tests/data/xlsx "$work" <<'PY'
import os, sys, zipfile
src, work = sys.argv[1], sys.argv[2]
names = ["xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
         "xl/styles.xml", "xl/worksheets/sheet1.xml"]
for f in sorted(os.listdir(src)):
    z = zipfile.ZipFile(os.path.join(src, f))
    if f.endswith(".ods"):
        open(os.path.join(work, "ods", f), "wb").write(z.read("content.xml"))
        continue
    # Seeds of the scanner target: the piece size in the first two bytes, then an XML part.
    for n in z.namelist():
        if n.endswith(".xml") or n.endswith(".rels"):
            data = z.read(n)[:60000]
            open(os.path.join(work, "scan", "%s-%s" % (f, n.replace("/", "_"))), "wb").write(bytes([0, 61]) + data)
    for i, n in enumerate(names):
        if n in z.namelist():
            open(os.path.join(work, "parts", "%s-%d" % (f, i)), "wb").write(bytes([i]) + z.read(n))
PY
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in zip parts ods scan; do
    name=fuzz_$target
    [ "$target" = parts ] && name=fuzz_xlsx_parts
    [ "$target" = scan ] && name=fuzz_xml_scan
    echo "fuzzing $name for ${seconds}s"
    "$build/fuzz/$name" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
        -timeout=10 -artifact_prefix="$build/" -print_final_stats=1 "$work/$target"
done
