// The "value" of a range: cells to automation values and back.
#pragma once

#include <memory>
#include <vector>

#include "OfficeCtrl/Variant.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// The value of one cell, or a 1-based two-dimensional array (row, column) for more. Kinds:
// empty, double, text (automation text), boolean, error, and date for a number whose format
// shows a date (the serial counted from 1899-12-30 also in 1904 workbooks).
//
// A range that reaches the sheet's last row, as whole columns do, ends one row after the
// sheet's last used row, keeping at least its first two rows: the empty tail costs nothing.
// The cut rows would hold only empty values; the one empty row kept stands for them.
//
// The array's rows are lent (tLentRows): read from the cells when they are asked for, so a
// caller that reads them in place costs no copy of the range. Before any cell of the
// workbook changes, KeepLentValues must make the rows of every array still lent. Texts
// pointing outside the workbook's texts are refused here, not when the rows are read.
tVariant ReadRangeValue(const std::shared_ptr<const tWorkbook>& book, const tSheet& sheet,
                        const tArea& area);

// Makes the rows of the arrays ReadRangeValue lent that are still held, and forgets them all.
void KeepLentValues(std::vector<std::weak_ptr<const tSafeArray>>& lent);

// Writes a value into the range. An array goes with its top-left at the range's: a one-cell
// range takes the whole array, a larger range is filled and its cells beyond the array are
// emptied, a range smaller than the array refuses. A single value fills the range. Written
// cells keep their format and lose their origin; an empty text empties the cell. Every check
// is made before the first cell changes; a refusal throws std::invalid_argument.
void WriteRangeValue(tWorkbook& book, tSheet& sheet, const tArea& area, const tVariant& value);

} // namespace sheetrun::engine
