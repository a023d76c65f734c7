// The three transfer steps the run dispatches to. Each clears Failed on entry, records every
// failure as an error code with Failed, and returns true only when Failed is clear.
#pragma once

#include <functional>
#include <string>

#include "platform/Diagnostics.h"
#include "platform/Locale.h"
#include "task/Task.h"

namespace sheetrun {

// What the run does to an import's text before it is written: the decimal pass, made on the
// bytes in memory rather than by reading the file back. It is given the text in pieces of
// whole lines, each alone, on the thread that made it, and changes each in place; true when
// the text ends within the piece, so that the pieces after it are not written.
using tTextPass = std::function<bool(std::string& piece)>;

// diag, when the run lends one, receives the cause of a failure and notes on a run that did
// less than it may seem.

// Actions 1 and 3: a sheet range into a data file.
bool ImportRange(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                 const tTextPass& finish = {}, tDiagnostics* diag = nullptr);
// Actions 2 and 4: a data file into a fresh labelled grid.
bool ExportToBook(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                  tDiagnostics* diag = nullptr);
// Actions 5 to 8: a data file into the matching cells of an existing table.
bool ExportMatched(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                   bool match, tDiagnostics* diag = nullptr);

} // namespace sheetrun
