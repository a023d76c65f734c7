#!/usr/bin/python3
"""python3-xlrd doing an import's job: open the workbook, read a sheet's range and write the
data lines of an N = 2 table (see import_lines.py).

usage: xlrd_import.py BOOK.xls SHEET ROWS COLS OUT.txt
"""
import sys

import xlrd

from import_lines import write_lines


def main():
    book_path, sheet_name, rows, cols, out_path = sys.argv[1:6]
    rows, cols = int(rows), int(cols)
    sheet = xlrd.open_workbook(book_path).sheet_by_name(sheet_name)
    write_lines((sheet.row_values(r, 0, cols) for r in range(min(rows, sheet.nrows))), out_path)


if __name__ == "__main__":
    main()
