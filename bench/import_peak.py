#!/usr/bin/python3
"""Peak memory and time of the large import (20,000 x 50 numbers, N = 2, the whole range) for
one or more builds of the program, run in turn on the same workbook: medians of several runs and
the peak as a multiple of the workbook's size. Compares a build before and after a change.

usage: bench/import_peak.py [--runs 5] [--rows 20000] [--cols 50] BINARY [BINARY...]
The workbook is written by the first binary.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data_path  # noqa: E402  (the same data, task files and timing as the full benchmark)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("binaries", nargs="+")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--rows", type=int, default=20000)
    p.add_argument("--cols", type=int, default=50)
    a = p.parse_args()
    binaries = [os.path.abspath(b) for b in a.binaries]
    work = tempfile.mkdtemp(prefix="sheetrun-peak-")
    try:
        os.chdir(work)
        data_path.write_data("big.txt", a.rows, a.cols)
        data_path.task_file("export.txt", ["big.txt", "big.xls", "2", "Data", "1,1"])
        data_path.run_once([binaries[0], "export.txt", "report.txt"])
        data_path.check_report("report.txt", "export")
        last = "%s%d" % (data_path.column_letters(a.cols + 1), a.rows + 1)
        data_path.task_file("import.txt", ["big.xls", "back.txt", "2", "Data", "A1:" + last])
        size = os.path.getsize("big.xls")
        walls = {b: [] for b in binaries}
        peaks = {b: [] for b in binaries}
        outputs = set()
        for _ in range(a.runs):
            for b in binaries:
                w, kb = data_path.run_once([b, "import.txt", "report.txt"])
                data_path.check_report("report.txt", "import")
                walls[b].append(w)
                peaks[b].append(kb)
                with open("back.txt", "rb") as f:
                    outputs.add(hash(f.read()))
        print("Import of %d x %d values, workbook %.1f MB, medians of %d runs"
              % (a.rows, a.cols, size / 1e6, a.runs))
        for b in binaries:
            peak = statistics.median(peaks[b])
            print("  %-40s %7.3f s  peak %6.1f MB  %.2f x the workbook"
                  % (b, statistics.median(walls[b]), peak / 1024, peak * 1024 / size))
        if len(outputs) != 1:
            data_path.failures.append("the builds wrote different data files")
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)
    if data_path.failures:
        print("FAILED: " + "; ".join(data_path.failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
