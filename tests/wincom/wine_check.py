#!/usr/bin/python3
"""Checks the Windows build under Wine against the POSIX build.

Runs sheetrun.exe under Wine, first with no application registered, then with the test
application server (sheetapp.dll, the embedded engine behind IDispatch) registered as
Excel.Application, then (with --local-server) with the same server as a process of its own
(sheetappsrv.exe, LocalServer32), so that every call is marshalled between processes as with
the real application. Every run's calls, as the server logged them, are checked against the
call table of the workbook object; every task's report line and output files are compared
with those of the POSIX build running the same task on its own copy of the same inputs.
Last, the local server dies in the middle of runs: each run reports its step's code and ends.
Before the local server is first started, Wine's RPC service is started and waited for: in a
freshly made prefix a client that activates a local server before that service runs waits
for ever.

Usage: wine_check.py --exe sheetrun.exe --dll sheetapp.dll --posix sheetrun --prefix DIR --work DIR
                     [--local-server] [--server sheetappsrv.exe]   (default: beside sheetapp.dll)
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(ROOT, "tests", "data", "corpus", "xls", "biff8")

failures = []
notes = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def winpath(path):
    """The Windows name Wine gives a Unix path (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Runner:
    def __init__(self, args):
        self.exe = os.path.abspath(args.exe)
        self.dll = os.path.abspath(args.dll)
        self.server = os.path.abspath(args.server or
                                      os.path.join(os.path.dirname(args.dll), "sheetappsrv.exe"))
        self.posix = os.path.abspath(args.posix)
        self.work = os.path.abspath(args.work)
        self.env = dict(os.environ)
        self.env["WINEPREFIX"] = os.path.abspath(args.prefix)
        # Wine's errors only, to standard error, which no check reads but the failure messages.
        self.env["WINEDEBUG"] = "-all,err+all"
        self.env.pop("SHEETRUN_APPLICATION", None)
        self.env.pop("DISPLAY", None)
        self.last_errors = ""  # the end of the last Wine run's standard error
        self.last_seconds = 0.0

    def wine(self, argv, cwd, extra=None, timeout=120):
        env = dict(self.env)
        env.update(extra or {})
        # Output goes through a file, not a pipe: Wine's helper processes (services, the
        # device manager) outlive the program and would keep a pipe open.
        # Standard error is kept for the failure messages.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            started = time.monotonic()
            proc = subprocess.run(["wine"] + argv, cwd=cwd, env=env, stdout=out,
                                  stderr=err, stdin=subprocess.DEVNULL, timeout=timeout)
            self.last_seconds = time.monotonic() - started
            out.seek(0)
            text = out.read().decode("latin-1")
            err.seek(0)
            self.last_errors = err.read().decode("latin-1").replace("\r", "")[-2000:]
        # Wine's console output carries CR LF.
        return proc.returncode, text.replace("\r", "")

    def sheetrun_wine(self, cwd, task, report, extra=None):
        log = os.path.join(cwd, "calls.log")
        env = {"SHEETRUN_COM_LOG": winpath(log)}
        env.update(extra or {})
        report_path = os.path.join(cwd, report)

        def once():
            if os.path.exists(log):
                os.remove(log)
            before = file_state(report_path)
            code, out = self.wine([self.exe, task, report], cwd, env)
            calls = []
            if os.path.exists(log):
                with open(log, encoding="utf-8", errors="replace") as f:
                    calls = [line.rstrip("\n") for line in f]
            return code, out, calls, file_state(report_path) == before

        code, out, calls, unreported = once()
        # sheetrun.exe never ends with 1 unheard: it writes its report line or, failing that, a
        # line to standard output. Status 1 with neither, and no call made, is Wine not
        # starting the program at all (a crash of it ends with 0 and Wine's report on standard
        # output, an abort with 3). Seen in whole CI runs, never on its own: that start is
        # made again, once, and said.
        if code == 1 and not out and not calls and unreported:
            notes.append("Wine did not start sheetrun.exe in %s for %r (status 1 after %.2f s, "
                         "nothing written, standard error %r); started again" %
                         (os.path.basename(cwd), read_text(os.path.join(cwd, task)),
                          self.last_seconds, self.last_errors))
            code, out, calls, _ = once()
        return code, out, calls

    def sheetrun_posix(self, cwd, task, report, extra=None):
        env = dict(os.environ)
        env.pop("SHEETRUN_APPLICATION", None)
        env.update(extra or {})
        proc = subprocess.run([self.posix, task, report], cwd=cwd, env=env, capture_output=True,
                              timeout=120)
        return proc.returncode, proc.stdout.decode("latin-1")


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def file_state(path):
    """The size and modification time of a file, or None where there is none."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return (st.st_size, st.st_mtime_ns)


def last_line(path):
    if not os.path.exists(path):
        return None
    lines = [line for line in read_text(path).split("\r\n") if line]
    return lines[-1] if lines else None


# ---- the call table -------------------------------------------------------------------------

def get(member, args="", result="VT_DISPATCH", byarg=None):
    flags = "propget" if args else "method|propget"
    return ("%s flags=%s named=- lcid=0 lookup=user args=%s" % (member, flags, args), result)


def method(member, args=""):
    return ("%s flags=method named=- lcid=0 lookup=user args=%s" % (member, args), None)


def put(member, args):
    return ("%s flags=propput named=DISPID_PROPERTYPUT lcid=0 lookup=user args=%s" % (member, args),
            None)


def byref_text(text):
    return "VT_BSTR|VT_BYREF:" + text


FAILED = "exception: .*"


def failed(entry):
    return (entry[0], FAILED)


def ctor():
    return [("create Excel.Application", "-"), put("displayalerts", "VT_BOOL:0")]


def dtor():
    return [method("quit"), ("end Excel.Application", "-")]


def open_book(path, ok=True):
    step = method("open", byref_text(path))
    return [get("workbooks"), step if ok else failed(step)]


def new_book():
    return [get("workbooks"), method("add")]


def save_book_as(path, ok=True):
    step = method("saveas", byref_text(path))
    return [get("ActiveWorkBook"), step if ok else failed(step)]


def close_book():
    return [get("ActiveWorkBook"), method("close")]


def select_sheet(name, ok=True):
    lookup = get("sheets", byref_text(name))
    return [lookup, method("select")] if ok else [failed(lookup)]


def add_sheet(name):
    return [get("sheets", "VT_I4:1"), method("select"), get("sheets"), method("add"),
            get("sheets", "VT_I4:1"), put("name", byref_text(name))]


def read_range(address, rows, cols, by_ref):
    arg = byref_text(address) if by_ref else "VT_BSTR:" + address
    value = r"VT_ARRAY\|VT_VARIANT\[1\.\.%d,1\.\.%d\]" % (rows, cols) if rows * cols > 1 else \
        r"VT_(R8|BSTR|EMPTY|BOOL|ERROR|DATE)(:.*)?"
    return [get("range", arg), get("value", result=value)]


def write_range(address, rows, cols, by_ref):
    arg = byref_text(address) if by_ref else "VT_BSTR:" + address
    return [get("range", arg),
            put("value", "VT_VARIANT|VT_BYREF>VT_ARRAY|VT_VARIANT[0..%d,0..%d]" % (rows - 1, cols - 1))]


def check_calls(name, calls, expected, marshalled=False):
    """Every logged line must be the expected call; gets carry a result matching a pattern.
    Marshalled between processes, the stub hands every call a result VARIANT, so a call whose
    caller takes no result is logged with the answer the caller then drops."""
    ok = len(calls) == len(expected)
    for i in range(max(len(calls), len(expected))):
        got = calls[i] if i < len(calls) else "<none>"
        want = expected[i] if i < len(expected) else ("<none>", None)
        call, _, result = got.partition(" => ")
        text, pattern = want
        if pattern == "-":
            good = got == text
        elif pattern is None:
            good = call == text and (marshalled or not result)
        else:
            good = call == text and re.fullmatch(pattern, result) is not None
        if not good:
            ok = False
            fail("%s: call %d is\n      %s\n    expected\n      %s%s" %
                 (name, i + 1, got, text, "" if pattern in (None, "-") else " => " + pattern))
            break
    if ok:
        print("  calls of %s match the call table (%d calls)" % (name, len(calls)))


# ---- comparing results -----------------------------------------------------------------------

def dump_workbook(path):
    """Sheets, cells and kinds as an independent reader sees them."""
    try:
        import xlrd
    except ImportError:
        return "xlrd missing"
    try:
        book = xlrd.open_workbook(path)
    except Exception as e:  # a file either build cannot write must differ visibly
        return "unreadable: %s" % e
    out = []
    for sheet in book.sheets():
        out.append("sheet %r %dx%d" % (sheet.name, sheet.nrows, sheet.ncols))
        for r in range(sheet.nrows):
            out.append(repr([(c.ctype, c.value) for c in sheet.row(r)]))
    return "\n".join(out)


def compare_outputs(name, posix_dir, wine_dir, files):
    for fname in files:
        a = os.path.join(posix_dir, fname)
        b = os.path.join(wine_dir, fname)
        if os.path.exists(a) != os.path.exists(b):
            fail("%s: %s exists only in the %s run" % (name, fname,
                                                       "POSIX" if os.path.exists(a) else "Wine"))
            continue
        if not os.path.exists(a):
            continue
        with open(a, "rb") as f:
            da = f.read()
        with open(b, "rb") as f:
            db = f.read()
        if fname.lower().endswith(".xls"):
            wa, wb = dump_workbook(a), dump_workbook(b)
            if wa != wb:
                fail("%s: workbook %s differs as xlrd reads it:\n--- POSIX\n%s\n--- Wine\n%s" %
                     (name, fname, wa, wb))
            elif da != db:
                notes.append("%s: %s holds the same cells, but its bytes differ" % (name, fname))
        elif da != db:
            fail("%s: %s differs:\n  POSIX %r\n  Wine  %r" % (name, fname, da[:300], db[:300]))


# ---- the tasks -------------------------------------------------------------------------------

DATA2 = "North.Q1       1.5\r\nNorth.Q2       2\r\nSouth.Q1       -3.25\r\nSouth.Q2       1E3\r\n"
DATA1 = "a       1\r\nb       2.5\r\n"
UPDATE = "North.Q2       7\r\nSouth.Q1       8.125\r\n"


def write(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("latin-1"))


def prepare(dirpath):
    if os.path.exists(dirpath):
        shutil.rmtree(dirpath)
    os.makedirs(dirpath)
    write(os.path.join(dirpath, "q.txt"), DATA2)
    write(os.path.join(dirpath, "row.txt"), DATA1)
    write(os.path.join(dirpath, "upd.txt"), UPDATE)
    write(os.path.join(dirpath, "upd2.txt"), UPDATE.replace("7", "9"))
    write(os.path.join(dirpath, "one.txt"), "42.5\r\n")
    for f in ("RkNumber.xls", "LONumbers.xls"):
        shutil.copy(os.path.join(CORPUS, f), os.path.join(dirpath, f))


def task(name, lines):
    return (name, "\r\n".join(lines) + "\r\n")


# Each: name, task lines, files to compare, a function giving the expected calls from the
# report line and the run directory (Windows name), or None.
def tasks():
    def export_new(report, d):
        calls = ctor() + new_book() + select_sheet("Data", ok=False) + add_sheet("Data") + \
            write_range("b5:d7", 3, 3, False)
        if report == "All Done":
            return calls + save_book_as(d + "\\book.xls") + close_book() + dtor()
        return calls + save_book_as(d + "\\book.xls", ok=False) + dtor()

    def export_named_existing(report, d):
        book = d + "\\book.xls"
        if report == "Error       Cannot open Excel file":
            return ctor() + open_book(book, ok=False) + dtor()
        return ctor() + open_book(book) + select_sheet("Sheet1") + write_range("A1", 2, 2, True) + \
            save_book_as(book, ok=report == "All Done") + \
            (close_book() if report == "All Done" else []) + dtor()

    def import_at(report, d):
        book = d + "\\book.xls"
        if report == "Error       Cannot open Excel file":
            return ctor() + open_book(book, ok=False) + dtor()
        return ctor() + open_book(book) + select_sheet("Data") + read_range("b5:d7", 3, 3, False) + \
            dtor()

    def import_named(report, d):
        book = d + "\\book.xls"
        if report == "Error       Cannot open Excel file":
            return ctor() + open_book(book, ok=False) + dtor()
        return ctor() + open_book(book) + select_sheet("Sheet1") + read_range("a1:B2", 2, 2, True) + \
            dtor()

    def match_at(report, d):
        book = d + "\\book.xls"
        if report == "Error       Cannot open Excel file":
            return ctor() + open_book(book, ok=False) + dtor()
        calls = ctor() + open_book(book) + select_sheet("Data") + \
            read_range("b5:d7", 3, 3, False) + write_range("b5:d7", 3, 3, False)
        return calls + save_book_as(book, ok=report == "All Done") + close_book() + dtor()

    def missing_sheet(report, d):
        book = d + "\\book.xls"
        if report == "Error       Cannot open Excel file":
            return ctor() + open_book(book, ok=False) + dtor()
        return ctor() + open_book(book) + select_sheet("Nope", ok=False) + dtor()

    return [
        (task("export at, new workbook, added sheet", ["q.txt", "book.xls", "2", "Data", "2,5"]),
         ["book.xls", "q.txt"], export_new),
        (task("export named into the workbook", ["row.txt", "book.xls", "1", "Sheet1", "A1"]),
         ["book.xls"], export_named_existing),
        (task("import at", ["book.xls", "imp2.txt", "2", "Data", "2,5,4,7"]), ["imp2.txt"], import_at),
        (task("import named", ["book.xls", "imp1.txt", "1", "Sheet1", "a1:B2"]), ["imp1.txt"],
         import_named),
        (task("import one cell", ["book.xls", "imp0.txt", "0", "Data", "3,6,3,6"]), ["imp0.txt"], None),
        (task("match /l", ["upd.txt", "book.xls", "2", "Data", "2,5,4,7", "/l"]), ["book.xls"], match_at),
        (task("import after match", ["book.xls", "imp2l.txt", "2", "Data", "2,5,4,7"]), ["imp2l.txt"],
         None),
        (task("merge /m named", ["upd2.txt", "book.xls", "2", "Data", "b5:d7", "/m"]), ["book.xls"],
         None),
        (task("import after merge", ["book.xls", "imp2m.txt", "2", "", "b5:d7"]), ["imp2m.txt"], None),
        (task("export N=0", ["one.txt", "zero.xls", "0", "", "3,3"]), ["zero.xls"], None),
        (task("import missing sheet", ["book.xls", "none.txt", "2", "Nope", "a1:b2"]), ["none.txt"],
         missing_sheet),
        (task("import missing workbook", ["absent.xls", "none2.txt", "2", "", "a1:b2"]), ["none2.txt"],
         None),
        (task("import corpus RK numbers", ["RkNumber.xls", "rk.txt", "2", "RkNumber", "1,1,3,5"]),
         ["rk.txt"], None),
        (task("import corpus numbers", ["LONumbers.xls", "lo.txt", "2", "Sheet1", "a1:f2"]), ["lo.txt"],
         None),
        (task("import corpus numbers N=1", ["LONumbers.xls", "lo1.txt", "1", "", "b1:f2"]), ["lo1.txt"],
         None),
    ]


# What each task must report; the others end in "All Done".
EXPECTED_REPORT = {
    "import missing sheet": "Error       Cannot open specified sheet",
    "import missing workbook": "Error       Cannot open Excel file",
}

# Files whose content is known: a grid written and read back gives the same lines.
EXPECTED_FILES = {
    "imp2.txt": "North.Q1       1.5\r\nNorth.Q2       2\r\nSouth.Q1       -3.25\r\n"
                "South.Q2       1000\r\n",
    "imp2l.txt": "North.Q2       7\r\nSouth.Q1       8.125\r\n",
    "imp0.txt": "1.5\r\n",
}

pending = []


def run_family(runner, label, posix_dir, wine_dir, task_list, env_posix=None, env_wine=None,
               check_table=True, marshalled=False):
    prepare(posix_dir)
    prepare(wine_dir)
    done = 0
    for (name, text), files, expected in task_list:
        for d in (posix_dir, wine_dir):
            write(os.path.join(d, "task.txt"), text)
        code_p, out_p = runner.sheetrun_posix(posix_dir, "task.txt", "report.txt", env_posix)
        code_w, out_w, calls = runner.sheetrun_wine(wine_dir, "task.txt", "report.txt", env_wine)
        rp = last_line(os.path.join(posix_dir, "report.txt"))
        rw = last_line(os.path.join(wine_dir, "report.txt"))
        title = "%s: %s" % (label, name)
        print("%-58s POSIX: %-40s Wine: %s" % (title, rp, rw))
        if code_w != code_p or out_w != out_p:
            fail("%s: exit %d %r under Wine (standard error %r), %d %r on POSIX" %
                 (title, code_w, out_w, runner.last_errors, code_p, out_p))
        if rp != rw:
            fail("%s: the report lines differ" % title)
        if rp == "All Done":
            done += 1
        if rp == "Error       Cannot launch Excel":
            # The POSIX build has no transfer steps over the application yet.
            pending.append(title)
        elif rp != EXPECTED_REPORT.get(name, "All Done"):
            fail("%s: reported %r, expected %r" % (title, rp, EXPECTED_REPORT.get(name, "All Done")))
        for fname in files:
            path = os.path.join(wine_dir, fname)
            if fname in EXPECTED_FILES and rp == "All Done":
                got = read_text(path)
                if got != EXPECTED_FILES[fname]:
                    fail("%s: %s holds %r, expected %r" % (title, fname, got, EXPECTED_FILES[fname]))
        compare_outputs(title, posix_dir, wine_dir, files + ["report.txt"])
        if rw == "Error       Cannot launch Excel":
            # Nothing was started, so nothing may have been called.
            check_calls(title, calls, [])
        elif check_table and expected is not None and rw is not None:
            check_calls(title, calls, expected(rw, winpath(wine_dir)), marshalled)
    return done


def main():
    parser = argparse.ArgumentParser()
    for opt in ("--exe", "--dll", "--posix", "--prefix", "--work"):
        parser.add_argument(opt, required=True)
    parser.add_argument("--server", default="")
    parser.add_argument("--local-server", action="store_true")
    parser.add_argument("--comma-locale", default="de_DE.UTF-8")
    parser.add_argument("--locpath", default="")
    args = parser.parse_args()
    runner = Runner(args)
    os.makedirs(runner.work, exist_ok=True)
    base = {"LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8"}
    runner.env.update(base)
    # One wineserver for all the runs: a fresh one per run costs seconds. A server still up
    # from an earlier program (the Windows tests) would refuse the persistent one and end on
    # its own a few seconds after its last client, so it is waited for first.
    # Its messages go through a file: the server it leaves running would hold a pipe open.
    subprocess.run(["wineserver", "-w"], env=runner.env, check=False, timeout=120)
    with tempfile.TemporaryFile() as err:
        started = subprocess.run(["wineserver", "-p"], env=runner.env, check=False,
                                 stdout=subprocess.DEVNULL, stderr=err)
        err.seek(0)
        said = err.read().decode("latin-1").strip()
    if started.returncode != 0:
        notes.append("wineserver -p ended with %d (%r): the runs share no persistent server" %
                     (started.returncode, said))
    try:
        return checks(runner, args, base)
    finally:
        subprocess.run(["wineserver", "-k"], env=runner.env, check=False)


def checks(runner, args, base):

    # The program really runs: the usage text, 13 lines, exit status 0.
    code, out = runner.wine([runner.exe], runner.work)
    usage = out.split("\n")
    if code != 0 or len(usage) != 14 or usage[0] != "Invalid call format or report file specification":
        fail("sheetrun.exe without arguments: exit %d, output %r" % (code, out))
        return finish(0)
    print("sheetrun.exe runs under Wine: usage text of 13 lines")

    # No application registered: the run reports code 7.
    bare = os.path.join(runner.work, "unregistered")
    prepare(bare)
    write(os.path.join(bare, "task.txt"), "LONumbers.xls\r\nout.txt\r\n2\r\n\r\na1:b2\r\n")
    runner.wine(["regsvr32", "/u", "/s", runner.dll], bare)
    code, out, calls = runner.sheetrun_wine(bare, "task.txt", "report.txt")
    line = last_line(os.path.join(bare, "report.txt"))
    if code != 0 or line != "Error       Cannot launch Excel" or calls:
        fail("without a registered application: exit %d, report %r, calls %r" % (code, line, calls))
    else:
        print("without a registered application: \"Error       Cannot launch Excel\"")
    # The embedded application can still be chosen, and then answers as on POSIX.
    code, out, calls = runner.sheetrun_wine(bare, "task.txt", "report.txt",
                                            {"SHEETRUN_APPLICATION": "embedded"})
    line = last_line(os.path.join(bare, "report.txt"))
    runner.sheetrun_posix(bare, "task.txt", "posix-report.txt", base)
    posix_line = last_line(os.path.join(bare, "posix-report.txt"))
    if line != posix_line or calls:
        fail("SHEETRUN_APPLICATION=embedded: %r under Wine, %r on POSIX" % (line, posix_line))
    else:
        print("SHEETRUN_APPLICATION=embedded: %s, as on POSIX" % line)

    # Register the test application server and run every family against it.
    code, out = runner.wine(["regsvr32", "/s", runner.dll], runner.work)
    code, out = runner.wine(["reg", "query", "HKCR\\Excel.Application\\CLSID"], runner.work)
    if "{5E7A1C3B-9D42-4F6E-8B1A-2C3D4E5F6071}" not in out:
        fail("the test application server did not register: %r" % out)
        return finish(0)
    print("test application server registered as Excel.Application")

    done = run_family(runner, "C", os.path.join(runner.work, "posix"),
                      os.path.join(runner.work, "wine"), tasks(), base, base)

    # A comma locale: the decimal passes and the number texts follow it on both sides.
    comma = {"LANG": args.comma_locale, "LC_ALL": args.comma_locale}
    if args.locpath:
        comma["LOCPATH"] = args.locpath
    comma_tasks = [t for t in tasks() if t[0][0] in (
        "export at, new workbook, added sheet", "import at", "match /l", "import after match")]
    done += run_family(runner, args.comma_locale, os.path.join(runner.work, "posix-comma"),
                       os.path.join(runner.work, "wine-comma"), comma_tasks, comma, comma)
    if args.local_server:
        done += local_server_checks(runner, base)
    return finish(done)


LOCAL_CLSID = "{5E7A1C3B-9D42-4F6E-8B1A-2C3D4E5F6072}"


def register_local(runner, log, die_at=0):
    argv = [runner.server, "/regserver", "-log", log]
    if die_at:
        argv += ["-dieat", str(die_at)]
    runner.wine(argv, runner.work)
    code, out = runner.wine(["reg", "query", "HKCR\\CLSID\\%s\\LocalServer32" % LOCAL_CLSID],
                            runner.work)
    _, progid = runner.wine(["reg", "query", "HKCR\\Excel.Application\\CLSID"], runner.work)
    return LOCAL_CLSID in progid and ("-dieat %d" % die_at in out if die_at else "-dieat" not in out)


# A server that dies without answering: (task, member whose call it dies at, the report line).
DYING = [
    (task("import corpus numbers", ["LONumbers.xls", "lo.txt", "2", "Sheet1", "a1:f2"]),
     "create", "Error       Cannot launch Excel"),
    (task("import corpus numbers", ["LONumbers.xls", "lo.txt", "2", "Sheet1", "a1:f2"]),
     "open", "Error       Cannot open Excel file"),
    (task("import corpus numbers", ["LONumbers.xls", "lo.txt", "2", "Sheet1", "a1:f2"]),
     "value", "Error       Cannot read specified range"),
    (task("export at, new workbook", ["q.txt", "new.xls", "2", "", "2,5"]),
     "add", "Error       Cannot create new Excel file"),
    (task("export at, new workbook", ["q.txt", "new.xls", "2", "", "2,5"]),
     "value", "Error       Cannot write into specified range"),
]


def start_rpcss(runner):
    """Starts Wine's RPC service and waits until it runs. A local server registers its class
    through it; in a fresh prefix the service manager is still starting its own services for
    a while ("Service database locked"), and a client that activates a local server then waits
    for a class object that never arrives."""
    for _ in range(60):
        runner.wine(["net", "start", "rpcss"], runner.work)
        _, out = runner.wine(["sc", "query", "rpcss"], runner.work)
        if "RUNNING" in out:
            return True
        time.sleep(1)
    return False


def local_server_checks(runner, base):
    if not os.path.exists(runner.server):
        fail("the local server %s was not built" % runner.server)
        return 0
    if not start_rpcss(runner):
        fail("Wine's RPC service did not start")
        return 0
    wine_dir = os.path.join(runner.work, "wine-local")
    if not register_local(runner, winpath(os.path.join(wine_dir, "calls.log"))):
        fail("the local server did not register as Excel.Application")
        return 0
    print("local server (sheetappsrv.exe) registered as Excel.Application")
    done = run_family(runner, "local server", os.path.join(runner.work, "posix-local"), wine_dir,
                      tasks(), base, base, marshalled=True)

    # The server dies at a call: the run reports the code of that step, writes no output
    # file, and ends (a run that hangs fails through the timeout).
    for (name, text), member, expected in DYING:
        title = "local server dies at %r: %s" % (member, name)
        d = os.path.join(runner.work, "wine-dying")
        prepare(d)
        write(os.path.join(d, "task.txt"), text)
        log = winpath(os.path.join(d, "calls.log"))
        register_local(runner, log)
        _, _, calls = runner.sheetrun_wine(d, "task.txt", "live-report.txt")
        at = next((i + 1 for i, line in enumerate(calls) if line.split(" ")[0] == member), 0)
        if not at:
            fail("%s: the live run made no such call: %r" % (title, calls))
            continue
        if not register_local(runner, log, at):
            fail("%s: the local server did not register to die at call %d" % (title, at))
            continue
        output = "lo.txt" if "import" in name else "new.xls"
        if os.path.exists(os.path.join(d, output)):
            os.remove(os.path.join(d, output))
        try:
            code, out, calls = runner.sheetrun_wine(d, "task.txt", "report.txt")
        except subprocess.TimeoutExpired:
            fail("%s: the run did not end" % title)
            continue
        line = last_line(os.path.join(d, "report.txt"))
        print("%-58s %s (call %d of the live run)" % (title, line, at))
        if code != 0 or line != expected:
            fail("%s: exit %d, report %r, expected %r (standard error %r)" %
                 (title, code, line, expected, runner.last_errors))
        if len(calls) != at:
            fail("%s: the server logged %d calls, expected to die at call %d" %
                 (title, len(calls), at))
        if os.path.exists(os.path.join(d, output)):
            fail("%s: %s was written" % (title, output))
    register_local(runner, winpath(os.path.join(wine_dir, "calls.log")))
    return done


def finish(done):
    for n in notes:
        print("note: " + n)
    if pending:
        print("PENDING: %d tasks could not start the application on the POSIX build either, so "
              "only their equality was checked:" % len(pending))
        for title in pending:
            print("  " + title)
    print("%d tasks ended in \"All Done\" on both builds" % done)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all Wine checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
