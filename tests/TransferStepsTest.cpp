// The three transfer steps against a recording application: which calls they make, the code
// each failure records, and that the application is released exactly once on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingApplication.h"
#include "TestFiles.h"
#include "transfer/ExportMatched.h"
#include "transfer/Transfers.h"

namespace sheetrun {
namespace {

using enum tErrorCode;

using test::tRecorder;
using test::tRecordingApplication;
using Calls = std::vector<std::string>;
using Rows = std::vector<std::vector<tVariant>>;

// What a get of "value" gives for a range of these rows: a 1-based array.
tVariant Table(const Rows& rows) {
    const auto height = static_cast<std::int32_t>(rows.size());
    const auto width = static_cast<std::int32_t>(rows[0].size());
    auto array = std::make_shared<tSafeArray>(1, height, 1, width);
    for (std::int32_t r = 0; r < height; ++r) {
        for (std::int32_t c = 0; c < width; ++c) {
            array->At(r + 1, c + 1) =
                rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
        }
    }
    return tVariant::Array(array);
}

tVariant T(const char* text) {
    return tVariant::UText(text);
}
tVariant D(double number) {
    return tVariant::Double(number);
}

// The last array put, one text per row: cells joined by "|", texts bare, numbers %.15g.
std::vector<std::string> Written(const tRecorder& recorder) {
    std::vector<std::string> rows;
    if (recorder.PutValues.empty() || recorder.PutValues.back().Kind() != tVarKind::Array) {
        return rows;
    }
    const auto array = recorder.PutValues.back().Arr();
    for (std::int32_t r = array->Lower(1); r <= array->Upper(1); ++r) {
        std::ostringstream row;
        row.precision(15);
        for (std::int32_t c = array->Lower(2); c <= array->Upper(2); ++c) {
            const tVariant& cell = array->At(r, c);
            row << (c > array->Lower(2) ? "|" : "");
            if (cell.IsText()) {
                row << cell.Str();
            } else if (cell.Kind() == tVarKind::Double) {
                row << cell.Number();
            }
        }
        rows.push_back(row.str());
    }
    return rows;
}

long Count(const Calls& calls, const std::string& call) {
    return std::count(calls.begin(), calls.end(), call);
}

bool Called(const Calls& calls, const std::string& member) {
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
        return call.find(" " + member + "(") != std::string::npos;
    });
}

// After every step that created the application: quit sent once, nothing left referenced.
void ExpectReleasedOnce(const tRecorder& recorder) {
    EXPECT_EQ(Count(recorder.Calls, "app method quit()"), 1);
    EXPECT_EQ(recorder.Alive(), 0);
}

const tLocale& PointLocale() {
    static const tLocale locale = tLocale::Named("C");
    return locale;
}

// ---- import

struct tImportCase {
    const char* Name;
    std::vector<std::string> FailMembers;
    bool MissingFolder;
    tErrorCode Code; // None: success
};

