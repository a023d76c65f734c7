#include "engine/model/Workbook.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sheetrun::engine {

#if defined(__GNUC__)
static_assert(sizeof(tSheet::tEntry) == 16, "the column no longer fits the cell's tail padding");
#endif

namespace {

bool ColumnLess(const tSheet::tEntry& e, std::uint16_t col) {
    return e.Col < col;
}
} // namespace

const tCell* tSheet::Find(std::uint32_t row, std::uint16_t col) const {
    const auto r = Row(row);
    const auto* it = std::lower_bound(r.data(), r.data() + r.size(), col, ColumnLess);
    return it != r.data() + r.size() && it->Col == col ? &it->Cell : nullptr;
}

void tSheet::Grow(tRow& r, std::size_t cells) {
    if (cells <= r.Capacity) {
        return;
    }
    tEntry* data = Cells_.Take(cells);
    if (r.Size != 0) {
        std::memcpy(static_cast<void*>(data), r.Data, r.Size * sizeof(tEntry));
    }
    Cells_.Give(r.Data, r.Capacity);
    r.Data = data;
    r.Capacity = static_cast<std::uint16_t>(cells);
}

bool tSheet::Place(tRow& r, std::uint16_t col, const tCell& cell, bool grow) {
    // Readers and writers mostly go left to right: append without a search.
    std::size_t at = r.Size;
    if (r.Size != 0 && r.Data[r.Size - 1].Col >= col) {
        at = static_cast<std::size_t>(std::lower_bound(r.Data, r.Data + r.Size, col, ColumnLess) -
                                      r.Data);
        if (r.Data[at].Col == col) {
            r.Data[at].Cell = cell;
            return true;
        }
    }
    if (r.Size == r.Capacity) {
        if (!grow) {
            return false;
        }
        // Grown as a vector grows, so that a row written cell by cell moves a few times only.
        Grow(r, std::min<std::size_t>(std::max<std::size_t>(std::size_t{r.Capacity} * 2, 1),
                                      kMaxCols));
    }
    if (at != r.Size) {
        std::memmove(static_cast<void*>(r.Data + at + 1), r.Data + at,
                     (r.Size - at) * sizeof(tEntry));
    }
    std::construct_at(r.Data + at, tEntry{cell, col});
    ++r.Size;
    return true;
}

void tSheet::Put(std::uint32_t row, std::uint16_t col, const tCell& cell) {
    if (row >= kMaxRows || col >= kMaxCols) {
        throw std::out_of_range("cell outside the sheet");
    }
    if (row >= Rows_.size()) {
        Rows_.resize(row + 1);
    }
    Place(Rows_[row], col, cell, true);
}

bool tSheet::PutInRoom(std::uint32_t row, std::uint16_t col, const tCell& cell) {
    return row < Rows_.size() && col < kMaxCols && Place(Rows_[row], col, cell, false);
}

void tSheet::ReserveRow(std::uint32_t row, std::size_t cells) {
    if (row >= kMaxRows) {
        throw std::out_of_range("row outside the sheet");
    }
    if (row >= Rows_.size()) {
        Rows_.resize(row + 1);
    }
    auto& r = Rows_[row];
    Grow(r, std::min<std::size_t>(r.Size + std::min<std::size_t>(cells, kMaxCols), kMaxCols));
}

void tSheet::ReserveRows(std::span<const std::uint16_t> counts) {
    counts = counts.first(std::min<std::size_t>(counts.size(), kMaxRows));
    std::size_t bytes = 0;
    for (std::size_t row = 0; row < counts.size(); ++row) {
        const std::size_t held = row < Rows_.size() ? Rows_[row].Size : 0;
        if (counts[row] != 0) {
            bytes += decltype(Cells_)::Bytes(std::min<std::size_t>(held + counts[row], kMaxCols));
        }
    }
    Cells_.Reserve(bytes);
    if (counts.size() > Rows_.size()) {
        Rows_.reserve(counts.size());
    }
    for (std::size_t row = 0; row < counts.size(); ++row) {
        if (counts[row] != 0) {
            ReserveRow(static_cast<std::uint32_t>(row), counts[row]);
        }
    }
}

void tSheet::Erase(std::uint32_t row, std::uint16_t col) {
    if (row >= Rows_.size()) {
        return;
    }
    auto& r = Rows_[row];
    auto* it = std::lower_bound(r.Data, r.Data + r.Size, col, ColumnLess);
    if (it == r.Data + r.Size || it->Col != col) {
        return;
    }
    std::memmove(static_cast<void*>(it), it + 1,
                 static_cast<std::size_t>(r.Data + r.Size - (it + 1)) * sizeof(tEntry));
    --r.Size;
    if (r.Size == 0) {
        // An emptied row's room goes to the next row that needs as much.
        Cells_.Give(r.Data, r.Capacity);
        r = tRow{};
    }
}

std::size_t tSheet::CellCount() const {
    std::size_t count = 0;
    for (const tRow& r : Rows_) {
        count += r.Size;
    }
    return count;
}

std::optional<tArea> tSheet::UsedArea() const {
    std::optional<tArea> area;
    for (std::uint32_t row = 0; row < Rows_.size(); ++row) {
        const auto r = Row(row);
        if (r.empty()) {
            continue;
        }
        if (!area) {
            area = tArea{row, row, r.front().Col, r.back().Col};
        } else {
            area->Row2 = row;
            area->Col1 = std::min<std::uint16_t>(area->Col1, r.front().Col);
            area->Col2 = std::max<std::uint16_t>(area->Col2, r.back().Col);
        }
    }
    return area;
}

std::span<const tSheet::tEntry> tSheet::Row(std::uint32_t row) const {
    if (row >= Rows_.size()) {
        return {};
    }
    return {Rows_[row].Data, Rows_[row].Size};
}

std::uint32_t tWorkbook::AddString(std::string utf8) {
    Strings.push_back(std::move(utf8));
    return static_cast<std::uint32_t>(Strings.size() - 1);
}

tSheet& tWorkbook::InsertSheet(std::size_t position, std::string name) {
    position = std::min(position, Sheets.size());
    auto sheet = std::make_unique<tSheet>();
    sheet->Name = std::move(name);
    tSheet& ref = *sheet;
    Sheets.insert(Sheets.begin() + static_cast<std::ptrdiff_t>(position), std::move(sheet));
    const auto shift = [position](std::int32_t& index) {
        if (index >= 0 && static_cast<std::size_t>(index) >= position) {
            ++index;
        }
    };
    for (auto& n : Names) {
        shift(n.Scope);
        if (n.Sheet) {
            shift(*n.Sheet);
        }
    }
    shift(ActiveSheet);
    return ref;
}

} // namespace sheetrun::engine
