// Comparing a workbook as our reader reads it with the facts an independent reader wrote down
// (tests/tools/xls_expect.py with xlrd for .xls, tests/tools/xlsx_expect.py with openpyxl for
// .xlsx and .ods): the date system and active sheet where given, sheets, cells and names. The
// check is one; what differs is what each independent reader lists, given by tFactsReader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "TestFiles.h"
#include "engine/formats/Formats.h"

namespace sheetrun::test {

// The lines of an expectation file, tab-separated: "1904 n", "A index", "S index name",
// "C sheet row col kind value", "N name scope builtin hidden area".
struct tFacts {
    std::optional<int> Date1904;
    std::optional<int> Active;
    std::vector<std::string> Sheets;
    std::map<std::tuple<int, int, int>, std::pair<std::string, std::string>> Cells;
    std::vector<std::vector<std::string>> Names; // in the order listed
};

inline std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) {
            return parts;
        }
        start = tab + 1;
    }
}

inline double ParseDouble(const std::string& text) {
    double d = 0;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> d;
    return d;
}

inline tFacts LoadFacts(const std::filesystem::path& path) {
    tFacts e;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto f = SplitTabs(line);
        if (f[0] == "1904") {
            e.Date1904 = std::stoi(f.at(1));
        } else if (f[0] == "A") {
            e.Active = std::stoi(f.at(1));
        } else if (f[0] == "S") {
            e.Sheets.push_back(f.at(2));
        } else if (f[0] == "C") {
            e.Cells[{std::stoi(f.at(1)), std::stoi(f.at(2)), std::stoi(f.at(3))}] = {f.at(4),
                                                                                     f.at(5)};
        } else if (f[0] == "N") {
            e.Names.push_back({f.at(1), f.at(2), f.at(3), f.at(4), f.at(5)});
        }
    }
    return e;
}

// What an independent reader lists, and so what is compared.
struct tFactsReader {
    std::string Name; // in messages
    // It lists worksheets only (xlrd): charts and macro sheets are left out and the sheet
    // indexes of cells and names count worksheets.
    bool WorksheetsOnly = false;
    // It lists every name in the file's order (xlrd); otherwise names are matched by name and
    // scope and it may leave built-in names out (openpyxl leaves print areas out).
    bool EveryNameInOrder = false;
    // Names (file, name) it evaluates to a rectangle although their formula is not one
    // reference (xlrd computes intersections and unions); we do not read them as ranges.
    std::set<std::pair<std::string, std::string>> EvaluatedNames;
};