TEST(ImportStep, EachFailureHasItsCodeAndTheApplicationIsReleasedOnce) {
    const tImportCase cases[] = {
        {"success", {}, false, None},
        {"open", {"open"}, false, CannotOpenExcelFile},
        {"sheet", {"select"}, false, CannotOpenSheet},
        {"range", {"range"}, false, CannotReadRange},
        {"value", {"value"}, false, CannotReadRange},
        {"data file", {}, true, CannotSaveDestination},
        {"quit fails after success", {"quit"}, false, None},
        {"quit fails after an error", {"quit", "range"}, false, CannotReadRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::tTempDir dir;
        tRecordingApplication app;
        app.Recorder->FailMembers = c.FailMembers;
        app.Recorder->Value = Table({{T(""), T("Q1"), T("Q2")},
                                     {T("North"), D(10), D(20)},
                                     {tVariant(), D(30), tVariant()}});
        tTask task;
        task.SourcePath = dir / "in.xls";
        task.DestPath = c.MissingFolder ? dir / "no/out.txt" : dir / "out.txt";
        test::WriteBytes(dir / "out.txt", "old\r\n");
        task.Dimensions = 2;
        task.SheetName = "Data";
        task.Col1 = 1, task.Row1 = 2, task.Col2 = 3, task.Row2 = 4;
        tRunStatus status;
        status.ErrorCode = None;
        status.Failed = true; // cleared on entry
        const bool ok = ImportRange(task, status, PointLocale(), true);
        EXPECT_EQ(ok, c.Code == None);
        EXPECT_EQ(status.Failed, c.Code != None);
        EXPECT_EQ(status.ErrorCode, c.Code);
        ExpectReleasedOnce(*app.Recorder);
        EXPECT_EQ(test::ReadBytes(dir / "out.txt"),
                  c.Code == None ? "North.Q1       10\r\nNorth.Q2       20\r\n0.Q1       30\r\n"
                                 : "old\r\n");
        if (c.Code == None) {
            EXPECT_EQ(
                app.Recorder->Calls,
                (Calls{"app put displayalerts(bool:false)", "app get workbooks()",
                       "workbooks method open(&\"" + task.SourcePath + "\")",
                       "app get sheets(&\"Data\")", "sheets method select()",
                       "app get range(\"a2:c4\")", "range get value()", "app method quit()"}));
        }
    }
}

TEST(ImportStep, ByNameAndWithoutSheetReadsTheActiveSheet) {
    test::tTempDir dir;
    tRecordingApplication app;
    app.Recorder->Value = T("only");
    tTask task;
    task.SourcePath = dir / "in.xls";
    task.DestPath = dir / "out.txt";
    task.RangeText = "Total";
    tRunStatus status;
    EXPECT_TRUE(ImportRange(task, status, PointLocale(), false));
    EXPECT_FALSE(Called(app.Recorder->Calls, "sheets"));
    EXPECT_EQ(Count(app.Recorder->Calls, "app get range(&\"Total\")"), 1);
    EXPECT_EQ(test::ReadBytes(dir / "out.txt"), "only\r\n");
}

// The data file is written in pieces as its lines are made. A cell without a text met after
// many pieces ends the step with the old file as it was and nothing new in the folder; a
// destination that cannot be written still lets such a cell end it, as when the file was
// written only once its text was whole.
TEST(ImportStep, ACellWithoutATextFarDownLeavesTheOldFile) {
    Rows rows(40001, Rows::value_type{T("r"), D(1.25)});
    rows[0] = {T(""), T("c")};
    rows.back()[1] = tVariant::Error(0x55); // no error value the spreadsheet knows
    for (const bool missingFolder : {false, true}) {
        SCOPED_TRACE(missingFolder ? "missing folder" : "writable folder");
        test::tTempDir dir;
        tRecordingApplication app;
        app.Recorder->Value = Table(rows);
        tTask task;
        task.SourcePath = dir / "in.xls";
        task.DestPath = missingFolder ? dir / "no/out.txt" : dir / "out.txt";
        test::WriteBytes(dir / "out.txt", "old\r\n");
        task.Dimensions = 2;
        task.RangeText = "Data";
        tRunStatus status;
        EXPECT_THROW(ImportRange(task, status, PointLocale(), false), std::runtime_error);
        ExpectReleasedOnce(*app.Recorder);
        EXPECT_EQ(test::ReadBytes(dir / "out.txt"), "old\r\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST(ImportStep, NoApplicationCannotLaunchAndANegativeCountTouchesNothing) {
    test::tTempDir dir;
    tTask task;
    task.SourcePath = dir / "in.xls";
    task.DestPath = dir / "out.txt";
    {
        tClassRegistration none("Excel.Application", [] { return tDispatchPtr(); });
        tRunStatus status;
        EXPECT_FALSE(ImportRange(task, status, PointLocale(), true));
        EXPECT_EQ(status.ErrorCode, CannotLaunchExcel);
    }
    tRecordingApplication app;
    task.Dimensions = -1;
    tRunStatus status;
    EXPECT_FALSE(ImportRange(task, status, PointLocale(), true));
    EXPECT_EQ(status.ErrorCode, InvalidDimensionality);
    EXPECT_TRUE(app.Recorder->Calls.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
}

// ---- positional export

struct tExportCase {
    const char* Name;
    bool DestExists;
    std::int32_t Dimensions;
    std::string Data;
    std::vector<std::string> FailMembers;
    std::vector<std::string> FailPutMembers;
    tErrorCode Code;
    bool Saved;  // saveas called
    bool Closed; // close called
};

TEST(ExportStep, EachFailureHasItsCodeAndItsWayOut) {
    const std::string good = "r.a       1\r\nr.b       2\r\n";
    const tExportCase cases[] = {
        {"new workbook", false, 2, good, {}, {}, None, true, true},
        {"existing workbook", true, 2, good, {}, {}, None, true, true},
        {"open fails", true, 2, good, {"open"}, {}, CannotOpenExcelFile, false, false},
        {"new fails", false, 2, good, {"add"}, {}, CannotCreateExcelFile, false, false},
        {"sheet neither found nor added",
         false,
         2,
         good,
         {"select"},
         {},
         CannotOpenSheet,
         false,
         true},
        {"cut fails", false, 2, "r.a.x       1\r\n", {}, {}, InvalidSourceFile, false, true},
        {"not a number", false, 2, "r.a       one\r\n", {}, {}, NonNumericData, false, true},
        {"zero without a number",
         false,
         0,
         "r       1\r\n",
         {},
         {},
         CannotSaveExcelFile,
         false,
         true},
        {"write fails", false, 2, good, {}, {"value"}, CannotWriteRange, false, true},
        {"write fails, zero", false, 0, "5\r\n", {}, {"value"}, CannotReadRange, false, true},
        {"save fails", false, 2, good, {"saveas"}, {}, CannotSaveExcelFile, true, false},
        {"close fails after the save", false, 2, good, {"close"}, {}, None, true, true},
        {"quit fails", false, 2, good, {"quit"}, {}, None, true, true},
        {"close and quit fail after an error",
         false,
         2,
         "x\r\n",
         {"close", "quit"},
         {},
         InvalidSourceFile,
         false,
         true},
        {"only empty lines: saved, nothing written",
         false,
         2,
         "\r\n\r\n",
         {},
         {},
         None,
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::tTempDir dir;
        tRecordingApplication app;
        app.Recorder->FailMembers = c.FailMembers;
        app.Recorder->FailPutMembers = c.FailPutMembers;
        test::WriteBytes(dir / "in.txt", c.Data);
        if (c.DestExists) {
            test::WriteBytes(dir / "out.xls", "book");
        }
        tTask task;
        task.SourcePath = dir / "in.txt";
        task.DestPath = dir / "out.xls";
        task.Dimensions = c.Dimensions;
        task.SheetName = "S";
        task.Col1 = 2, task.Row1 = 3, task.Col2 = 1, task.Row2 = 1;
        tRunStatus status;
        const bool ok = ExportToBook(task, status, PointLocale(), true);
        EXPECT_EQ(ok, c.Code == None);
        EXPECT_EQ(status.ErrorCode, c.Code);
        EXPECT_EQ(status.Failed, c.Code != None);
        ExpectReleasedOnce(*app.Recorder);
        const Calls& calls = app.Recorder->Calls;
        EXPECT_EQ(Called(calls, "open"), c.DestExists);
        EXPECT_EQ(Called(calls, "saveas"), c.Saved);
        EXPECT_EQ(Called(calls, "close"), c.Closed);
        // Nothing reaches the sheet unless both passes succeeded.
        const bool wrote = Called(calls, "range");
        EXPECT_EQ(wrote, (c.Code == None && c.Data != "\r\n\r\n") || c.Code == CannotWriteRange ||
                             c.Code == CannotReadRange ||
                             (c.Code == CannotSaveExcelFile && c.Saved))
            << ::testing::PrintToString(calls);
        if (c.Code == None && c.Dimensions == 2 && c.Data == good) {
            EXPECT_EQ(Count(calls, "app get range(\"b3:d4\")"), 1);
            EXPECT_EQ(Written(*app.Recorder), (std::vector<std::string>{"|a|b", "r|1|2"}));
            EXPECT_EQ(Count(calls, "ActiveWorkBook method saveas(&\"" + task.DestPath + "\")"), 1);
        }
    }
}

TEST(ExportStep, AMissingSheetIsAddedInFront) {
    test::tTempDir dir;
    tRecordingApplication app;
    app.Recorder->FailMembers = {"select"};
    test::WriteBytes(dir / "in.txt", "");
    tTask task;
    task.SourcePath = dir / "in.txt";
    task.DestPath = dir / "out.xls";
    task.Dimensions = 1;
    task.SheetName = "New";
    tRunStatus status;
    // Every select fails here, so the added sheet cannot be selected either.
    EXPECT_FALSE(ExportToBook(task, status, PointLocale(), true));
    EXPECT_EQ(status.ErrorCode, CannotOpenSheet);
    EXPECT_EQ(Count(app.Recorder->Calls, "app get sheets(i4:1)"), 1);
}

TEST(ExportStep, GridsBeyondASheetFailAtTheWriteWithoutWriting) {
    test::tTempDir dir;
    tRecordingApplication app;
    std::string data;
    for (int i = 0; i < 300; ++i) {
        data += "a" + std::to_string(i) + ".b" + std::to_string(i) + ".c       1\n";
    }
    test::WriteBytes(dir / "in.txt", data);
    tTask task;
    task.SourcePath = dir / "in.txt";
    task.DestPath = dir / "out.xls";
    task.Dimensions = 3;
    task.RangeText = "Target";
    tRunStatus status;
    EXPECT_FALSE(ExportToBook(task, status, PointLocale(), false));
    EXPECT_EQ(status.ErrorCode, CannotWriteRange);
    EXPECT_FALSE(Called(app.Recorder->Calls, "range"));
    EXPECT_TRUE(Called(app.Recorder->Calls, "close"));
    ExpectReleasedOnce(*app.Recorder);
}

TEST(ExportStep, SourceFailuresComeBeforeTheApplication) {
    test::tTempDir dir;
    tRecordingApplication app;
    tTask task;
    task.SourcePath = dir / "missing.txt";
    task.DestPath = dir / "out.xls";
    task.Dimensions = 2;
    tRunStatus status;
    EXPECT_FALSE(ExportToBook(task, status, PointLocale(), true));
    EXPECT_EQ(status.ErrorCode, CannotOpenSourceFile);
    task.Dimensions = -3;
    EXPECT_FALSE(ExportToBook(task, status, PointLocale(), true));
    EXPECT_EQ(status.ErrorCode, InvalidDimensionality);
    EXPECT_TRUE(app.Recorder->Calls.empty());
    test::WriteBytes(dir / "in.txt", "a.b 1\n");
    task.SourcePath = dir / "in.txt";
    task.Dimensions = 2;
    tClassRegistration none("Excel.Application", [] { return tDispatchPtr(); });
    EXPECT_FALSE(ExportToBook(task, status, PointLocale(), true));
    EXPECT_EQ(status.ErrorCode, CannotLaunchExcel);
}

// ---- label-matching and merge export

TEST(MatchedStep, MatchFormFoldsAsciiCapitalsAndDropsSpaces) {
    const struct {
        const char* Text;
        const char* Form;
    } cases[] = {
        {"Net Cost", "netcost"}, {" A B ", "ab"},
        {"a\tb", "a\tb"},        {"\xc3\x84pfel", "\xc3\x84pfel"},
        {"2019", "2019"},        {"", ""},
        {"Z.@[", "z.@["},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchForm(c.Text), c.Form) << c.Text;
    }
}

Rows SalesTable() {
    return {{tVariant(), T("Sales"), T("Net Cost")},
            {T("North"), D(1), D(2)},
            {T("South"), D(3), D(4)}};
}

struct tMatchCase {
    const char* Name;
    std::int32_t Dimensions;
    Rows Table;
    std::string Data;
    bool Match;
    std::vector<std::string> Expected; // rows written back
};

TEST(MatchedStep, PlacesValuesByTheirLabels) {
    const std::string example = "south.netcost       9\r\neast.sales       7\r\n";
    const tMatchCase cases[] = {
        {"label matching blanks the data cells",
         2,
         SalesTable(),
         example,
         true,
         {"|Sales|Net Cost", "North||", "South||9"}},
        {"merge keeps them",
         2,
         SalesTable(),
         example,
         false,
         {"|Sales|Net Cost", "North|1|2", "South|3|9"}},
        {"a header holding a number",
         2,
         {{tVariant(), D(2019), D(2020)}, {T("a"), D(1), D(2)}},
         "A.2019       5\r\n",
         false,
         {"|2019|2020", "a|5|2"}},
        {"the rightmost header and the lowest row win",
         2,
         {{tVariant(), T("x"), T("X")}, {T("r"), D(1), D(2)}, {T("R"), D(3), D(4)}},
         "r.x       9\r\n",
         false,
         {"|x|X", "r|1|2", "R|3|9"}},
        {"too few components: the empty last one finds the row-header column",
         2,
         SalesTable(),
         "south       8\r\n",
         false,
         {"|Sales|Net Cost", "North|1|2", "8|3|4"}},
        {"a value placed in a row-header column changes later matches",
         2,
         SalesTable(),
         "south       8\r\n8.sales       6\r\nsouth.sales       5\r\n",
         false,
         {"|Sales|Net Cost", "North|1|2", "8|6|4"}},
        {"the same row labels after a row-header change find no row",
         2,
         SalesTable(),
         "south       8\r\nsouth.sales       5\r\n",
         false,
         {"|Sales|Net Cost", "North|1|2", "8|3|4"}},
        {"column labels in turn, one missing, one in another case",
         2,
         SalesTable(),
         "north.sales       1\r\nnorth.netcost       2\r\nsouth.sales       3\r\n"
         "south.nope       4\r\nsouth.netcost       5\r\nnorth.NetCost       6\r\n"
         "north.sales       7\r\n",
         false,
         {"|Sales|Net Cost", "North|7|6", "South|3|5"}},
        {"letters outside ASCII keep their case",
         2,
         {{tVariant(), T("\xc3\x84pfel")}, {T("r"), D(1)}},
         "r.\xc3\xa4pfel       5\r\n",
         false,
         {"|\xc3\x84pfel", "r|1"}},
        {"labels that miss are no error, whatever their value",
         2,
         SalesTable(),
         "west.sales       x\r\n",
         false,
         {"|Sales|Net Cost", "North|1|2", "South|3|4"}},
        {"one component: row 1 of the matching column",
         1,
         SalesTable(),
         "netcost       7\r\n",
         true,
         {"|Sales|Net Cost", "||7", "||"}},
        {"one component, one-row table: nothing placed",
         1,
         {{T("a"), T("b")}},
         "b       7\r\n",
         false,
         {"a|b"}},
        {"table narrower than the row headers: no row",
         4,
         SalesTable(),
         "a.b.c.sales       7\r\n",
         false,
         {"|Sales|Net Cost", "North|1|2", "South|3|4"}},
        {"three components",
         3,
         {{tVariant(), tVariant(), T("Q1")}, {T("N"), T("Retail"), D(1)}, {T("N"), T("Web"), D(2)}},
         "n.web.q1       5\r\nn.retail.q2       6\r\n",
         true,
         {"||Q1", "N|Retail|", "N|Web|5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::tTempDir dir;
        tRecordingApplication app;
        app.Recorder->Value = Table(c.Table);
        test::WriteBytes(dir / "in.txt", c.Data);
        tTask task;
        task.SourcePath = dir / "in.txt";
        task.DestPath = dir / "book.xls";
        task.Dimensions = c.Dimensions;
        task.Col1 = 2, task.Row1 = 3, task.Col2 = 4, task.Row2 = 5;
        tRunStatus status;
        EXPECT_TRUE(ExportMatched(task, status, PointLocale(), true, c.Match))
            << static_cast<int>(status.ErrorCode);
        EXPECT_EQ(Written(*app.Recorder), c.Expected);
        ExpectReleasedOnce(*app.Recorder);
        EXPECT_EQ(app.Recorder->Calls.at(3), "app get range(\"b3:d5\")");
    }
}

struct tMatchFailCase {
    const char* Name;
    std::string Data;
    std::vector<std::string> FailMembers;
    std::vector<std::string> FailPutMembers;
    tErrorCode Code;
    bool Closed;
};

TEST(MatchedStep, EachFailureHasItsCodeAndItsWayOut) {
    const std::string good = "north.sales       5\r\n";
    const tMatchFailCase cases[] = {
        {"open", good, {"open"}, {}, CannotOpenExcelFile, false},
        {"sheet", good, {"select"}, {}, CannotOpenExcelFile, false},
        {"range", good, {"range"}, {}, CannotReadRange, false},
        {"a component too many",
         "north.sales.x       5\r\nnorth.sales       5\r\n",
         {},
         {},
         InvalidSourceFile,
         true},
        {"not a number where it matches",
         "north.sales       five\r\n",
         {},
         {},
         CannotSaveExcelFile,
         true},
        {"empty value where it matches", "north.sales \r\n", {}, {}, CannotSaveExcelFile, true},
        {"the last failure is reported",
         "north.sales       x\r\na.b.c       1\r\n",
         {},
         {},
         InvalidSourceFile,
         true},
        {"write", good, {}, {"value"}, CannotWriteRange, true},
        {"save", good, {"saveas"}, {}, CannotSaveExcelFile, true},
        {"quit after a failed save", good, {"saveas", "quit"}, {}, CannotSaveExcelFile, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::tTempDir dir;
        tRecordingApplication app;
        app.Recorder->Value = Table(SalesTable());
        app.Recorder->FailMembers = c.FailMembers;
        app.Recorder->FailPutMembers = c.FailPutMembers;
        test::WriteBytes(dir / "in.txt", c.Data);
        tTask task;
        task.SourcePath = dir / "in.txt";
        task.DestPath = dir / "book.xls";
        task.Dimensions = 2;
        task.SheetName = "S";
        task.RangeText = "Table";
        tRunStatus status;
        EXPECT_FALSE(ExportMatched(task, status, PointLocale(), false, false));
        EXPECT_EQ(status.ErrorCode, c.Code);
        EXPECT_TRUE(status.Failed);
        ExpectReleasedOnce(*app.Recorder);
        EXPECT_EQ(Called(app.Recorder->Calls, "close"), c.Closed);
        const bool putRange = std::any_of(
            app.Recorder->Calls.begin(), app.Recorder->Calls.end(),
            [](const std::string& call) { return call.rfind("range put value(", 0) == 0; });
        EXPECT_EQ(putRange, c.Code == CannotWriteRange || (c.Code == CannotSaveExcelFile &&
                                                           Called(app.Recorder->Calls, "saveas")));
    }
}

// Enough lines to be read in many pieces: every value lands where one pass in order puts it,
// the last line of a cell winning, and the failure recorded is the last failing line's,
// wherever it falls.
TEST(MatchedStep, ManyLinesArePlacedInFileOrder) {
    constexpr int kLines = 30000;
    const char* rows[] = {"north", "south", "west"};
    const char* cols[] = {"sales", "netcost", "nope", "NetCost"};
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) {
        lines.push_back(std::string(rows[i % 3]) + "." + cols[(i / 3) % 4] + "       " +
                        std::to_string(i));
    }
    // Where the lines above leave each cell: the last line of each row and column that match.
    const auto last = [&](int row, int col) {
        int found = -1;
        for (int i = 0; i < kLines; ++i) {
            const int c = (i / 3) % 4;
            if (i % 3 == row && (c == col || (col == 1 && c == 3))) {
                found = i;
            }
        }
        return std::to_string(found);
    };
    const std::vector<std::string> placed = {"|Sales|Net Cost",
                                             "North|" + last(0, 0) + "|" + last(0, 1),
                                             "South|" + last(1, 0) + "|" + last(1, 1)};
    const struct {
        const char* Name;
        std::vector<std::pair<std::size_t, std::string>> Changes; // line, its new text
        std::optional<tErrorCode> Code;
    } cases[] = {
        {"every line good", {}, std::nullopt},
        {"a value that is no number, late",
         {{kLines - 7, "south.sales       x"}},
         CannotSaveExcelFile},
        {"a bad cut, then a bad value",
         {{5000, "a.b.c       1"}, {kLines - 7, "south.sales       x"}},
         CannotSaveExcelFile},
        {"a bad value, then a bad cut",
         {{5000, "south.sales       x"}, {kLines - 7, "a.b.c       1"}},
         InvalidSourceFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string data;
        std::vector<std::string> changed = lines;
        for (const auto& [line, text] : c.Changes) {
            changed[line] = text;
        }
        for (const std::string& line : changed) {
            data += line + "\r\n";
        }
        test::tTempDir dir;
        tRecordingApplication app;
        app.Recorder->Value = Table(SalesTable());
        test::WriteBytes(dir / "in.txt", data);
        tTask task;
        task.SourcePath = dir / "in.txt";
        task.DestPath = dir / "book.xls";
        task.Dimensions = 2;
        task.Col1 = 2, task.Row1 = 3, task.Col2 = 4, task.Row2 = 5;
        tRunStatus status;
        EXPECT_EQ(ExportMatched(task, status, PointLocale(), true, false), !c.Code);
        if (c.Code) {
            EXPECT_EQ(status.ErrorCode, *c.Code);
            EXPECT_TRUE(Written(*app.Recorder).empty());
        } else {
            EXPECT_EQ(Written(*app.Recorder), placed);
        }
        ExpectReleasedOnce(*app.Recorder);
    }
}

// The lines of a data file spread over threads in pieces of any size: the table written and
// the failure are those of one pass in order. The texts have what a piece's edge can cut
// through (a CR LF, a lone CR, empty lines, a long line), a NUL that ends the text, failures
// early and late, and a line that writes into the row-header column, which changes the rows
// later lines match.
TEST(MatchedStep, ASplitPlacesAsOnePassDoes) {
    const Rows table = {{T("Region"), T("Sales"), T("Net Cost")},
                        {T("North"), D(1), D(2)},
                        {T("South"), D(3), D(4)},
                        {T("West"), D(5), D(6)}};
    const char* rows[] = {"north", "South", "west", "east"};
    const char* cols[] = {"sales", "net cost", "nope"};
    const char* breaks[] = {"\r\n", "\n", "\r", "\r\n\r\n"};
    const auto lines = [&](int from, int count) {
        std::string text;
        for (int i = from; i < from + count; ++i) {
            text += std::string(rows[i % 4]) + "." + cols[(i / 4) % 3] + "       " +
                    std::to_string(i) + breaks[(i / 7) % 4];
        }
        return text;
    };
    const std::string longLine = "north.sales" + std::string(3000, ' ') + "77\r\n";
    const struct {
        const char* Name;
        std::string Data;
        bool Changes = true; // some value lands in North's row
    } cases[] = {
        {"good lines", lines(0, 400)},
        {"breaks first, a CR last", "\r\n\n\r\r" + lines(0, 300) + "\r"},
        {"a NUL first", std::string(1, '\0') + lines(0, 100), false},
        {"lines of breaks alone",
         std::string(600, '\n') + "north.sales 3\r" + std::string(600, '\r')},
        {"a long line among them", lines(0, 100) + longLine + lines(100, 100)},
        {"no break at the end", lines(0, 200) + "west.sales 9"},
        {"a row header written early",
         lines(0, 50) + "north.region 12\r\n" + lines(50, 150) + "12.sales 8\r\n" + lines(200, 9)},
        {"a row header written in the last line", lines(0, 300) + "south.region 0.5"},
        {"a NUL ends the text", lines(0, 150) + "west.sa" + std::string(1, '\0') + lines(0, 150)},
        {"a bad cut, late", lines(0, 300) + "a.b.c 1\r\n" + lines(300, 3)},
        {"a bad value, then a bad cut",
         lines(0, 10) + "north.sales x\r\n" + lines(10, 200) + "a.b.c 1\r\n" + lines(210, 10)},
        {"a bad cut, then a bad value",
         "a.b.c 1\r\n" + lines(0, 200) + "south.net cost 1,5\r\n" + lines(200, 10)},
    };
    const auto run = [&](const std::string& data, const tPlacingSplit& split, tRunStatus& status) {
        test::tTempDir dir;
        tRecordingApplication app;
        app.Recorder->Value = Table(table);
        test::WriteBytes(dir / "in.txt", data);
        tTask task;
        task.SourcePath = dir / "in.txt";
        task.DestPath = dir / "book.xls";
        task.Dimensions = 2;
        task.Col1 = 1, task.Row1 = 1, task.Col2 = 3, task.Row2 = 4;
        ExportMatched(task, status, PointLocale(), true, false, nullptr, split);
        return Written(*app.Recorder);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        tRunStatus one;
        const std::vector<std::string> expected = run(c.Data, {1, 4096}, one);
        // The lines changed the table, or the run failed and wrote nothing.
        if (one.Failed) {
            EXPECT_TRUE(expected.empty());
        } else {
            ASSERT_EQ(expected.size(), 4u);
            EXPECT_EQ(expected[1] != "North|1|2", c.Changes);
        }
        for (const std::size_t threads : {2u, 5u}) {
            for (const std::size_t piece : {1u, 3u, 64u, 700u, 5000u}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " +
                             std::to_string(piece));
                tRunStatus split;
                EXPECT_EQ(run(c.Data, {threads, piece}, split), expected);
                EXPECT_EQ(split.Failed, one.Failed);
                EXPECT_EQ(split.ErrorCode, one.ErrorCode);
            }
        }
    }
}

TEST(MatchedStep, TheApplicationStartsBeforeTheDataFileIsRead) {
    test::tTempDir dir;
    tRecordingApplication app;
    tTask task;
    task.SourcePath = dir / "missing.txt";
    task.DestPath = dir / "book.xls";
    task.Dimensions = 2;
    tRunStatus status;
    EXPECT_FALSE(ExportMatched(task, status, PointLocale(), true, true));
    EXPECT_EQ(status.ErrorCode, CannotOpenSourceFile);
    EXPECT_EQ(app.Recorder->Calls,
              (Calls{"app put displayalerts(bool:false)", "app method quit()"}));
    for (const std::int32_t n : {0, -1}) {
        app.Recorder->Calls.clear();
        task.Dimensions = n;
        EXPECT_FALSE(ExportMatched(task, status, PointLocale(), true, false));
        EXPECT_EQ(status.ErrorCode, InvalidDimensionality);
        EXPECT_TRUE(app.Recorder->Calls.empty());
    }
}

} // namespace
} // namespace sheetrun
