// Every BIFF8 workbook of the sample corpus reads as python3-xlrd reads it (the expectations
// under data/expect/xls/ come from tests/tools/xls_expect.py), and every file under bad/ fails
// cleanly.
#include <gtest/gtest.h>

#include <filesystem>

#include "CorpusFacts.h"
#include "TestFiles.h"
#include "engine/formats/Formats.h"

namespace sheetrun::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kData = SHEETRUN_TEST_DATA;

// Names whose formula is not one reference token, which xlrd still evaluates to a rectangle
// (it computes intersections and unions); we do not read them as ranges.
test::tFactsReader XlrdOfTheCorpus() {
    test::tFactsReader r = test::Xlrd();
    r.EvaluatedNames = {
        {"namesdemo.xls", "Intersection"},
        {"namesdemo.xls", "BottomLine"},
        {"namesdemo.xls", "Union"},
    };
    return r;
}

class XlsCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(XlsCorpus, ReadsAsXlrdReadsIt) {
    test::CompareWithFacts(kData / "corpus" / "xls" / "biff8" / GetParam(),
                           kData / "expect" / "xls" / (GetParam() + ".txt"), XlrdOfTheCorpus());
}

INSTANTIATE_TEST_SUITE_P(Biff8, XlsCorpus,
                         ::testing::ValuesIn(test::FilesIn(kData / "corpus" / "xls" / "biff8")),
                         [](const auto& param) { return test::ParamName(param.param); });

TEST(XlsCorpusRefusals, EveryBadFileFailsWithAFormatError) {
    for (const auto& entry : fs::directory_iterator(kData / "corpus" / "xls" / "bad")) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_THROW(ReadWorkbook(test::ReadBytes(entry.path()), "bad"), tFormatError);
    }
}

// Inputs the fuzz target once crashed on, named after what they exercise.
TEST(XlsCorpusRefusals, FuzzFindingsFailWithAFormatError) {
    for (const auto& entry : fs::directory_iterator(kData / "xls-fuzz")) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_THROW(ReadWorkbook(test::ReadBytes(entry.path()), "fuzz"), tFormatError);
    }
}

} // namespace
} // namespace sheetrun::engine
