#!/usr/bin/python3
"""Writes the expected cell values and defined names of the legacy corpus files, as read by
independent programs, into tests/data/expect-legacy/ (one small text dump per file).

  BIFF2-5 .xls      python3-xlrd reads the file itself (xlrd skips names before BIFF5: those
                    come from Gnumeric; a file xlrd refuses goes through Gnumeric entirely).
  .wk1 / .wks       Gnumeric's ssconvert reads it and saves BIFF8, which xlrd then dumps.
  .wq1              libwps' wks2csv (Gnumeric has no .wq1 importer): values as CSV text only.

Dump lines, tab-separated:
  sheet  <index>  <name>
  cell   <sheet>  <A1>  <kind>  <value>   kind: n number, d date, s text, b boolean, e error
                                          code, v untyped CSV text (.wq1)
  name   <name>   <scope>  <sheet>  <A1:B2 or ->

Run from the repository root: /usr/bin/python3 tests/tools/make_legacy_expect.py
"""
import csv
import gzip
import html
import re
import os
import struct
import subprocess
import sys
import tempfile

import xlrd

sys.path.insert(0, os.path.dirname(__file__))
from xls_expect import esc  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
CORPUS = os.path.join(ROOT, "corpus")
OUT = os.path.join(ROOT, "expect-legacy")

BIFF_DIRS = ["xls/biff2", "xls/biff3", "xls/biff4", "xls/biff5"]
LOTUS_FILES = ["wk1/" + f for f in sorted(os.listdir(os.path.join(CORPUS, "wk1")))] + [
    "wks/crlfq9.wks", "wks/testLotus123.wks", "wks/write_L1.wks"]
QUATTRO_DIR = "wq1"


def col_name(c):
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def a1(r, c):
    return "%s%d" % (col_name(c), r + 1)


def number(v):
    return repr(float(v))


def dump_xlrd(path, producer):
    book = xlrd.open_workbook(path, on_demand=False, ragged_rows=True)
    lines = ["# made by %s" % producer]
    for si in range(book.nsheets):
        sh = book.sheet_by_index(si)
        lines.append("sheet\t%d\t%s" % (si, esc(sh.name)))
        for r in range(sh.nrows):
            for c in range(sh.row_len(r)):
                cell = sh.cell(r, c)
                t = cell.ctype
                if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                if t == xlrd.XL_CELL_NUMBER:
                    kind, value = "n", number(cell.value)
                elif t == xlrd.XL_CELL_DATE:
                    kind, value = "d", number(cell.value)
                elif t == xlrd.XL_CELL_TEXT:
                    kind, value = "s", esc(cell.value)
                elif t == xlrd.XL_CELL_BOOLEAN:
                    kind, value = "b", str(int(cell.value))
                else:
                    kind, value = "e", "0x%02X" % cell.value
                lines.append("cell\t%d\t%s\t%s\t%s" % (si, a1(r, c), kind, value))
    for nobj in book.name_obj_list:
        area = "-"
        sheet = "-"
        res = nobj.result
        if res is not None and res.kind == xlrd.oREF and len(res.value) == 1:
            ref = res.value[0]
            shx1, shx2, r1, r2, c1, c2 = ref.coords
            if shx1 == shx2 - 1 and r2 > r1 and c2 > c1:
                sheet = str(shx1)
                area = a1(r1, c1) + ":" + a1(r2 - 1, c2 - 1)
        lines.append("name\t%s\t%d\t%s\t%s" % (esc(nobj.name), nobj.scope, sheet, area))
    return lines


def lotus_names(path, counted):
    """The NAME records (0x000B), read here because neither ssconvert nor wks2csv gives them:
    16-byte name field (NUL-terminated in 1-2-3 files, a length byte first in Quattro Pro's),
    then first column, first row, last column, last row."""
    data = open(path, "rb").read()
    pos, lines = 0, []
    while pos + 4 <= len(data):
        rtype, length = struct.unpack_from("<HH", data, pos)
        body = data[pos + 4:pos + 4 + length]
        pos += 4 + length
        if rtype == 0x0001:
            break
        if rtype != 0x000B or length < 24:
            continue
        field = body[:16]
        name = field[1:1 + field[0]] if counted else field.split(b"\0")[0]
        c1, r1, c2, r2 = struct.unpack_from("<HHHH", body, 16)
        lines.append("name\t%s\t-1\t0\t%s:%s" % (name.decode("latin-1"), a1(r1, c1), a1(r2, c2)))
    return lines


REF = re.compile(r"^(?:(?:'((?:[^']|'')+)'|([^!']+))!)?\$?([A-Z]+)\$?([0-9]+)(?::\$?([A-Z]+)\$?([0-9]+))?$")


