#include "engine/formats/xls/XlsSheetReader.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/xls/BiffCells.h"
#include "engine/formats/xls/BiffRecords.h"
#include "platform/SideBySide.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

// A sheet of this many bytes or more has its cells read by two threads, each half of its
// records by one.
constexpr std::uint32_t kHalvesFrom = std::uint32_t{1} << 20;

// Where the second thread starts: a record at or past the middle of the sheet that starts a
// row's cells, and its place among the substream's records (what its cells carry as Origin).
struct tSplit {
    std::uint32_t Offset = 0;
    std::uint32_t Index = 0;
};

bool AddsText(std::uint16_t id) {
    return id == kLabel || id == kRString || id == kString || id == kFormula;
}

// The cells that start rows where two threads may split a sheet: those that reset the
// reader's pending formula and add no text.
bool SplitsRows(std::uint16_t id) {
    return id == kNumber || id == kRk || id == kMulRk || id == kMulBlank || id == kBlank ||
           id == kLabelSst || id == kBoolErr;
}

// Counts the cells of each row from the record headers so that every row is allocated once.
// Records too short to count are left to the reading pass to refuse. Gives where the cells
// can be read in two halves at once: the rows of the halves apart, and nothing in the second
// half that adds to the workbook's texts (whose order must stay that of one reading); none
// for a small sheet or when the halves cannot be had so.
std::optional<tSplit> ReserveRows(std::string_view stream, const tXlsSheetSource& source,
                                  tSheet& sheet) {
    std::vector<std::uint16_t> counts;
    std::vector<std::uint8_t> halves; // per row: 1 cells in the first half, 2 in the second
    const bool split = source.End - source.Begin >= kHalvesFrom && SecondProcessor();
    const std::uint32_t middle = source.Begin + (source.End - source.Begin) / 2;
    std::optional<tSplit> at;
    bool apart = split;
    std::uint32_t index = 0;
    std::uint32_t lastRow = kMaxRows; // the row of the cell record before
    tNesting nesting;
    WalkSubstream(stream, source.Begin, source.End, "sheet", [&](const tBiffRecord& r) {
        const std::uint32_t place = index++;
        if (!nesting.Take(r.Id)) {
            return;
        }
        if (at && AddsText(r.Id)) {
            apart = false;
        }
        const std::size_t minimum = MinimumSize(r.Id, tPart::Sheet);
        if (minimum == 0 || r.Size < minimum || r.Id == kString) {
            return;
        }
        tByteCursor c(stream.substr(r.Offset + 4u, r.Size));
        const std::uint16_t row = c.U16();
        std::size_t cells = 1;
        if (r.Id == kMulRk || r.Id == kMulBlank) {
            cells = (r.Size - 6u) / (r.Id == kMulRk ? 6u : 2u);
        }
        if (row >= counts.size()) {
            counts.resize(row + 1u, 0);
        }
        counts[row] =
            static_cast<std::uint16_t>(std::min<std::size_t>(counts[row] + cells, kMaxCols));
        if (split) {
            if (!at && r.Offset >= middle && SplitsRows(r.Id) && row != lastRow) {
                at = tSplit{r.Offset, place};
            }
            if (row >= halves.size()) {
                halves.resize(row + 1u, 0);
            }
            halves[row] = static_cast<std::uint8_t>(halves[row] | (at ? 2 : 1));
            lastRow = row;
        }
    });
    sheet.ReserveRows(counts);
    if (!at || !apart || std::find(halves.begin(), halves.end(), 3) != halves.end()) {
        return std::nullopt;
    }
    return at;
}

// Reads the records of [from, to), a stretch of a substream already walked whole, the first
// of them the index-th record of the substream, nesting standing as before that record.
void ReadRecords(tCellReader& cells, std::string_view stream, std::uint32_t from, std::uint32_t to,
                 std::uint32_t index, tNesting nesting) {
    tRecordCursor cursor(stream, from, to, "sheet");
    tBiffRecord r;
    while (cursor.Pos() < to && cursor.Next(r)) {
        if (nesting.Take(r.Id)) {
            cells.Read({r, stream.substr(r.Offset + 4u, r.Size), index});
        }
        ++index;
    }
}

} // namespace

void ReadSheetCells(std::string_view stream, const tXlsSheetSource& source,
                    std::uint32_t sstStrings, tWorkbook& book, tSheet& sheet) {
    const std::optional<tSplit> split = ReserveRows(stream, source, sheet);
    const std::string what = "sheet \"" + sheet.Name + "\"";
    tCellReader cells(8, stream, what, book, sheet, nullptr, sstStrings);
    if (!split) {
        tNesting nesting;
        std::uint32_t index = 0; // the record's place in RecordsOf(source): the cells' Origin
        WalkSubstream(stream, source.Begin, source.End, "sheet", [&](const tBiffRecord& r) {
            if (nesting.Take(r.Id)) {
                cells.Read({r, stream.substr(r.Offset + 4u, r.Size), index});
            }
            ++index;
        });
        return;
    }
    // The second half fills only its own rows' room; the first half's failure, met first by
    // one reading, is thrown before the second's.
    tCellReader second(8, stream, what, book, sheet, nullptr, sstStrings);
    std::vector<tCellReader::tHeldCell> held;
    second.PutInRoomOnly(held);
    tNesting inside;
    inside.Take(kBof);
    RunSideBySide(
        [&] { ReadRecords(cells, stream, source.Begin, split->Offset, 0, tNesting{}); },
        [&] { ReadRecords(second, stream, split->Offset, source.End, split->Index, inside); });
    for (const auto& h : held) {
        sheet.Put(h.At.Row, h.At.Col, h.Cell);
    }
}

} // namespace sheetrun::engine