// Compares the workbook in the file with the facts of an expectation file.
inline void CompareWithFacts(const std::filesystem::path& file, const std::filesystem::path& facts,
                             const tFactsReader& reader) {
    using namespace engine;
    SCOPED_TRACE(file.filename().string());
    const tFacts expected = LoadFacts(facts);
    std::unique_ptr<tWorkbook> book;
    ASSERT_NO_THROW(book = ReadWorkbook(ReadBytes(file), file.stem().string()));
    if (expected.Date1904) {
        EXPECT_EQ(book->Date1904 ? 1 : 0, *expected.Date1904);
    }
    if (expected.Active) {
        EXPECT_EQ(book->ActiveSheet, *expected.Active);
    }

    std::vector<const tSheet*> sheets;
    std::map<std::int32_t, int> sheetIndex; // our sheet index -> the reader's
    for (std::size_t i = 0; i < book->Sheets.size(); ++i) {
        if (!reader.WorksheetsOnly || book->Sheets[i]->Kind == tSheetKind::Worksheet) {
            sheetIndex[static_cast<std::int32_t>(i)] = static_cast<int>(sheets.size());
            sheets.push_back(book->Sheets[i].get());
        }
    }
    ASSERT_FALSE(expected.Sheets.empty());
    ASSERT_EQ(sheets.size(), expected.Sheets.size());
    std::size_t seen = 0;
    for (std::size_t sx = 0; sx < sheets.size(); ++sx) {
        const tSheet& sheet = *sheets[sx];
        EXPECT_EQ(Escape(sheet.Name), expected.Sheets[sx]);
        for (std::uint32_t row = 0; row < sheet.RowCount(); ++row) {
            for (const auto& entry : sheet.Row(row)) {
                const tCell& cell = entry.Cell;
                if (cell.Type == tCellType::Empty) {
                    continue;
                }
                SCOPED_TRACE("sheet " + std::to_string(sx) + " row " + std::to_string(row) +
                             " col " + std::to_string(entry.Col));
                const auto it = expected.Cells.find(
                    {static_cast<int>(sx), static_cast<int>(row), static_cast<int>(entry.Col)});
                ASSERT_NE(it, expected.Cells.end()) << "a cell " << reader.Name << " does not see";
                ++seen;
                const auto& [kind, value] = it->second;
                switch (cell.Type) {
                case tCellType::Number:
                    EXPECT_EQ(kind, book->IsDateXf(cell.Xf) ? "d" : "n");
                    EXPECT_EQ(cell.Number, ParseDouble(value));
                    break;
                case tCellType::Text:
                    EXPECT_EQ(kind, "s");
                    EXPECT_EQ(Escape(book->Strings.at(cell.Str)), value);
                    break;
                case tCellType::Boolean:
                    EXPECT_EQ(kind, "b");
                    EXPECT_EQ(std::to_string(cell.Code), value);
                    break;
                case tCellType::Error:
                    EXPECT_EQ(kind, "e");
                    EXPECT_EQ(std::to_string(cell.Code), value);
                    break;
                case tCellType::Empty:
                    break;
                }
            }
        }
    }
    EXPECT_EQ(seen, expected.Cells.size()) << "cells " << reader.Name << " sees that we do not";

    // Names: the listed fields of each, and its rectangle as "sheet,row1,row2,col1,col2"; the
    // area "rel" (relative to the cell using it) is not compared, "none" and "other" say it is
    // not one rectangle on a sheet the reader lists.
    const auto compareName = [&](const tDefinedName& n, const std::vector<std::string>& x) {
        SCOPED_TRACE("name " + x[0]);
        EXPECT_EQ(Escape(n.Name), x[0]);
        const int scope = n.Scope < 0                     ? -1
                          : sheetIndex.count(n.Scope) > 0 ? sheetIndex[n.Scope]
                                                          : -2;
        EXPECT_EQ(std::to_string(scope), x[1]);
        EXPECT_EQ(n.BuiltIn ? "1" : "0", x[2]);
        EXPECT_EQ(n.Hidden ? "1" : "0", x[3]);
        const std::string& area = x[4];
        const bool ownArea = n.Area && n.Sheet && *n.Sheet >= 0;
        if (area == "rel") {
            return;
        }
        if (area == "none" || area == "other") {
            EXPECT_FALSE(ownArea) << "we read a rectangle where " << reader.Name << " sees "
                                  << area;
            return;
        }
        if (!ownArea && reader.EvaluatedNames.count({file.filename().string(), x[0]}) > 0) {
            return;
        }
        ASSERT_TRUE(ownArea) << reader.Name << " reads " << area;
        ASSERT_TRUE(sheetIndex.count(*n.Sheet));
        const std::string ours = std::to_string(sheetIndex[*n.Sheet]) + "," +
                                 std::to_string(n.Area->Row1) + "," + std::to_string(n.Area->Row2) +
                                 "," + std::to_string(n.Area->Col1) + "," +
                                 std::to_string(n.Area->Col2);
        EXPECT_EQ(ours, area);
    };
    if (reader.EveryNameInOrder) {
        ASSERT_EQ(book->Names.size(), expected.Names.size());
        for (std::size_t i = 0; i < book->Names.size(); ++i) {
            compareName(book->Names[i], expected.Names[i]);
        }
        return;
    }
    std::size_t matched = 0;
    for (const tDefinedName& n : book->Names) {
        const auto it = std::find_if(
            expected.Names.begin(), expected.Names.end(), [&](const std::vector<std::string>& x) {
                return x[0] == Escape(n.Name) && x[1] == std::to_string(n.Scope);
            });
        if (it == expected.Names.end()) {
            EXPECT_TRUE(n.BuiltIn) << "a name " << reader.Name << " does not list: " << n.Name;
            continue;
        }
        ++matched;
        compareName(n, *it);
    }
    EXPECT_EQ(matched, expected.Names.size());
}

// The readers of the sample corpus's expectations.
inline tFactsReader Xlrd() {
    tFactsReader r;
    r.Name = "xlrd";
    r.WorksheetsOnly = true;
    r.EveryNameInOrder = true;
    return r;
}
inline tFactsReader Openpyxl() {
    tFactsReader r;
    r.Name = "openpyxl";
    return r;
}

} // namespace sheetrun::test
