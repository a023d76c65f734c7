// Saving workbooks that were read from BIFF8: everything not changed stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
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
using test::XlrdDump;

const std::string kBiff8 = std::string(SHEETRUN_TEST_DATA) + "/corpus/xls/biff8/";

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(kBiff8)) {
        files.push_back(e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::unique_ptr<tWorkbook> Open(const std::string& path) {
    return ReadWorkbook(ReadWholeFile(path), "book");
}

const tXlsSource& SourceOf(const tWorkbook& book) {
    const auto* src = dynamic_cast<const tXlsSource*>(book.Source.get());
    if (src == nullptr) {
        throw std::runtime_error("not read from BIFF8");
    }
    return *src;
}

std::uint16_t Get16(std::string_view d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      static_cast<unsigned char>(d[at + 1]) << 8);
}
std::uint32_t Get32(std::string_view d, std::size_t at) {
    return Get16(d, at) | static_cast<std::uint32_t>(Get16(d, at + 2)) << 16;
}

// An untouched sheet as read from the saved file against the original: the same records with
// the same data, except the DBCELL/DEFCOLWIDTH positions in INDEX (all moved by one amount)
// and, on sheets whose formulas reach other sheets, the recalculation marks (the "always
// recalculate" bit of FORMULA and ARRAY, an added UNCALCED).
void ExpectSameSheet(const tXlsSource& a, const tXlsSheetSource& sa, const tXlsSource& b,
                     const tXlsSheetSource& sb, bool& identical) {
    // Identical: nothing differs but the INDEX positions.
    identical = true;
    if (a.Bytes(sa) == b.Bytes(sb)) {
        return;
    }
    const tRecordList recordsA = a.RecordsOf(sa);
    const tRecordList recordsB = b.RecordsOf(sb);
    std::size_t j = 0;
    for (std::size_t i = 0; i < recordsA.size(); ++i, ++j) {
        if (j < recordsB.size() && recordsB[j].Id == 0x005E && recordsA[i].Id != 0x005E) {
            ++j; // UNCALCED added
            identical = false;
        }
        ASSERT_LT(j, recordsB.size());
        const auto& ra = recordsA[i];
        const auto& rb = recordsB[j];
        ASSERT_EQ(ra.Id, rb.Id) << "record " << i;
        std::string pa(a.Payload(ra)), pb(b.Payload(rb));
        ASSERT_EQ(pa.size(), pb.size()) << "record " << i;
        if (ra.Id == 0x020B && pa.size() >= 16) {
            // Each position names the same kind of record as before.
            const auto idAt = [](const tRecordList& records, std::uint32_t pos) -> int {
                for (const auto& r : records) {
                    if (r.Offset == pos) {
                        return r.Id;
                    }
                }
                return -1;
            };
            for (std::size_t f = 12; f + 4 <= pa.size(); f += 4) {
                const int before = idAt(recordsA, Get32(pa, f));
                if (before < 0) {
                    EXPECT_EQ(Get32(pb, f), Get32(pa, f)) << "INDEX field " << f;
                } else {
                    EXPECT_EQ(idAt(recordsB, Get32(pb, f)), before) << "INDEX field " << f;
                }
                std::fill(pa.begin() + static_cast<std::ptrdiff_t>(f),
                          pa.begin() + static_cast<std::ptrdiff_t>(f + 4), '\0');
                std::fill(pb.begin() + static_cast<std::ptrdiff_t>(f),
                          pb.begin() + static_cast<std::ptrdiff_t>(f + 4), '\0');
            }
        }
        if ((ra.Id == 0x0006 || ra.Id == 0x0221) && pa != pb) {
            identical = false;
        }
        if (ra.Id == 0x0006 && pa.size() >= 16) {
            pa[14] = static_cast<char>(pa[14] | 1);
            pb[14] = static_cast<char>(pb[14] | 1);
        }
        if (ra.Id == 0x0221 && pa.size() >= 8) {
            pa[6] = static_cast<char>(pa[6] | 1);
            pb[6] = static_cast<char>(pb[6] | 1);
        }
        EXPECT_EQ(pa, pb) << "record " << i << " id " << ra.Id;
    }
    EXPECT_EQ(j, recordsB.size());
}

TEST(XlsRewrite, EachCorpusFileKeepsEverythingButTheCellWritten) {
    tTempDir dir;
    std::size_t identicalSheets = 0;
    for (const std::string& name : CorpusFiles()) {
        SCOPED_TRACE(name);
        const std::string original = kBiff8 + name;
        auto book = Open(original);
        // The first worksheet; xlrd counts worksheets only, so it is xlrd's sheet 0.
        std::size_t target = 0;
        while (target < book->Sheets.size() &&
               book->Sheets[target]->Kind != tSheetKind::Worksheet) {
            ++target;
        }
        ASSERT_LT(target, book->Sheets.size());
        const std::size_t xlrdIndex = 0;
        WriteNumber(*book->Sheets[target], 1, 1, 12345.678);
        const std::string bytes = WriteXls(*book);
        EXPECT_EQ(WriteXls(*book), bytes) << "saving twice must give the same bytes";
        const std::string saved = (dir / name);
        WriteFileAtomic(saved, bytes);

        // Independent reader: everything else unchanged, the new value there.
        const std::string skip = "--formats --skip " + std::to_string(xlrdIndex) + ",1,1";
        const auto before = test::RunCommand(
            "/usr/bin/python3 " + std::string(SHEETRUN_SOURCE_DIR) + "/tests/tools/xls_dump.py " +
            skip + " " + test::Quote(original) + " 2>/dev/null");
        std::string after = XlrdDump(saved, "--formats");
        const std::string prefix = "cell " + std::to_string(xlrdIndex) + " 1 1 ";
        const std::size_t cell = after.find(prefix);
        ASSERT_NE(cell, std::string::npos);
        const std::size_t eol = after.find('\n', cell);
        // A number, or a date where the cell's format shows one.
        EXPECT_NE(after.substr(cell, eol - cell).find(" 12345.678 "), std::string::npos);
        after.erase(cell, eol + 1 - cell);
        if (before.Status == 0) {
            EXPECT_EQ(after, before.Out);
        }

        // Our reader: the sheets not written are the original substreams.
        auto back = Open(saved);
        auto first = Open(original);
        const tXlsSource& a = SourceOf(*first);
        const tXlsSource& b = SourceOf(*back);
        ASSERT_EQ(a.Sheets.size(), b.Sheets.size());
        for (std::size_t s = 0; s < a.Sheets.size(); ++s) {
            if (s == target) {
                continue;
            }
            SCOPED_TRACE(s);
            bool identical = false;
            ExpectSameSheet(a, a.Sheets[s], b, b.Sheets[s], identical);
            identicalSheets += identical ? 1 : 0;
        }
        // The written sheet: every formula marked for recalculation.
        const auto& w = b.Sheets[target];
        bool uncalced = false, formulas = false;
        for (const auto& r : b.RecordsOf(w)) {
            uncalced = uncalced || r.Id == 0x005E;
            if (r.Id == 0x0006) {
                formulas = true;
                EXPECT_EQ(b.Payload(r)[14] & 1, 1) << "formula at offset " << r.Offset;
            }
        }
        EXPECT_TRUE(uncalced || !formulas);
        // Other streams and storages of the compound file are kept.
        std::size_t streamsA = 0, streamsB = 0;
        for (const auto& e : a.File.Entries) {
            streamsA += e.Type == tCfbObjectType::Stream ? 1 : 0;
        }
        for (const auto& e : b.File.Entries) {
            streamsB += e.Type == tCfbObjectType::Stream ? 1 : 0;
        }
        EXPECT_EQ(streamsA, streamsB);
        for (std::size_t id = 0; id < a.File.Entries.size(); ++id) {
            const auto& e = a.File.Entries[id];
            if (e.Type != tCfbObjectType::Stream || id == a.WorkbookEntry) {
                continue;
            }
            bool found = false;
            for (const auto& f : b.File.Entries) {
                found = found || (f.Name == e.Name && f.Data == e.Data);
            }
            EXPECT_TRUE(found) << "a stream was lost or changed";
        }
    }
    EXPECT_GT(identicalSheets, 10u) << "untouched sheets must stay byte-identical";
}

// Shifts the sheet numbers of an xls_dump.py listing by one, as a sheet added in front does.
std::string ShiftDump(const std::string& dump, const std::string& newSheet) {
    std::istringstream in(dump);
    std::string line, out;
    bool sheetAdded = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        std::string word;
        while (words >> word) {
            w.push_back(word);
        }
        if (w[0] == "sheet" && !sheetAdded) {
            out += "sheet 0 0 " + newSheet + "\n";
            sheetAdded = true;
        }
        if (w[0] == "sheet" || w[0] == "cell") {
            std::string rest = line.substr(line.find(' ', line.find(' ') + 1));
            line = w[0] + " " + std::to_string(std::stoi(w[1]) + 1) + rest;
        } else if (w[0] == "name") {
            std::string rebuilt =
                "name " +
                std::to_string(std::stoi(w[1]) >= 0 ? std::stoi(w[1]) + 1 : std::stoi(w[1]));
            rebuilt += " " + w[2] + " " + w[3] + " ";
            rebuilt += w[4] == "other" ? "other" : std::to_string(std::stoi(w[4]) + 1);
            const std::size_t after = [&] {
                std::size_t p = 0;
                for (int k = 0; k < 5; ++k) {
                    p = line.find(' ', p) + 1;
                }
                return p;
            }();
            rebuilt += " " + line.substr(after);
            line = rebuilt;
        }
        out += line + "\n";
    }
    return out;
}

