// Every legacy corpus file (BIFF2-5, .wk1, .wks, .wq1) against the dump an independent program
// made of it (tests/data/expect-legacy/, written by tests/tools/make_legacy_expect.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "engine/formats/Formats.h"

namespace sheetrun::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kData = SHEETRUN_TEST_DATA;
using test::Escape;

// Takes a zero-based column and steps to one-based first, because the letters have no zero digit.
// Column 27 becomes 28: the remainder of 27 gives B, then 27 / 26 = 1 gives A in front, so AB.
std::string ColName(std::uint32_t col) {
    std::string s;
    for (++col; col > 0; col = (col - 1) / 26) {
        s.insert(s.begin(), static_cast<char>('A' + (col - 1) % 26));
    }
    return s;
}

// Both arguments are zero-based, so (2, 1) is B3. The cell keys and the corners of name areas are
// both spelled through here.
std::string A1(std::uint32_t row, std::uint32_t col) {
    return ColName(col) + std::to_string(row + 1);
}

// Exact: every double reads back from 17 significant digits.
std::string Repr(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// "kind\tvalue" pairs; numbers and dates compare as the doubles they spell, exactly.
bool SameValue(const std::string& actual, const std::string& expected) {
    // The kind letter has to agree, so a date read as a plain number fails even when the value is
    // equal. The length check also keeps the + 2 below, which skips the letter and the tab, inside
    // both strings.
    if (actual.size() < 2 || expected.size() < 2 || actual[0] != expected[0]) {
        return false;
    }
    // Comparing parsed doubles lets the two sides spell a number differently, such as 1 and 1.0,
    // without allowing any tolerance.
    if (actual[0] == 'n' || actual[0] == 'd') {
        return std::strtod(actual.c_str() + 2, nullptr) ==
               std::strtod(expected.c_str() + 2, nullptr);
    }
    return actual == expected;
}

// Serial day number (1900 system) as YYYY-MM-DD.
std::string IsoDate(double serial) {
    // The floor drops the time of day, so 25569.75 still gives day 0, 1970-01-01.
    long days = static_cast<long>(std::floor(serial)) - 25569; // days since 1970-01-01
    // Civil date from days (H. Hinnant's algorithm).
    days += 719468;
    // Days now count from 0000-03-01, in eras of 400 years or 146097 days. Division truncates
    // toward zero, so negative days are shifted first to round down.
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, which puts the leap day at the end of the year. For 1970-01-01
    // the day of the year is 306, so mp is 10, d is 1 and m is 1.
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so they need one more:
    // 369 + 4 * 400 + 1 = 1970.
    const long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", y, m, d);
    return buf;
}

// What one dump file lists, with keys and values spelled exactly as the test spells what it read,
// so the two can be compared as strings.
struct tExpected {
    std::map<std::string, std::string> Cells; // "sheet\tA1" -> "kind\tvalue"
    std::vector<std::string> Sheets;          // "index\tname"
    std::vector<std::string> Names;
    bool Untyped = false; // values are CSV text
};

// Sorts the dump's lines by their first field and ignores lines with any other prefix. A file that
// cannot be opened gives an empty result, not an error, so the caller checks first that it exists.
tExpected LoadExpected(const fs::path& path) {
    tExpected e;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // "disagree": the independent program misreads the cell; the value its records hold.
        const bool disagree = line.rfind("disagree\t", 0) == 0;
        if (line.rfind("cell\t", 0) == 0 || disagree) {
            // Cuts off the prefix with its tab, 9 or 5 characters. The value is then read to the
            // end of the line, so a tab inside it would survive: "cell", 0, B3, n, 1.5 is stored
            // under "0\tB3" as "n\t1.5".
            std::istringstream s(line.substr(disagree ? 9 : 5));
            std::string sheet, at, kind, value;
            std::getline(s, sheet, '\t');
            std::getline(s, at, '\t');
            std::getline(s, kind, '\t');
            std::getline(s, value);
            e.Cells[sheet + "\t" + at] = kind + "\t" + value;
            // One cell of kind v switches the whole file to the untyped comparison.
            e.Untyped = e.Untyped || kind == "v";
        } else if (line.rfind("sheet\t", 0) == 0) {
            e.Sheets.push_back(line.substr(6));
        } else if (line.rfind("name\t", 0) == 0) {
            e.Names.push_back(line.substr(5));
        }
    }
    return e;
}

