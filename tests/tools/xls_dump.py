#!/usr/bin/python3
"""Dumps what an independent reader (xlrd) sees in a .xls file, one fact a line.

  datemode N
  sheet INDEX VISIBILITY NAME
  cell SHEET ROW COL TYPE VALUE [FORMAT]   (TYPE: text number date bool error blank)
  name SCOPE HIDDEN BUILTIN SHEET ROW1 ROW2 COL1 COL2 NAME   (inclusive, 0-based)
  name SCOPE HIDDEN BUILTIN other NAME                        (not one plain reference)

  merged SHEET ROW1 ROW2 COL1 COL2                          (--style; inclusive, 0-based)
  column SHEET COL WIDTH HIDDEN                              (--style; columns given a width)
  row SHEET ROW HEIGHT HIDDEN                                (--style; rows of their own height)

Options: --formats adds each cell's number format; --style adds each cell's font (name, size in
twips, weight, italic, underline, struck out, colour index) and the sheet layout lines above;
--skip SHEET,ROW,COL leaves a cell out.
"""
import os
import sys

import xlrd
from xlrd import biffh

sys.path.insert(0, os.path.dirname(__file__))
from xls_expect import esc  # noqa: E402

KINDS = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number", xlrd.XL_CELL_DATE: "date",
         xlrd.XL_CELL_BOOLEAN: "bool", xlrd.XL_CELL_ERROR: "error", xlrd.XL_CELL_BLANK: "blank"}


def value_text(cell):
    if cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
        return format(cell.value, ".17g")
    if cell.ctype == xlrd.XL_CELL_TEXT:
        return esc(cell.value)
    if cell.ctype in (xlrd.XL_CELL_BOOLEAN, xlrd.XL_CELL_ERROR):
        return str(int(cell.value))
    return ""


def main(argv):
    formats = "--formats" in argv
    style = "--style" in argv
    skip = set()
    args = []
    i = 0
    while i < len(argv):
        if argv[i] == "--skip":
            skip.add(tuple(int(x) for x in argv[i + 1].split(",")))
            i += 2
            continue
        if not argv[i].startswith("--"):
            args.append(argv[i])
        i += 1
    book = xlrd.open_workbook(args[0], formatting_info=True, ragged_rows=True)
    out = ["datemode %d" % book.datemode]
    for sx in range(book.nsheets):
        sh = book.sheet_by_index(sx)
        out.append("sheet %d %d %s" % (sx, sh.visibility, esc(sh.name)))
    for sx in range(book.nsheets):
        sh = book.sheet_by_index(sx)
        for r in range(sh.nrows):
            for c in range(sh.row_len(r)):
                cell = sh.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY or (sx, r, c) in skip:
                    continue
                line = "cell %d %d %d %s %s" % (sx, r, c, KINDS[cell.ctype], value_text(cell))
                if formats:
                    fmt = book.format_map[book.xf_list[cell.xf_index].format_key]
                    line += " [%s]" % esc(fmt.format_str)
                if style:
                    f = book.font_list[book.xf_list[cell.xf_index].font_index]
                    line += " {%s %d %d %d %d %d %d}" % (esc(f.name), f.height, f.weight, f.italic,
                                                         f.underline_type, f.struck_out,
                                                         f.colour_index)
                out.append(line)
        if style:
            for (r1, r2, c1, c2) in sorted(sh.merged_cells):
                out.append("merged %d %d %d %d %d" % (sx, r1, r2 - 1, c1, c2 - 1))
            for c in sorted(sh.colinfo_map):
                info = sh.colinfo_map[c]
                out.append("column %d %d %d %d" % (sx, c, info.width, info.hidden))
            for r in sorted(sh.rowinfo_map):
                info = sh.rowinfo_map[r]
                if info.has_default_height == 0 or info.hidden:
                    out.append("row %d %d %d %d" % (sx, r, info.height, info.hidden))
    for nobj in book.name_obj_list:
        head = "name %d %d %d" % (nobj.scope, 1 if nobj.hidden else 0, 1 if nobj.builtin else 0)
        res = nobj.result
        if (res is not None and res.kind == xlrd.oREF and len(res.value) == 1
                and res.value[0].shtxlo + 1 == res.value[0].shtxhi):
            a = res.value[0]
            out.append("%s %d %d %d %d %d %s" % (head, a.shtxlo, a.rowxlo, a.rowxhi - 1,
                                                  a.colxlo, a.colxhi - 1, esc(nobj.name)))
        else:
            out.append("%s other %s" % (head, esc(nobj.name)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
