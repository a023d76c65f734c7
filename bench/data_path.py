#!/usr/bin/python3
"""Whole runs of the program as processes, side by side with the programs a user would pick
instead, on the same files in the same run: medians of several runs, the ratios, peak memory
(the maximum resident set size /usr/bin/time reports) and heap allocations per cell.

  import   the 20,000 x 50 table (N = 2) next to a python3-xlrd script doing the same job and
           ssconvert converting the workbook to csv
  export   the same 1,000,000 lines into a new workbook next to a python3-xlwt script, into an
           existing workbook with other sheets, and as a merge (/m) into the table
  small    a 3 x 3 import and a 9-line export, as the time over an empty process (/bin/true),
           next to ssconvert; with the time the fsyncs and the locale setup take inside the run
  xlsx     (--xlsx) the same table as an .xlsx workbook (written by ssconvert where it is
           installed, else by the program), imported next to python3-openpyxl in read-only mode
           and ssconvert converting it to csv; the data file must equal the .xls import's
  scale    (--scale) export and import from 100,000 to 16,000,000 cells, time and memory per cell

usage: bench/data_path.py [--binary build/sheetrun] [--runs 5] [--rows 20000] [--cols 50]
                          [--xlsx] [--scale] [--quick] [--other-binary PATH] [--small-only]
--quick runs small sizes in seconds (CI) and fails when any run does not report "All Done".
--other-binary times a second build of the program (say, statically linked) on the small tasks.
--small-only runs the small tasks alone (seconds instead of minutes); --small-runs sets their count.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"
failures = []


def run_once(cmd, env=None):
    """Wall seconds and peak resident memory (KB) of one run.

    Everything written so far goes to the disk first, untimed: a program that leaves its
    output to the system's write-back (the python scripts, ssconvert) would otherwise have
    it written inside the next program's first flush, since the file system commits other
    files' newly placed data before its own journal, and one run would be charged for the
    one before it."""
    os.sync()
    with tempfile.NamedTemporaryFile("r") as t:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", t.name] + cmd, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        wall = time.perf_counter() - start
        lines = [l for l in t.read().split("\n") if l.strip().isdigit()]
        return wall, int(lines[-1]) if lines else 0


def compare(runs, commands):
    """commands: list of (name, argv, prepare). Runs them in turn, A B C A B C ..., and returns
    name -> (median wall, median peak KB, list of walls)."""
    walls = {name: [] for name, _, _ in commands}
    peaks = {name: [] for name, _, _ in commands}
    for _ in range(runs):
        for name, argv, prepare in commands:
            if prepare:
                prepare()
            w, p = run_once(argv)
            walls[name].append(w)
            peaks[name].append(p)
    return {n: (statistics.median(walls[n]), statistics.median(peaks[n]), walls[n])
            for n in walls}


def pair_ratio(slow, fast):
    """Median of the run-by-run ratios, so a machine that drifts still compares fairly."""
    return statistics.median(a / b for a, b in zip(slow, fast))


def counts(binary, task, report, shim, prepare=None, extra_env=None):
    """Allocations, fsyncs and their time, locale setup time of one run under the shim."""
    if not shim:
        return {}
    if prepare:
        prepare()
    out = os.path.abspath("counts.txt")
    env = dict(os.environ, LD_PRELOAD=shim, CALLCOUNT_OUT=out, **(extra_env or {}))
    subprocess.run([binary, task, report], env=env, check=False)
    with open(out) as f:
        return {k: int(v) for k, v in (x.split("=") for x in f.read().split())}


def task_file(name, lines):
    with open(name, "w", newline="") as f:
        f.write("".join(l + "\r\n" for l in lines))
    return name


def check_report(report, what):
    with open(report, newline="") as f:
        last = f.read().split("\r\n")[-2]
    if last != "All Done":
        failures.append("%s: %s" % (what, last))


def value_text(r, c):
    k = (r + c) % 3
    if k == 0:
        return "%d" % (r * 100 + c)
    if k == 1:
        return "%.2f" % ((r * 100 + c) / 100.0)
    return repr((r + 1.0) / (c + 3.0))


def write_data(path, rows, cols):
    with open(path, "w", newline="") as f:
        for r in range(rows):
            f.write("".join("r%d.c%d       %s\r\n" % (r, c, value_text(r, c))
                            for c in range(cols)))


def column_letters(n):
    s = ""
    while n > 0:
        n, k = divmod(n - 1, 26)
        s = chr(65 + k) + s
    return s


def mb(kb):
    return kb / 1024.0


def build_shim(work):
    src = os.path.join(HERE, "tools", "callcount.cpp")
    out = os.path.join(work, "callcount.so")
    cxx = shutil.which("c++") or shutil.which("g++")
    if not cxx:
        return None
    r = subprocess.run([cxx, "-O2", "-shared", "-fPIC", "-o", out, src, "-ldl"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out if r.returncode == 0 else None


def print_import(res, others, book_size, cells, c):
    """The program's import beside the other programs' runs of the same job."""
    ours = res["sheetrun"]
    print("  %-10s %8.3f s  peak %7.1f MB (%.2f x the workbook)  allocations per cell %.3f"
          % ("sheetrun", ours[0], mb(ours[1]), ours[1] * 1024.0 / book_size,
             c.get("allocations", 0) / cells))
    for name in others:
        print("  %-10s %8.3f s  peak %7.1f MB   sheetrun is %.1f x faster"
              % (name, res[name][0], mb(res[name][1]), pair_ratio(res[name][2], ours[2])))


def bench_large(a, binary, shim):
    rows, cols = a.rows, a.cols
    cells = rows * cols
    last = "%s%d" % (column_letters(cols + 1), rows + 1)
    write_data("big.txt", rows, cols)
    data_size = os.path.getsize("big.txt")
    task_file("export-new.txt", ["big.txt", "big.xls", "2", "Data", "1,1"])
    subprocess.run([binary, "export-new.txt", "report.txt"], check=True)
    check_report("report.txt", "export")
    book_size = os.path.getsize("big.xls")
    task_file("import.txt", ["big.xls", "back.txt", "2", "Data", "A1:" + last])

    print("Import, %d x %d values, N = 2, range A1:%s; workbook %.1f MB; medians of %d runs"
          % (rows, cols, last, book_size / 1e6, a.runs))
    cmds = [("sheetrun", [binary, "import.txt", "report.txt"], None),
            ("xlrd", [PY, os.path.join(HERE, "tools", "xlrd_import.py"), "big.xls", "Data",
                      str(rows + 1), str(cols + 1), "xlrd-back.txt"], None)]
    if shutil.which("ssconvert"):
        cmds.append(("ssconvert", ["ssconvert", "big.xls", "ssconvert.csv"], None))
    res = compare(a.runs, cmds)
    check_report("report.txt", "import")
    print_import(res, [n for n, _, _ in cmds[1:]], book_size, cells,
                 counts(binary, "import.txt", "report.txt", shim))

    # The existing workbook: two other sheets with a small table each.
    write_data("other.txt", 10, 10)
    task_file("other1.txt", ["other.txt", "base.xls", "2", "Other1", "1,1"])
    task_file("other2.txt", ["other.txt", "base.xls", "2", "Other2", "2,3"])
    for t in ("other1.txt", "other2.txt"):
        subprocess.run([binary, t, "report.txt"], check=True)
    task_file("export-existing.txt", ["big.txt", "existing.xls", "2", "Data", "1,1"])
    task_file("export-merge.txt", ["big.txt", "merged.xls", "2", "Data", "A1:" + last, "/m"])

    def fresh():
        if os.path.exists("new.xls"):
            os.remove("new.xls")

    def existing():
        shutil.copyfile("base.xls", "existing.xls")

    def table():
        shutil.copyfile("big.xls", "merged.xls")

    task_file("export-fresh.txt", ["big.txt", "new.xls", "2", "Data", "1,1"])
    print("Export of the %d lines, N = 2; data file %.1f MB; medians of %d runs"
          % (cells, data_size / 1e6, a.runs))
    cmds = [("new", [binary, "export-fresh.txt", "report.txt"], fresh),
            ("existing", [binary, "export-existing.txt", "report.txt"], existing),
            ("merge /m", [binary, "export-merge.txt", "report.txt"], table),
            ("xlwt", [PY, os.path.join(HERE, "tools", "xlwt_export.py"), "big.txt",
                      "xlwt.xls", "Data"], None)]
    res = compare(a.runs, cmds)
    check_report("report.txt", "export")
    cnt = {"new": counts(binary, "export-fresh.txt", "report.txt", shim, fresh),
           "existing": counts(binary, "export-existing.txt", "report.txt", shim, existing),
           "merge /m": counts(binary, "export-merge.txt", "report.txt", shim, table)}
    check_report("report.txt", "merge export")
    for name in ("new", "existing", "merge /m"):
        w, p, ws = res[name]
        print("  %-10s %8.3f s  peak %7.1f MB (%.2f x the data file)  allocations per cell %.3f"
              "  xlwt / this %.1f  this / new %.2f"
              % (name, w, mb(p), p * 1024.0 / data_size,
                 cnt[name].get("allocations", 0) / cells,
                 pair_ratio(res["xlwt"][2], ws), pair_ratio(ws, res["new"][2])))
    print("  %-10s %8.3f s  peak %7.1f MB" % ("xlwt", res["xlwt"][0], mb(res["xlwt"][1])))


def bench_xlsx(a, binary, shim):
    """Runs after bench_large, whose big.xls and back.txt it uses."""
    rows, cols = a.rows, a.cols
    cells = rows * cols
    last = "%s%d" % (column_letters(cols + 1), rows + 1)
    with_xlsx = ["/usr/bin/env", "SHEETRUN_FORMATS=xlsx", binary]
    if shutil.which("ssconvert"):
        maker = "ssconvert"
        subprocess.run(["ssconvert", "big.xls", "big.xlsx"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
    else:
        maker = "sheetrun"
        task_file("export-xlsx.txt", ["big.txt", "big.xlsx", "2", "Data", "1,1"])
        subprocess.run(with_xlsx + ["export-xlsx.txt", "report.txt"], check=True)
        check_report("report.txt", "xlsx export")
    book_size = os.path.getsize("big.xlsx")
    task_file("import-xlsx.txt", ["big.xlsx", "xlsx-back.txt", "2", "Data", "A1:" + last])

    print("Import of the same table as .xlsx (written by %s, %.1f MB), N = 2; medians of %d runs"
          % (maker, book_size / 1e6, a.runs))
    cmds = [("sheetrun", with_xlsx + ["import-xlsx.txt", "report.txt"], None),
            ("openpyxl", [PY, os.path.join(HERE, "tools", "openpyxl_import.py"), "big.xlsx",
                          "Data", str(rows + 1), str(cols + 1), "openpyxl-back.txt"], None)]
    if shutil.which("ssconvert"):
        cmds.append(("ssconvert", ["ssconvert", "big.xlsx", "ssconvert-x.csv"], None))
    res = compare(a.runs, cmds)
    check_report("report.txt", "xlsx import")
    with open("back.txt", "rb") as f:
        from_xls = f.read()
    for name, path in (("sheetrun", "xlsx-back.txt"), ("openpyxl", "openpyxl-back.txt")):
        with open(path, "rb") as f:
            if f.read() != from_xls:
                failures.append("%s's data file from the .xlsx differs from the .xls import's"
                                % name)
    print_import(res, [n for n, _, _ in cmds[1:]], book_size, cells,
                 counts(binary, "import-xlsx.txt", "report.txt", shim,
                        extra_env={"SHEETRUN_FORMATS": "xlsx"}))


def bench_small(a, binary, shim):
    with open("small.txt", "w", newline="") as f:
        for r in ("North", "South", "West"):
            for c in ("Q1", "Q2", "Q3"):
                f.write("%s.%s       %d\r\n" % (r, c, len(r) * len(c)))
    task_file("small-export.txt", ["small.txt", "small.xls", "2", "Data", "1,1"])
    subprocess.run([binary, "small-export.txt", "report.txt"], check=True)
    task_file("small-import.txt", ["small.xls", "small-back.txt", "2", "Data", "A1:D4"])

    def fresh():
        if os.path.exists("small.xls"):
            os.remove("small.xls")

    binaries = [("sheetrun", binary)] + ([("other", a.other_binary)] if a.other_binary else [])
    cmds = [("true", ["/bin/true"], None)]
    for label, b in binaries:
        cmds += [(label + " import", [b, "small-import.txt", "report.txt"], None),
                 (label + " export", [b, "small-export.txt", "report.txt"], fresh),
                 (label + " usage", [b], None)]
    if shutil.which("ssconvert"):
        cmds.append(("ssconvert", ["ssconvert", "small.xls", "small.csv"], None))
    res = compare(a.small_runs, cmds)
    check_report("report.txt", "small tasks")
    empty = res["true"][0]
    print("Small tasks (3 x 3), medians of %d runs; work = time over /bin/true (%.2f ms)"
          % (a.small_runs, empty * 1e3))
    ss = res["ssconvert"][0] - empty if "ssconvert" in res else None
    for name, _, _ in cmds[1:]:
        work = res[name][0] - empty
        extra = ""
        if ss is not None and name != "ssconvert" and work > 0:
            extra = "  ssconvert's work / this %.1f" % (ss / work)
        print("  %-16s %7.2f ms  work %6.2f ms  peak %5.1f MB%s"
              % (name, res[name][0] * 1e3, work * 1e3, mb(res[name][1]), extra))
    for label, task, prep in (("import", "small-import.txt", None),
                              ("export", "small-export.txt", fresh)):
        c = counts(binary, task, "report.txt", shim, prep)
        if c:
            each = [c["fsync%d_us" % i] / 1e3 for i in range(1, c["fsyncs"] + 1)
                    if "fsync%d_us" % i in c]
            print("  inside the %s: %d fsyncs taking %.2f ms (%s), locale setup %.2f ms, "
                  "%d allocations" % (label, c["fsyncs"], c["fsync_us"] / 1e3,
                                      " + ".join("%.2f" % e for e in each),
                                      c["locale_us"] / 1e3, c["allocations"]))


def bench_scale(a, binary):
    print("Scale: export then import of R x C values (N = 2), one run each")
    print("  %10s %9s %9s %9s %9s %10s %10s" % ("cells", "export s", "us/cell", "peak MB",
                                                 "import s", "us/cell", "peak MB"))
    cols = 255
    for cells in a.scale_cells:
        rows = max(1, min(65535, cells // cols))
        n = rows * cols
        write_data("scale.txt", rows, cols)
        task_file("scale-export.txt", ["scale.txt", "scale.xls", "2", "Data", "1,1"])
        last = "%s%d" % (column_letters(cols + 1), rows + 1)
        task_file("scale-import.txt", ["scale.xls", "scale-back.txt", "2", "Data", "A1:" + last])
        if os.path.exists("scale.xls"):
            os.remove("scale.xls")
        we, pe = run_once([binary, "scale-export.txt", "report.txt"])
        check_report("report.txt", "scale export %d" % n)
        wi, pi = run_once([binary, "scale-import.txt", "report.txt"])
        check_report("report.txt", "scale import %d" % n)
        print("  %10d %9.3f %9.3f %9.1f %9.3f %10.3f %10.1f"
              % (n, we, we * 1e6 / n, mb(pe), wi, wi * 1e6 / n, mb(pi)))
    os.remove("scale.txt")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default=os.path.join(HERE, "..", "build", "sheetrun"))
    p.add_argument("--other-binary")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--small-runs", type=int, default=21)
    p.add_argument("--rows", type=int, default=20000)
    p.add_argument("--cols", type=int, default=50)
    p.add_argument("--xlsx", action="store_true")
    p.add_argument("--scale", action="store_true")
    p.add_argument("--scale-cells", type=int, nargs="*",
                   default=[100000, 400000, 1600000, 6400000, 16711425])
    p.add_argument("--quick", action="store_true")
    p.add_argument("--small-only", action="store_true")
    a = p.parse_args()
    if a.quick:
        a.rows, a.cols, a.runs, a.small_runs = 400, 50, 3, 5
        a.scale_cells = [2550, 25500]
    binary = os.path.abspath(a.binary)
    if a.other_binary:
        a.other_binary = os.path.abspath(a.other_binary)
    work = tempfile.mkdtemp(prefix="sheetrun-bench-")
    try:
        os.chdir(work)
        shim = build_shim(work)
        bench_small(a, binary, shim)
        if not a.small_only:
            bench_large(a, binary, shim)
            if a.xlsx:
                bench_xlsx(a, binary, shim)
            if a.scale or a.quick:
                bench_scale(a, binary)
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