// Spells a cell as kind letter, tab and value, to match the dump. Cell types not listed give an
// empty string, which the caller takes as no cell.
std::string Typed(const tWorkbook& book, const tCell& cell) {
    switch (cell.Type) {
    case tCellType::Number:
        return (book.IsDateXf(cell.Xf) ? "d\t" : "n\t") + Repr(cell.Number);
    case tCellType::Text:
        return "s\t" + Escape(book.Strings.at(cell.Str));
    case tCellType::Boolean:
        return "b\t" + std::to_string(cell.Code);
    case tCellType::Error: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02X", cell.Code);
        return std::string("e\t") + buf;
    }
    default:
        return {};
    }
}

// As wks2csv writes a value: numbers with six significant digits, dates as ISO dates.
std::string Untyped(const tWorkbook& book, const tCell& cell) {
    // Here %g turns 12345.678 into 12345.7, so digits beyond the sixth go unchecked. Booleans have
    // no case and yield an empty string, so they are left out of the cells read.
    switch (cell.Type) {
    case tCellType::Number: {
        if (book.IsDateXf(cell.Xf)) {
            return "v\t" + IsoDate(cell.Number);
        }
        char buf[40];
        std::snprintf(buf, sizeof buf, "%g", cell.Number);
        return std::string("v\t") + buf;
    }
    case tCellType::Text:
        return "v\t" + Escape(book.Strings.at(cell.Str));
    case tCellType::Error:
        return "v\tnan";
    default:
        return {};
    }
}

// Joins name, scope, sheet and area with tabs. Without a rectangle on a sheet of index 0 or above,
// sheet and area both stay "-"; the test recognises such lines by their ending.
std::string NameLine(const tDefinedName& n) {
    std::string area = "-";
    std::string sheet = "-";
    if (n.Area && n.Sheet && *n.Sheet >= 0) {
        sheet = std::to_string(*n.Sheet);
        area = A1(n.Area->Row1, n.Area->Col1) + ":" + A1(n.Area->Row2, n.Area->Col2);
    }
    return Escape(n.Name) + "\t" + std::to_string(n.Scope) + "\t" + sheet + "\t" + area;
}

struct tCorpusCase {
    std::string File; // under corpus/
    bool SingleSheet;
};

// googletest finds this overload by argument lookup and shows the file name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const tCorpusCase& c, std::ostream* os) {
    *os << c.File;
}

// Builds the list from the folders themselves, so a file added there becomes a test and needs a
// dump in expect-legacy.
std::vector<tCorpusCase> CorpusCases() {
    std::vector<tCorpusCase> cases;
    const fs::path corpus = kData / "corpus";
    for (const char* dir :
         {"xls/biff2", "xls/biff3", "xls/biff4", "xls/biff5", "wk1", "wks", "wq1"}) {
        for (const auto& entry : fs::directory_iterator(corpus / dir)) {
            const std::string rel = std::string(dir) + "/" + entry.path().filename().string();
            // Microsoft Works files that happen to end in .wks are refused (see below).
            if (rel == "wks/crlfw4_2.wks" || rel == "wks/crlfw4_3.wks") {
                continue;
            }
            // The biff5 folder is the one whose files may hold several sheets; the rest are
            // expected to open with exactly one.
            cases.push_back({rel, std::string(dir) != "xls/biff5"});
        }
    }
    // Directory iteration has no specified order; sorting keeps the order of the tests stable.
    std::sort(cases.begin(), cases.end(),
              [](const tCorpusCase& a, const tCorpusCase& b) { return a.File < b.File; });
    return cases;
}

class LegacyCorpus : public ::testing::TestWithParam<tCorpusCase> {};

