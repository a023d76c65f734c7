// The positional export's grid: built from the labels of the data lines alone.
#pragma once

#include <cstdint>

#include "OfficeCtrl/ExcelBook.h"
#include "OfficeCtrl/Grid.h"
#include "platform/Diagnostics.h"
#include "platform/Locale.h"
#include "task/Lines.h"
#include "task/Task.h"

namespace sheetrun {

// The largest grid any sheet holds; a bigger one is never built and fails at the write.
constexpr std::int64_t kSheetRows = 65536;
constexpr std::int64_t kSheetColumns = 256;

struct tExportGrid {
    trange Cells;           // no columns: nothing to write
    bool Oversized = false; // larger than a sheet; Cells was not built
};

// Cuts the lines (none of them empty), collects the sorted distinct labels of every component
// and places the values. Records 16 (N = 0), 12 (collection pass) or 17 (value pass) and then
// returns no cells.
tExportGrid BuildGrid(const tLines& lines, std::int32_t dimensions, const tLocale& locale,
                      tRunStatus& status);

// Selects or adds the sheet, builds the grid and writes it at the task's range. Records its
// failures in status and then writes nothing.
void ExportGrid(tExcelBook& book, const tLines& lines, const tTask& task, tRunStatus& status,
                const tLocale& locale, bool at, tDiagnostics* diag = nullptr);

} // namespace sheetrun
