#include "transfer/Import.h"

#include <cstddef>
#include <string>
#include <vector>

#include "transfer/BookScope.h"
#include "transfer/DataFile.h"
#include "transfer/Transfers.h"

namespace sheetrun {

namespace {

constexpr std::string_view kSeparator = "       "; // exactly seven spaces

std::size_t RowCount(const trange& grid) {
    return grid.empty() ? 0 : grid[0].size();
}

// A cell outside a ragged grid reads as an empty cell rather than past its column.
const tVariant& At(const trange& grid, std::size_t col, std::size_t row) {
    static const tVariant kEmpty;
    return row < grid[col].size() ? grid[col][row] : kEmpty;
}

// The text a header cell gives a label component: "0" stands in for an empty one.
std::string HeaderText(const tVariant& cell, const tLocale& locale) {
    std::string text = CellText(cell, locale);
    return text.empty() ? std::string("0") : text;
}

// The label (made of a prefix and a last component), the separator and the value text.
std::string Line(std::string_view prefix, std::string_view last, std::string_view value) {
    std::string line;
    line.reserve(prefix.size() + last.size() + kSeparator.size() + value.size());
    line += prefix;
    line += last;
    line += kSeparator;
    line += value;
    return line;
}

} // namespace

tLines ImportLines(const trange& grid, std::int32_t dimensions, const tLocale& locale) {
    tLines lines;
    const std::size_t cols = grid.size();
    const std::size_t rows = RowCount(grid);
    if (dimensions <= 0) {
        lines.push_back(cols > 0 && rows > 0 ? CellText(grid[0][0], locale) : std::string());
        return lines;
    }
    if (dimensions == 1) {
        // A one-row range has no row of values and gives no lines.
        if (rows < 2) {
            return lines;
        }
        for (std::size_t c = 0; c < cols; ++c) {
            const std::string label = CellText(At(grid, c, 0), locale);
            if (label.empty()) {
                continue;
            }
            const std::string value = CellText(At(grid, c, 1), locale);
            if (!value.empty()) {
                lines.push_back(Line({}, label, value));
            }
        }
        return lines;
    }
    const auto n = static_cast<std::size_t>(dimensions);
    if (rows <= 1 || cols < n) {
        return lines;
    }
    // The column headers are the same for every row: make their texts once.
    std::vector<std::string> columnHeaders(cols);
    for (std::size_t c = n - 1; c < cols; ++c) {
        columnHeaders[c] = HeaderText(At(grid, c, 0), locale);
    }
    lines.reserve((rows - 1) * (cols - n + 1));
    std::string rowPart;
    for (std::size_t r = 1; r < rows; ++r) {
        rowPart.clear();
        for (std::size_t j = 0; j + 1 < n; ++j) {
            rowPart += HeaderText(At(grid, j, r), locale);
            rowPart += '.';
        }
        for (std::size_t c = n - 1; c < cols; ++c) {
            const std::string value = CellText(At(grid, c, r), locale);
            if (!value.empty()) {
                lines.push_back(Line(rowPart, columnHeaders[c], value));
            }
        }
    }
    return lines;
}

bool ImportRange(const tTask& task, tRunStatus& status, const tLocale& locale, bool at) {
    status.Failed = false;
    if (task.Dimensions < 0) {
        Fail(status, tErrorCode::InvalidDimensionality);
        return false;
    }
    const bool started = WithExcelBook(locale, [&](tExcelBook& book) {
        try {
            book.OpenBook(task.SourcePath);
        } catch (...) {
            Fail(status, tErrorCode::CannotOpenExcelFile);
            return;
        }
        if (!task.SheetName.empty()) {
            try {
                book.SelectSheet(task.SheetName);
            } catch (...) {
                Fail(status, tErrorCode::CannotOpenSheet);
                return;
            }
        }
        trange grid;
        try {
            grid = at ? book.ReadRangeAt(task.Col1, task.Row1, task.Col2, task.Row2)
                      : book.ReadRange(task.RangeText);
        } catch (...) {
            Fail(status, tErrorCode::CannotReadRange);
            return;
        }
        // Unguarded: a cell without a text ends the run before the data file is touched.
        const tLines lines = ImportLines(grid, task.Dimensions, locale);
        try {
            SaveLines(task.DestPath, lines);
        } catch (...) {
            Fail(status, tErrorCode::CannotSaveDestination);
        }
    });
    if (!started) {
        Fail(status, tErrorCode::CannotLaunchExcel);
    }
    return !status.Failed;
}

} // namespace sheetrun
