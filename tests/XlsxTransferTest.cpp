// .xlsx and .ods workbooks through the real program: only with SHEETRUN_FORMATS, imports from
// files other programs saved, exports into new and existing .xlsx files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "engine/formats/Formats.h"
#include "engine/formats/zip/ZipArchive.h"
#include "run/WorkbookFormats.h"
#include "task/Lines.h"

namespace sheetrun {
namespace {

// SHEETRUN_TEST_DATA is a macro that must be a string literal at compile time. The tests copy
// files out of this folder into a temporary one before running the program, so an export never
// changes the stored samples.
const std::string kData = SHEETRUN_TEST_DATA;

// Sets SHEETRUN_FORMATS for the programs a test runs, and takes it away at the end.
class tFormatsSetting {
public:
    // A null pointer removes the variable instead of setting it, so a test for the unset case does
    // not depend on the environment it was started in. The last argument of setenv makes it
    // replace an existing value.
    explicit tFormatsSetting(const char* value) {
        if (value) {
            ::setenv("SHEETRUN_FORMATS", value, 1);
        } else {
            ::unsetenv("SHEETRUN_FORMATS");
        }
    }
    // The variable is removed, not put back to what it was before. The object must be a named
    // local that outlives the RunTask calls, because the started program takes its environment at
    // launch.
    ~tFormatsSetting() { ::unsetenv("SHEETRUN_FORMATS"); }
};

// Writes the task file, runs the program in the folder and returns the last line of its report, or
// an empty string for an empty report. Exit status 0 is expected even where the caller looks for
// an "Error" line: a refused task is told by the report, not by the status.
std::string RunTask(const test::tTempDir& dir, const tLines& task) {
    SaveLines(dir / "task.txt", task);
    const auto r = test::RunProgram(dir.Path(), {"task.txt", "report.txt"});
    EXPECT_EQ(r.Status, 0) << r.Out;
    const tLines report = LoadLines(dir / "report.txt");
    return report.empty() ? std::string() : report.back();
}

// The second argument is true when the list is for destinations: then ods drops out, even when the
// setting names it.
TEST(WorkbookFormats, OptInWords) {
    using V = std::vector<std::string>;
    EXPECT_EQ(OptInWorkbookExtensions(nullptr, false), V{});
    EXPECT_EQ(OptInWorkbookExtensions("", false), V{});
    // One word can bring several extensions: xlsx also stands for .xlsm. The parentheses keep the
    // macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(OptInWorkbookExtensions("xlsx", false), (V{".xlsx", ".xlsm"}));
    EXPECT_EQ(OptInWorkbookExtensions("XLSX, Ods", false), (V{".xlsx", ".xlsm", ".ods"}));
    EXPECT_EQ(OptInWorkbookExtensions("ods,xlsx", true), (V{".xlsx", ".xlsm"}));
    // Words must match whole, so xlsx2 does not count as xlsx, and unknown words are passed over
    // without an error.
    EXPECT_EQ(OptInWorkbookExtensions("xls,csv,xlsx2", false), V{});
}

TEST(XlsxTransfer, UnsetTheNewExtensionsStayCode3) {
    const tFormatsSetting unset(nullptr);
    test::tTempDir dir;
    test::WriteBytes(dir / "book.xlsx", test::ReadBytes(kData + "/xlsx/libreoffice.xlsx"));
    SaveLines(dir / "in.txt", tLines{"1"});
    // Two imports and one export. The expected message is the same for book.ods, although no such
    // file is created.
    for (const tLines& task : {tLines{"book.xlsx", "out.txt", "0", "", "A1"},
                               tLines{"book.ods", "out.txt", "0", "", "A1"},
                               tLines{"in.txt", "new.xlsx", "0", "", "A1"}}) {
        EXPECT_EQ(RunTask(dir, task), "Error       Cannot determine action") << task[0];
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "new.xlsx"));
}

TEST(XlsxTransfer, ImportsFromFilesOtherProgramsSaved) {
    const tFormatsSetting set("xlsx,ods");
    struct tCase {
        const char* File;
        const char* As;
        const char* Sheet;
        const char* Range;
        tLines Out;
    };
    // The copy's name differs from the sample's, so the cases also cover an extension in capitals
    // and .xlsm. Ranges come as a defined name, a lower-case address, numbers with the column
    // first ("2,1,2,1" is B1 alone), and a column past Z.
    const std::vector<tCase> cases = {
        {"libreoffice.xlsx", "lo.xlsx", "Q1 data", "Local", {"12.5"}},
        {"gnumeric.xlsx", "g.XLSX", "Numbers", "b4", {"-0.35"}},
        {"openpyxl.xlsx", "o.xlsm", "", "2,1,2,1", {"12.5"}}, // active sheet: Q1 data
        {"openpyxl-1904.xlsx", "d.xlsx", "Numbers", "AB40", {"40"}},
        {"libreoffice.ods", "lo.ods", "Numbers", "B4", {"-0.35"}},
        {"libreoffice.ods", "lo.ods", "Q1 data", "Local", {"12.5"}},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so an out.txt left by an earlier one cannot pass for this
        // result.
        test::tTempDir dir;
        test::WriteBytes(dir / c.As, test::ReadBytes(kData + "/xlsx/" + c.File));
        EXPECT_EQ(RunTask(dir, tLines{c.As, "out.txt", "0", c.Sheet, c.Range}), "All Done")
            << c.File << " " << c.Range;
        EXPECT_EQ(LoadLines(dir / "out.txt"), c.Out) << c.File << " " << c.Range;
    }
}

TEST(XlsxTransfer, ExportsIntoNewAndExistingWorkbooks) {
    const tFormatsSetting set("xlsx,ods");
    test::tTempDir dir;
    SaveLines(dir / "in.txt",
              tLines{"North.Q1       12.5", "South.Q1       -3", "North.Q2       1e-7"});
    // "2,3" is column 2, row 3, so the block starts at B3. The keys split at the dot: North and
    // South go down column B from row 4, Q1 and Q2 across row 3 from column C. North.Q1 therefore
    // lands in C4, which is Find(3, 2), counted from 0 with the row first.
    EXPECT_EQ(RunTask(dir, tLines{"in.txt", "new.xlsx", "2", "Report", "2,3"}), "All Done");
    const auto made = engine::ReadWorkbook(test::ReadBytes(dir / "new.xlsx"), "unused");
    const engine::tSheet* report = nullptr;
    for (const auto& s : made->Sheets) {
        if (s->Name == "Report") {
            report = s.get();
        }
    }
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->Find(3, 2)->Number, 12.5); // North, Q1
    EXPECT_EQ(report->Find(4, 2)->Number, -3);   // South, Q1
    EXPECT_EQ(report->Find(3, 3)->Number, 1e-7); // North, Q2

