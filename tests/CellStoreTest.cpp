// The sheet's cell store: sorted rows kept in the sheet's arena, checked against a plain map
// under the orders readers and writers put cells in, and the arena's reuse of its room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/model/ChunkArena.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {
namespace {

using tReference = std::map<std::pair<std::uint32_t, std::uint16_t>, double>;

// A format that follows the value, so that a cell moved with the wrong payload shows; values
// may be negative, so through a signed whole number first.
std::uint16_t XfOf(double value) {
    return static_cast<std::uint16_t>(static_cast<std::int64_t>(value) & 0x0F);
}

tCell NumberCell(double value) {
    tCell cell;
    cell.Type = tCellType::Number;
    cell.Number = value;
    cell.Xf = XfOf(value);
    return cell;
}

// The sheet holds exactly the reference's cells, each row sorted by column.
void ExpectSameCells(const tSheet& sheet, const tReference& ref) {
    ASSERT_EQ(sheet.CellCount(), ref.size());
    std::size_t seen = 0;
    for (std::uint32_t row = 0; row < sheet.RowCount(); ++row) {
        int lastCol = -1;
        for (const auto& e : sheet.Row(row)) {
            ASSERT_GT(static_cast<int>(e.Col), lastCol) << "row " << row << " out of order";
            lastCol = e.Col;
            const auto it = ref.find({row, e.Col});
            ASSERT_NE(it, ref.end()) << "stray cell " << row << "," << e.Col;
            ASSERT_EQ(e.Cell.Number, it->second) << row << "," << e.Col;
            ASSERT_EQ(e.Cell.Xf, XfOf(it->second));
            ++seen;
        }
    }
    ASSERT_EQ(seen, ref.size());
    for (const auto& [at, value] : ref) {
        const tCell* cell = sheet.Find(at.first, at.second);
        ASSERT_NE(cell, nullptr) << at.first << "," << at.second;
        ASSERT_EQ(cell->Number, value);
    }
}

enum class tOrder { LeftToRight, RightToLeft, Scattered };

TEST(CellStore, KeepsEveryCellInOrderWhateverOrderTheyComeIn) {
    const struct {
        const char* Name;
        tOrder Order;
        std::uint32_t Rows;
        std::uint16_t Cols;
        bool Reserve;     // rows reserved at their size first, as the readers do
        int ErasePercent; // cells erased again at random
        bool Interleave;  // rows written a cell at a time in turn rather than one after another
    } cases[] = {
        {"a reader's rows", tOrder::LeftToRight, 300, 50, true, 0, false},
        {"an export's rows, cell by cell", tOrder::LeftToRight, 300, 50, false, 0, false},
        {"every cell put in front", tOrder::RightToLeft, 40, 256, false, 0, false},
        {"columns in no order, some erased", tOrder::Scattered, 120, 256, false, 30, true},
        {"full rows interleaved", tOrder::LeftToRight, 64, 256, false, 0, true},
        {"reserved rows filled out of order", tOrder::Scattered, 100, 40, true, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::mt19937 random(12345);
        tSheet sheet;
        tReference ref;
        std::vector<std::vector<std::uint16_t>> order(c.Rows);
        for (std::uint32_t row = 0; row < c.Rows; ++row) {
            for (std::uint16_t col = 0; col < c.Cols; ++col) {
                order[row].push_back(col);
            }
            if (c.Order == tOrder::RightToLeft) {
                std::reverse(order[row].begin(), order[row].end());
            } else if (c.Order == tOrder::Scattered) {
                std::shuffle(order[row].begin(), order[row].end(), random);
            }
            if (c.Reserve) {
                sheet.ReserveRow(row * 3, c.Cols);
            }
        }
        double next = 1;
        const auto put = [&](std::uint32_t row, std::uint16_t col) {
            sheet.Put(row * 3, col, NumberCell(next));
            ref[{row * 3, col}] = next;
            next += 1;
            if (static_cast<int>(random() % 100) < c.ErasePercent) {
                const auto victim = static_cast<std::uint16_t>(random() % c.Cols);
                sheet.Erase(row * 3, victim);
                ref.erase({row * 3, victim});
            }
        };
        if (c.Interleave) {
            for (std::uint16_t i = 0; i < c.Cols; ++i) {
                for (std::uint32_t row = 0; row < c.Rows; ++row) {
                    put(row, order[row][i]);
                }
            }
        } else {
            for (std::uint32_t row = 0; row < c.Rows; ++row) {
                for (const std::uint16_t col : order[row]) {
                    put(row, col);
                }
            }
        }
        ExpectSameCells(sheet, ref);

        // Cells written again are replaced in place, not added.
        for (auto& [at, value] : ref) {
            if (at.second % 5 == 0) {
                value = -value;
                sheet.Put(at.first, at.second, NumberCell(value));
            }
        }
        ExpectSameCells(sheet, ref);
    }
}

TEST(CellStore, ErasingEdgesAndAbsentCellsKeepsTheRest) {
    tSheet sheet;
    tReference ref;
    for (std::uint16_t col = 0; col < 10; ++col) {
        sheet.Put(7, col, NumberCell(col + 1));
        ref[{7, col}] = col + 1;
    }
    for (const int c : {0, 9, 4, 4, 200}) {
        const auto col = static_cast<std::uint16_t>(c); // first, last, middle, twice, absent
        sheet.Erase(7, col);
        ref.erase({7, col});
        ExpectSameCells(sheet, ref);
    }
    sheet.Erase(60000, 3); // a row past the last one
    ExpectSameCells(sheet, ref);
    for (const int col : {1, 2, 3, 5, 6, 7, 8}) {
        sheet.Erase(7, static_cast<std::uint16_t>(col));
    }
    EXPECT_TRUE(sheet.Row(7).empty());
    EXPECT_FALSE(sheet.UsedArea().has_value());
    sheet.Put(7, 255, NumberCell(3)); // an emptied row takes cells again
    ASSERT_EQ(sheet.Row(7).size(), 1u);
    EXPECT_EQ(sheet.Row(7)[0].Col, 255);
}

TEST(CellStore, TheSheetsEdgesAreKept) {
    tSheet sheet;
    sheet.Put(kMaxRows - 1, kMaxCols - 1, NumberCell(1));
    sheet.Put(kMaxRows - 1, 0, NumberCell(2));
    sheet.ReserveRow(kMaxRows - 1, 100000); // more than a row can hold
    for (std::uint16_t col = 1; col < kMaxCols - 1; ++col) {
        sheet.Put(kMaxRows - 1, col, NumberCell(col));
    }
    EXPECT_EQ(sheet.Row(kMaxRows - 1).size(), kMaxCols);
    EXPECT_EQ(sheet.CellCount(), kMaxCols);
    EXPECT_THROW(sheet.Put(kMaxRows, 0, NumberCell(1)), std::out_of_range);
    EXPECT_THROW(sheet.Put(0, kMaxCols, NumberCell(1)), std::out_of_range);
    EXPECT_THROW(sheet.ReserveRow(kMaxRows, 1), std::out_of_range);
    EXPECT_TRUE(sheet.Row(kMaxRows).empty());
    EXPECT_EQ(sheet.Find(kMaxRows - 1, kMaxCols - 1)->Number, 1);
}

TEST(CellStore, ASheetMovedKeepsItsCells) {
    tSheet sheet;
    for (std::uint32_t row = 0; row < 2000; ++row) {
        sheet.Put(row, static_cast<std::uint16_t>(row % 256), NumberCell(row));
    }
    const tSheet moved(std::move(sheet));
    ASSERT_EQ(moved.CellCount(), 2000u);
    EXPECT_EQ(moved.Find(1999, 1999 % 256)->Number, 1999);
}

TEST(ChunkArena, RoomGivenBackIsHandedOutAgainForTheSameCount) {
    tChunkArena<tSheet::tEntry, kMaxCols> arena;
    auto* a = arena.Take(5);
    auto* b = arena.Take(5);
    auto* c = arena.Take(6);
    EXPECT_NE(a, b);
    arena.Give(a, 5);
    EXPECT_EQ(arena.Take(6) == a, false); // another count does not take it
    EXPECT_EQ(arena.Take(5), a);
    arena.Give(b, 5);
    arena.Give(c, 6);
    EXPECT_EQ(arena.Take(6), c);
    EXPECT_EQ(arena.Take(5), b);
    EXPECT_THROW(arena.Take(0), std::bad_alloc);
    EXPECT_THROW(arena.Take(kMaxCols + 1), std::bad_alloc);
}

TEST(ChunkArena, ChunksNeverOverlapAcrossBlocks) {
    tChunkArena<tSheet::tEntry, kMaxCols> arena;
    std::mt19937 random(7);
    std::map<const std::byte*, std::size_t> taken; // start -> bytes
    std::size_t bytes = 0;
    while (bytes < 8 * tPageBlock::kSystemMin) {
        const std::size_t count = 1 + random() % kMaxCols;
        const auto* p = reinterpret_cast<const std::byte*>(arena.Take(count));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(tSheet::tEntry), 0u);
        taken[p] = count * sizeof(tSheet::tEntry);
        bytes += count * sizeof(tSheet::tEntry);
    }
    const std::byte* end = nullptr;
    for (const auto& [start, size] : taken) {
        ASSERT_TRUE(end == nullptr || start >= end) << "chunks overlap";
        end = start + size;
    }
    EXPECT_GE(arena.BlockBytes(), bytes);
}

TEST(CellStore, RowsEmptiedAndWrittenAgainTakeNoNewRoom) {
    // An export that writes a table twice over, cell by cell, must not leave its outgrown
    // row room behind the second time.
    tSheet sheet;
    const auto fill = [&sheet] {
        for (std::uint32_t row = 0; row < 3000; ++row) {
            for (std::uint16_t col = 0; col < 50; ++col) {
                sheet.Put(row, col, NumberCell(col));
            }
        }
    };
    fill();
    const std::size_t once = sheet.StoreBytes();
    for (std::uint32_t row = 0; row < 3000; ++row) {
        for (std::uint16_t col = 0; col < 50; ++col) {
            sheet.Erase(row, col);
        }
    }
    EXPECT_EQ(sheet.CellCount(), 0u);
    fill();
    EXPECT_EQ(sheet.StoreBytes(), once);
}

TEST(CellStore, RowsReservedTogetherTakeTheirRoomInOnePiece) {
    // A reader that counted its cells ahead: every row's room in one block, whatever the
    // order the cells then come in, and nothing more taken while they are put.
    std::vector<std::uint16_t> counts(4000);
    std::size_t cells = 0;
    for (std::size_t row = 0; row < counts.size(); ++row) {
        counts[row] = static_cast<std::uint16_t>(row % 7 == 3 ? 0 : 1 + row % 60);
        cells += counts[row];
    }
    tSheet sheet;
    sheet.ReserveRows(counts);
    const std::size_t reserved = sheet.StoreBytes();
    EXPECT_EQ(reserved, cells * sizeof(tSheet::tEntry));
    EXPECT_EQ(sheet.RowCount(), counts.size());

    tReference ref;
    for (std::uint32_t row = 0; row < counts.size(); ++row) {
        for (std::uint16_t col = counts[row]; col-- > 0;) { // right to left
            const double value = row * 100.0 + col;
            sheet.Put(row, static_cast<std::uint16_t>(col * 3), NumberCell(value));
            ref[{row, static_cast<std::uint16_t>(col * 3)}] = value;
        }
    }
    ExpectSameCells(sheet, ref);
    EXPECT_EQ(sheet.StoreBytes(), reserved);
}

} // namespace
} // namespace sheetrun::engine
