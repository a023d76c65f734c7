// Notes of the transfer steps for the run's diagnostics. Each does nothing when the run lends
// no sink or its sink is off, so a run that was not asked pays nothing for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/Diagnostics.h"
#include "platform/Locale.h"
#include "task/Lines.h"

namespace sheetrun {

inline bool Noting(const tDiagnostics* diag) {
    return diag != nullptr && diag->On();
}

inline void Note(tDiagnostics* diag, const std::string& text) {
    if (Noting(diag)) {
        diag->Note(text);
    }
}

// Inside a catch block: what the step was doing and the cause the failure carried.
inline void NoteFailure(tDiagnostics* diag, const std::string& doing) {
    if (Noting(diag)) {
        diag->Note(doing + ": " + tDiagnostics::Cause(std::current_exception()));
    }
}

std::string Quoted(std::string_view text);

// The range of the task as the user wrote it: the address or name, or the coordinates.
std::string RangeDescription(bool at, std::string_view rangeText, std::int32_t col1,
                             std::int32_t row1, std::int32_t col2, std::int32_t row2);

// Why an import of a range of that many rows and columns gave no lines.
std::string NoLinesReason(std::size_t rows, std::size_t cols, std::int32_t dimensions);

// The data lines of a positional export that failed: which lines do not cut into the
// task's number of components (code 12) and which values are no numbers (code 17; for N = 0
// the first line, code 16). Line numbers count every line of the file, empty ones included.
void NoteBadExportLines(const tLines& fileLines, std::int32_t dimensions, const tLocale& locale,
                        tDiagnostics* diag);

} // namespace sheetrun
