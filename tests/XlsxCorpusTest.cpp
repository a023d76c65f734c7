// Workbooks saved by openpyxl, LibreOffice and Gnumeric read as openpyxl reads them, and an .ods
// file as LibreOffice reads it (data/expect/xlsx/ comes from tests/tools/xlsx_expect.py).
#include <gtest/gtest.h>

#include "CorpusFacts.h"

namespace sheetrun::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kData = SHEETRUN_TEST_DATA;

class XlsxCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(XlsxCorpus, ReadsWhatOpenpyxlReads) {
    test::CompareWithFacts(kData / "xlsx" / GetParam(),
                           kData / "expect" / "xlsx" / (GetParam() + ".txt"), test::Openpyxl());
}

INSTANTIATE_TEST_SUITE_P(Producers, XlsxCorpus,
                         ::testing::Values("openpyxl.xlsx", "openpyxl-1904.xlsx",
                                           "libreoffice.xlsx", "gnumeric.xlsx", "libreoffice.ods"),
                         [](const auto& param) { return test::ParamName(param.param); });

} // namespace
} // namespace sheetrun::engine
