// The report file: one status line appended per run.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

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

// Appends the line to the report file under an exclusive lock. An unreadable or missing report
// counts as empty; when the report cannot be written, the usage text goes to out instead.
// Returns whether the line was written.
bool WriteReport(const std::string& reportPath, const std::string& line, std::ostream& out);

} // namespace sheetrun
