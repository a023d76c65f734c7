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
#include "tests/support/XlsBuild.h"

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

// What a workbook holds as the round trip compares it: each sheet's name and cells (texts by
// their text, numbers by value), then the names with their scopes.
std::string Contents(const tWorkbook& book) {
    std::ostringstream out;
    for (const auto& sheet : book.Sheets) {
        out << "sheet " << sheet->Name << "\n";
        for (std::uint32_t row = 0; row < sheet->RowCount(); ++row) {
            for (const auto& entry : sheet->Row(row)) {
                out << row << "," << entry.Col << " ";
                if (entry.Cell.Type == tCellType::Text) {
                    out << "'" << book.Strings.at(entry.Cell.Str) << "'\n";
                } else {
                    out << entry.Cell.Number << "\n";
                }
            }
        }
    }
    for (const auto& name : book.Names) {
        out << "name " << name.Name << " " << name.Scope << "\n";
    }
    return out.str();
}

// Records of the workbook as a whole that stand where they do not belong: a BIFF5 sheet's own
// NAME or CODEPAGE, a first BOF that says BIFF3 and a workbook. The workbook as read, and as
// it comes back from the saved file, are the same.
TEST(LegacyConvert, GlobalRecordsOutOfPlaceReadAsTheyAreSaved) {
    const auto rec = [](unsigned id, const test::tBytes& body) {
        return test::tBiffBuilder().Rec(static_cast<std::uint16_t>(id), body).Stream;
    };
    // A NAME of BIFF5 (local to sheet itab, one-based) or, with the id 0x0218, of BIFF3-4;
    // its formula is the string constant "".
    const auto name = [&](const std::string& text, unsigned flags = 0, unsigned itab = 0,
                          unsigned id = 0x0018) {
        test::tBytes b;
        b.U16(flags).U8(0).U8(static_cast<unsigned>(text.size())).U16(2);
        if (id == 0x0018) {
            b.U16(0).U16(itab).U32(0);
        }
        return rec(id, b.Raw(text).U8(0x17).U8(0));
    };
    const auto label = [&](unsigned row, const std::string& text) {
        return rec(0x0204, test::tBytes()
                               .U16(row)
                               .U16(0)
                               .U16(15)
                               .U16(static_cast<unsigned>(text.size()))
                               .Raw(text));
    };
    const std::string codepage1252 = rec(0x0042, test::tBytes().U16(1252));
    const std::string codepage1251 = rec(0x0042, test::tBytes().U16(1251));
    // Its BOUNDSHEET points at a BIFF5 sheet after the EOF, whose column width is not saved.
    const std::string top = rec(0x0809, test::tBytes().U16(0x0300).U16(0x0005)) + label(0, "top");
    const auto sheetAt = static_cast<std::uint32_t>(top.size() + 12 + 4); // BOUNDSHEET, EOF
    const std::string width77 = rec(0x0055, test::tBytes().U16(77));
    const std::string biff3Globals =
        top + rec(0x0085, test::tBytes().U32(sheetAt).U8(0).U8(0).U8(1).Raw("S")) +
        rec(0x000A, test::tBytes()) + rec(0x0809, test::tBytes().U16(0x0500).U16(0x0010)) +
        width77 + label(1, "after") + rec(0x000A, test::tBytes());
    const struct {
        const char* What;
        std::string Stream;
        std::string Expected;
        std::string NotSaved = {};
    } cases[] = {
        {"a NAME in a sheet",
         test::Biff5Stream({"S"}, {name("Stray") + label(0, "a")}, codepage1252 + name("Kept")),
         "sheet S\n0,0 'a'\nname Kept -1\n"},
        {"a CODEPAGE in a sheet",
         test::Biff5Stream({"S"}, {codepage1251 + label(0, "\xE0")}, codepage1252),
         "sheet S\n0,0 '\xC3\xA0'\n"},
        {"a BIFF3 BOF of workbook globals", biff3Globals, "sheet book\n0,0 'top'\n", width77},
        {"a BIFF3 file's NAME in the BIFF5 form, local to its sheet",
         rec(0x0209, test::tBytes().U16(0x0300).U16(0x0010)) + name("Local", 0, 1) +
             rec(0x000A, test::tBytes()),
         "sheet book\nname Local -1\n"},
        {"a BIFF2 file's NAME of BIFF3 flagged built in",
         rec(0x0009, test::tBytes().U16(0x0002).U16(0x0010)) + name("\x06", 0x0020, 0, 0x0218) +
             rec(0x000A, test::tBytes()),
         "sheet book\nname \x06 -1\n"},
        // Flagged built in, but not a code any reader knows: the text in the file's code page.
        {"a built-in flag on names that are no built-in names",
         test::Biff5Stream({"S"}, {""},
                           codepage1251 + name("\xE9", 0x0020) + name("\xE9\xE9", 0x0020)),
         "sheet S\nname \xD0\xB9 -1\nname \xD0\xB9\xD0\xB9 -1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const auto book = ReadWorkbook(c.Stream, "book");
        EXPECT_EQ(Contents(*book), c.Expected);
        const std::string saved = WriteXls(*book);
        EXPECT_EQ(Contents(*ReadWorkbook(saved, "book")), Contents(*book));
        if (!c.NotSaved.empty()) {
            EXPECT_EQ(saved.find(c.NotSaved), std::string::npos);
        }
    }
}

} // namespace
} // namespace sheetrun
