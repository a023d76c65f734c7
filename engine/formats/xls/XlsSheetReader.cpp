#include "engine/formats/xls/XlsSheetReader.h"

#include <algorithm>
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

// A sheet of this many bytes or more has its cells read by several threads, each part of its
// records by one.
constexpr std::uint32_t kPartsFrom = std::uint32_t{1} << 20;
// The most parts, and the least bytes of records a part is given.
constexpr std::size_t kMostParts = 6;
constexpr std::uint32_t kPartBytes = std::uint32_t{256} << 10;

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
    : Begin_(begin), Span_(limit - begin),
      Parts_(Span_ >= kPartsFrom ? std::min<std::size_t>(ProcessorsFor(kMostParts),
                                                         Span_ / kPartBytes)
                                 : 1),
      Apart_(Parts_ > 1) {
    Next_ = Apart_ ? NextShare() : 0xFFFFFFFFu;
}

std::vector<tSheetCounts::tSplit> tSheetCounts::Splits() const {
    return Apart_ ? At_ : std::vector<tSplit>{};
}

void ReadSheetCells(std::string_view stream, const tXlsSheetSource& source,
                    std::uint32_t sstStrings, const tSheetCounts& counts, tWorkbook& book,
                    tSheet& sheet) {
    sheet.ReserveRows(counts.Rows());
    const std::vector<tSheetCounts::tSplit> splits = counts.Splits();
    const std::string what = "sheet \"" + sheet.Name + "\"";
    tCellReader cells(8, stream, what, book, sheet, nullptr, sstStrings);
    if (splits.empty()) {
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
    // The first part's reader alone may grow a row; the others fill only their own rows'
    // room, holding a cell that does not fit until all have ended. The failure of the first
    // part that fails, met first by one reading, is the one thrown.
    const std::size_t parts = splits.size() + 1;
    std::vector<tCellReader> others;
    others.reserve(splits.size());
    std::vector<std::vector<tCellReader::tHeldCell>> held(splits.size());
    for (std::size_t i = 0; i < splits.size(); ++i) {
        others.emplace_back(8, stream, what, book, sheet, nullptr, sstStrings);
        others.back().PutInRoomOnly(held[i]);
    }
    tNesting inside;
    inside.Take(kBof);
    RunOnThreads(parts, [&](std::size_t part) {
        if (part == 0) {
            ReadRecords(cells, stream, source.Begin, splits[0].Offset, 0, tNesting{});
            return;
        }
        const tSheetCounts::tSplit& from = splits[part - 1];
        const std::uint32_t to = part < splits.size() ? splits[part].Offset : source.End;
        ReadRecords(others[part - 1], stream, from.Offset, to, from.Index, inside);
    });
    for (const auto& part : held) {
        for (const auto& h : part) {
            sheet.Put(h.At.Row, h.At.Col, h.Cell);
        }
    }
}

} // namespace sheetrun::engine
