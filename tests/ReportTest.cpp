// The report lines: the exact text of every code, and the append under its lock.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "TestFiles.h"
#include "run/Report.h"

namespace sheetrun {
namespace {

// Keeps the codes and the message table in step: every name gives its own exact line, the
// names are numbered 1 to 17 in the table's order, and there is no message beyond them.
TEST(ErrorLine, EveryCodeHasItsExactLine) {
    const struct {
        tErrorCode Code;
        const char* Line;
    } cases[] = {
        {tErrorCode::InvalidTaskFile, "Error       Invalid task file"},
        {tErrorCode::CannotOpenTaskFile, "Error       Cannot open task file"},
        {tErrorCode::CannotDetermineAction, "Error       Cannot determine action"},
        {tErrorCode::InvalidDimensionality, "Error       Invalid dimensionality"},
        {tErrorCode::InvalidImportRange, "Error       Invalid range specification for import"},
        {tErrorCode::InvalidRange, "Error       Invalid range specification"},
        {tErrorCode::CannotLaunchExcel, "Error       Cannot launch Excel"},
        {tErrorCode::CannotOpenExcelFile, "Error       Cannot open Excel file"},
        {tErrorCode::CannotOpenSheet, "Error       Cannot open specified sheet"},
        {tErrorCode::CannotReadRange, "Error       Cannot read specified range"},
        {tErrorCode::CannotSaveDestination, "Error       Cannot save destination file"},
        {tErrorCode::InvalidSourceFile, "Error       Invalid source file"},
        {tErrorCode::CannotWriteRange, "Error       Cannot write into specified range"},
        {tErrorCode::CannotOpenSourceFile, "Error       Cannot open source file"},
        {tErrorCode::CannotCreateExcelFile, "Error       Cannot create new Excel file"},
        {tErrorCode::CannotSaveExcelFile, "Error       Cannot save Excel file"},
        {tErrorCode::NonNumericData, "Error       Non-numeric data"},
    };
    ASSERT_EQ(ErrorMessages.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(cases[i].Code), i + 1) << cases[i].Line;
        EXPECT_EQ(ErrorLine(cases[i].Code), cases[i].Line);
    }
    EXPECT_EQ(ErrorMessage(tErrorCode::None), "Unknown error");
    EXPECT_EQ(ErrorMessage(static_cast<tErrorCode>(kErrorCodeCount + 1)), "Unknown error");
}

TEST(WriteReport, AppendsAndReportsWhetherItCould) {
    test::tTempDir dir;
    tStringOut out;
    EXPECT_TRUE(WriteReport(dir / "r.txt", "All Done", out));
    EXPECT_TRUE(WriteReport(dir / "r.txt", ErrorLine(tErrorCode::CannotWriteRange), out));
    EXPECT_EQ(test::ReadBytes(dir / "r.txt"),
              "All Done\r\nError       Cannot write into specified range\r\n");
    EXPECT_EQ(out.Text(), "");
    // The lock lives beside the report, so replacing the report does not lose it.
    EXPECT_TRUE(std::filesystem::exists(ReportLockPath(dir / "r.txt")));

    EXPECT_FALSE(WriteReport(dir.Path(), "All Done", out));
    EXPECT_EQ(out.Text().substr(0, 49), "Invalid call format or report file specification\n");
}

} // namespace
} // namespace sheetrun
