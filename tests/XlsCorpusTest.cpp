// Every BIFF8 workbook of the sample corpus reads as python3-xlrd reads it (the expectations
// under data/expect/xls/ come from tests/tools/xls_expect.py), and every file under bad/ fails
// cleanly.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "TestFiles.h"
#include "engine/formats/Formats.h"

namespace sheetrun::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kData = SHEETRUN_TEST_DATA;

std::string Escape(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::vector<std::string> Split(const std::string& line) {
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

double ParseDouble(const std::string& text) {
    double d = 0;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> d;
    return d;
}

struct tExpected {
    std::vector<std::string> Sheets;
    // "sheet row col" -> (kind, value)
    std::map<std::tuple<int, int, int>, std::pair<std::string, std::string>> Cells;
    std::vector<std::vector<std::string>> Names; // name, scope, builtin, hidden, area
};

tExpected LoadExpected(const fs::path& path) {
    tExpected e;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto f = Split(line);
        if (f[0] == "S") {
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

// Names whose formula is not one reference token, which xlrd still evaluates to a rectangle
// (it computes intersections and unions); we do not read them as ranges.
const std::set<std::pair<std::string, std::string>> kEvaluatedByXlrdOnly = {
    {"namesdemo.xls", "Intersection"},
    {"namesdemo.xls", "BottomLine"},
    {"namesdemo.xls", "Union"},
};

void CompareWithXlrd(const fs::path& file) {
    SCOPED_TRACE(file.filename().string());
    const tExpected expected =
        LoadExpected(kData / "expect" / "xls" / (file.filename().string() + ".txt"));
    std::unique_ptr<tWorkbook> book;
    ASSERT_NO_THROW(book = ReadWorkbook(test::ReadBytes(file), file.stem().string()));

    // xlrd lists worksheets only; our sheets include charts and macro sheets.
    std::vector<const tSheet*> worksheets;
    std::map<std::int32_t, int> worksheetIndex; // our sheet index -> xlrd's
    for (std::size_t i = 0; i < book->Sheets.size(); ++i) {
        if (book->Sheets[i]->Kind == tSheetKind::Worksheet) {
            worksheetIndex[static_cast<std::int32_t>(i)] = static_cast<int>(worksheets.size());
            worksheets.push_back(book->Sheets[i].get());
        }
    }
    ASSERT_EQ(worksheets.size(), expected.Sheets.size());
    for (std::size_t i = 0; i < worksheets.size(); ++i) {
        EXPECT_EQ(Escape(worksheets[i]->Name), expected.Sheets[i]);
    }

    std::size_t seen = 0;
    for (std::size_t sx = 0; sx < worksheets.size(); ++sx) {
        const tSheet& sheet = *worksheets[sx];
        for (std::uint32_t row = 0; row < sheet.RowCount(); ++row) {
            for (const auto& entry : sheet.Row(row)) {
                const tCell& cell = entry.Cell;
                if (cell.Type == tCellType::Empty) {
                    continue;
                }
                const auto key = std::make_tuple(static_cast<int>(sx), static_cast<int>(row),
                                                 static_cast<int>(entry.Col));
                const auto it = expected.Cells.find(key);
                SCOPED_TRACE("sheet " + std::to_string(sx) + " row " + std::to_string(row) +
                             " col " + std::to_string(entry.Col));
                ASSERT_NE(it, expected.Cells.end()) << "a cell xlrd does not see";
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
    EXPECT_EQ(seen, expected.Cells.size()) << "cells xlrd sees that we do not";

    ASSERT_EQ(book->Names.size(), expected.Names.size());
    for (std::size_t i = 0; i < book->Names.size(); ++i) {
        const tDefinedName& n = book->Names[i];
        const auto& x = expected.Names[i];
        SCOPED_TRACE("name " + x[0]);
        EXPECT_EQ(Escape(n.Name), x[0]);
        const int scope = n.Scope < 0                     ? -1
                          : worksheetIndex.count(n.Scope) ? worksheetIndex[n.Scope]
                                                          : -2;
        EXPECT_EQ(std::to_string(scope), x[1]);
        EXPECT_EQ(n.BuiltIn ? "1" : "0", x[2]);
        EXPECT_EQ(n.Hidden ? "1" : "0", x[3]);
        const std::string& area = x[4];
        if (area == "rel") {
            continue; // relative to the cell using it: not compared
        }
        const bool ownArea = n.Area && n.Sheet && *n.Sheet >= 0;
        if (area == "none" || area == "other") {
            EXPECT_FALSE(ownArea) << "we read a rectangle where xlrd sees " << area;
            continue;
        }
        if (!ownArea && kEvaluatedByXlrdOnly.count({file.filename().string(), x[0]})) {
            continue;
        }
        ASSERT_TRUE(ownArea) << "xlrd reads " << area;
        ASSERT_TRUE(worksheetIndex.count(*n.Sheet));
        const std::string ours = std::to_string(worksheetIndex[*n.Sheet]) + "," +
                                 std::to_string(n.Area->Row1) + "," + std::to_string(n.Area->Row2) +
                                 "," + std::to_string(n.Area->Col1) + "," +
                                 std::to_string(n.Area->Col2);
        EXPECT_EQ(ours, area);
    }
}

TEST(XlsCorpus, EveryBiff8WorkbookReadsAsXlrdReadsIt) {
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(kData / "corpus" / "xls" / "biff8")) {
        CompareWithXlrd(entry.path());
        ++files;
    }
    EXPECT_GT(files, 0u);
}

TEST(XlsCorpus, EveryBadFileFailsWithAFormatError) {
    for (const auto& entry : fs::directory_iterator(kData / "corpus" / "xls" / "bad")) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_THROW(ReadWorkbook(test::ReadBytes(entry.path()), "bad"), tFormatError);
    }
}

// Inputs the fuzz target once crashed on, named after what they exercise.
TEST(XlsCorpus, FuzzFindingsFailWithAFormatError) {
    for (const auto& entry : fs::directory_iterator(kData / "xls-fuzz")) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_THROW(ReadWorkbook(test::ReadBytes(entry.path()), "fuzz"), tFormatError);
    }
}

} // namespace
} // namespace sheetrun::engine
