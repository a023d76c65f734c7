#!/usr/bin/env bash
# Runs the real program over a fixed set of inputs (every corpus workbook, a few data files, both
# kinds of locale) and prints one line per output file: its SHA-256 and its name. The list is
# compared with tests/data/fixed-outputs.sha256, so a change that alters a single byte of a data
# file, a workbook or a report shows up; a change meant to alter outputs updates that file on
# purpose (--update) and says why in its commit.
#
# Usage: tests/fixed_outputs.sh <sheetrun binary> [--update]
set -euo pipefail

binary="$(realpath "$1")"
mode="${2:-check}"
here="$(cd "$(dirname "$0")" && pwd)"
corpus="$here/data/corpus"
expected="$here/data/fixed-outputs.sha256"

work="$(mktemp -d "${TMPDIR:-/tmp}/sheetrun-fixed-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# task <file> <line>...: a task file with CR LF line ends, as callers write them.
task() {
    local file="$1"
    shift
    printf '%s\r\n' "$@" >"$file"
}

# run <locale> <name> <line>...: one run with its own task file and the shared report.
run() {
    local locale="$1" name="$2"
    shift 2
    task "$name.task" "$@"
    LC_ALL="$locale" "$binary" "$name.task" report.txt >"$name.stdout" || echo "exit $?" >>"$name.stdout"
}

# The data files the exports take.
printf 'North.Q1       12.5\r\nNorth.Q2       13\r\nSouth.Q1       9.75\r\nSouth.Q2       -11\r\nEast.Q1       7.125\r\nEast.Q3       1e-7\r\nWest.Q2       123456789012345678\r\n' >grid2.txt
printf 'Q1       1.5\r\nQ2       2.25\r\nQ3       -3\r\n' >grid1.txt
printf '42.5\r\n' >grid0.txt
printf 'North.Q1       100\r\nSouth.Q2       0.1\r\nNowhere.Q9       5\r\n' >match.txt
printf 'a.b.c       1\r\na.b.d       2\r\na.e.c       3\r\nf.b.c       4\r\n' >grid3.txt

# Exports into new workbooks: every layout, coordinates and an address, both locales.
run C new2 grid2.txt new2.xls 2 Sales 2,3
run C new1 grid1.txt new1.xls 1 "" ""
run C new0 grid0.txt new0.xls 0 Sheet1 b2
run C new3 grid3.txt new3.xls 3 Deep 1,1
cp grid2.txt grid2-de.txt
run de_DE.UTF-8 new2de grid2-de.txt new2de.xls 2 Sales 1,1

# Label matching and merge into the table of new2.xls.
cp new2.xls match-l.xls
cp new2.xls match-m.xls
run C match-l match.txt match-l.xls 2 Sales b3:e7 /l
run C match-m match.txt match-m.xls 2 Sales b3:e7 /l /m

# Imports back from the written workbooks, every layout, both locales.
run C back2 new2.xls back2.txt 2 Sales 2,3,6,7
run C back1 new1.xls back1.txt 1 "" a1:d2
run C back0 new0.xls back0.txt 0 "" b2:b2
run de_DE.UTF-8 back2de new2de.xls back2de.txt 2 Sales a1:e5
run C backm match-m.xls backm.txt 2 Sales b3:e7

# A larger table both ways (numbers of every form: exponents, negatives, fifteen digits and
# more), into a new workbook, into one with other sheets, merged, and imported back.
awk 'BEGIN { for (r = 0; r < 300; r++) for (c = 0; c < 40; c++) {
                 k = (r * 40 + c) % 7
                 if (k == 0) v = r * 1000 + c; else if (k == 1) v = (r - 150) / 7
                 else if (k == 2) v = (c + 1) * 1e-9 * r; else if (k == 3) v = r * 1.5e17
                 else if (k == 4) v = -0.1 * c; else if (k == 5) v = 1 / (r + c + 1)
                 else v = r + c / 100
                 printf "r%d.c%d       %.17g\r\n", r, c, v } }' >big.txt
run C big-new big.txt big.xls 2 Data 1,1
cp new3.xls big-existing.xls
run C big-existing big.txt big-existing.xls 2 Data 2,2
cp big.xls big-merge.xls
run C big-merge grid2.txt big-merge.xls 2 Data a1:ao301 /m
run C big-back big.xls big-back.txt 2 Data a1:ao301
run de_DE.UTF-8 big-back-de big.xls big-back-de.txt 2 Data A:AO
run C big-back3 big-existing.xls big-back3.txt 3 Data b2:ap302

# One cell at the sheet's far corner, read through ranges of the whole sheet.
printf 'x.y       5\r\n' >far.txt
run C far far.txt far.xls 2 Data 255,65535
run C far-n2 far.xls far-n2.txt 2 Data a1:iv65536
run C far-cols far.xls far-cols.txt 2 Data A:IV
run C far-n1 far.xls far-n1.txt 1 Data 1,1,256,65536
run C far-n0 far.xls far-n0.txt 0 Data iv65536

# Every corpus workbook: imports of its active sheet in three layouts, under both locales, and
# for .xls files an export into the active sheet and one into a new sheet.
for path in "$corpus"/xls/*/* "$corpus"/wk1/* "$corpus"/wks/* "$corpus"/wq1/*; do
    rel="${path#"$corpus"/}"
    id="${rel//\//_}"
    run C "$id-n2" "$path" "$id-n2.txt" 2 "" a1:h40
    run C "$id-n1" "$path" "$id-n1.txt" 1 "" a1:f2
    run de_DE.UTF-8 "$id-n0" "$path" "$id-n0.txt" 0 "" 2,2,2,2
    case "$rel" in
    xls/*)
        cp "$path" "$id-active.xls"
        run C "$id-active" grid2.txt "$id-active.xls" 2 "" 3,4
        cp "$path" "$id-sheet.xls"
        run C "$id-sheet" grid1.txt "$id-sheet.xls" 1 Added 1,1
        ;;
    esac
done

list="$(find . -type f ! -name '*.task' ! -name '*.lock' -printf '%P\n' | LC_ALL=C sort |
    xargs -d '\n' sha256sum)"
if [ "$mode" = "--update" ]; then
    echo "$list" >"$expected"
    echo "fixed outputs: $(echo "$list" | wc -l) files written to $expected"
    exit 0
fi
if ! diff <(cat "$expected") <(echo "$list"); then
    echo "fixed outputs differ from $expected (lines marked > are this build's)"
    exit 1
fi
echo "fixed outputs: $(echo "$list" | wc -l) files as expected"