// Saving sends the rewritten file in pieces without holding it: the file on disk is the bytes
// of the whole rewrite, whatever changed, also when the changed sheet is far longer than what
// the writer gathers before sending and its INDEX is patched after its start has gone out.
TEST(XlsRewrite, SavedFileIsTheWholeRewrite) {
    tTempDir dir;
    using tChange = std::function<void(tWorkbook&)>;
    const std::vector<std::pair<const char*, tChange>> changes = {
        {"nothing", [](tWorkbook&) {}},
        {"one number", [](tWorkbook& b) { WriteNumber(*b.Sheets[0], 1, 1, 12345.678); }},
        {"a new text",
         [](tWorkbook& b) {
             tCell c;
             c.Type = tCellType::Text;
             c.Str = b.AddString("a text new to the workbook");
             b.Sheets[0]->Put(2, 2, c);
             b.Sheets[0]->Modified = true;
         }},
        {"a sheet in front",
         [](tWorkbook& b) {
             b.InsertSheet(0, "Added");
             WriteNumber(*b.Sheets[0], 0, 0, 5);
             b.ActiveSheet = 0;
         }},
        // A made sheet's substream is made once and sent as it was measured, its INDEX patched
        // where it lies: here a new one longer than a sent piece, after the sheets the file had.
        {"a large sheet after the others",
         [](tWorkbook& b) {
             tSheet& added = b.InsertSheet(b.Sheets.size(), "Added");
             for (std::uint32_t r = 0; r < 400; ++r) {
                 for (std::uint16_t c = 0; c < 50; ++c) {
                     WriteNumber(added, r + 3, c, r * 0.5 + c * 1e-3);
                 }
             }
         }},
        {"a large block",
         [](tWorkbook& b) {
             for (std::uint32_t r = 0; r < 400; ++r) {
                 for (std::uint16_t c = 0; c < 50; ++c) {
                     WriteNumber(*b.Sheets[0], r, c, r * 0.25 + c * 1e-3);
                 }
             }
         }},
    };
    for (const std::string& name : CorpusFiles()) {
        for (const auto& [what, change] : changes) {
            SCOPED_TRACE(name + ": " + what);
            auto book = Open(kBiff8 + name);
            if (book->Sheets[0]->Kind != tSheetKind::Worksheet) {
                continue;
            }
            change(*book);
            const std::string saved = dir / "saved.xls";
            SaveXls(*book, saved);
            EXPECT_EQ(test::ByteDifference(ReadWholeFile(saved), WriteXls(*book)), "same");
        }
    }
}

