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

tSheetCounts::tSheetCounts(std::uint32_t begin, std::uint32_t limit)
    // The limit is the next sheet's start or the stream's end: about where this one ends.
    : Middle_(begin + (limit - begin) / 2),
      Splits_(limit - begin >= kHalvesFrom && SecondProcessor()), Apart_(Splits_) {}

std::optional<tSheetCounts::tSplit> tSheetCounts::Split() const {
    if (!At_ || !Apart_ || std::find(Halves_.begin(), Halves_.end(), 3) != Halves_.end()) {
        return std::nullopt;
    }
    return At_;
}

void ReadSheetCells(std::string_view stream, const tXlsSheetSource& source,
                    std::uint32_t sstStrings, const tSheetCounts& counts, tWorkbook& book,
                    tSheet& sheet) {
    sheet.ReserveRows(counts.Rows());
    const std::optional<tSheetCounts::tSplit> split = counts.Split();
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