TEST_P(LegacyCorpus, MatchesTheIndependentReader) {
    const tCorpusCase& c = GetParam();
    const fs::path file = kData / "corpus" / c.File;
    std::string expectName = c.File;
    // The dumps lie in one flat folder, so "xls/biff2/a.xls" is looked up as
    // "xls_biff2_a.xls.txt".
    std::replace(expectName.begin(), expectName.end(), '/', '_');
    const fs::path expectPath = kData / "expect-legacy" / (expectName + ".txt");
    const std::string base = file.stem().string();

    std::unique_ptr<tWorkbook> book;
    ASSERT_NO_THROW(book = ReadWorkbook(test::ReadBytes(file), base)) << c.File;
    ASSERT_TRUE(book);
    // A single-sheet workbook must take the name passed to ReadWorkbook. Otherwise sheet names
    // come from the file and are compared with the dump, order included.
    if (c.SingleSheet) {
        ASSERT_EQ(book->Sheets.size(), 1u);
        EXPECT_EQ(book->Sheets[0]->Name, base);
    }
    ASSERT_TRUE(fs::exists(expectPath)) << expectPath;
    const tExpected expected = LoadExpected(expectPath);
    if (!c.SingleSheet) {
        std::vector<std::string> sheets;
        for (std::size_t i = 0; i < book->Sheets.size(); ++i) {
            sheets.push_back(std::to_string(i) + "\t" + Escape(book->Sheets[i]->Name));
        }
        EXPECT_EQ(sheets, expected.Sheets);
    }

    // Uses the same keys as the expected cells. The two loops that follow look from both sides:
    // the first finds missing or different cells, the second finds cells the dump does not have.
    std::map<std::string, std::string> actual;
    for (std::size_t s = 0; s < book->Sheets.size(); ++s) {
        const tSheet& sheet = *book->Sheets[s];
        for (std::uint32_t r = 0; r < sheet.RowCount(); ++r) {
            for (const auto& entry : sheet.Row(r)) {
                const std::string v =
                    expected.Untyped ? Untyped(*book, entry.Cell) : Typed(*book, entry.Cell);
                if (!v.empty()) {
                    actual[std::to_string(s) + "\t" + A1(r, entry.Col)] = v;
                }
            }
        }
    }
    for (const auto& [at, value] : expected.Cells) {
        const auto it = actual.find(at);
        if (it == actual.end()) {
            // Recorded without stopping, so one run lists every cell that differs in this file.
            ADD_FAILURE() << c.File << " " << at << ": missing, expected " << value;
            continue;
        }
        EXPECT_TRUE(SameValue(it->second, value))
            << c.File << " " << at << ": read " << it->second << ", expected " << value;
    }
    for (const auto& [at, value] : actual) {
        if (!expected.Cells.count(at)) {
            ADD_FAILURE() << c.File << " " << at << ": unexpected " << value;
        }
    }

    // Names that are one rectangle; the others (macros, empty or complex formulas) are read as
    // names without a rectangle, which the independent readers show in ways of their own.
    std::vector<std::string> names, expectedNames;
    for (const auto& n : book->Names) {
        const std::string line = NameLine(n);
        if (line.substr(line.size() - 2) != "\t-") {
            names.push_back(line);
        }
    }
    for (const auto& line : expected.Names) {
        if (line.substr(line.size() - 2) != "\t-") {
            expectedNames.push_back(line);
        }
    }
    // The order of names is not part of the comparison, but a name listed twice still counts
    // twice.
    std::sort(names.begin(), names.end());
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(names, expectedNames) << c.File;
}

INSTANTIATE_TEST_SUITE_P(Files, LegacyCorpus, ::testing::ValuesIn(CorpusCases()),
                         [](const ::testing::TestParamInfo<tCorpusCase>& param) {
                             // googletest allows only letters, digits and underscores in these
                             // names, so the path with its slashes and dots cannot be used as it
                             // is.
                             return test::ParamName(param.param.File);
                         });

// Files of other programs, and Lotus formats after release 2, are refused, never misread.
TEST(LegacyCorpusRefusals, OtherProgramsAndLaterReleasesFailCleanly) {
    // These are the two files CorpusCases leaves out; the lists have to change together, or a file
    // would be tested both ways or not at all.
    std::vector<std::string> files = {"wks/crlfw4_2.wks", "wks/crlfw4_3.wks"};
    for (const auto& entry : fs::directory_iterator(kData / "corpus" / "lotus-other")) {
        files.push_back("lotus-other/" + entry.path().filename().string());
    }
    for (const auto& f : files) {
        // The type matters: any other exception fails the test just as a successful read does.
        EXPECT_THROW(ReadWorkbook(test::ReadBytes(kData / "corpus" / f), "x"), tFormatError) << f;
    }
}

} // namespace
} // namespace sheetrun::engine
