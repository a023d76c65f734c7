// The transfers run by the real program on real workbook files; every workbook an export
// writes is read back by python3-xlrd.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "engine/formats/Formats.h"
#include "engine/formats/xls/XlsWriter.h"
#include "task/Lines.h"

namespace sheetrun {
namespace {

using engine::tCell;
using engine::tCellType;
using engine::tWorkbook;
using Strings = std::vector<std::string>;

// A cell of a workbook built directly in the model: a number, a text, or nothing ("").
struct tSheetCell {
    std::uint32_t Row;
    std::uint16_t Col;
    std::string Text; // used when it is not a number
    double Number = 0;
    bool IsNumber = false;
};
tSheetCell N(std::uint32_t row, std::uint16_t col, double v) {
    return {row, col, "", v, true};
}
tSheetCell S(std::uint32_t row, std::uint16_t col, std::string text) {
    return {row, col, std::move(text), 0, false};
}

struct tSheetSpec {
    std::string Name;
    std::vector<tSheetCell> Cells;
};

// Writes a workbook with the sheets and the names (name, sheet, row1, col1, row2, col2).
struct tNameSpec {
    std::string Name;
    std::int32_t Sheet;
    engine::tArea Area;
};
void WriteWorkbook(const std::string& path, const std::vector<tSheetSpec>& sheets,
                   const std::vector<tNameSpec>& names = {}) {
    tWorkbook book;
    book.XfIsDate = engine::XlsNewBookDateXfs();
    for (const auto& spec : sheets) {
        auto& sheet = book.InsertSheet(book.Sheets.size(), spec.Name);
        for (const auto& c : spec.Cells) {
            tCell cell;
            if (c.IsNumber) {
                cell.Type = tCellType::Number;
                cell.Number = c.Number;
            } else {
                cell.Type = tCellType::Text;
                cell.Str = book.AddString(c.Text);
            }
            sheet.Put(c.Row, c.Col, cell);
        }
    }
    for (const auto& n : names) {
        engine::tDefinedName name;
        name.Name = n.Name;
        name.Sheet = n.Sheet;
        name.Area = n.Area;
        book.Names.push_back(name);
    }
    test::WriteBytes(path, engine::WriteXls(book));
}

// What xlrd reads: "sheet NAME" lines, then "R,C=value" for every cell holding something,
// texts quoted.
Strings Xlrd(const std::string& path) {
    const std::string script = R"(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1])
for s in b.sheets():
    print("sheet " + s.name)
for s in b.sheets():
    for r in range(s.nrows):
        for c in range(s.ncols):
            v = s.cell(r, c)
            if v.ctype == xlrd.XL_CELL_NUMBER:
                print("%s!%d,%d=%s" % (s.name, r, c, format(v.value, ".15g")))
            elif v.ctype == xlrd.XL_CELL_TEXT and v.value != "":
                print("%s!%d,%d='%s'" % (s.name, r, c, v.value))
            elif v.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK, xlrd.XL_CELL_TEXT):
                print("%s!%d,%d?%r" % (s.name, r, c, v.value))
)";
    test::tTempDir dir;
    test::WriteBytes(dir / "dump.py", script);
    const auto r = test::RunShell(dir.Path(), "/usr/bin/python3 dump.py " + test::Quote(path));
    EXPECT_EQ(r.Status, 0) << "xlrd could not read " << path;
    Strings lines;
    std::istringstream in(r.Out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// One run of the program on a task file in dir; gives the report line it appended.
std::string RunTask(const test::tTempDir& dir, const Strings& task,
                    const std::string& locale = "C") {
    tLines lines(task.begin(), task.end());
    SaveLines(dir / "task.txt", lines);
    std::remove((dir / "report.txt").c_str());
    const auto r = test::RunProgram(dir.Path(), {"task.txt", "report.txt"}, locale);
    EXPECT_EQ(r.Status, 0) << r.Out;
    const tLines report = LoadLines(dir / "report.txt");
    return report.empty() ? std::string() : report.back();
}

tLines Sorted(tLines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

const std::string kDone = "All Done";

TEST(TransferEndToEnd, ImportOfTheWorkedTable) {
    test::tTempDir dir;
    WriteWorkbook(dir / "in.xls", {{"First", {S(0, 0, "elsewhere")}},
                                   {"Data",
                                    {S(1, 1, "skip"), S(1, 2, "Q1"), S(1, 3, "Q2"),
                                     S(2, 1, "North"), N(2, 2, 10), N(2, 3, 20), N(3, 2, 30)}}});
    const tLines expected = {"North.Q1       10", "North.Q2       20", "0.Q1       30"};
    EXPECT_EQ(RunTask(dir, {"in.xls", "out.txt", "2", "Data", "2,2,4,4"}), kDone);
    EXPECT_EQ(LoadLines(dir / "out.txt"), expected);
    EXPECT_EQ(RunTask(dir, {"in.xls", "out.txt", "2", "data", "B2:D4"}), kDone);
    EXPECT_EQ(LoadLines(dir / "out.txt"), expected);
    // Without a sheet name the workbook's active sheet (the first) is read.
    EXPECT_EQ(RunTask(dir, {"in.xls", "out.txt", "0", "", "A1"}), kDone);
    EXPECT_EQ(LoadLines(dir / "out.txt"), (tLines{"elsewhere"}));
    EXPECT_EQ(RunTask(dir, {"in.xls", "out.txt", "2", "Missing", "A1:B2"}),
              "Error       Cannot open specified sheet");
    EXPECT_EQ(RunTask(dir, {"none.xls", "out.txt", "2", "", "A1:B2"}),
              "Error       Cannot open Excel file");
    EXPECT_EQ(RunTask(dir, {"in.xls", "out.txt", "2", "Data", "NoSuchName"}),
              "Error       Cannot read specified range");
    EXPECT_EQ(RunTask(dir, {"in.xls", "no/out.txt", "2", "Data", "B2:D4"}),
              "Error       Cannot save destination file");
    EXPECT_EQ(RunTask(dir, {"in.xls", "out.txt", "-1", "Data", "B2:D4"}),
              "Error       Invalid dimensionality");
}

TEST(TransferEndToEnd, ImportOfAWholeSheetWithOneFarCell) {
    // The sheet's last cell alone: the range is 16,777,216 cells, the data file one line.
    test::tTempDir dir;
    WriteWorkbook(dir / "far.xls", {{"Data", {N(65535, 255, 2.5)}}});
    EXPECT_EQ(RunTask(dir, {"far.xls", "out.txt", "2", "Data", "A1:IV65536"}), kDone);
    EXPECT_EQ(test::ReadBytes(dir / "out.txt"), "0.0       2.5\r\n");
    EXPECT_EQ(RunTask(dir, {"far.xls", "out.txt", "1", "Data", "1,1,256,65536"}), kDone);
    EXPECT_EQ(test::ReadBytes(dir / "out.txt"), "");
    WriteWorkbook(
        dir / "far.xls",
        {{"Data", {S(65534, 0, "r"), S(0, 255, "c"), N(65535, 255, 1), N(65534, 255, 3)}}});
    EXPECT_EQ(RunTask(dir, {"far.xls", "out.txt", "2", "Data", "A:IV"}), kDone);
    EXPECT_EQ(test::ReadBytes(dir / "out.txt"), "r.c       3\r\n0.c       1\r\n");
}

TEST(TransferEndToEnd, ImportWritesTheBytesOfThePostImportPass) {
    // Texts with line breaks, NUL and commas: the data file holds what rewriting the imported
    // lines gives (breaks cut lines, empty lines dropped, commas after the last space made
    // points, all cut at the NUL).
    test::tTempDir dir;
    WriteWorkbook(dir / "in.xls", {{"Data",
                                    {S(0, 1, "h,1"), S(0, 2, "h 2"), S(1, 0, "a\r\nb"),
                                     S(1, 1, "1,5"), S(1, 2, "x\ny,z"), S(2, 0, "c"),
                                     S(2, 1, "p, q,r"), S(2, 2, std::string("u\0v", 3))}}});
    EXPECT_EQ(RunTask(dir, {"in.xls", "out.txt", "2", "Data", "A1:C3"}), kDone);
    EXPECT_EQ(test::ReadBytes(dir / "out.txt"), "a\r\nb.h,1       1.5\r\na\r\nb.h 2       x\r\n"
                                                "y.z\r\nc.h,1       p, q.r\r\nc.h 2       u\r\n");
}

const tLines kThreeComponents = {"north.2019.sales       10", "north.2020.sales       11",
                                 "south.2019.cost       5"};

TEST(TransferEndToEnd, ThreeComponentExportIntoANewWorkbook) {
    test::tTempDir dir;
    SaveLines(dir / "data.txt", kThreeComponents);
    EXPECT_EQ(RunTask(dir, {"data.txt", "out.xls", "3", "Report", "2,3"}), kDone);
    EXPECT_EQ(
        Xlrd(dir / "out.xls"),
        (Strings{"sheet Report", "sheet Sheet1", "Report!2,3='cost'", "Report!2,4='sales'",
                 "Report!3,1='north'", "Report!3,2='2019'", "Report!3,4=10", "Report!4,1='north'",
                 "Report!4,2='2020'", "Report!4,4=11", "Report!5,1='south'", "Report!5,2='2019'",
                 "Report!5,3=5", "Report!6,1='south'", "Report!6,2='2020'"}));
}

TEST(TransferEndToEnd, ExportIntoAnExistingWorkbookKeepsItsOtherSheets) {
    test::tTempDir dir;
    WriteWorkbook(dir / "book.xls",
                  {{"One", {S(0, 0, "keep"), N(5, 5, 1.5)}}, {"Two", {N(0, 0, 2)}}});
    SaveLines(dir / "data.txt", kThreeComponents);
    EXPECT_EQ(RunTask(dir, {"data.txt", "book.xls", "3", "Report", ""}), kDone);
    const Strings dump = Xlrd(dir / "book.xls");
    ASSERT_GE(dump.size(), 3u);
    EXPECT_EQ(Strings(dump.begin(), dump.begin() + 3),
              (Strings{"sheet Report", "sheet One", "sheet Two"}));
    EXPECT_NE(std::find(dump.begin(), dump.end(), "Report!1,3=10"), dump.end());
    EXPECT_NE(std::find(dump.begin(), dump.end(), "One!0,0='keep'"), dump.end());
    EXPECT_NE(std::find(dump.begin(), dump.end(), "One!5,5=1.5"), dump.end());
    EXPECT_NE(std::find(dump.begin(), dump.end(), "Two!0,0=2"), dump.end());
    // An existing sheet is written over in place; the sheets keep their order.
    SaveLines(dir / "data.txt", {"x.y       7"});
    EXPECT_EQ(RunTask(dir, {"data.txt", "book.xls", "2", "two", "C1"}), kDone);
    const Strings again = Xlrd(dir / "book.xls");
    ASSERT_GE(again.size(), 3u);
    EXPECT_EQ(Strings(again.begin(), again.begin() + 3),
              (Strings{"sheet Report", "sheet One", "sheet Two"}));
    EXPECT_NE(std::find(again.begin(), again.end(), "Two!1,3=7"), again.end());
    EXPECT_NE(std::find(again.begin(), again.end(), "Two!0,0=2"), again.end());
}

struct tExportCase {
    const char* Name;
    Strings Data;
    std::string Dimensions;
    std::string Range;
    std::string Report;
    Strings Cells; // the cells of sheet S as xlrd reads them
};

TEST(TransferEndToEnd, ExportEdgeCases) {
    const tExportCase cases[] = {
        {"four components: second, first, second lands in row 6",
         {"a.x.p.v       1", "b.x.q.v       3", "b.y.q.v       2"},
         "4",
         "1,1",
         kDone,
         {"S!0,3='v'", "S!1,0='a'", "S!1,1='x'", "S!1,2='p'", "S!1,3=1",   "S!2,0='a'", "S!2,1='x'",
          "S!2,2='q'", "S!3,0='a'", "S!3,1='y'", "S!3,2='p'", "S!4,0='a'", "S!4,1='y'", "S!4,2='q'",
          "S!5,0='b'", "S!5,1='x'", "S!5,2='p'", "S!6,0='b'", "S!6,1='x'", "S!6,2='q'", "S!6,3=3",
          "S!7,0='b'", "S!7,1='y'", "S!7,2='p'", "S!8,0='b'", "S!8,1='y'", "S!8,2='q'", "S!8,3=2"}},
        {"case-only differences and 10 before 9",
         {"Row.9       1", "ROW.10       2", "row.9       3"},
         "2",
         "1,1",
         kDone,
         {"S!0,1='10'", "S!0,2='9'", "S!1,0='Row'", "S!1,1=2", "S!1,2=3"}},
        {"one component: texts as cut, the last line's label",
         {"b       1.50", "B       2"},
         "1",
         "1,1",
         kDone,
         {"S!0,0='B'", "S!1,0='2'"}},
        {"zero: one number in the named cell", {" 12.5 "}, "0", "Target", kDone, {"S!3,2=12.5"}},
        {"1E400 is not a number",
         {"a.b       1E400"},
         "2",
         "1,1",
         "Error       Non-numeric data",
         {}},
        {"1E400 with zero components",
         {"1E400"},
         "0",
         "1,1",
         "Error       Cannot save Excel file",
         {}},
        {"too many components",
         {"a.b.c       1"},
         "2",
         "1,1",
         "Error       Invalid source file",
         {}},
        {"a grid larger than a sheet",
         {},
         "2",
         "1,1",
         "Error       Cannot write into specified range",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::tTempDir dir;
        WriteWorkbook(dir / "book.xls", {{"S", {}}}, {{"Target", 0, {3, 3, 2, 2}}});
        tLines data(c.Data.begin(), c.Data.end());
        if (data.empty()) {
            for (int i = 0; i < 300; ++i) {
                data.push_back("r.c" + std::to_string(i) + "       1");
            }
        }
        SaveLines(dir / "data.txt", data);
        const std::string before = test::ReadBytes(dir / "book.xls");
        EXPECT_EQ(RunTask(dir, {"data.txt", "book.xls", c.Dimensions, "S", c.Range}), c.Report);
        if (c.Report == kDone) {
            Strings cells = Xlrd(dir / "book.xls");
            ASSERT_FALSE(cells.empty());
            cells.erase(cells.begin()); // "sheet S"
            EXPECT_EQ(cells, c.Cells);
        } else {
            EXPECT_EQ(test::ReadBytes(dir / "book.xls"), before); // closed unsaved
        }
    }
}

TEST(TransferEndToEnd, LabelMatchingAndMerge) {
    const struct {
        const char* Flag;
        Strings Cells;
    } cases[] = {
        {"/l",
         {"T!1,2='Sales'", "T!1,3='Net Cost'", "T!2,1='North'", "T!3,1='South'", "T!3,3=9",
          "T!6,6='outside'"}},
        {"/m",
         {"T!1,2='Sales'", "T!1,3='Net Cost'", "T!2,1='North'", "T!2,2=1", "T!2,3=2",
          "T!3,1='South'", "T!3,2=3", "T!3,3=9", "T!6,6='outside'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Flag);
        for (const std::string range : {"2,2,4,4", "Table"}) {
            test::tTempDir dir;
            WriteWorkbook(
                dir / "book.xls",
                {{"Other", {N(0, 0, 1)}},
                 {"T",
                  {S(1, 2, "Sales"), S(1, 3, "Net Cost"), S(2, 1, "North"), N(2, 2, 1), N(2, 3, 2),
                   S(3, 1, "South"), N(3, 2, 3), N(3, 3, 4), S(6, 6, "outside")}}},
                {{"Table", 1, {1, 3, 1, 3}}});
            SaveLines(dir / "data.txt", {"south.netcost       9", "east.sales       7"});
            EXPECT_EQ(RunTask(dir, {"data.txt", "book.xls", "2", "T", range, c.Flag}), kDone);
            Strings dump = Xlrd(dir / "book.xls");
            ASSERT_GE(dump.size(), 3u);
            EXPECT_EQ(Strings(dump.begin(), dump.begin() + 3),
                      (Strings{"sheet Other", "sheet T", "Other!0,0=1"}));
            EXPECT_EQ(Strings(dump.begin() + 3, dump.end()), c.Cells);
        }
    }
}

TEST(TransferEndToEnd, MatchingFailuresLeaveTheWorkbookAsItWas) {
    test::tTempDir dir;
    WriteWorkbook(dir / "book.xls", {{"T", {N(0, 1, 2019), S(1, 0, "a"), N(1, 1, 1)}}});
    const std::string before = test::ReadBytes(dir / "book.xls");
    const struct {
        Strings Data;
        std::string Sheet;
        std::string Dimensions;
        std::string Report;
    } cases[] = {
        {{"a.2019       x"}, "T", "2", "Error       Cannot save Excel file"},
        {{"a.2019.z       1"}, "T", "2", "Error       Invalid source file"},
        {{"a.2019       1"}, "Missing", "2", "Error       Cannot open Excel file"},
        {{"a.2019       1"}, "T", "0", "Error       Invalid dimensionality"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Report);
        SaveLines(dir / "data.txt", tLines(c.Data.begin(), c.Data.end()));
        EXPECT_EQ(RunTask(dir, {"data.txt", "book.xls", c.Dimensions, c.Sheet, "A1:B2", "/m"}),
                  c.Report);
        EXPECT_EQ(test::ReadBytes(dir / "book.xls"), before);
    }
    // A header holding the number 2019 matches the label 2019.
    SaveLines(dir / "data.txt", {"A.2019       5"});
    EXPECT_EQ(RunTask(dir, {"data.txt", "book.xls", "2", "T", "A1:B2", "/m"}), kDone);
    EXPECT_EQ(Xlrd(dir / "book.xls"), (Strings{"sheet T", "T!0,1=2019", "T!1,0='a'", "T!1,1=5"}));
    EXPECT_EQ(RunTask(dir, {"data.txt", "none.xls", "2", "T", "A1:B2", "/l"}),
              "Error       Cannot open Excel file");
    EXPECT_EQ(RunTask(dir, {"missing.txt", "book.xls", "2", "T", "A1:B2", "/l"}),
              "Error       Cannot open source file");
}

TEST(TransferEndToEnd, CommaLocaleFromImportToExport) {
    test::tTempDir dir;
    WriteWorkbook(dir / "in.xls", {{"S", {S(0, 1, "q"), S(1, 0, "r"), N(1, 1, 2.5)}}});
    EXPECT_EQ(RunTask(dir, {"in.xls", "out.txt", "2", "S", "A1:B2"}, "de_DE.UTF-8"), kDone);
    EXPECT_EQ(LoadLines(dir / "out.txt"), (tLines{"r.q       2.5"}));
    // The file carries "."; the pre-export pass makes it ",", which the locale reads.
    EXPECT_EQ(RunTask(dir, {"out.txt", "back.xls", "2", "S", "A1"}, "de_DE.UTF-8"), kDone);
    EXPECT_EQ(LoadLines(dir / "out.txt"), (tLines{"r.q       2,5"}));
    EXPECT_EQ(Xlrd(dir / "back.xls"),
              (Strings{"sheet S", "sheet Sheet1", "S!0,1='q'", "S!1,0='r'", "S!1,1=2.5"}));
    SaveLines(dir / "data.txt", {"1.5"});
    EXPECT_EQ(RunTask(dir, {"data.txt", "zero.xls", "0", "", "B2"}, "de_DE.UTF-8"), kDone);
    EXPECT_EQ(Xlrd(dir / "zero.xls"), (Strings{"sheet Sheet1", "Sheet1!1,1=1.5"}));
}

TEST(TransferEndToEnd, RoundTripForZeroToThreeComponents) {
    const struct {
        std::string Dimensions;
        tLines Lines;
        std::string Range; // the grid the export wrote
    } cases[] = {
        {"0", {"12.5"}, "B2:B2"},
        {"1", {"b       2", "a       1.25", "c       -3"}, "B2:D3"},
        {"2", {"n.q1       1", "n.q2       2", "s.q1       3", "s.q2       4"}, "B2:D4"},
        {"3", {"n.r.q1       1", "n.w.q2       2", "s.r.q1       3", "s.w.q1       1E-5"}, "B2:E6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Dimensions);
        test::tTempDir dir;
        SaveLines(dir / "data.txt", c.Lines);
        EXPECT_EQ(RunTask(dir, {"data.txt", "rt.xls", c.Dimensions, "RT", "2,2"}), kDone);
        EXPECT_FALSE(Xlrd(dir / "rt.xls").empty());
        EXPECT_EQ(RunTask(dir, {"rt.xls", "back.txt", c.Dimensions, "RT", c.Range}), kDone);
        tLines expected = c.Lines;
        if (c.Dimensions == "3") {
            expected.back() = "s.w.q1       1E-05"; // the number's own text
        }
        EXPECT_EQ(Sorted(LoadLines(dir / "back.txt")), Sorted(expected));
    }
}

} // namespace
} // namespace sheetrun
