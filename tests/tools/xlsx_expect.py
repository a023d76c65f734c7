#!/usr/bin/python3
r"""Writes what python3-openpyxl reads from each .xlsx workbook (cached values, data_only) as a
small text fixture, in the fact format of xls_expect.py; for an .ods file, what openpyxl reads
from the .xlsx that LibreOffice makes of it.

Usage: /usr/bin/python3 tests/tools/xlsx_expect.py tests/data/xlsx tests/data/expect/xlsx

  S <worksheet index> <name>
  C <worksheet index> <row> <col> <kind> <value>   kind: n number, d date, s text, b boolean, e error
  N <name> <scope> <builtin> <hidden> <area>       area: sheet,row1,row2,col1,col2 or "other"
  A <active sheet index>
  1904 <0 or 1>
Dates are given as serial numbers of the workbook's own date system.
"""
import datetime
import os
import sys

import openpyxl
from openpyxl.utils.cell import range_boundaries
from openpyxl.utils.datetime import to_excel

sys.path.insert(0, os.path.dirname(__file__))
from xls_expect import esc  # noqa: E402

ERRORS = {"#NULL!": 0x00, "#DIV/0!": 0x07, "#VALUE!": 0x0F, "#REF!": 0x17, "#NAME?": 0x1D,
          "#NUM!": 0x24, "#N/A": 0x2A}


def value(cell, epoch):
    v = cell.value
    if v is None:
        return None
    if isinstance(v, bool):
        return "b", str(int(v))
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
        return "d", repr(float(to_excel(v, epoch)))
    if isinstance(v, (int, float)):
        return "n", repr(float(v))
    if cell.data_type == "e":
        return "e", str(ERRORS[v])
    return "s", esc(str(v))


def area(book, dn):
    try:
        dests = list(dn.destinations)
    except Exception:
        return "other"
    if len(dests) != 1:
        return "other"
    title, ref = dests[0]
    names = [ws.title for ws in book.worksheets]
    if title not in names:
        return "other"
    c1, r1, c2, r2 = range_boundaries(ref.replace("$", ""))
    return "%d,%d,%d,%d,%d" % (names.index(title), r1 - 1, r2 - 1, c1 - 1, c2 - 1)


def dump(path):
    book = openpyxl.load_workbook(path, data_only=True)
    lines = ["1904\t%d" % (1 if book.epoch == openpyxl.utils.datetime.CALENDAR_MAC_1904 else 0),
             "A\t%d" % book.index(book.active)]
    for sx, ws in enumerate(book.worksheets):
        lines.append("S\t%d\t%s" % (sx, esc(ws.title)))
        for row in ws.iter_rows():
            for cell in row:
                v = value(cell, book.epoch)
                if v is not None:
                    lines.append("C\t%d\t%d\t%d\t%s\t%s" % (sx, cell.row - 1, cell.column - 1,
                                                            v[0], v[1]))
    for dn in book.defined_names.definedName:
        scope = -1 if dn.localSheetId is None else int(dn.localSheetId)
        builtin = 1 if dn.name.startswith("_xlnm.") else 0
        name = dn.name[6:] if builtin else dn.name
        lines.append("N\t%s\t%d\t%d\t%d\t%s" % (esc(name), scope, builtin,
                                                 1 if dn.hidden else 0, area(book, dn)))
    return "\n".join(lines) + "\n"


def ods_as_libreoffice_sees_it(path):
    """An .ods file's facts: LibreOffice saves it as .xlsx, which openpyxl reads."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + tmp + "/u",
                        "--convert-to", "xlsx", "--outdir", tmp, path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base = os.path.splitext(os.path.basename(path))[0]
        return dump(os.path.join(tmp, base + ".xlsx"))


def main():
    src, dst = sys.argv[1], sys.argv[2]
    os.makedirs(dst, exist_ok=True)
    for entry in sorted(os.listdir(src)):
        if entry.endswith((".xlsx", ".xlsm")):
            text = dump(os.path.join(src, entry))
        elif entry.endswith(".ods"):
            text = ods_as_libreoffice_sees_it(os.path.join(src, entry))
        else:
            continue
        with open(os.path.join(dst, entry + ".txt"), "w", encoding="utf-8") as out:
            out.write(text)


if __name__ == "__main__":
    main()
