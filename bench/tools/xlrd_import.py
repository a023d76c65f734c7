#!/usr/bin/python3
"""python3-xlrd doing an import's job: open the workbook, read a sheet's range and write the
data lines of an N = 2 table (row header, column header, seven spaces, the value with at most
15 significant digits), CR LF after each.

usage: xlrd_import.py BOOK.xls SHEET ROWS COLS OUT.txt
"""
import sys

import xlrd


def text(value):
    if isinstance(value, float):
        return "0" if value == 0 else ("%.15G" % value)
    return str(value)


def main():
    book_path, sheet_name, rows, cols, out_path = sys.argv[1:6]
    rows, cols = int(rows), int(cols)
    sheet = xlrd.open_workbook(book_path).sheet_by_name(sheet_name)
    rows = min(rows, sheet.nrows)
    header = [text(v) or "0" for v in sheet.row_values(0, 0, cols)]
    out = []
    for r in range(1, rows):
        values = sheet.row_values(r, 0, cols)
        label = (text(values[0]) or "0") + "."
        for c in range(1, len(values)):
            value = text(values[c])
            if value:
                out.append(label + header[c] + "       " + value + "\r\n")
    with open(out_path, "w", newline="") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