TEST(XlsRewrite, SheetAddedInFrontKeepsNamesAndReferencesOnTheirSheets) {
    tTempDir dir;
    for (const char* name : {"namesdemo.xls", "55906-MultiSheetRefs.xls",
                             "defined_names_simple.xls", "named_ranges_2011.xls"}) {
        SCOPED_TRACE(name);
        auto book = Open(kBiff8 + name);
        const std::string before = XlrdDump(kBiff8 + name);
        tSheet& added = book->InsertSheet(0, "Added");
        book->ActiveSheet = 0;
        tCell c;
        c.Type = tCellType::Number;
        c.Number = 5;
        added.Put(0, 0, c);
        added.Modified = true;
        const std::string saved = (dir / name);
        WriteFileAtomic(saved, WriteXls(*book));
        std::string expected = ShiftDump(before, "Added");
        // The added sheet's cell comes first among the cells.
        const std::size_t firstCell = expected.find("\ncell ");
        expected.insert(firstCell == std::string::npos ? expected.find("\nname") + 1
                                                       : firstCell + 1,
                        "cell 0 0 0 number 5\n");
        EXPECT_EQ(XlrdDump(saved), expected);
        // Read back by our reader: the names point at the same sheets by name.
        auto original = Open(kBiff8 + name);
        auto back = Open(saved);
        ASSERT_EQ(back->Names.size(), original->Names.size());
        for (std::size_t i = 0; i < back->Names.size(); ++i) {
            const auto& o = original->Names[i];
            const auto& n = back->Names[i];
            EXPECT_EQ(n.Name, o.Name);
            EXPECT_EQ(n.Scope, o.Scope >= 0 ? o.Scope + 1 : o.Scope);
            EXPECT_EQ(n.Sheet.has_value(), o.Sheet.has_value());
            if (n.Sheet && o.Sheet && *o.Sheet >= 0) {
                EXPECT_EQ(back->Sheets.at(static_cast<std::size_t>(*n.Sheet))->Name,
                          original->Sheets.at(static_cast<std::size_t>(*o.Sheet))->Name);
            }
        }
        EXPECT_EQ(back->ActiveSheet, 0);
    }
}

} // namespace
} // namespace sheetrun

