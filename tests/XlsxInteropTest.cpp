// Written .xlsx files opened by programs nobody here wrote: python3-openpyxl reads the same
// sheets, cells, names and active sheet as our reader, and Gnumeric's ssconvert converts them
// without a complaint. Runs when SHEETRUN_INTEROP=1 (the interop CI stage sets it).
#include <gtest/gtest.h>

#include <cstdlib>

#include "CorpusFacts.h"
#include "TestFiles.h"
#include "engine/RangeValue.h"
#include "engine/formats/xlsx/XlsxWriter.h"
#include "platform/Files.h"

namespace sheetrun {
namespace {

using namespace engine;
using test::Quote;
using test::RunCommand;

const std::string kData = SHEETRUN_TEST_DATA;

class XlsxInterop : public ::testing::Test {
protected:
    void SetUp() override {
        const char* on = std::getenv("SHEETRUN_INTEROP");
        if (on == nullptr || std::string(on) != "1") {
            GTEST_SKIP() << "set SHEETRUN_INTEROP=1 to open written files with openpyxl";
        }
    }

    // What ssconvert says while it turns every sheet of the file into CSV.
    std::string Complaints(const std::string& path) {
        const std::string err = (Dir_ / "stderr.txt");
        const auto c = RunCommand("ssconvert -S " + Quote(path) + " " +
                                  Quote((Dir_ / "sheet_%n.csv")) + " 2>" + Quote(err));
        EXPECT_EQ(c.Status, 0) << "ssconvert failed on " << path;
        return ReadWholeFile(err);
    }

    // openpyxl's facts of the file and our reader's reading of it agree, and ssconvert turns
    // every sheet into CSV saying no more than it says of the file it was made from (some
    // producers' files draw messages of their own).
    void Check(const std::string& name, const std::string& bytes,
               const std::string& original = {}) {
        const std::string dir = (Dir_ / "in-" + name);
        const std::string facts = (Dir_ / "facts-" + name);
        std::filesystem::create_directories(dir);
        WriteFileAtomic(dir + "/" + name, bytes);
        const auto r =
            RunCommand("/usr/bin/python3 " +
                       Quote(std::string(SHEETRUN_SOURCE_DIR) + "/tests/tools/xlsx_expect.py") +
                       " " + Quote(dir) + " " + Quote(facts) + " 2>&1");
        ASSERT_EQ(r.Status, 0) << r.Out;
        test::CompareWithFacts(dir + "/" + name, facts + "/" + name + ".txt", test::Openpyxl());
        const std::string before = original.empty() ? std::string() : Complaints(original);
        EXPECT_EQ(Complaints(dir + "/" + name), before) << "ssconvert complained about " << name;
    }

    std::string Csv(int sheet) {
        return ReadWholeFile((Dir_ / "sheet_" + std::to_string(sheet) + ".csv"));
    }

    test::tTempDir Dir_;
};

TEST_F(XlsxInterop, NewWorkbook) {
    tWorkbook book;
    book.XfIsDate = {false, true};
    auto& data = book.InsertSheet(0, "Data");
    // (A quote in a sheet name, written '' in a name's formula, is beyond both other readers.)
    book.InsertSheet(1, "Q1 & more");
    book.ActiveSheet = 1;
    WriteRangeValue(book, data, tArea{0, 0, 0, 0}, tVariant::UText("North <&>"));
    WriteRangeValue(book, data, tArea{1, 1, 0, 0}, tVariant::Double(-0.35000000000000003));
    WriteRangeValue(book, data, tArea{2, 2, 0, 0}, tVariant::Double(1e300));
    WriteRangeValue(book, data, tArea{3, 3, 0, 0}, tVariant::Boolean(true));
    WriteRangeValue(book, data, tArea{4, 4, 0, 0}, tVariant::Error(0x07));
    WriteRangeValue(book, data, tArea{0, 0, 2, 2}, tVariant::Double(0.1));
    WriteRangeValue(book, *book.Sheets[1], tArea{9, 9, 9, 9}, tVariant::UText(" spaced "));
    tDefinedName name;
    name.Name = "Block";
    name.Sheet = 0;
    name.Area = tArea{1, 3, 0, 2};
    book.Names.push_back(name);
    name.Name = "Mine";
    name.Scope = 1;
    name.Sheet = 1;
    name.Area = tArea{9, 9, 9, 9};
    book.Names.push_back(name);
    Check("new.xlsx", WriteNewXlsx(book, false));
    EXPECT_EQ(Csv(0), "\"North <&>\",,0.1\n-0.35000000000000003,,\n1E+300,,\nTRUE,,\n#DIV/0!,,\n");
}

TEST_F(XlsxInterop, RewrittenWorkbookWithASheetAddedInFront) {
    for (const char* file : {"libreoffice.xlsx", "gnumeric.xlsx", "openpyxl.xlsx"}) {
        SCOPED_TRACE(file);
        const std::string original = kData + "/xlsx/" + file;
        auto book = ReadWorkbook(ReadWholeFile(original), "unused");
        WriteRangeValue(*book, *book->Sheets[0], tArea{2, 2, 1, 1}, tVariant::Double(99.5));
        WriteRangeValue(*book, *book->Sheets[0], tArea{8, 8, 2, 2}, tVariant::UText("new"));
        const std::int32_t at = book->ActiveSheet;
        book->InsertSheet(static_cast<std::size_t>(at), "Added");
        book->ActiveSheet = at;
        WriteRangeValue(*book, *book->Sheets[static_cast<std::size_t>(at)], tArea{0, 0, 0, 0},
                        tVariant::Double(5));
        Check(std::string("rewritten-") + file, WriteXlsx(*book, false), original);
        const int numbers = at == 0 ? 1 : 0; // where the sheet Numbers is now
        EXPECT_NE(Csv(numbers).find("\"row 3\",99.5,"), std::string::npos) << Csv(numbers);
    }
}

} // namespace
} // namespace sheetrun
