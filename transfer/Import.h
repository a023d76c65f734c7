// The lines an import makes of a range, by the number of dimensions.
#pragma once

#include <cstdint>

#include "OfficeCtrl/Grid.h"
#include "platform/Locale.h"
#include "task/Lines.h"

namespace sheetrun {

// N = 0: the top-left cell alone. N = 1: labels in the first row over values in the second.
// N >= 2: row headers in columns 0 to N-2, column headers in row 0, one line per non-empty
// value, row by row. Throws when a cell has no text (tConversionError).
tLines ImportLines(const trange& grid, std::int32_t dimensions, const tLocale& locale);

} // namespace sheetrun
