#!/usr/bin/python3
"""Makes the BIFF5 workbooks of tests/data/legacy-convert/ once; the tests use the files.

A workbook with what a conversion to BIFF8 must carry over (number formats, fonts, a formatted
blank, merged cells, column widths, a row height, a hidden sheet, the active sheet, names of
both scopes, print areas and titles, formulas with cached results of every kind, text outside
ASCII) is written with openpyxl and saved as BIFF5 ("Excel 5.0/95") by Gnumeric's ssconvert.
The second workbook counts dates from 1904 and has a name whose formula calls a function no
program knows. The first workbook is also saved as BIFF8, for the rewrite's recalculation
marks (formulas on several sheets, through 3-D ranges and names).

    tests/tools/make_biff5_fixtures.py tests/data/legacy-convert tests/data/xls-rewrite
"""
import datetime
import os
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.styles import Alignment, Font
from openpyxl.workbook.defined_name import DefinedName


def source(path, date1904):
    wb = openpyxl.Workbook()
    if date1904:
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = "Köln Straße"
    ws["A1"].font = Font(name="Courier New", size=14, bold=True)
    ws["B1"] = datetime.datetime(2021, 3, 4)
    ws["B1"].number_format = "yyyy-mm-dd"
    ws["C1"] = datetime.datetime(2021, 3, 4, 18, 30, 15)
    ws["C1"].number_format = "yyyy-mm-dd hh:mm:ss"
    ws["D1"] = datetime.time(18, 0)
    ws["D1"].number_format = "hh:mm"
    ws["A2"] = 1234.5678
    ws["A2"].number_format = "#,##0.00"
    ws["B2"] = 0.25
    ws["B2"].number_format = "0.0%"
    ws["C2"] = "=A2*2"
    ws["D2"] = '=A1&"!"'
    ws["E2"] = "=SUM(A2:B2)+Other!A1"
    ws["A3"] = -0.35000000000000003
    ws["B3"].font = Font(italic=True, color="FF0000")  # a formatted blank
    ws["C3"] = True
    ws["D3"] = "Ärger"
    ws["D3"].font = Font(name="Times New Roman", italic=True, underline="single")
    ws["E3"] = "=1/0"
    ws["F3"] = "=C3"
    ws.merge_cells("A5:C6")
    ws["A5"] = "merged"
    ws["A5"].alignment = Alignment(horizontal="center")
    ws.column_dimensions["A"].width = 24
    ws.column_dimensions["C"].width = 30
    ws.row_dimensions[2].height = 30
    ws["F1"] = '=IF(A2>1,"big","small")'
    ws["F2"] = "=Total*2"
    ws["G1"] = "=SUM(Other:Hidden!A1)"
    other = wb.create_sheet("Other")
    other["A1"] = 42
    other["B1"] = "x"
    other["A2"] = 3.5
    other["B2"] = "=Data!A2+1"
    hidden = wb.create_sheet("Hidden")
    hidden["A1"] = 7
    hidden.sheet_state = "hidden"
    wb.defined_names.append(DefinedName("Total", attr_text="Other!$A$1:$A$2"))
    wb.defined_names.append(DefinedName("Local", attr_text="Data!$B$2", localSheetId=0))
    if date1904:
        wb.defined_names.append(DefinedName("Odd", attr_text="NOSUCHFUNCTION(1)"))
    ws.print_area = "A1:D6"
    ws.print_title_rows = "1:1"
    wb.active = 1
    wb.save(path)


def main(out, out8):
    with tempfile.TemporaryDirectory() as tmp:
        xlsx = os.path.join(tmp, "source.xlsx")
        source(xlsx, False)
        subprocess.run(["ssconvert", "--export-type=Gnumeric_Excel:excel_biff8", xlsx,
                        os.path.join(out8, "cross-sheet-references.xls")], check=True,
                       stderr=subprocess.DEVNULL)
        for name, date1904 in (("gnumeric-biff5.xls", False), ("gnumeric-biff5-1904.xls", True)):
            xlsx = os.path.join(tmp, "source.xlsx")
            source(xlsx, date1904)
            subprocess.run(["ssconvert", "--export-type=Gnumeric_Excel:excel_biff7", xlsx,
                            os.path.join(out, name)], check=True, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
