// The positional export's grid: built from the labels of the data lines alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "OfficeCtrl/ExcelBook.h"
#include "OfficeCtrl/Grid.h"
#include "platform/Diagnostics.h"
#include "platform/FileBytes.h"
#include "platform/Locale.h"
#include "task/Lines.h"
#include "task/Task.h"

namespace sheetrun {

// The largest grid any sheet holds; a bigger one is never built and fails at the write.
constexpr std::int64_t kSheetRows = 65536;
constexpr std::int64_t kSheetColumns = 256;

// The grid as the value written into the sheet, made in one block: a 0-based two-dimensional
// array (row, column) of label texts in the program's code page, numbers and empty cells.
struct tExportGrid {
    tVariant Cells;       // Empty when there is nothing to write
    std::size_t Cols = 0; // 0: nothing to write
    std::size_t Rows = 0;
    std::size_t Lines = 0;  // the data lines read (empty lines are not counted)
    bool Oversized = false; // larger than a sheet; Cells was not built
};

// Cuts the data file's lines (as ForEachLine cuts the text; empty lines are passed over),
// collects the sorted distinct labels of every component and places the values, in one pass
// over the text: each line is read once and none is kept. Records 16 (N = 0), 12 (collection
// pass) or 17 (value pass) and then returns no cells.
// read, when given, is called as soon as the pass is over: the text is not looked at after
// it, so the caller may let it go before the grid is made. A large text is cut on as many
// threads as the processors allow (BuildGridOnThreads).
tExportGrid BuildGrid(std::string_view text, std::int32_t dimensions, const tLocale& locale,
                      tRunStatus& status, const std::function<void()>& read = {});
// BuildGrid with the text cut into runs of whole lines (three for each thread), cut on that
// many threads (N >= 2), and the grid made on as many: the same grid and failure for any count.
tExportGrid BuildGridOnThreads(std::string_view text, std::int32_t dimensions,
                               const tLocale& locale, tRunStatus& status, std::size_t threads,
                               const std::function<void()>& read = {});
// The same over lines in memory.
tExportGrid BuildGrid(const tLines& lines, std::int32_t dimensions, const tLocale& locale,
                      tRunStatus& status);

// Selects or adds the sheet, builds the grid from the data file's text and writes it at the
// task's range. Records its failures in status and then writes nothing. Once the lines are
// read the text is no longer needed and is let go (emptied), unless the diagnostics may still
// name its failing lines.
void ExportGrid(tExcelBook& book, tFileBytes& text, const tTask& task, tRunStatus& status,
                const tLocale& locale, bool at, tDiagnostics* diag = nullptr);

} // namespace sheetrun
