// The report file: one status line appended per run.
#pragma once

#include <string>
#include <string_view>

#include "platform/TextOut.h"
#include "task/ErrorCode.h"

namespace sheetrun {

// The message of a code; "Unknown error" for None or a number outside the codes.
std::string_view ErrorMessage(tErrorCode code);

// "Error" and seven spaces, then the message of the code.
std::string ErrorLine(tErrorCode code);

inline constexpr std::string_view kAllDone = "All Done";

// The lock file that serialises appends to one report: the report is replaced by rename, so
// a lock on the report itself would be lost to whoever waits on the replaced file.
std::string ReportLockPath(const std::string& reportPath);

// Appends the line to the report file under an exclusive lock. A missing report, or one that
// cannot be opened, counts as empty. A report already in its written form (every line ending
// in CR LF, no NUL) gets the line appended in place; any other is rewritten whole, which
// gives the same bytes. When the report cannot be written, or reading an existing one fails
// in any other way, the usage text goes to out instead and the report stays as it was.
// Returns whether the line was written; when it was not, why holds the cause (when given).
bool WriteReport(const std::string& reportPath, const std::string& line, tTextOut& out,
                 std::string* why = nullptr);

} // namespace sheetrun