namespace sheetrun {
namespace {

// Where a record sits among a sheet's records, by id, at the outer level only.
std::vector<std::size_t> Find(const tRecordList& records, std::uint16_t id) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].Id == id) {
            at.push_back(i);
        }
    }
    return at;
}

TEST(XlsRewrite, SharedFormulaStaysWhenItsFirstCellIsOverwritten) {
    tTempDir dir;
    auto book = Open(kBiff8 + "ErrorTypes.xls");
    const tXlsSource& src = SourceOf(*book);
    // Overwrite the cell each SHRFMLA belongs to (the FORMULA right before it).
    std::size_t hosts = 0;
    for (std::size_t s = 0; s < src.Sheets.size(); ++s) {
        const auto& ss = src.Sheets[s];
        const tRecordList records = src.RecordsOf(ss);
        for (std::size_t i : Find(records, 0x04BC)) {
            const auto d = src.Payload(records[i - 1]);
            ASSERT_EQ(records[i - 1].Id, 0x0006);
            WriteNumber(*book->Sheets[s], Get16(d, 0), Get16(d, 2), -1);
            ++hosts;
        }
    }
    ASSERT_GT(hosts, 0u);
    const std::string saved = (dir / "shared.xls");
    WriteFileAtomic(saved, WriteXls(*book));
    auto back = Open(saved);
    const tXlsSource& b = SourceOf(*back);
    std::size_t kept = 0;
    for (const auto& ss : b.Sheets) {
        const tRecordList records = b.RecordsOf(ss);
        for (std::size_t i : Find(records, 0x04BC)) {
            // It follows a formula of its range that refers to the range's first cell.
            const auto shr = b.Payload(records[i]);
            const auto f = b.Payload(records[i - 1]);
            ASSERT_EQ(records[i - 1].Id, 0x0006);
            ASSERT_GE(f.size(), 27u);
            EXPECT_EQ(static_cast<std::uint8_t>(f[22]), 0x01);          // tExp
            EXPECT_EQ(Get16(f, 23), Get16(shr, 0));                     // first row
            EXPECT_EQ(Get16(f, 25), static_cast<std::uint8_t>(shr[4])); // first column
            ++kept;
        }
    }
    // Every shared formula with cells left keeps its definition.
    std::size_t withMembers = 0;
    for (std::size_t s = 0; s < src.Sheets.size(); ++s) {
        const auto& ss = src.Sheets[s];
        const tRecordList records = src.RecordsOf(ss);
        for (std::size_t i : Find(records, 0x04BC)) {
            const auto shr = src.Payload(records[i]);
            const std::uint32_t r1 = Get16(shr, 0), r2 = Get16(shr, 2);
            const std::uint32_t c1 = static_cast<std::uint8_t>(shr[4]);
            const std::uint32_t c2 = static_cast<std::uint8_t>(shr[5]);
            std::size_t members = 0;
            for (std::uint32_t r = r1; r <= r2; ++r) {
                for (std::uint32_t c = c1; c <= c2; ++c) {
                    const tCell* cell = book->Sheets[s]->Find(r, static_cast<std::uint16_t>(c));
                    members += cell && cell->Formula ? 1 : 0;
                }
            }
            withMembers += members > 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(kept, withMembers);
    EXPECT_EQ(XlrdDump(saved).empty(), false);
}

TEST(XlsRewrite, NewTextsJoinTheSharedStringsAfterTheOriginalOnes) {
    tTempDir dir;
    auto book = Open(kBiff8 + "sst_continue.xls");
    const std::string before = XlrdDump(kBiff8 + "sst_continue.xls");
    tSheet& sheet = *book->Sheets[0];
    const std::uint32_t base = sheet.RowCount() + 5;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        tCell c;
        c.Type = tCellType::Text;
        // Wide and narrow texts, some repeated, one already in the table.
        c.Str = book->AddString(i % 7 == 0
                                    ? "\u00c5ngstr\u00f6m \u65e5 " + std::to_string(i % 50)
                                    : "new text " + std::to_string(i) + std::string(i % 11, '.'));
        sheet.Put(base + i, 0, c);
    }
    tCell known;
    known.Type = tCellType::Text;
    known.Str = book->AddString(book->Strings[0]);
    sheet.Put(base + 3000, 1, known);
    sheet.Modified = true;
    const std::string saved = (dir / "texts.xls");
    WriteFileAtomic(saved, WriteXls(*book));
    const std::string after = XlrdDump(saved);
    // The original cells are all still there, and the new ones read back.
    std::istringstream lines(before);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_NE(after.find(line + "\n"), std::string::npos) << line;
    }
    auto back = Open(saved);
    for (std::uint32_t i = 0; i <= 3000; ++i) {
        const tCell* c = back->Sheets[0]->Find(base + i, i == 3000 ? 1 : 0);
        ASSERT_NE(c, nullptr);
        const tCell* o = sheet.Find(base + i, i == 3000 ? 1 : 0);
        EXPECT_EQ(back->Strings.at(c->Str), book->Strings.at(o->Str));
    }
    // The SST grew by the distinct new texts only; EXTSST entries point at string starts.
    const tXlsSource& b = SourceOf(*back);
    const auto original = Open(kBiff8 + "sst_continue.xls"); // keeps the source image alive
    const tXlsSource& a = SourceOf(*original);
    EXPECT_EQ(b.SstStrings, a.SstStrings + 3000 - 3000 / 7 - 1 + 50);
    const auto& g = b.Globals;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (g[i].Id != 0x00FF) {
            continue;
        }
        const auto ext = b.Payload(g[i]);
        ASSERT_GE(ext.size(), 2u);
        for (std::size_t at = 2; at + 8 <= ext.size(); at += 8) {
            const std::uint32_t pos = Get32(ext, at);
            const std::uint16_t inRecord = Get16(ext, at + 4);
            bool inside = false;
            for (std::size_t k = b.SstRecord; k < i; ++k) {
                if (pos == g[k].Offset + inRecord) {
                    inside = true;
                }
            }
            EXPECT_TRUE(inside) << "EXTSST entry " << (at - 2) / 8;
        }
    }
}

