// The slow interop group: a spreadsheet program (Gnumeric's ssconvert) opens the workbooks the
// writer makes. Runs when SHEETRUN_INTEROP=1 (the interop CI stage sets it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "XlsTestSupport.h"
#include "engine/formats/Formats.h"
#include "engine/formats/xls/XlsWriter.h"
#include "platform/Files.h"

namespace sheetrun {
namespace {

using namespace engine;
using test::Quote;
using test::RunCommand;
using test::tTempDir;

class XlsInterop : public ::testing::Test {
protected:
    void SetUp() override {
        const char* on = std::getenv("SHEETRUN_INTEROP");
        if (on == nullptr || std::string(on) != "1") {
            GTEST_SKIP() << "set SHEETRUN_INTEROP=1 to open written files with ssconvert";
        }
    }

    // Converts every sheet to CSV with ssconvert; returns the CSV texts and fails the test on
    // any message the converter prints.
    std::vector<std::string> SheetsAsCsv(const tWorkbook& book) {
        const std::string path = (Dir_ / "book.xls");
        WriteFileAtomic(path, WriteXls(book));
        const std::string err = (Dir_ / "stderr.txt");
        const auto r = RunCommand("ssconvert -S " + Quote(path) + " " +
                                  Quote((Dir_ / "sheet_%n.csv")) + " 2>" + Quote(err));
        EXPECT_EQ(r.Status, 0) << "ssconvert failed";
        EXPECT_EQ(ReadWholeFile(err), "") << "ssconvert complained about the file";
        std::vector<std::string> sheets;
        for (std::size_t i = 0; i < book.Sheets.size(); ++i) {
            sheets.push_back(ReadWholeFile((Dir_ / "sheet_" + std::to_string(i) + ".csv")));
        }
        return sheets;
    }

    tTempDir Dir_;
};

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::string field;
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted) {
                if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    field += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

TEST_F(XlsInterop, GnumericShowsEveryKindOfCell) {
    tWorkbook book;
    book.XfIsDate = XlsNewBookDateXfs();
    book.InsertSheet(0, "Values");
    book.InsertSheet(1, "Texte \u00e4\u00f6\u00fc");
    tCell n;
    n.Type = tCellType::Number;
    const std::pair<std::uint16_t, double> numbers[] = {{0, 1.5}, {1, -42.25}, {2, 1e6}, {3, 0.1}};
    for (const auto& [col, v] : numbers) {
        n.Number = v;
        book.Sheets[0]->Put(0, col, n);
    }
    n.Number = 45000; // 2023-03-15
    n.Xf = kXlsDateXf;
    book.Sheets[0]->Put(1, 0, n);
    tCell t;
    t.Type = tCellType::Text;
    t.Str = book.AddString("h\u00e9llo, \"world\"");
    book.Sheets[1]->Put(2, 1, t);
    tCell e;
    e.Type = tCellType::Error;
    e.Code = 0x07;
    book.Sheets[1]->Put(3, 0, e);
    tCell b;
    b.Type = tCellType::Boolean;
    b.Code = 1;
    book.Sheets[1]->Put(3, 1, b);
    const auto csv = SheetsAsCsv(book);
    ASSERT_EQ(csv.size(), 2u);
    EXPECT_EQ(csv[0], "1.5,-42.25,1000000,0.1\n2023/03/15,,,\n");
    // The CSV export starts at the first used row.
    EXPECT_EQ(csv[1], ",\"h\u00e9llo, \"\"world\"\"\"\n#DIV/0!,TRUE\n");
}

TEST_F(XlsInterop, GnumericReadsALargeNumericGrid) {
    tWorkbook book;
    book.InsertSheet(0, "Grid");
    book.InsertSheet(1, "Second");
    tCell n;
    n.Type = tCellType::Number;
    const auto value = [](std::uint32_t r, std::uint32_t c) {
        switch ((r + c) % 3) {
        case 0:
            return static_cast<double>(r * 1000 + c);
        case 1:
            return (r * 1000.0 + c) / 4.0;
        default:
            return (r + 1.0) / (c + 3.0);
        }
    };
    for (std::uint32_t r = 0; r < 2000; ++r) {
        for (std::uint16_t c = 0; c < 20; ++c) {
            n.Number = value(r, c);
            book.Sheets[0]->Put(r, c, n);
        }
    }
    n.Number = 7;
    book.Sheets[1]->Put(100, 3, n);
    n.Number = -1;
    book.Sheets[1]->Put(0, 0, n);
    const auto csv = SheetsAsCsv(book);
    const auto rows = ParseCsv(csv[0]);
    ASSERT_EQ(rows.size(), 2000u);
    for (std::uint32_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 20u);
        for (std::uint32_t c = 0; c < 20; ++c) {
            const double got = std::strtod(rows[r][c].c_str(), nullptr);
            ASSERT_NEAR(got, value(r, c), std::fabs(value(r, c)) * 1e-14) << r << "," << c;
        }
    }
    const auto second = ParseCsv(csv[1]);
    ASSERT_EQ(second.size(), 101u);
    EXPECT_EQ(second[0], (std::vector<std::string>{"-1", "", "", ""}));
    EXPECT_EQ(second[100], (std::vector<std::string>{"", "", "", "7"}));
}

} // namespace
} // namespace sheetrun

