// Imports by the real program from a workbook of every legacy format: a named range or
// coordinates, on the one sheet named after the file, or on a BIFF5 workbook's sheet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "task/Lines.h"

namespace sheetrun {
namespace {

struct tImportCase {
    std::string Corpus; // under tests/data/corpus/
    std::string As;     // the name it is copied to
    std::string Sheet;
    std::string Range;
    std::string Report; // the report line
    tLines Out;         // the data file, when the import worked
};

TEST(LegacyImport, EveryFormatThroughTheProgram) {
    const std::string done = "All Done";
    const std::vector<tImportCase> cases = {
        {"wk1/write_L2.wk1", "book.wk1", "book", "D2", done, {"sheetjs"}},
        {"wk1/KSBASE.WK1", "ks.wk1", "ks", "OBSERV", done, {"4001"}}, // a named range
        {"wks/write_L1.wks", "book.wks", "", "A1", done, {"1"}},
        {"wq1/KSBASE.WQ1", "ks.wq1", "KS", "OBSERV", done, {"4001"}},
        {"xls/biff2/CRLFX5_2.XLS", "old.xls", "old", "A1", done, {"Normal"}},
        {"xls/biff3/CRLFX5_3.XLS", "old.xls", "old", "A1", done, {"Normal"}},
        {"xls/biff4/CRLFX5_4.XLS", "old.xls", "old", "A1", done, {"Normal"}},
        // SheetJS names A1 (2) in the workbook, SHEETjs A2 (3) on Sheet1: names ignore case and
        // the sheet's own name wins there.
        {"xls/biff5/defined_names_simple.xls", "names.xls", "Sheet1", "SheetJS", done, {"3"}},
        // The one sheet is named after the file: another name is not there.
        {"wk1/write_L2.wk1",
         "book.wk1",
         "Sheet1",
         "D2",
         "Error       Cannot open specified sheet",
         {}},
        // Release 3 and later are refused.
        {"lotus-other/crlfq9.wk3", "book.wk1", "", "A1", "Error       Cannot open Excel file", {}},
    };
    for (const auto& c : cases) {
        test::tTempDir dir;
        test::WriteBytes(dir / c.As,
                         test::ReadBytes(std::string(SHEETRUN_TEST_DATA) + "/corpus/" + c.Corpus));
        SaveLines(dir / "task.txt", tLines{c.As, "out.txt", "0", c.Sheet, c.Range});
        const auto r = test::RunProgram(dir.Path(), {"task.txt", "report.txt"});
        EXPECT_EQ(r.Status, 0) << c.Corpus << ": " << r.Out;
        const tLines report = LoadLines(dir / "report.txt");
        ASSERT_FALSE(report.empty()) << c.Corpus;
        EXPECT_EQ(report.back(), c.Report) << c.Corpus;
        if (c.Report == done) {
            EXPECT_EQ(LoadLines(dir / "out.txt"), c.Out) << c.Corpus;
        }
    }
}

} // namespace
} // namespace sheetrun
