// Comparing a workbook as our reader reads it with the facts another reader wrote down
// (tests/tools/xlsx_expect.py): sheets, cells, names, the active sheet and the date system.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/formats/Formats.h"

namespace sheetrun::engine::xlsxfacts {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Escape(std::string_view text) {
    std::string out;
    for (const char ch : text) {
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
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(ch));
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

inline std::vector<std::string> Split(const std::string& line) {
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

struct tExpected {
    int Date1904 = 0;
    int Active = 0;
    std::vector<std::string> Sheets;
    std::map<std::tuple<int, int, int>, std::pair<std::string, std::string>> Cells;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> Names;
};

inline tExpected LoadExpected(const fs::path& path) {
    tExpected e;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto f = Split(line);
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
            e.Names[{f.at(1), f.at(2)}] = {f.at(3), f.at(4), f.at(5)};
        }
    }
    return e;
}

// Compares the workbook in the file with the facts of an expectation file.
inline void CompareWithFacts(const fs::path& file, const fs::path& facts) {
    SCOPED_TRACE(file.filename().string());
    const tExpected expected = LoadExpected(facts);
    ASSERT_FALSE(expected.Sheets.empty());
    std::unique_ptr<tWorkbook> book;
    ASSERT_NO_THROW(book = ReadWorkbook(ReadFile(file), "unused"));

    EXPECT_EQ(book->Date1904 ? 1 : 0, expected.Date1904);
    EXPECT_EQ(book->ActiveSheet, expected.Active);
    ASSERT_EQ(book->Sheets.size(), expected.Sheets.size());
    std::size_t seen = 0;
    for (std::size_t sx = 0; sx < book->Sheets.size(); ++sx) {
        const tSheet& sheet = *book->Sheets[sx];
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
                ASSERT_NE(it, expected.Cells.end()) << "a cell openpyxl does not see";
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
    EXPECT_EQ(seen, expected.Cells.size()) << "cells openpyxl sees that we do not";

    // openpyxl leaves print areas out of its list of names; every name it lists we read alike.
    std::size_t matched = 0;
    for (const tDefinedName& n : book->Names) {
        const auto it = expected.Names.find({Escape(n.Name), std::to_string(n.Scope)});
        if (it == expected.Names.end()) {
            EXPECT_TRUE(n.BuiltIn) << "a name openpyxl does not list: " << n.Name;
            continue;
        }
        ++matched;
        SCOPED_TRACE("name " + n.Name);
        EXPECT_EQ(n.BuiltIn ? "1" : "0", it->second[0]);
        EXPECT_EQ(n.Hidden ? "1" : "0", it->second[1]);
        const std::string& area = it->second[2];
        if (area == "other") {
            EXPECT_FALSE(n.Area && n.Sheet && *n.Sheet >= 0);
            continue;
        }
        ASSERT_TRUE(n.Area && n.Sheet);
        const std::string ours = std::to_string(*n.Sheet) + "," + std::to_string(n.Area->Row1) +
                                 "," + std::to_string(n.Area->Row2) + "," +
                                 std::to_string(n.Area->Col1) + "," + std::to_string(n.Area->Col2);
        EXPECT_EQ(ours, area);
    }
    EXPECT_EQ(matched, expected.Names.size());
}

} // namespace sheetrun::engine::xlsxfacts