TEST(XlsRewrite, FormulasReachingAChangedSheetAreMarkedForRecalculation) {
    tTempDir dir;
    auto book = Open(kBiff8 + "55906-MultiSheetRefs.xls");
    // Sheet1's formulas refer to the other sheets; change a cell on Sheet2.
    WriteNumber(*book->Sheets[1], 0, 0, 1000);
    const std::string saved = (dir / "recalc.xls");
    WriteFileAtomic(saved, WriteXls(*book));
    auto back = Open(saved);
    const tXlsSource& b = SourceOf(*back);
    for (std::size_t s : {0u, 1u}) {
        SCOPED_TRACE(s);
        const auto& ss = b.Sheets[s];
        const tRecordList records = b.RecordsOf(ss);
        EXPECT_FALSE(Find(records, 0x005E).empty()) << "UNCALCED";
        for (std::size_t i : Find(records, 0x0006)) {
            EXPECT_EQ(b.Payload(records[i])[14] & 1, 1);
        }
    }
}

// Sheets Data, Other and Hidden (tests/tools/make_biff5_fixtures.py): on Data, C2 =A2*2,
// E2 =SUM(A2:B2)+Other!A1, F2 =Total*2 (Total names Other!A1:A2), G1 =SUM(Other:Hidden!A1);
// on Other, B2 =Data!A2+1. A formula is marked exactly when its references reach the sheet
// written to.
TEST(XlsRewrite, OnlyFormulasWhoseReferencesReachTheChangedSheetAreMarked) {
    struct tCase {
        std::size_t Changed;
        std::vector<std::pair<std::size_t, std::pair<std::uint16_t, std::uint16_t>>> Marked,
            Unmarked; // sheet, (row, col)
    };
    const std::vector<tCase> cases = {
        {2, {{0, {0, 6}}}, {{0, {1, 2}}, {0, {1, 4}}, {0, {1, 5}}, {1, {1, 1}}}},
        {1, {{0, {0, 6}}, {0, {1, 4}}, {0, {1, 5}}}, {{0, {1, 2}}}},
        {0, {{1, {1, 1}}}, {}},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Changed);
        auto book =
            Open(std::string(SHEETRUN_TEST_DATA) + "/xls-rewrite/cross-sheet-references.xls");
        WriteNumber(*book->Sheets[c.Changed], 9, 9, 5);
        const auto back = ReadWorkbook(WriteXls(*book), "back");
        const tXlsSource& b = SourceOf(*back);
        const auto flagOf = [&](std::size_t sheet, std::uint16_t row, std::uint16_t col) {
            for (const auto& r : b.RecordsOf(b.Sheets[sheet])) {
                const std::string_view d = b.Payload(r);
                if (r.Id == 0x0006 && Get16(d, 0) == row && Get16(d, 2) == col) {
                    return Get16(d, 14) & 1;
                }
            }
            ADD_FAILURE() << "no formula at " << sheet << " " << row << " " << col;
            return -1;
        };
        for (const auto& [sheet, at] : c.Marked) {
            EXPECT_EQ(flagOf(sheet, at.first, at.second), 1)
                << sheet << " " << at.first << " " << at.second;
        }
        for (const auto& [sheet, at] : c.Unmarked) {
            EXPECT_EQ(flagOf(sheet, at.first, at.second), 0)
                << sheet << " " << at.first << " " << at.second;
        }
    }
}

} // namespace
} // namespace sheetrun

