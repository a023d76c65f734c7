// The cell grid and range addresses: pure computation on values in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "OfficeCtrl/Variant.h"

namespace sheetrun {

// Column-major: grid[col][row], every column of one length. The same type carries the
// row-major form (rows[row][col]) that Transpose makes for the writes.
using trange = std::vector<std::vector<tVariant>>;

// "a1:c4" from 1-based corners; both corners always given.
std::string RangeAddress(std::int32_t col1, std::int32_t row1, std::int32_t col2,
                         std::int32_t row2);

// The grid of a range's "value": one cell for a single value, else from a 1-based array.
trange GridFromValue(const tVariant& v);
// The same; the elements of an array that nobody else holds are moved, not copied.
trange GridFromValue(tVariant&& v);

// The grid GridFromValue would make of a range's value, read in place: no cell is copied, and a
// row the array never made (it holds only empty values) can be skipped whole. The view shares
// the value's array; rows the array still has lent are read from the lender one at a time,
// so that the array's rows are never made. Refuses what GridFromValue refuses.
class tGridView {
public:
    explicit tGridView(const tVariant& value);

    std::size_t Cols() const { return Cols_; }
    std::size_t Rows() const { return Rows_; }
    // The cell stays valid until a cell of another row is asked for.
    const tVariant& At(std::size_t col, std::size_t row) const {
        // The lent row read last, inline: the rest of a row's cells cost no call.
        if (RowBase_ + row == LentRowAt_ && Array_->Lent() != nullptr) {
            return LentRow_[ColBase_ + col];
        }
        return AtRow(col, row);
    }
    // False when the row holds only empty cells for certain; true says nothing either way.
    bool RowMade(std::size_t row) const;

private:
    const tVariant& AtRow(std::size_t col, std::size_t row) const;

    tVariant Value_;
    const tSafeArray* Array_ = nullptr; // held by Value_
    std::size_t Cols_ = 1;
    std::size_t Rows_ = 1;
    std::size_t RowBase_ = 0; // storage row of grid row 0
    std::size_t ColBase_ = 0; // element of grid column 0 in a storage row
    // The one lent row read last, by its storage row.
    mutable std::vector<tVariant> LentRow_;
    mutable std::size_t LentRowAt_ = static_cast<std::size_t>(-1);
};

// Turns the program's 8-bit text (system code page) into automation text (UTF-8). An empty
// function means the code page is UTF-8 and texts pass unchanged.
using tTextConversion = std::function<std::string(std::string_view)>;

// A 0-based two-dimensional automation array from row-major rows; 8-bit texts become
// automation texts through the conversion. Refuses (std::invalid_argument) rows that are
// empty or of different lengths.
tVariant ValueFromRows(const trange& rows);
tVariant ValueFromRows(const trange& rows, const tTextConversion& fromCodePage);
// The same array made straight from a column-major grid, as ValueFromRows(Transpose(grid))
// gives it without the transposed copy; refuses what those two refuse.
tVariant ValueFromColumns(const trange& grid, const tTextConversion& fromCodePage);

} // namespace sheetrun
