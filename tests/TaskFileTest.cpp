// Task file reading: integer text, line count, action choice, range line, flags.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TestFiles.h"
#include "run/TaskFile.h"

namespace sheetrun {
namespace {

using enum tErrorCode;

TEST(TextToInt, AcceptsDecimalAndHexadecimalForms) {
    struct tCase {
        const char* Text;
        std::int32_t Value;
    };
    const tCase cases[] = {
        {"0", 0},
        {"2", 2},
        {" 2", 2},
        {"   -1", -1},
        {"+7", 7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$A", 10},
        {"$a", 10},
        {"xff", 255},
        {"XFF", 255},
        {"0x10", 16},
        {"0X7fffffff", 2147483647},
        {"$FFFFFFFF", -1},
        {"$80000000", -2147483647 - 1},
        {"$000000001", 1}, // leading zeros are not significant
        {" $1F", 31},
        {"$0", 0},
    };
    for (const auto& c : cases) {
        const auto value = TextToInt(c.Text);
        ASSERT_TRUE(value.has_value()) << "'" << c.Text << "'";
        EXPECT_EQ(*value, c.Value) << "'" << c.Text << "'";
    }
}

TEST(TextToInt, RefusesEverythingElse) {
    const char* const cases[] = {
        "",           " ",   "-",   "+",          "- 1",         "2 ",
        "2x",         "1.0", "1e3", "2147483648", "-2147483649", "99999999999999999999",
        "$",          "0x",  "x",   "-$1",        "+0x1",        "$G",
        "$100000000", "$1 ", "\t1", "1,2",        "0x-1",        "$ 1",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(TextToInt(text).has_value()) << "'" << text << "'";
    }
    EXPECT_FALSE(TextToInt(std::string("1\0", 2)).has_value());
}

struct tTaskResult {
    tTask Task;
    tErrorCode Code = None;
};

tTaskResult Read(const std::string& bytes) {
    test::tTempDir dir;
    test::WriteBytes(dir / "task.txt", bytes);
    tTaskResult result;
    tRunStatus status;
    ReadTask(dir / "task.txt", "/cwd/", result.Task, status);
    result.Code = status.ErrorCode;
    EXPECT_FALSE(status.Failed); // only the transfer steps set Failed
    return result;
}

// Five task lines with the given range line and optional flag lines.
std::string Task(const std::string& source, const std::string& dest, const std::string& range,
                 const std::string& extra = "", const std::string& dims = "2") {
    return source + "\r\n" + dest + "\r\n" + dims + "\r\nSheet1\r\n" + range + "\r\n" + extra;
}

TEST(ReadTask, LineCountDecidesInvalidTaskFile) {
    EXPECT_EQ(Read("").Code, InvalidTaskFile);
    EXPECT_EQ(Read("a.xls\r\nb.txt\r\n1\r\nS\r\n").Code, InvalidTaskFile);
    EXPECT_EQ(Read("a.xls\r\nb.txt\r\n1\r\nS\r\nA1").Code, None);     // no final break
    EXPECT_EQ(Read("a.xls\nb.txt\r1\r\nS\nA1\n/l\n/m\n").Code, None); // seven lines
    EXPECT_EQ(Read("a.xls\r\nb.txt\r\n1\r\nS\r\nA1\r\n/l\r\n/m\r\n\r\n").Code,
              InvalidTaskFile); // eight
    EXPECT_EQ(Read("a.xls\r\nb.txt\r\n1\r\nS\r\nA1\r\n\r\n\r\nx").Code, InvalidTaskFile);
    EXPECT_EQ(Read(std::string("a.xls\r\nb.txt\r\n1\r\nS\r\nA1\r\n\0/l\r\n/m\r\n", 24)).Code, None);

    tTask task;
    tRunStatus status;
    ReadTask("/nonexistent-folder/task.txt", "/", task, status);
    EXPECT_EQ(status.ErrorCode, CannotOpenTaskFile);
}

TEST(ReadTask, ExtensionsChooseImportOrExport) {
    struct tCase {
        const char* Source;
        const char* Dest;
        std::int32_t Action; // 0: CannotDetermineAction
    };
    const tCase cases[] = {
        {"in.XLS", "out.txt", actImportNamed},
        {"in.Wk1", "out.txt", actImportNamed},
        {"in.wq1", "out.txt", actImportNamed},
        {"in.WKS", "out", actImportNamed},
        {"in.txt", "OUT.xls", actExportNamed},
        {"a.xls", "b.xls", actExportNamed},
        {"a.wk1", "b.XlS", actExportNamed},
        {"a.xls ", "b.txt", 0},
        {"a.txt", "b.txt", 0},
        {"xls", "b.txt", 0},
        {".xls", "b.txt", actImportNamed},
        {"a.txt", "b.wk1", 0},
        {"a.xlsx", "b.txt", 0},
    };
    for (const auto& c : cases) {
        const auto r = Read(Task(c.Source, c.Dest, "B2:D9"));
        if (c.Action == 0) {
            EXPECT_EQ(r.Code, CannotDetermineAction) << c.Source << " " << c.Dest;
        } else {
            EXPECT_EQ(r.Code, None) << c.Source << " " << c.Dest;
            EXPECT_EQ(r.Task.Action, c.Action) << c.Source << " " << c.Dest;
        }
    }
}

TEST(ReadTask, PathsAreResolvedAndLinesKeptAsRead) {
    const auto r = Read("in.txt\r\n/abs/out.xls\r\n 3\r\n My Sheet \r\nB2:D9\r\n");
    EXPECT_EQ(r.Code, None);
    EXPECT_EQ(r.Task.SourcePath, "/cwd/in.txt");
    EXPECT_EQ(r.Task.DestPath, "/abs/out.xls");
    EXPECT_EQ(r.Task.Dimensions, 3);
    EXPECT_EQ(r.Task.SheetName, " My Sheet ");
    EXPECT_EQ(r.Task.RangeText, "B2:D9");
    EXPECT_EQ(r.Task.Action, actExportNamed);
    // A non-empty range line sets all four coordinates to 1 before it is cut.
    EXPECT_EQ(r.Task.Col1, 1);
    EXPECT_EQ(r.Task.Row2, 1);
}

TEST(ReadTask, NumberOfDimensions) {
    struct tCase {
        const char* Line;
        std::int32_t Dims;
        tErrorCode Code;
    };
    const tCase cases[] = {
        {" 2", 2, None},
        {"2 ", 0, InvalidDimensionality},
        {"", 0, InvalidDimensionality},
        {"$A", 10, None},
        {"-1", -1, None},
        {"0", 0, None},
    };
    for (const auto& c : cases) {
        const auto r = Read(Task("in.txt", "out.xls", "A1", "", c.Line));
        EXPECT_EQ(r.Code, c.Code) << "'" << c.Line << "'";
        EXPECT_EQ(r.Task.Dimensions, c.Dims) << "'" << c.Line << "'";
    }
}

TEST(ReadTask, RangeLine) {
    struct tCase {
        const char* Source;
        const char* Dest;
        const char* Range;
        const char* Dims;
        tErrorCode Code;
        std::int32_t Action;
        std::int32_t Col1, Row1, Col2, Row2;
    };
    const tCase cases[] = {
        // Empty range line: import refused, export at 1,1 with no second corner.
        {"a.xls", "b.txt", "", "2", InvalidImportRange, actImportAt, 0, 0, 0, 0},
        {"a.xls", "b.txt", "", "x", InvalidImportRange, actImportAt, 0, 0, 0, 0},
        {"a.txt", "b.xls", "", "2", None, actExportAt, 1, 1, 0, 0},
        // Address text.
        {"a.xls", "b.txt", "B2:D9", "2", None, actImportNamed, 1, 1, 1, 1},
        // Coordinates.
        {"a.xls", "b.txt", "2,3,5,9", "2", None, actImportAt, 2, 3, 5, 9},
        {"a.xls", "b.txt", "2,3", "2", InvalidRange, actImportAt, 2, 3, 1, 1},
        {"a.xls", "b.txt", "1,1", "2", None, actImportAt, 1, 1, 1, 1},
        {"a.xls", "b.txt", "3,1,2,5", "2", InvalidRange, actImportAt, 3, 1, 2, 5},
        {"a.xls", "b.txt", "1,3,2,2", "2", InvalidRange, actImportAt, 1, 3, 2, 2},
        {"a.xls", "b.txt", "1, 2,1, 2", "2", None, actImportAt, 1, 2, 1, 2},
        {"a.xls", "b.txt", "-1,0,1,1", "2", None, actImportAt, -1, 0, 1, 1},
        {"a.txt", "b.xls", "3,2", "2", None, actExportAt, 3, 2, 1, 1},
        {"a.txt", "b.xls", "1, 2", "2", None, actExportAt, 1, 2, 1, 1},
        {"a.txt", "b.xls", "1 ,2", "2", InvalidRange, actExportAt, 1, 1, 1, 1},
        {"a.txt", "b.xls", "1,,2", "2", InvalidRange, actExportAt, 1, 1, 1, 1},
        {"a.txt", "b.xls", "1,2,", "2", InvalidRange, actExportAt, 1, 2, 1, 1},
        {"a.txt", "b.xls", ",", "2", InvalidRange, actExportAt, 1, 1, 1, 1},
        {"a.txt", "b.xls", "5,$A,x,2", "2", InvalidRange, actExportAt, 5, 10, 1, 1},
        // A fifth piece is refused after the four coordinates are read.
        {"a.txt", "b.xls", "1,2,3,4,5", "2", InvalidRange, actExportAt, 1, 2, 3, 4},
        {"a.xls", "b.txt", "1,1,2,2,", "2", InvalidRange, actImportAt, 1, 1, 2, 2},
        // The later code replaces the earlier one.
        {"a.txt", "b.xls", "1,x", "bad", InvalidRange, actExportAt, 1, 1, 1, 1},
        {"a.txt", "b.xls", "1,2", "bad", InvalidDimensionality, actExportAt, 1, 2, 1, 1},
    };
    for (const auto& c : cases) {
        const auto r = Read(Task(c.Source, c.Dest, c.Range, "", c.Dims));
        const std::string what = std::string(c.Source) + " " + c.Range;
        EXPECT_EQ(r.Code, c.Code) << what;
        EXPECT_EQ(r.Task.Action, c.Action) << what;
        EXPECT_EQ(r.Task.Col1, c.Col1) << what;
        EXPECT_EQ(r.Task.Row1, c.Row1) << what;
        EXPECT_EQ(r.Task.Col2, c.Col2) << what;
        EXPECT_EQ(r.Task.Row2, c.Row2) << what;
        EXPECT_TRUE(r.Task.RangeText.empty() || r.Task.RangeText == c.Range) << what;
    }
}

TEST(ReadTask, FlagLines) {
    struct tCase {
        const char* Extra; // lines 6 and 7
        std::int32_t AtAction;
        std::int32_t NamedAction;
    };
    const tCase cases[] = {
        {"", actExportAt, actExportNamed},
        {"/l", actMatchAt, actMatchNamed},
        {"/L\r\n", actMatchAt, actMatchNamed},
        {"/l\r\n/M\r\n", actMergeAt, actMergeNamed},
        {"/L\r\n/m", actMergeAt, actMergeNamed},
        {"/m\r\n", actMergeAt, actMergeNamed},
        {"/M\r\n/l\r\n", actMergeAt, actMergeNamed},
        {"/m\r\n/m\r\n", actMergeAt, actMergeNamed},
        {"\r\n/m\r\n", actExportAt, actExportNamed},
        {"x\r\n/m\r\n", actExportAt, actExportNamed},
        {"/l \r\n", actExportAt, actExportNamed},
        {"/l\r\n/l\r\n", actMatchAt, actMatchNamed},
        {"/l\r\n/m \r\n", actMatchAt, actMatchNamed},
        {"-l\r\n", actExportAt, actExportNamed},
    };
    for (const auto& c : cases) {
        const auto at = Read(Task("in.txt", "out.xls", "1,1", c.Extra));
        EXPECT_EQ(at.Code, None) << c.Extra;
        EXPECT_EQ(at.Task.Action, c.AtAction) << c.Extra;
        const auto named = Read(Task("in.txt", "out.xls", "Data", c.Extra));
        EXPECT_EQ(named.Code, None) << c.Extra;
        EXPECT_EQ(named.Task.Action, c.NamedAction) << c.Extra;
        const auto empty = Read(Task("in.txt", "out.xls", "", c.Extra));
        EXPECT_EQ(empty.Task.Action, c.AtAction) << c.Extra;
        // Flags never change an import.
        const auto import = Read(Task("in.xls", "out.txt", "Data", c.Extra));
        EXPECT_EQ(import.Task.Action, actImportNamed) << c.Extra;
        const auto importAt = Read(Task("in.xls", "out.txt", "1,1,2,2", c.Extra));
        EXPECT_EQ(importAt.Task.Action, actImportAt) << c.Extra;
    }
}

} // namespace
} // namespace sheetrun
