#!/usr/bin/python3
"""python3-xlwt doing a positional export's job with N = 2: read the data lines, collect the
sorted distinct labels of both components, and write the labelled grid into a new workbook.

usage: xlwt_export.py DATA.txt OUT.xls SHEET
"""
import sys

import xlwt


def main():
    data_path, out_path, sheet_name = sys.argv[1:4]
    cells = []
    rows = {}
    cols = {}
    with open(data_path, newline="") as f:
        for line in f.read().split("\r\n"):
            if not line:
                continue
            label, _, value = line.partition(" ")
            first, _, second = label.partition(".")
            rows.setdefault(first.lower(), first)
            cols.setdefault(second.lower(), second)
            cells.append((first.lower(), second.lower(), float(value.strip())))
    row_keys = sorted(rows)
    col_keys = sorted(cols)
    row_at = {k: i + 1 for i, k in enumerate(row_keys)}
    col_at = {k: i + 1 for i, k in enumerate(col_keys)}
    book = xlwt.Workbook()
    sheet = book.add_sheet(sheet_name)
    for k in col_keys:
        sheet.write(0, col_at[k], cols[k])
    for k in row_keys:
        sheet.write(row_at[k], 0, rows[k])
    for first, second, value in cells:
        sheet.write(row_at[first], col_at[second], value)
    book.save(out_path)


if __name__ == "__main__":
    main()
