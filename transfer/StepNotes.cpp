#include "transfer/StepNotes.h"

#include <cstddef>
#include <vector>

#include "task/Task.h"
#include "transfer/CellNumber.h"
#include "transfer/DataFile.h"

namespace sheetrun {

namespace {

// Beyond these the notes give only the count: a file of wrong lines is not copied out.
constexpr std::size_t kLinesShown = 5;

std::string Plural(std::size_t count, std::string_view word) {
    return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

} // namespace

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string RangeDescription(bool at, std::string_view rangeText, std::int32_t col1,
                             std::int32_t row1, std::int32_t col2, std::int32_t row2) {
    if (!at) {
        return Quoted(rangeText);
    }
    return "column " + std::to_string(col1) + ", row " + std::to_string(row1) + " to column " +
           std::to_string(col2) + ", row " + std::to_string(row2);
}

std::string NoLinesReason(std::size_t rows, std::size_t cols, std::int32_t dimensions) {
    const std::string shape =
        "the range has " + Plural(rows, "row") + " and " + Plural(cols, "column");
    if (dimensions <= 0) {
        return {};
    }
    if (dimensions == 1) {
        if (rows < 2) {
            return shape + "; N = 1 needs a row of labels over a row of values";
        }
        return shape + "; every column has an empty label or an empty value";
    }
    const auto n = static_cast<std::size_t>(dimensions);
    if (rows < 2 || cols < n) {
        return shape + "; N = " + std::to_string(n) + " needs a header row over the values and " +
               Plural(n - 1, "label column") +
               " before them: give the range with its header row and label columns";
    }
    return shape + "; every value cell in it is empty";
}

void NoteBadExportLines(const tLines& fileLines, std::int32_t dimensions, const tLocale& locale,
                        tDiagnostics* diag) {
    if (!Noting(diag)) {
        return;
    }
    std::size_t uncut = 0;
    std::size_t nonNumeric = 0;
    std::vector<std::string> components(dimensions > 0 ? static_cast<std::size_t>(dimensions) : 0);
    std::string value;
    for (std::size_t i = 0; i < fileLines.size(); ++i) {
        const std::string& line = fileLines[i];
        if (line.empty()) {
            continue;
        }
        const std::string where = "data line " + std::to_string(i + 1) + " " + Quoted(line);
        if (dimensions <= 0) {
            // Only the first line counts: it is the one number.
            if (!CellNumber(std::string_view(line), locale)) {
                diag->Note(where + ": with N = 0 the first line must be a number");
            }
            return;
        }
        tRunStatus cut;
        const int found = SplitDataLine(line, components, value, cut);
        if (found != dimensions) {
            if (++uncut <= kLinesShown) {
                diag->Note(
                    where + ": " +
                    Plural(static_cast<std::size_t>(found < 0 ? 0 : found), "label component") +
                    " where N = " + std::to_string(dimensions) + " needs " +
                    std::to_string(dimensions));
            }
            continue;
        }
        if (!CellNumber(value, locale)) {
            if (++nonNumeric <= kLinesShown) {
                diag->Note(where + ": the value " + Quoted(value) + " is not a number");
            }
        }
    }
    if (uncut > kLinesShown) {
        diag->Note(Plural(uncut, "line") + " in all with the wrong number of label components");
    }
    if (nonNumeric > kLinesShown) {
        diag->Note(Plural(nonNumeric, "line") + " in all with a value that is not a number");
    }
}

} // namespace sheetrun
