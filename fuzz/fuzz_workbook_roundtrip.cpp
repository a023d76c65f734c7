// A workbook read from arbitrary bytes is written and read back: the same sheets, cells and
// names come back. A workbook the reader accepts is either saved or refused with a clean
// tFormatError; any other exception, crash or difference is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/formats/Formats.h"
#include "engine/formats/xls/LegacySource.h"
#include "engine/formats/xls/XlsSource.h"

namespace {

using sheetrun::engine::tCell;
using sheetrun::engine::tCellType;
using sheetrun::engine::tWorkbook;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The value of a stored cell: texts by their text, numbers by their bits.
bool SameValue(const tWorkbook& a, const tCell& x, const tWorkbook& b, const tCell& y) {
    if (x.Type != y.Type) {
        return false;
    }
    switch (x.Type) {
    case tCellType::Empty:
        return true;
    case tCellType::Number:
        return std::memcmp(&x.Number, &y.Number, sizeof x.Number) == 0;
    case tCellType::Text:
        return a.Strings.at(x.Str) == b.Strings.at(y.Str);
    case tCellType::Boolean:
    case tCellType::Error:
        return x.Code == y.Code;
    }
    return false;
}

// A cell whose value the BIFF8 writer cannot keep as it is.
bool Unstorable(const tCell& cell) {
    return cell.Type == tCellType::Number && !std::isfinite(cell.Number);
}

// The names a save keeps, as they come back: every one when the workbook came from an .xls
// (rewritten with its name table, or converted, where an empty BIFF2-5 name, which BIFF8
// cannot hold, becomes "_"); from any other format a new workbook is written, which holds the
// names that are one rectangle on one of its sheets.
std::vector<std::pair<std::string, std::int32_t>> KeptNames(const tWorkbook& book) {
    const bool converted =
        std::dynamic_pointer_cast<const sheetrun::engine::tLegacySource>(book.Source) != nullptr;
    const bool fromXls = converted || std::dynamic_pointer_cast<const sheetrun::engine::tXlsSource>(
                                          book.Source) != nullptr;
    std::vector<std::pair<std::string, std::int32_t>> kept;
    for (const auto& n : book.Names) {
        if (fromXls || (n.Area && n.Sheet && *n.Sheet >= 0 &&
                        *n.Sheet < static_cast<std::int32_t>(book.Sheets.size()))) {
            kept.emplace_back(converted && n.Name.empty() ? "_" : n.Name, n.Scope);
        }
    }
    return kept;
}

void Compare(const tWorkbook& a, const tWorkbook& b) {
    Check(a.Sheets.size() == b.Sheets.size());
    Check(a.Date1904 == b.Date1904);
    for (std::size_t s = 0; s < a.Sheets.size(); ++s) {
        const auto& x = *a.Sheets[s];
        const auto& y = *b.Sheets[s];
        Check(x.Name == y.Name);
        for (std::uint32_t row = 0; row < x.RowCount(); ++row) {
            for (const auto& entry : x.Row(row)) {
                if (entry.Cell.Type == tCellType::Empty || Unstorable(entry.Cell)) {
                    continue;
                }
                const tCell* back = y.Find(row, entry.Col);
                Check(back != nullptr && SameValue(a, entry.Cell, b, *back));
            }
        }
    }
    const auto kept = KeptNames(a);
    Check(kept.size() == b.Names.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        Check(kept[i].first == b.Names[i].Name && kept[i].second == b.Names[i].Scope);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<tWorkbook> book;
    try {
        book = sheetrun::engine::ReadWorkbook(bytes, "fuzz");
    } catch (const sheetrun::engine::tFormatError&) {
        return 0;
    }
    std::string written;
    try {
        written = sheetrun::engine::WriteXls(*book);
    } catch (const sheetrun::engine::tFormatError&) {
        return 0; // refused cleanly
    }
    std::unique_ptr<tWorkbook> back;
    try {
        back = sheetrun::engine::ReadWorkbook(written, "fuzz");
    } catch (const sheetrun::engine::tFormatError&) {
        __builtin_trap(); // we wrote what we cannot read
    }
    Compare(*book, *back);
    return 0;
}
