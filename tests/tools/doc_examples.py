#!/usr/bin/env python3
"""Runs the shell examples of the documentation and compares their output.

README.md: every ```console block; the man page: the .EX/.EE blocks of its EXAMPLES section.
A line starting with "$ " is a command; the lines after it, up to the next command, are its
expected output (standard output and standard error together, CR LF read as LF). In an
expected line "..." matches any text; a line that is only "..." matches any number of lines.
The blocks of one document run in order in one fresh folder, with the program on the PATH as
"sheetrun".

A block that uses SHEETRUN_FORMATS is left out with --without-zip-formats (a build without
zlib and expat reads no such workbook).

Usage: doc_examples.py [--without-zip-formats] <sheetrun binary> <README.md> <man page>
"""
import os
import re
import subprocess
import sys
import tempfile


def readme_blocks(text):
    return re.findall(r"^```console\n(.*?)^```", text, re.S | re.M)


def man_blocks(text):
    section = re.search(r"^\.SH EXAMPLES\n(.*?)(?=^\.SH )", text, re.S | re.M)
    if not section:
        raise SystemExit("the man page has no EXAMPLES section")
    blocks = re.findall(r"^\.EX\n(.*?)^\.EE", section.group(1), re.S | re.M)
    # The roff escapes the examples use: \e a backslash, \- a minus, \& nothing (it keeps
    # a line that starts with "." from being read as a request).
    return [b.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\") for b in blocks]


def steps(block):
    """(command, expected lines) pairs of a block."""
    result = []
    for line in block.splitlines():
        if line.startswith("$ "):
            result.append((line[2:], []))
        elif result:
            result[-1][1].append(line)
        elif line.strip():
            raise SystemExit("output before any command: " + line)
    return result


def matches(expected, actual):
    if not expected:
        return not actual
    head = expected[0]
    if head == "...":
        return any(matches(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    if not actual:
        return False
    pattern = ".*".join(re.escape(part) for part in head.split("..."))
    return re.fullmatch(pattern, actual[0]) is not None and matches(expected[1:], actual[1:])


def run_document(name, blocks, bindir):
    if not blocks:
        raise SystemExit(name + ": no examples found")
    failures = 0
    count = 0
    with tempfile.TemporaryDirectory(prefix="sheetrun-doc-") as work:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("SHEETRUN_") and k not in ("LANG", "LC_NUMERIC")}
        env["LC_ALL"] = "C"
        env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
        for block in blocks:
            for command, expected in steps(block):
                count += 1
                done = subprocess.run(["bash", "-c", command], cwd=work, env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                actual = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
                actual_lines = actual.splitlines()
                if done.returncode != 0 or not matches(expected, actual_lines):
                    failures += 1
                    print(f"{name}: $ {command}\n  exit status {done.returncode}\n"
                          f"  expected:\n    " + "\n    ".join(expected) +
                          "\n  got:\n    " + "\n    ".join(actual_lines))
    print(f"{name}: {count} commands, {failures} failed")
    return failures


def main():
    args = sys.argv[1:]
    without_zip = "--without-zip-formats" in args
    args = [a for a in args if a != "--without-zip-formats"]
    binary, readme, man = args[:3]
    keep = (lambda block: "SHEETRUN_FORMATS=" not in block) if without_zip else (lambda block: True)
    bindir = tempfile.mkdtemp(prefix="sheetrun-bin-")
    try:
        os.symlink(os.path.abspath(binary), os.path.join(bindir, "sheetrun"))
        with open(readme, encoding="utf-8") as f:
            failures = run_document("README.md", [b for b in readme_blocks(f.read()) if keep(b)],
                                    bindir)
        with open(man, encoding="utf-8") as f:
            failures += run_document("sheetrun.1", [b for b in man_blocks(f.read()) if keep(b)],
                                     bindir)
    finally:
        os.unlink(os.path.join(bindir, "sheetrun"))
        os.rmdir(bindir)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