    // Into an existing workbook: the sheet Q1 data changes, and the workbook part asks for a
    // recalculation (the other sheet has formulas); everything else keeps its bytes.
    test::WriteBytes(dir / "lo.xlsx", test::ReadBytes(kData + "/xlsx/libreoffice.xlsx"));
    const std::string before = test::ReadBytes(dir / "lo.xlsx");
    SaveLines(dir / "one.txt", tLines{"7.75"});
    EXPECT_EQ(RunTask(dir, tLines{"one.txt", "lo.xlsx", "0", "Q1 data", "3,5"}), "All Done");
    const std::string after = test::ReadBytes(dir / "lo.xlsx");
    // The archives' entries are views into the two strings, so before and after must outlive a and
    // b.
    const engine::tZipArchive a(before), b(after);
    for (const auto& e : a.Entries()) {
        const auto* other = b.Find(e.Name);
        ASSERT_NE(other, nullptr) << e.Name;
        // The comparison below works both ways: the two listed parts must differ and the rest must
        // be identical. The shared strings stay untouched because the value written is a number.
        const bool rewritten = e.Name == "xl/worksheets/sheet2.xml" || e.Name == "xl/workbook.xml";
        EXPECT_EQ(other->Local == e.Local, !rewritten) << e.Name;
    }
    EXPECT_NE(b.Read(*b.Find("xl/workbook.xml")).find("fullCalcOnLoad=\"1\""), std::string::npos);
    const auto book = engine::ReadWorkbook(after, "unused");
    // "3,5" is column 3, row 5, that is C5, or Find(4, 2) counted from 0.
    EXPECT_EQ(book->Sheets[1]->Find(4, 2)->Number, 7.75);

    // An .ods destination is not offered: ods is read, not written.
    EXPECT_EQ(RunTask(dir, tLines{"one.txt", "out.ods", "0", "", "A1"}),
              "Error       Cannot determine action");
}

} // namespace
} // namespace sheetrun