namespace sheetrun {
namespace {

// A workbook whose SST holds no string yet: the first new text goes into the SST record
// itself (readers such as xlrd expect the first string there, not in a CONTINUE).
TEST(XlsRewrite, FirstTextOfAnEmptySharedStringTable) {
    tTempDir dir;
    tWorkbook book;
    book.InsertSheet(0, "S");
    tCell n;
    n.Type = tCellType::Number;
    n.Number = 1;
    book.Sheets[0]->Put(0, 0, n);
    const std::string path = (dir / "empty-sst.xls");
    WriteFileAtomic(path, WriteXls(book));
    auto opened = Open(path);
    tCell t;
    t.Type = tCellType::Text;
    t.Str = opened->AddString("first text");
    opened->Sheets[0]->Put(1, 0, t);
    opened->Sheets[0]->Modified = true;
    WriteFileAtomic(path, WriteXls(*opened));
    EXPECT_EQ(XlrdDump(path), "datemode 0\nsheet 0 0 S\ncell 0 0 0 number 1\n"
                              "cell 0 1 0 text first text\n");
}

// A Gnumeric workbook whose column C has a format of its own (0.000, bold Courier New) and
// whose rows are 24 points high by default.
TEST(XlsRewrite, NewCellsTakeTheColumnFormatAndNewRowsTheDefaultHeight) {
    auto book =
        Open(std::string(SHEETRUN_TEST_DATA) + "/xls-rewrite/column-format-default-height.xls");
    tSheet& sheet = *book->Sheets[0];
    WriteNumber(sheet, 4, 2, 1.5); // C5: a new row, in the formatted column
    WriteNumber(sheet, 0, 4, 2.5); // E1: an existing row, a column without a format
    const std::string bytes = WriteXls(*book);
    const auto back = ReadWorkbook(bytes, "back");
    const tXlsSource& src = SourceOf(*back);
    std::optional<std::uint16_t> columnXf;
    std::optional<std::uint16_t> newRowHeight;
    for (const auto& r : src.RecordsOf(src.Sheets[0])) {
        const std::string_view d = src.Payload(r);
        if (r.Id == 0x007D && Get16(d, 0) <= 2 && Get16(d, 2) >= 2) {
            columnXf = Get16(d, 6);
        }
        if (r.Id == 0x0208 && Get16(d, 0) == 4) {
            newRowHeight = Get16(d, 6);
        }
    }
    ASSERT_TRUE(columnXf.has_value());
    const tCell* c5 = back->Sheets[0]->Find(4, 2);
    const tCell* e1 = back->Sheets[0]->Find(0, 4);
    ASSERT_NE(c5, nullptr);
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(c5->Xf, *columnXf);
    EXPECT_NE(e1->Xf, *columnXf);
    // 24 points in twips, flagged as the default height rather than one set by hand.
    EXPECT_EQ(newRowHeight, std::optional<std::uint16_t>(0x8000 | 480));
    tTempDir dir;
    const std::string saved = (dir / "saved.xls");
    WriteFileAtomic(saved, bytes);
    EXPECT_NE(XlrdDump(saved, "--formats").find("cell 0 4 2 number 1.5 [0.000]"),
              std::string::npos);
}

// A large changed sheet's cell table is made in runs of row blocks, on as many threads as the
// processors allow, when the file is saved: the file holds the bytes of one pass (WriteXls,
// which makes the stream on one thread), for rows with gaps of whole blocks and cells kept
// from the file beside written ones; INDEX points at every DBCELL, and the cells read back.
TEST(XlsRewrite, ALargeChangedSheetIsSavedAsOnePassMakesIt) {
    tWorkbook fresh;
    tSheet& made = fresh.InsertSheet(0, "S");
    const auto skipped = [](std::uint32_t r) { return (r >= 1000 && r < 1100) || r % 97 == 5; };
    for (std::uint32_t r = 0; r < 3200; ++r) {
        for (std::uint16_t c = 0; c < (r % 7 == 3 ? 1 : 30); ++c) {
            if (!skipped(r)) {
                WriteNumber(made, r, c, r * 30.0 + c + (c % 2 == 0 ? 0.5 : 0.0));
            }
        }
    }
    auto book = ReadWorkbook(WriteXls(fresh), "book");
    tSheet& changed = *book->Sheets[0];
    for (std::uint32_t r = 0; r < 3200; r += 2) {
        for (std::uint16_t c = 0; c < 30;
             c = static_cast<std::uint16_t>(c + (r % 4 == 0 ? 1 : 3))) {
            if (!skipped(r)) {
                WriteNumber(changed, r, c, -1.25 * (r + c));
            }
        }
    }
    tTempDir dir;
    const std::string saved = dir / "saved.xls";
    SaveXls(*book, saved);
    const std::string many = ReadWholeFile(saved);
    EXPECT_TRUE(many == WriteXls(*book)) << "the saved file is not the one pass's";

    const auto back = ReadWorkbook(many, "back");
    const tXlsSource& src = SourceOf(*back);
    std::set<std::uint32_t> dbcells;
    std::set<std::uint32_t> indexed;
    for (const auto& r : src.RecordsOf(src.Sheets[0])) {
        if (r.Id == 0x00D7) {
            dbcells.insert(r.Offset);
        } else if (r.Id == 0x020B) {
            const std::string_view d = src.Payload(r);
            for (std::size_t at = 16; at + 4 <= d.size(); at += 4) {
                indexed.insert(Get32(d, at));
            }
        }
    }
    EXPECT_EQ(dbcells.size(), 100u); // 3200 rows, 32 to a block, empty blocks too
    EXPECT_EQ(indexed, dbcells);
    const tSheet& sheet = *back->Sheets[0];
    for (const std::uint32_t r : {0u, 2u, 3u, 4u, 6u, 999u, 1100u, 1102u, 3198u, 3199u}) {
        SCOPED_TRACE("row " + std::to_string(r));
        for (std::uint16_t c = 0; c < 30; ++c) {
            const tCell* cell = sheet.Find(r, c);
            const bool written = r % 2 == 0 && c % (r % 4 == 0 ? 1 : 3) == 0;
            const bool there = !skipped(r) && (r % 7 != 3 || c == 0 || written);
            ASSERT_EQ(cell != nullptr, there) << c;
            if (there) {
                EXPECT_EQ(cell->Number,
                          written ? -1.25 * (r + c) : r * 30.0 + c + (c % 2 == 0 ? 0.5 : 0.0))
                    << c;
            }
        }
    }
}

// A large sheet all of whose cells were written has its texts taken in the order of its
// cells while its records are walked beside: new texts join the shared strings in the order
// they first come, and the table counts every text cell.
TEST(XlsRewrite, ALargeWrittenSheetsTextsJoinTheSharedStringsInCellOrder) {
    tWorkbook fresh;
    tSheet& made = fresh.InsertSheet(0, "S");
    for (std::uint32_t r = 0; r < 2500; ++r) {
        for (std::uint16_t c = 0; c < 30; ++c) {
            WriteNumber(made, r, c, r + c / 100.0);
        }
    }
    tCell old;
    old.Type = tCellType::Text;
    old.Str = fresh.AddString("old");
    made.Put(7, 3, old);
    auto book = ReadWorkbook(WriteXls(fresh), "book");
    tSheet& sheet = *book->Sheets[0];
    // Where texts go, in cell order: a new one, the old one, two more new ones, the first again.
    const std::vector<std::pair<std::uint32_t, const char*>> texts = {{100 * 30 + 4, "t5"},
                                                                      {200 * 30 + 0, "old"},
                                                                      {1500 * 30 + 29, "t1"},
                                                                      {1600 * 30 + 1, "t9"},
                                                                      {2400 * 30 + 2, "t5"}};
    for (std::uint32_t r = 0; r < 2500; ++r) {
        for (std::uint16_t c = 0; c < 30; ++c) {
            WriteNumber(sheet, r, c, -1.0 * r - c);
        }
    }
    for (const auto& [at, text] : texts) {
        tCell cell;
        cell.Type = tCellType::Text;
        cell.Str = book->AddString(text);
        sheet.Put(at / 30, static_cast<std::uint16_t>(at % 30), cell);
    }
    tTempDir dir;
    const std::string saved = dir / "saved.xls";
    SaveXls(*book, saved);
    const auto back = Open(saved);
    const tXlsSource& src = SourceOf(*back);
    EXPECT_EQ(src.SstStrings, 4u);
    ASSERT_GE(back->Strings.size(), 4u);
    EXPECT_EQ(back->Strings[0], "old");
    EXPECT_EQ(back->Strings[1], "t5");
    EXPECT_EQ(back->Strings[2], "t1");
    EXPECT_EQ(back->Strings[3], "t9");
    for (const auto& r : src.Globals) {
        if (r.Id == 0x00FC) { // SST: every text cell counted
            EXPECT_EQ(Get32(src.Payload(r), 0), texts.size());
        }
    }
    for (const auto& [at, text] : texts) {
        const tCell* cell = back->Sheets[0]->Find(at / 30, static_cast<std::uint16_t>(at % 30));
        ASSERT_NE(cell, nullptr);
        ASSERT_EQ(cell->Type, tCellType::Text);
        EXPECT_EQ(back->Strings.at(cell->Str), text);
    }
    EXPECT_EQ(back->Sheets[0]->Find(7, 3)->Number, -10.0); // the old text's cell, written over
}

// Quattro Pro writes its sheet out of the documented order: the view settings, PROTECT and
// DEFCOLWIDTH in front of DIMENSIONS. A changed sheet goes back in the documented order, the
// cell table in one piece.
TEST(XlsRewrite, ChangedSheetRecordsTakeTheirDocumentedPlaces) {
    auto book = Open(kBiff8 + "write_97.xls");
    WriteNumber(*book->Sheets[0], 5, 0, 7.5);
    const std::string bytes = WriteXls(*book);
    const auto back = ReadWorkbook(bytes, "back");
    const tXlsSource& src = SourceOf(*back);
    ASSERT_EQ(src.Sheets.size(), 1u);
    const std::set<std::uint16_t> cellTable = {0x0208, 0x00D7, 0x027E, 0x0203,
                                               0x00FD, 0x0006, 0x0207};
    std::vector<std::uint16_t> ids;
    for (const auto& r : src.RecordsOf(src.Sheets[0])) {
        if (cellTable.count(r.Id) == 0) {
            ids.push_back(r.Id);
        } else if (ids.back() != 0x0208) {
            ids.push_back(0x0208); // the cell table, once
        }
    }
    // Writer's order: BOF, the calculation settings, PRINTHEADERS PRINTGRIDLINES GRIDSET GUTS
    // DEFAULTROWHEIGHT WSBOOL HEADER FOOTER HCENTER VCENTER, WINDOW2 PANE SELECTION, PROTECT
    // DEFCOLWIDTH DIMENSIONS, the cells, 0x00DE, EOF.
    std::vector<std::uint16_t> expected = {0x0809, 0x005E}; // UNCALCED added: not recalculated
    // The calculation settings block as written (writers disagree on its inner order).
    expected.insert(expected.end(), {0x000D, 0x000C, 0x000F, 0x0011, 0x0010, 0x005F});
    expected.insert(expected.end(), {0x002A, 0x002B, 0x0082, 0x0080, 0x0225, 0x0081, // settings
                                     0x0014, 0x0015, 0x0083, 0x0084,                 // page
                                     0x0012, 0x0055, 0x0200, // PROTECT DEFCOLWIDTH DIMENSIONS
                                     0x0208,                 // the cell table
                                     0x00DE, // undocumented: stays behind the record it followed
                                     0x023E, 0x0041, 0x001D, // WINDOW2 PANE SELECTION
                                     0x000A});
    EXPECT_EQ(ids, expected);
    tTempDir dir;
    const std::string saved = (dir / "saved.xls");
    WriteFileAtomic(saved, bytes);
    EXPECT_NE(XlrdDump(saved).find("cell 0 5 0 number 7.5"), std::string::npos);
}

} // namespace
} // namespace sheetrun
