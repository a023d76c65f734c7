// Saving workbooks read from BIFF2-5 files: the BIFF8 file written keeps what the original
// held, as an independent reader (xlrd with formatting) sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "XlsTestSupport.h"
#include "engine/formats/Formats.h"
#include "engine/formats/xls/XlsSource.h"
#include "platform/Files.h"

namespace sheetrun {
namespace {

using namespace engine;
using test::tTempDir;
using test::WriteNumber;

namespace fs = std::filesystem;

const fs::path kData = SHEETRUN_TEST_DATA;

// Every BIFF2-5 workbook of the corpus, and the BIFF5 files other programs wrote for these
// tests (tests/data/legacy-convert/, made by tests/tools/make_biff5_fixtures.py).
std::vector<fs::path> LegacyFiles() {
    std::vector<fs::path> files;
    for (const char* dir : {"corpus/xls/biff2", "corpus/xls/biff3", "corpus/xls/biff4",
                            "corpus/xls/biff5", "legacy-convert"}) {
        for (const auto& e : fs::directory_iterator(kData / dir)) {
            if (e.path().extension() == ".xls" || e.path().extension() == ".XLS") {
                files.push_back(e.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::unique_ptr<tWorkbook> Open(const fs::path& path) {
    return ReadWorkbook(ReadWholeFile(path.string()), path.stem().string());
}

std::string Dump(const fs::path& path, const std::string& options, int* status = nullptr) {
    const auto r = test::RunCommand("/usr/bin/python3 " + std::string(SHEETRUN_SOURCE_DIR) +
                                    "/tests/tools/xls_dump.py " + options + " " +
                                    test::Quote(path.string()) + " 2>/dev/null");
    if (status != nullptr) {
        *status = r.Status;
    }
    // xlrd's own remarks ("*** No CODEPAGE record ...") are not part of the listing.
    std::string out;
    std::istringstream lines(r.Out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("*** ", 0) != 0) {
            out += line + "\n";
        }
    }
    return out;
}

// Removes the line starting with prefix and returns it ("" when there is none).
std::string TakeLine(std::string& text, const std::string& prefix) {
    std::size_t at = text.rfind("\n" + prefix, std::string::npos);
    at = text.compare(0, prefix.size(), prefix) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t eol = text.find('\n', at);
    const std::string line = text.substr(at, eol - at);
    text.erase(at, eol + 1 - at);
    return line;
}

TEST(LegacyConvert, EachLegacyWorkbookKeepsEverythingButTheCellWritten) {
    tTempDir dir;
    std::size_t compared = 0;
    for (const fs::path& original : LegacyFiles()) {
        SCOPED_TRACE(original.string());
        auto book = Open(original);
        std::size_t target = 0;
        while (target < book->Sheets.size() &&
               book->Sheets[target]->Kind != tSheetKind::Worksheet) {
            ++target;
        }
        ASSERT_LT(target, book->Sheets.size());
        WriteNumber(*book->Sheets[target], 1, 1, 12345.678);
        const std::string bytes = WriteXls(*book);
        EXPECT_EQ(WriteXls(*book), bytes) << "saving twice must give the same bytes";
        const fs::path saved = (dir / original.filename().string());
        WriteFileAtomic(saved.string(), bytes);

        int status = 0;
        std::string before = Dump(original, "--formats --style --skip 0,1,1", &status);
        std::string after = Dump(saved, "--formats --style", nullptr);
        const std::string written = TakeLine(after, "cell 0 1 1 ");
        EXPECT_NE(written.find(" 12345.678 "), std::string::npos) << written;
        ASSERT_FALSE(after.empty()) << "xlrd cannot read the saved file";
        if (status != 0) {
            continue; // xlrd cannot read the original to compare with
        }
        // xlrd reads no names from BIFF2-4 files: every name of the model is written.
        if (book->Source && original.parent_path().filename() != "biff5" &&
            before.find("\nname ") == std::string::npos) {
            std::size_t names = 0;
            while (!TakeLine(after, "name ").empty()) {
                ++names;
            }
            EXPECT_EQ(names, book->Names.size());
        }
        // A single-sheet file opens as a sheet named after the file.
        const std::size_t sheetLine = before.find("\nsheet 0 ");
        if (book->Sheets.size() == 1 && sheetLine != std::string::npos) {
            const std::size_t name = sheetLine + 11; // after "sheet 0 V "
            before.replace(name, before.find('\n', name) - name, book->Sheets[0]->Name);
        }
        // xlrd lists a BIFF2 column that has a default format (COLUMNDEFAULT) but no width
        // with width 0; it is written with the sheet's default width.
        std::istringstream lines(before);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("column ", 0) == 0 && line.size() > 4 &&
                line.compare(line.size() - 4, 4, " 0 0") == 0) {
                TakeLine(before, line);
                TakeLine(after, line.substr(0, line.rfind(' ', line.size() - 5) + 1));
            }
        }
        EXPECT_EQ(after, before);
        ++compared;
    }
    EXPECT_GE(compared, 15u);
}

} // namespace
} // namespace sheetrun
