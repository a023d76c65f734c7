#include "engine/model/Workbook.h"

#include <algorithm>
#include <stdexcept>

namespace sheetrun::engine {

namespace {
const std::vector<tSheet::tEntry> kNoRow;

bool ColumnLess(const tSheet::tEntry& e, std::uint16_t col) {
    return e.Col < col;
}
} // namespace

const tCell* tSheet::Find(std::uint32_t row, std::uint16_t col) const {
    if (row >= Rows_.size()) {
        return nullptr;
    }
    const auto& r = Rows_[row];
    auto it = std::lower_bound(r.begin(), r.end(), col, ColumnLess);
    return it != r.end() && it->Col == col ? &it->Cell : nullptr;
}

void tSheet::Put(std::uint32_t row, std::uint16_t col, const tCell& cell) {
    if (row >= kMaxRows || col >= kMaxCols) {
        throw std::out_of_range("cell outside the sheet");
    }
    if (row >= Rows_.size()) {
        Rows_.resize(row + 1);
    }
    auto& r = Rows_[row];
    // Readers and writers mostly go left to right: append without a search.
    if (r.empty() || r.back().Col < col) {
        r.push_back({cell, col});
        ++Count_;
        return;
    }
    auto it = std::lower_bound(r.begin(), r.end(), col, ColumnLess);
    if (it != r.end() && it->Col == col) {
        it->Cell = cell;
    } else {
        r.insert(it, {cell, col});
        ++Count_;
    }
}

void tSheet::ReserveRow(std::uint32_t row, std::size_t cells) {
    if (row >= kMaxRows) {
        throw std::out_of_range("row outside the sheet");
    }
    if (row >= Rows_.size()) {
        Rows_.resize(row + 1);
    }
    Rows_[row].reserve(Rows_[row].size() + std::min<std::size_t>(cells, kMaxCols));
}

void tSheet::Erase(std::uint32_t row, std::uint16_t col) {
    if (row >= Rows_.size()) {
        return;
    }
    auto& r = Rows_[row];
    auto it = std::lower_bound(r.begin(), r.end(), col, ColumnLess);
    if (it != r.end() && it->Col == col) {
        r.erase(it);
        --Count_;
    }
}

std::optional<tArea> tSheet::UsedArea() const {
    std::optional<tArea> area;
    for (std::uint32_t row = 0; row < Rows_.size(); ++row) {
        const auto& r = Rows_[row];
        if (r.empty()) {
            continue;
        }
        if (!area) {
            area = tArea{row, row, r.front().Col, r.back().Col};
        } else {
            area->Row2 = row;
            area->Col1 = std::min(area->Col1, r.front().Col);
            area->Col2 = std::max(area->Col2, r.back().Col);
        }
    }
    return area;
}

const std::vector<tSheet::tEntry>& tSheet::Row(std::uint32_t row) const {
    return row < Rows_.size() ? Rows_[row] : kNoRow;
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
