// Helpers for the .xls writer tests: running the independent readers, and the dump they print
// for a workbook model.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>

#include "TestFiles.h"
#include "engine/model/Workbook.h"

namespace sheetrun::test {

// What python3-xlrd reads from the file (see tests/tools/xls_dump.py for the lines).
inline std::string XlrdDump(const std::string& path, const std::string& options = {}) {
    const std::string script = std::string(SHEETRUN_SOURCE_DIR) + "/tests/tools/xls_dump.py";
    // options goes in unquoted so that the shell splits it into several arguments, or none when it
    // is empty; the paths are quoted because they may hold spaces.
    const auto r =
        RunCommand("/usr/bin/python3 " + Quote(script) + " " + options + " " + Quote(path));
    // A failed EXPECT does not stop the test, so the caller still receives whatever the script
    // printed before it failed.
    EXPECT_EQ(r.Status, 0) << "xlrd could not read " << path;
    return r.Out;
}

// Writes a number the way the engine does: the old cell's format kept, the sheet modified.
inline void WriteNumber(engine::tSheet& sheet, std::uint32_t row, std::uint16_t col, double v) {
    // Starts from a fresh cell, so that of the old content only the format index survives; a cell
    // that did not exist keeps the default format.
    engine::tCell c;
    if (const engine::tCell* old = sheet.Find(row, col)) {
        c.Xf = old->Xf;
    }
    c.Type = engine::tCellType::Number;
    c.Number = v;
    sheet.Put(row, col, c);
    sheet.Modified = true;
}

inline std::string NumberText(double v) {
    char buffer[40];
    // Seventeen significant digits identify a double exactly, so two dumps agree only when the
    // values do: 0.1 gives 0.10000000000000001. The longest result is about 24 characters, well
    // within the buffer.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// The dump xls_dump.py prints for a workbook the writer made from this model (names: those
// that are one rectangle on a sheet of the workbook, with the canonical built-in spelling).
inline std::string ExpectedDump(const engine::tWorkbook& book) {
    using engine::tCellType;
    std::string out = "datemode " + std::to_string(book.Date1904 ? 1 : 0) + "\n";
    // All the sheet lines come before the first cell line, hence two passes over the sheets.
    // Sheets, rows and columns are written with their zero-based indexes.
    for (std::size_t s = 0; s < book.Sheets.size(); ++s) {
        out += "sheet " + std::to_string(s) + " " + std::to_string(book.Sheets[s]->Visibility) +
               " " + Escape(book.Sheets[s]->Name) + "\n";
    }
    for (std::size_t s = 0; s < book.Sheets.size(); ++s) {
        const auto& sheet = *book.Sheets[s];
        for (std::uint32_t r = 0; r < sheet.RowCount(); ++r) {
            for (const auto& e : sheet.Row(r)) {
                const engine::tCell& c = e.Cell;
                std::string kind, value;
                switch (c.Type) {
                case tCellType::Number:
                    // Infinity and NaN are expected back as an error cell with code 36, not as a
                    // number.
                    if (!std::isfinite(c.Number)) {
                        kind = "error";
                        value = "36";
                    } else {
                        // Only the cell's format decides between date and number; the value
                        // printed is the plain serial number in both cases.
                        kind = book.IsDateXf(c.Xf) ? "date" : "number";
                        value = NumberText(c.Number);
                    }
                    break;
                case tCellType::Text:
                    kind = "text";
                    // at() throws on a string index outside the table, so a broken model ends the
                    // test instead of giving a wrong dump.
                    value = Escape(book.Strings.at(c.Str));
                    break;
                case tCellType::Boolean:
                    kind = "bool";
                    value = std::to_string(c.Code != 0 ? 1 : 0);
                    break;
                case tCellType::Error:
                    kind = "error";
                    value = std::to_string(c.Code);
                    break;
                case tCellType::Empty:
                    // value stays empty, so the line ends with a space after the kind, as in "cell
                    // 0 2 1 blank ".
                    kind = "blank";
                    break;
                }
                out += "cell " + std::to_string(s) + " " + std::to_string(r) + " " +
                       std::to_string(e.Col) + " " + kind + " " + value + "\n";
            }
        }
    }
    static const char* const kBuiltIn[] = {
        "Consolidate_Area", "Auto_Open",       "Auto_Close",   "Extract",        "Database",
        "Criteria",         "Print_Area",      "Print_Titles", "Recorder",       "Data_Form",
        "Auto_Activate",    "Auto_Deactivate", "Sheet_Title",  "_FilterDatabase"};
    for (const auto& n : book.Names) {
        // The sign is tested first and the sheet count cast to a signed type, so a negative index
        // is skipped rather than compared as a huge unsigned number.
        if (!n.Area || !n.Sheet || *n.Sheet < 0 ||
            *n.Sheet >= static_cast<std::int32_t>(book.Sheets.size())) {
            continue;
        }
        std::string name = n.Name;
        bool builtIn = false;
        // The match ignores case and takes the table's spelling: "print_area" becomes
        // "Print_Area". A name flagged built-in but absent from the table keeps its own spelling
        // and is written with 0 in the built-in column.
        if (n.BuiltIn) {
            for (const char* b : kBuiltIn) {
                if (strcasecmp(b, n.Name.c_str()) == 0) {
                    name = b;
                    builtIn = true;
                }
            }
        }
        // Both rows come before both columns. A visible built-in Print_Area with scope 0, on sheet
        // 0, rows 0 to 9 and columns 0 to 3, gives "name 0 0 1 0 0 9 0 3 Print_Area".
        out += "name " + std::to_string(n.Scope) + " " + (n.Hidden ? "1" : "0") + " " +
               (builtIn ? "1" : "0") + " " + std::to_string(*n.Sheet) + " " +
               std::to_string(n.Area->Row1) + " " + std::to_string(n.Area->Row2) + " " +
               std::to_string(n.Area->Col1) + " " + std::to_string(n.Area->Col2) + " " +
               Escape(name) + "\n";
    }
    return out;
}

} // namespace sheetrun::test
