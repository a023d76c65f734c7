// The cell table of a BIFF8 sheet: row blocks of 32 rows (ROW records, cell records, DBCELL)
// and the values the INDEX record points at. Shared by new sheets and re-emitted ones.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/formats/xls/BiffVocabulary.h"
#include "engine/formats/xls/BiffWriter.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// One ROW record to write: its 16-byte body (row index first).
struct tRowSpec {
    std::uint32_t Row = 0;
    std::string Body;
};

// The body of a ROW record for a row of default height and format.
std::string DefaultRowBody(std::uint32_t row, std::uint16_t firstCol, std::uint16_t lastColPlus1);

// Exact RK form of a number: a 30-bit integer, or one divided by 100; nullopt when the RK form
// would not read back as exactly the same double.
// Inline: it is asked for every number of a sheet written.
inline std::optional<std::uint32_t> EncodeRk(double value) {
    constexpr double kMin = -536870912.0; // 30-bit signed range
    constexpr double kMax = 536870911.0;
    // Bit for bit, so that -0.0 is not taken for 0.0.
    const auto same = [value](double back) {
        return std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(value);
    };
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    if (value >= kMin && value <= kMax) {
        const auto whole = static_cast<std::int32_t>(value);
        if (same(static_cast<double>(whole))) {
            return static_cast<std::uint32_t>(whole) << 2 | 2u;
        }
    }
    // value * 100 may miss the integer by rounding; the nearest one is checked by decoding.
    // Rounded here rather than by a library call per number: an exact hundredth lies far
    // closer than a half to its integer, so any integer within a half finds it, and no other
    // integer decodes to the value.
    const double scaled = value * 100.0;
    if (scaled > kMin - 1.0 && scaled < kMax + 1.0) {
        const auto hundredths = static_cast<std::int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        if (hundredths >= kMin && hundredths <= kMax &&
            same(static_cast<double>(hundredths) / 100)) {
            return static_cast<std::uint32_t>(hundredths) << 2 | 3u;
        }
    }
    return std::nullopt;
}
inline double DecodeRk(std::uint32_t rk) {
    return biff::RkToDouble(rk);
}

// Writes the row blocks: for each block of 32 rows counted from the first used row, its ROW
// records, the cells (emitCells(row) writes the records of one row and tells whether it wrote
// any), then a DBCELL; a DBCELL is written for empty blocks too. Returns the stream positions of
// the DBCELL records for the INDEX record.
template <class EmitCells>
std::vector<std::uint32_t> WriteRowBlocks(tBiffWriter& out, std::span<const tRowSpec> rows,
                                          EmitCells&& emitCells) {
    std::vector<std::uint32_t> dbcells;
    if (rows.empty()) {
        return dbcells;
    }
    const std::uint32_t first = rows.front().Row;
    const std::uint32_t last = rows.back().Row;
    std::size_t next = 0;
    for (std::uint32_t blockStart = first; blockStart <= last; blockStart += 32) {
        const std::size_t begin = next;
        while (next < rows.size() && rows[next].Row < blockStart + 32) {
            ++next;
        }
        std::vector<std::size_t> rowPos;
        for (std::size_t i = begin; i < next; ++i) {
            rowPos.push_back(out.Pos());
            out.Record(biff::kRow, rows[i].Body);
        }
        std::vector<std::size_t> cellPos;
        for (std::size_t i = begin; i < next; ++i) {
            cellPos.push_back(out.Pos());
            emitCells(rows[i].Row);
        }
        const std::size_t dbcell = out.Pos();
        tRecordData db;
        db.U32(rowPos.empty() ? 0 : static_cast<std::uint32_t>(dbcell - rowPos.front()));
        // Offsets to each row's first cell: the first from the second ROW record, the
        // others from the previous row's first cell; 0 once a distance does not fit.
        std::size_t base = rowPos.empty() ? 0 : rowPos.front() + 4 + rows[begin].Body.size();
        bool lost = false;
        for (std::size_t pos : cellPos) {
            const std::size_t delta = pos - base;
            lost = lost || delta > 0xFFFF;
            db.U16(lost ? 0 : static_cast<std::uint16_t>(delta));
            base = pos;
        }
        dbcells.push_back(static_cast<std::uint32_t>(dbcell));
        out.Record(biff::kDbCell, db);
    }
    return dbcells;
}

} // namespace sheetrun::engine