def col_index(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n - 1


def gnumeric_names(path):
    """Defined names as Gnumeric reads them (xlrd skips the NAME records before BIFF5). Only
    names that are one rectangle are kept; Gnumeric's own Sheet_Title and #REF! print areas
    are no names of the file."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "book.gnumeric")
        subprocess.run(["ssconvert", path, out], check=True, capture_output=True)
        with gzip.open(out, "rt", encoding="utf-8") as f:
            xml = f.read()
    lines = []
    for m in re.finditer(r"<gnm:Name>\s*<gnm:name>(.*?)</gnm:name>\s*<gnm:value>(.*?)</gnm:value>",
                         xml, re.S):
        name, value = html.unesc(m.group(1)), html.unesc(m.group(2))
        ref = REF.match(value)
        if not ref:
            continue
        c1, r1 = col_index(ref.group(3)), int(ref.group(4)) - 1
        c2, r2 = (col_index(ref.group(5)), int(ref.group(6)) - 1) if ref.group(5) else (c1, r1)
        lines.append("name\t%s\t-1\t0\t%s:%s" % (esc(name), a1(r1, c1), a1(r2, c2)))
    return lines


def via_ssconvert(path):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "book.xls")
        subprocess.run(["ssconvert", "--export-type=Gnumeric_Excel:excel_biff8", path, out],
                       check=True, capture_output=True)
        return dump_xlrd(out, "ssconvert (Gnumeric) to BIFF8, then xlrd %s" % xlrd.__VERSION__)


def dump_lotus(path):
    lines = via_ssconvert(path)
    # Gnumeric names the sheet after the file, as our reader does with the base name. Its BIFF8
    # export adds Print_Area and Sheet_Title names of its own and drops the file's named
    # ranges, which come from the records instead.
    lines = [l for l in lines if not l.startswith(("sheet\t", "name\t"))]
    return lines + ["# names: NAME records read by this script"] + lotus_names(path, False)


def dump_quattro(path):
    text = subprocess.run(["wks2csv", "-D", "%Y-%m-%d", path], check=True,
                          capture_output=True).stdout.decode("utf-8")
    rows = list(csv.reader(text.splitlines(), delimiter=",", quotechar='"'))
    lines = ["# made by libwps wks2csv (values as CSV text; no names)"]
    for r, row in enumerate(rows[1:]):  # the first line holds the column titles
        for c, value in enumerate(row):
            if value != "":
                lines.append("cell\t0\t%s\tv\t%s" % (a1(r, c), esc(value)))
    return lines + ["# names: NAME records read by this script"] + lotus_names(path, True)


# Cells where the independent program and the file's records disagree, checked by hand against
# the records; the dump keeps the record's value in a "disagree" line with the reason.
DISAGREE = {
    "wk1/crlfq9.wk1": [("B2", "s", "abc\\r\\ndef",
                        "ssconvert shows #NUM!: it ignores the STRING record (0x0033) that follows "
                        "the formula and holds its text result")],
    "wq1/crlfq9.wq1": [("B2", "v", "abc\\r\\ndef",
                        "wks2csv prints nan: it does not read the STRING record (0x0033, a length "
                        "byte and the text) that follows the formula")],
    "wq1/write_qpdos.wq1": [("B2", "v", "0",
                             "wks2csv leaves the cell empty; its FORMULA record (@FALSE) caches 0")],
}


def write(rel, lines):
    fixes = DISAGREE.get(rel, [])
    for at, kind, value, why in fixes:
        lines = [l for l in lines if not l.startswith("cell\t0\t%s\t" % at)]
        lines.append("# %s %s: %s" % (rel, at, why))
        lines.append("disagree\t0\t%s\t%s\t%s" % (at, kind, value))
    name = rel.replace("/", "_") + ".txt"
    with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    for d in BIFF_DIRS:
        for f in sorted(os.listdir(os.path.join(CORPUS, d))):
            rel = d + "/" + f
            path = os.path.join(CORPUS, rel)
            try:
                lines = dump_xlrd(path, "xlrd %s" % xlrd.__VERSION__)
                if d != "xls/biff5":
                    lines = [l for l in lines if not l.startswith("name\t")]
                    lines += ["# names: ssconvert (Gnumeric)"] + gnumeric_names(path)
                write(rel, lines)
            except Exception as e:  # xlrd gives up on a few hand-made files: ask Gnumeric
                print("%s: xlrd failed (%r), using ssconvert" % (rel, e), file=sys.stderr)
                lines = via_ssconvert(path)
                lines = [l for l in lines if not l.startswith(("sheet\t", "name\t"))]
                write(rel, lines + ["# names: ssconvert (Gnumeric)"] + gnumeric_names(path))
    for rel in LOTUS_FILES:
        try:
            write(rel, dump_lotus(os.path.join(CORPUS, rel)))
        except Exception as e:
            print("%s: ssconvert/xlrd failed: %r" % (rel, e), file=sys.stderr)
    for f in sorted(os.listdir(os.path.join(CORPUS, QUATTRO_DIR))):
        rel = QUATTRO_DIR + "/" + f
        write(rel, dump_quattro(os.path.join(CORPUS, rel)))


if __name__ == "__main__":
    sys.exit(main())
