#!/usr/bin/python3
"""python3-openpyxl in read-only mode doing an import's job on an .xlsx workbook: open it, read
a sheet's range and write the data lines of an N = 2 table (row header, column header, seven
spaces, the value with at most 15 significant digits), CR LF after each.

usage: openpyxl_import.py BOOK.xlsx SHEET ROWS COLS OUT.txt
"""
import sys

import openpyxl


def text(value):
    if value is None:
        return ""
    if isinstance(value, float):
        return "0" if value == 0 else ("%.15G" % value)
    return str(value)


def main():
    book_path, sheet_name, rows, cols, out_path = sys.argv[1:6]
    rows, cols = int(rows), int(cols)
    book = openpyxl.load_workbook(book_path, read_only=True, data_only=True)
    sheet = book[sheet_name]
    lines = sheet.iter_rows(min_row=1, max_row=rows, max_col=cols, values_only=True)
    header = [text(v) or "0" for v in next(lines)]
    out = []
    for values in lines:
        label = (text(values[0]) or "0") + "."
        for c in range(1, len(values)):
            value = text(values[c])
            if value:
                out.append(label + header[c] + "       " + value + "\r\n")
    book.close()
    with open(out_path, "w", newline="") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