namespace sheetrun {
namespace {

// A sheet added in front: formulas and names still reach the same cells, so the values a
// spreadsheet program recalculates are those of the original sheets.
TEST_F(XlsInterop, FormulasStillReachTheirCellsAfterASheetIsAddedInFront) {
    const std::string original =
        std::string(SHEETRUN_TEST_DATA) + "/corpus/xls/biff8/55906-MultiSheetRefs.xls";
    auto book = ReadWorkbook(ReadWholeFile(original), "book");
    const std::size_t sheets = book->Sheets.size();
    book->InsertSheet(0, "Added");
    book->ActiveSheet = 0;
    const std::string saved = (Dir_ / "added.xls");
    WriteFileAtomic(saved, WriteXls(*book));
    const auto convert = [&](const std::string& in, const std::string& tag) {
        const auto r = RunCommand("ssconvert --recalc -S " + Quote(in) + " " +
                                  Quote((Dir_ / tag + "_%n.csv")) + " 2>/dev/null");
        EXPECT_EQ(r.Status, 0);
    };
    convert(original, "before");
    convert(saved, "after");
    for (std::size_t i = 0; i < sheets; ++i) {
        EXPECT_EQ(ReadWholeFile((Dir_ / "after_" + std::to_string(i + 1) + ".csv")),
                  ReadWholeFile((Dir_ / "before_" + std::to_string(i) + ".csv")))
            << "sheet " << i;
    }
    EXPECT_NE(ReadWholeFile((Dir_ / "before_0.csv")).find("110"), std::string::npos);
}

} // namespace
} // namespace sheetrun

namespace sheetrun {
namespace {

// Two fields of Gnumeric's CSV show the same cell: the same text (a date, a time or a
// percentage shows its number format there), or the same number printed to other digits (the
// converted sheet's formulas are recalculated, and Gnumeric prints some numbers read from BIFF5
// to more digits), or a recalculated boolean formula shown as TRUE where the cached result was 1.
bool SameCsvField(const std::string& original, const std::string& converted) {
    if (original == converted) {
        return true;
    }
    if ((original == "1" && converted == "TRUE") || (original == "0" && converted == "FALSE")) {
        return true;
    }
    char* end1 = nullptr;
    char* end2 = nullptr;
    const double a = std::strtod(original.c_str(), &end1);
    const double b = std::strtod(converted.c_str(), &end2);
    return !original.empty() && !converted.empty() && *end1 == '\0' && *end2 == '\0' &&
           std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b));
}

// Every BIFF5 workbook of the corpus and those other programs wrote for these tests, converted
// to BIFF8 by a save with one cell written below the others: Gnumeric shows every sheet with
// the same values in the same number formats as the original, and says no more of it.
TEST_F(XlsInterop, GnumericSeesConvertedBiff5WorkbooksAsTheOriginals) {
    const std::string data = SHEETRUN_TEST_DATA;
    std::vector<std::string> files;
    for (const char* dir : {"/corpus/xls/biff5", "/legacy-convert"}) {
        for (const auto& e : std::filesystem::directory_iterator(data + dir)) {
            files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    const auto convert = [&](const std::string& in, const std::string& tag) {
        const std::string err = (Dir_ / tag + ".err");
        const auto r = RunCommand("ssconvert -S " + Quote(in) + " " +
                                  Quote((Dir_ / tag + "_%n.csv")) + " 2>" + Quote(err));
        EXPECT_EQ(r.Status, 0) << "ssconvert failed on " << in;
        // The messages without their process ids and times.
        std::string said;
        std::istringstream lines(ReadWholeFile(err));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t text = line.find("**: ");
            const std::size_t after = text == std::string::npos ? 0 : line.find(' ', text + 4);
            said += after == std::string::npos ? line : line.substr(after);
            said += '\n';
        }
        return said;
    };
    for (std::size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(files[f]);
        auto book = ReadWorkbook(ReadWholeFile(files[f]), "book");
        ASSERT_FALSE(book->Sheets.empty());
        tSheet& sheet = *book->Sheets[0];
        const auto used = sheet.UsedArea();
        tCell n;
        n.Type = tCellType::Number;
        n.Number = 4321.5;
        sheet.Put(used ? used->Row2 + 2 : 0, used ? used->Col1 : 0, n);
        sheet.Modified = true;
        const std::string saved = (Dir_ / "converted-" + std::to_string(f) + ".xls");
        WriteFileAtomic(saved, WriteXls(*book));
        const std::string tag = std::to_string(f);
        const std::string before = convert(files[f], "original-" + tag);
        std::istringstream said(convert(saved, "converted-" + tag));
        for (std::string line; std::getline(said, line);) {
            EXPECT_NE(before.find(line + "\n"), std::string::npos) << "ssconvert says " << line;
        }
        for (std::size_t s = 0; s < book->Sheets.size(); ++s) {
            const auto original = ParseCsv(
                ReadWholeFile((Dir_ / "original-" + tag + "_" + std::to_string(s) + ".csv")));
            const auto converted = ParseCsv(
                ReadWholeFile((Dir_ / "converted-" + tag + "_" + std::to_string(s) + ".csv")));
            ASSERT_GE(converted.size(), original.size()) << "sheet " << s;
            for (std::size_t r = 0; r < original.size(); ++r) {
                ASSERT_EQ(converted[r].size(), original[r].size()) << "sheet " << s << " row " << r;
                for (std::size_t c = 0; c < original[r].size(); ++c) {
                    EXPECT_TRUE(SameCsvField(original[r][c], converted[r][c]))
                        << "sheet " << s << " row " << r << " col " << c << ": " << original[r][c]
                        << " became " << converted[r][c];
                }
            }
            if (s == 0) {
                ASSERT_FALSE(converted.empty());
                EXPECT_NE(std::find(converted.back().begin(), converted.back().end(), "4321.5"),
                          converted.back().end());
            }
        }
    }
}

} // namespace
} // namespace sheetrun
