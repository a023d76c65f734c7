#!/usr/bin/python3
"""python3-openpyxl in read-only mode doing an import's job on an .xlsx workbook: open it, read
a sheet's range and write the data lines of an N = 2 table (see import_lines.py).

usage: openpyxl_import.py BOOK.xlsx SHEET ROWS COLS OUT.txt
"""
import sys

import openpyxl

from import_lines import write_lines


def main():
    book_path, sheet_name, rows, cols, out_path = sys.argv[1:6]
    rows, cols = int(rows), int(cols)
    book = openpyxl.load_workbook(book_path, read_only=True, data_only=True)
    write_lines(book[sheet_name].iter_rows(min_row=1, max_row=rows, max_col=cols,
                                           values_only=True), out_path)
    book.close()


if __name__ == "__main__":
    main()
