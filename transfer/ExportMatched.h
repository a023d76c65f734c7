// Matching data-line labels against the headers of a table already in a sheet.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "transfer/Transfers.h"

namespace sheetrun {

// How a large data file's lines are spread over threads as they are placed: Threads 0 as
// the processors allow (at most eight), 1 on this thread alone; each thread takes pieces of
// PieceBytes of the text at a time. The table and the failure are the same for any split.
struct tPlacingSplit {
    std::size_t Threads = 0;
    std::size_t PieceBytes = std::size_t{128} * 1024;
};

// ExportMatched with the split given.
bool ExportMatched(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                   bool match, tDiagnostics* diag, const tPlacingSplit& split);

// The text with the ASCII capitals A to Z made small and every space (code 32) removed; other
// characters, tabs and letters outside ASCII included, stay. Two texts match when their forms
// are equal.
std::string MatchForm(std::string_view text);

} // namespace sheetrun
