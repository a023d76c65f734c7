#!/usr/bin/python3
"""Makes the .xlsx and .ods fixtures under tests/data/xlsx with programs we did not write:
python3-openpyxl writes the source workbook, LibreOffice (soffice --convert-to) and Gnumeric
(ssconvert) save it again in their own ways.

Usage: /usr/bin/python3 tests/tools/make_xlsx_fixtures.py tests/data/xlsx
"""
import datetime
import os
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.workbook.defined_name import DefinedName


def source(path, epoch_1904=False):
    wb = openpyxl.Workbook()
    if epoch_1904:
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Numbers"
    ws["A1"] = "label"
    ws["B1"] = "value"
    values = [1, 2.5, -0.35000000000000003, 0.1, 1e300, 123456789012345678, -7]
    for i, v in enumerate(values, start=2):
        ws.cell(row=i, column=1, value="row %d" % i)
        ws.cell(row=i, column=2, value=v)
    ws["C2"] = True
    ws["C3"] = False
    ws["D2"] = datetime.datetime(2024, 2, 29)
    ws["D2"].number_format = "yyyy-mm-dd"
    ws["D3"] = datetime.datetime(1999, 12, 31, 18, 0)
    ws["E2"] = "=B2*2"
    ws["E3"] = "=1/0"
    ws["AB40"] = 40
    q = wb.create_sheet("Q1 data")
    q["A1"] = "North"
    q["A2"] = "Z\u00fcrich \u20ac"
    q["A3"] = " leading space"
    q["A4"] = "two\nlines"
    q["B1"] = 12.5
    q["B2"] = 1e-300
    wb.defined_names.append(DefinedName("Total", attr_text="Numbers!$B$2:$B$5"))
    wb.defined_names.append(DefinedName("Quoted", attr_text="'Q1 data'!$A$1:$B$2"))
    local = DefinedName("Local", attr_text="'Q1 data'!$B$1", localSheetId=1)
    wb.defined_names.append(local)
    wb.active = 1
    wb.save(path)


def main():
    dst = sys.argv[1]
    os.makedirs(dst, exist_ok=True)
    source(os.path.join(dst, "openpyxl.xlsx"))
    source(os.path.join(dst, "openpyxl-1904.xlsx"), epoch_1904=True)
    with tempfile.TemporaryDirectory() as tmp:
        for fmt, name in (("xlsx", "libreoffice.xlsx"), ("ods", "libreoffice.ods")):
            subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + tmp + "/u",
                            "--convert-to", fmt, "--outdir", tmp,
                            os.path.join(dst, "openpyxl.xlsx")], check=True,
                           stdout=subprocess.DEVNULL)
            os.replace(os.path.join(tmp, "openpyxl." + fmt), os.path.join(dst, name))
    subprocess.run(["ssconvert", os.path.join(dst, "openpyxl.xlsx"),
                    os.path.join(dst, "gnumeric.xlsx")], check=True,
                   stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
