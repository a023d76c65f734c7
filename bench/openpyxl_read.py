#!/usr/bin/python3
"""python3-openpyxl in read-only mode opening an .xlsx workbook and reading every sheet's
values, for comparison with bench/xlsx_read.cpp. Prints "seconds=<open and read time>
cells=<values read>"."""
import sys
import time

import openpyxl


def main():
    start = time.perf_counter()
    book = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
    cells = 0
    total = 0.0
    for sheet in book.worksheets:
        for row in sheet.iter_rows(values_only=True):
            for value in row:
                if isinstance(value, float):
                    total += value
                cells += 1
    book.close()
    print("seconds=%.6f cells=%d" % (time.perf_counter() - start, cells))


if __name__ == "__main__":
    main()
