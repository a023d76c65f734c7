#include "transfer/Import.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "transfer/BookScope.h"
#include "transfer/DataFile.h"
#include "transfer/StepNotes.h"
#include "transfer/Transfers.h"

namespace sheetrun {

namespace {

constexpr std::string_view kSeparator = "       "; // exactly seven spaces

// The grid as the line pass reads it: a cell outside a ragged column reads as an empty cell
// rather than past the column's end.
class tGridCells {
public:
    explicit tGridCells(const trange& grid) : Grid_(grid) {}
    std::size_t Cols() const { return Grid_.size(); }
    std::size_t Rows() const { return Grid_.empty() ? 0 : Grid_[0].size(); }
    const tVariant& At(std::size_t col, std::size_t row) const {
        static const tVariant kEmpty;
        return row < Grid_[col].size() ? Grid_[col][row] : kEmpty;
    }
    bool RowMade(std::size_t) const { return true; }

private:
    const trange& Grid_;
};

// The text a header cell gives a label component: "0" stands in for an empty one.
std::string HeaderText(const tVariant& cell, const tLocale& locale) {
    std::string text = CellText(cell, locale);
    return text.empty() ? std::string("0") : text;
}

// Hands every line of the layout to emit(prefix, last, value): the label is prefix + last,
// and a line with a label has the separator before its value. N = 0 gives one bare value
// (emit with an empty label and bare set).
template <class tCells, class tEmit>
void EachLine(const tCells& grid, std::int32_t dimensions, const tLocale& locale, tEmit&& emit) {
    const std::size_t cols = grid.Cols();
    const std::size_t rows = grid.Rows();
    if (dimensions <= 0) {
        emit({}, {}, cols > 0 && rows > 0 ? CellText(grid.At(0, 0), locale) : std::string(), true);
        return;
    }
    if (dimensions == 1) {
        // A one-row range has no row of values and gives no lines.
        if (rows < 2) {
            return;
        }
        for (std::size_t c = 0; c < cols; ++c) {
            const std::string label = CellText(grid.At(c, 0), locale);
            if (label.empty()) {
                continue;
            }
            const std::string value = CellText(grid.At(c, 1), locale);
            if (!value.empty()) {
                emit({}, label, value, false);
            }
        }
        return;
    }
    const auto n = static_cast<std::size_t>(dimensions);
    if (rows <= 1 || cols < n) {
        return;
    }
    // The column headers are the same for every row: make their texts once.
    std::vector<std::string> columnHeaders(cols);
    for (std::size_t c = n - 1; c < cols; ++c) {
        columnHeaders[c] = HeaderText(grid.At(c, 0), locale);
    }
    std::string rowPart;
    for (std::size_t r = 1; r < rows; ++r) {
        // A row holding nothing gives no line; its headers have no text to fail on.
        if (!grid.RowMade(r)) {
            continue;
        }
        rowPart.clear();
        for (std::size_t j = 0; j + 1 < n; ++j) {
            rowPart += HeaderText(grid.At(j, r), locale);
            rowPart += '.';
        }
        for (std::size_t c = n - 1; c < cols; ++c) {
            const std::string value = CellText(grid.At(c, r), locale);
            if (!value.empty()) {
                emit(rowPart, columnHeaders[c], value, false);
            }
        }
    }
}

} // namespace

tLines ImportLines(const trange& grid, std::int32_t dimensions, const tLocale& locale) {
    tLines lines;
    if (dimensions >= 2 && grid.size() >= static_cast<std::size_t>(dimensions)) {
        lines.reserve((tGridCells(grid).Rows()) *
                      (grid.size() - static_cast<std::size_t>(dimensions) + 1));
    }
    EachLine(tGridCells(grid), dimensions, locale,
             [&lines](std::string_view prefix, std::string_view last, std::string_view value,
                      bool bare) {
                 std::string& line = lines.emplace_back();
                 line.reserve(prefix.size() + last.size() + kSeparator.size() + value.size());
                 line += prefix;
                 line += last;
                 if (!bare) {
                     line += kSeparator;
                 }
                 line += value;
             });
    return lines;
}

std::string ImportText(const tGridView& grid, std::int32_t dimensions, const tLocale& locale) {
    std::string text;
    // Room for short lines from every row that holds something, so that the text is not
    // copied as it grows; pages of it never written are never touched.
    std::size_t made = 0;
    for (std::size_t r = 0; r < grid.Rows(); ++r) {
        made += grid.RowMade(r) ? 1 : 0;
    }
    text.reserve(made * grid.Cols() * 32);
    EachLine(
        grid, dimensions, locale,
        [&text](std::string_view prefix, std::string_view last, std::string_view value, bool bare) {
            text += prefix;
            text += last;
            if (!bare) {
                text += kSeparator;
            }
            text += value;
            text += "\r\n";
        });
    return text;
}

bool ImportRange(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                 const tTextPass& finish, tDiagnostics* diag) {
    status.Failed = false;
    if (task.Dimensions < 0) {
        Fail(status, tErrorCode::InvalidDimensionality);
        return false;
    }
    const bool started = WithExcelBook(
        locale, status, tErrorCode::CannotSaveDestination, diag, [&](tExcelBook& book) {
            try {
                book.OpenBook(task.SourcePath);
            } catch (...) {
                NoteFailure(diag, "opening the workbook " + task.SourcePath);
                Fail(status, tErrorCode::CannotOpenExcelFile);
                return;
            }
            if (!task.SheetName.empty()) {
                try {
                    book.SelectSheet(task.SheetName);
                } catch (...) {
                    NoteFailure(diag, "selecting the sheet " + Quoted(task.SheetName));
                    Fail(status, tErrorCode::CannotOpenSheet);
                    return;
                }
            }
            std::optional<tGridView> grid;
            try {
                grid.emplace(at ? book.ReadValueAt(task.Col1, task.Row1, task.Col2, task.Row2)
                                : book.ReadValue(task.RangeText));
            } catch (...) {
                NoteFailure(diag, "reading the range " + RangeDescription(at, task.RangeText,
                                                                          task.Col1, task.Row1,
                                                                          task.Col2, task.Row2));
                Fail(status, tErrorCode::CannotReadRange);
                return;
            }
            // Unguarded: a cell without a text ends the run before the data file is touched.
            std::string text = ImportText(*grid, task.Dimensions, locale);
            const std::size_t lineCount =
                Noting(diag) ? static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'))
                             : 0;
            const std::string noLines =
                Noting(diag) && lineCount == 0
                    ? NoLinesReason(grid->Rows(), grid->Cols(), task.Dimensions)
                    : std::string();
            grid.reset();
            if (finish) {
                text = finish(std::move(text));
            }
            try {
                WriteFileAtomic(task.DestPath, text);
            } catch (...) {
                NoteFailure(diag, "writing the data file " + task.DestPath);
                Fail(status, tErrorCode::CannotSaveDestination);
                return;
            }
            if (Noting(diag)) {
                Note(diag, std::to_string(lineCount) + " data lines written to " + task.DestPath);
                if (lineCount == 0) {
                    Note(diag, "the import gave no lines: " + noLines);
                }
            }
        });
    if (!started) {
        Fail(status, tErrorCode::CannotLaunchExcel);
    }
    return !status.Failed;
}

} // namespace sheetrun
