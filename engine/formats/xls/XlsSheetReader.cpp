#include "engine/formats/xls/XlsSheetReader.h"

#include <algorithm>
#include <vector>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/xls/BiffCells.h"
#include "engine/formats/xls/BiffRecords.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

// Counts the cells of each row from the record headers so that every row is allocated once.
// Records too short to count are left to the reading pass to refuse.
void ReserveRows(std::string_view stream, const tXlsSheetSource& source, tSheet& sheet) {
    std::vector<std::uint16_t> counts;
    tNesting nesting;
    WalkSubstream(stream, source.Begin, source.End, "sheet", [&](const tBiffRecord& r) {
        if (!nesting.Take(r.Id)) {
            return;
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
    });
    sheet.ReserveRows(counts);
}

} // namespace

void ReadSheetCells(std::string_view stream, const tXlsSheetSource& source,
                    std::uint32_t sstStrings, tWorkbook& book, tSheet& sheet) {
    ReserveRows(stream, source, sheet);
    tCellReader cells(8, stream, "sheet \"" + sheet.Name + "\"", book, sheet, nullptr, sstStrings);
    tNesting nesting;
    std::uint32_t index = 0; // the record's place in RecordsOf(source): the cells' Origin
    WalkSubstream(stream, source.Begin, source.End, "sheet", [&](const tBiffRecord& r) {
        if (nesting.Take(r.Id)) {
            cells.Read({r, stream.substr(r.Offset + 4u, r.Size), index});
        }
        ++index;
    });
}

} // namespace sheetrun::engine
