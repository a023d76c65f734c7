#include "OfficeCtrl/Grid.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "OfficeCtrl/ExcelBook.h"

namespace sheetrun {

std::string RangeAddress(std::int32_t col1, std::int32_t row1, std::int32_t col2,
                         std::int32_t row2) {
    return tExcelBook::ColumnLetters(col1) + std::to_string(row1) + ":" +
           tExcelBook::ColumnLetters(col2) + std::to_string(row2);
}

namespace {

trange GridFromArray(const std::shared_ptr<tSafeArray>& array, bool take) {
    if (!array) {
        throw std::invalid_argument("the range value holds no array");
    }
    // The lower bounds are taken to be 1: a 0-based array loses its first row and column, one
    // starting above 1 has no element for the grid's first cell.
    const std::int32_t nrows = std::max(array->Upper(1), 0);
    const std::int32_t ncols = array->Dims() == 2 ? std::max(array->Upper(2), 0) : 0;
    if (nrows > 0 && ncols > 0 && (array->Lower(1) > 1 || array->Lower(2) > 1)) {
        throw std::out_of_range("the range value's array starts above 1");
    }
    trange grid(static_cast<std::size_t>(ncols));
    if (ncols == 0) {
        return grid;
    }
    for (auto& column : grid) {
        column.reserve(static_cast<std::size_t>(nrows));
    }
    // Row by row, as the array keeps them; a row never written gives empty cells.
    const std::int64_t firstCol = 1 - static_cast<std::int64_t>(array->Lower(2));
    for (std::int32_t row = 0; row < nrows; ++row) {
        const auto index =
            static_cast<std::size_t>(row + 1 - static_cast<std::int64_t>(array->Lower(1)));
        tVariant* cells = array->Row(index);
        for (std::int32_t col = 0; col < ncols; ++col) {
            auto& column = grid[static_cast<std::size_t>(col)];
            if (!cells) {
                column.emplace_back();
                continue;
            }
            auto& element = cells[static_cast<std::size_t>(col + firstCol)];
            // A nested array may be shared with someone else: it is always copied.
            const bool move = take && element.Kind() != tVarKind::Array;
            column.push_back(move ? std::move(element) : element.Clone());
        }
    }
    return grid;
}

} // namespace

trange GridFromValue(const tVariant& v) {
    if (v.Kind() != tVarKind::Array) {
        return trange{{v.Clone()}};
    }
    return GridFromArray(v.Arr(), false);
}

trange GridFromValue(tVariant&& v) {
    if (v.Kind() != tVarKind::Array) {
        return trange{{v.Clone()}};
    }
    auto array = v.Arr();
    v = tVariant();
    // Only this function holds the array now: its elements can be taken.
    return GridFromArray(array, array.use_count() == 1);
}

tGridView::tGridView(const tVariant& value) : Value_(value) {
    if (value.Kind() != tVarKind::Array) {
        return;
    }
    const auto array = value.Arr();
    if (!array) {
        throw std::invalid_argument("the range value holds no array");
    }
    // The bounds as GridFromArray takes them.
    const std::int32_t nrows = std::max(array->Upper(1), 0);
    const std::int32_t ncols = array->Dims() == 2 ? std::max(array->Upper(2), 0) : 0;
    if (nrows > 0 && ncols > 0 && (array->Lower(1) > 1 || array->Lower(2) > 1)) {
        throw std::out_of_range("the range value's array starts above 1");
    }
    Array_ = array.get();
    Cols_ = static_cast<std::size_t>(ncols);
    Rows_ = ncols > 0 ? static_cast<std::size_t>(nrows) : 0;
    if (Cols_ > 0 && Rows_ > 0) {
        RowBase_ = static_cast<std::size_t>(1 - static_cast<std::int64_t>(array->Lower(1)));
        ColBase_ = static_cast<std::size_t>(1 - static_cast<std::int64_t>(array->Lower(2)));
    }
}

const tVariant& tGridView::AtRow(std::size_t col, std::size_t row) const {
    static const tVariant kEmpty;
    if (!Array_) {
        return Value_;
    }
    if (const tLentRows* lent = Array_->Lent()) {
        const std::size_t at = RowBase_ + row;
        if (at != LentRowAt_) {
            LentRowAt_ = static_cast<std::size_t>(-1);
            // Made afresh rather than assigned from an empty value: a copy per cell.
            LentRow_.clear();
            LentRow_.resize(Array_->RowLength());
            if (lent->RowMade(at)) {
                lent->ReadRow(at, LentRow_.data());
            }
            LentRowAt_ = at;
        }
        return LentRow_[ColBase_ + col];
    }
    const tVariant* cells = Array_->Row(RowBase_ + row);
    return cells ? cells[ColBase_ + col] : kEmpty;
}

bool tGridView::RowMade(std::size_t row) const {
    if (Array_ != nullptr) {
        if (const tLentRows* lent = Array_->Lent()) {
            return lent->RowMade(RowBase_ + row);
        }
    }
    return !Array_ || Array_->Row(RowBase_ + row) != nullptr;
}

namespace {

tVariant AutomationCell(const tVariant& cell, const tTextConversion& fromCodePage) {
    if (cell.Kind() == tVarKind::Text) {
        return tVariant::UText(fromCodePage ? fromCodePage(cell.Str()) : cell.Str());
    }
    return cell.Clone();
}

} // namespace

tVariant ValueFromColumns(const trange& grid, const tTextConversion& fromCodePage) {
    const std::size_t nrows = grid.empty() ? 0 : grid[0].size();
    for (const auto& column : grid) {
        if (column.size() != nrows) {
            throw std::invalid_argument("the grid's columns differ in length");
        }
    }
    const std::size_t ncols = grid.size();
    if (nrows == 0 || ncols == 0) {
        throw std::invalid_argument("a grid without cells cannot be written");
    }
    if (nrows > static_cast<std::size_t>(INT32_MAX) ||
        ncols > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("the grid is too large for an automation array");
    }
    auto array = std::make_shared<tSafeArray>(0, static_cast<std::int32_t>(nrows - 1), 0,
                                              static_cast<std::int32_t>(ncols - 1));
    for (std::size_t r = 0; r < nrows; ++r) {
        tVariant* out = array->MakeRow(r);
        for (std::size_t c = 0; c < ncols; ++c) {
            out[c] = AutomationCell(grid[c][r], fromCodePage);
        }
    }
    return tVariant::Array(std::move(array));
}

tVariant ValueFromRows(const trange& rows) {
    return ValueFromRows(rows, {});
}

tVariant ValueFromRows(const trange& rows, const tTextConversion& fromCodePage) {
    if (rows.empty() || rows[0].empty()) {
        throw std::invalid_argument("a grid without cells cannot be written");
    }
    const std::size_t nrows = rows.size();
    const std::size_t ncols = rows[0].size();
    for (const auto& row : rows) {
        if (row.size() != ncols) {
            throw std::invalid_argument("the grid's rows differ in length");
        }
    }
    if (nrows > static_cast<std::size_t>(INT32_MAX) ||
        ncols > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("the grid is too large for an automation array");
    }
    auto array = std::make_shared<tSafeArray>(0, static_cast<std::int32_t>(nrows - 1), 0,
                                              static_cast<std::int32_t>(ncols - 1));
    for (std::size_t r = 0; r < nrows; ++r) {
        tVariant* out = array->MakeRow(r);
        for (const auto& cell : rows[r]) {
            *out++ = AutomationCell(cell, fromCodePage);
        }
    }
    return tVariant::Array(std::move(array));
}

} // namespace sheetrun
