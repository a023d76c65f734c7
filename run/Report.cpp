#include "run/Report.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/Files.h"
#include "run/Usage.h"
#include "task/Lines.h"

namespace sheetrun {

std::string_view ErrorMessage(tErrorCode code) {
    const auto number = static_cast<std::int32_t>(code);
    if (number < 1 || number > kErrorCodeCount) {
        return "Unknown error";
    }
    return ErrorMessages[static_cast<std::size_t>(number - 1)];
}

std::string ErrorLine(tErrorCode code) {
    std::string line = "Error       ";
    line += ErrorMessage(code);
    return line;
}

std::string ReportLockPath(const std::string& reportPath) {
    return reportPath + ".lock";
}

bool WriteReport(const std::string& reportPath, const std::string& line, std::ostream& out) {
    std::error_code ec;
    if (std::filesystem::is_directory(reportPath, ec)) {
        ShowUsage(out); // cannot be written; and leave no lock file beside a folder
        return false;
    }
    try {
        // Held across the read and the rewrite, so concurrent runs lose no line.
        std::optional<tFileLock> lock;
        try {
            lock.emplace(ReportLockPath(reportPath));
        } catch (...) {
            // No lock file can be made beside the report: the rewrite below, which also
            // needs a new file in that folder, decides whether the report can be written.
        }
        tLines lines;
        try {
            lines = LoadLines(reportPath);
        } catch (...) {
            lines.clear();
        }
        lines.push_back(line);
        SaveLines(reportPath, lines);
        return true;
    } catch (...) {
        ShowUsage(out);
        return false;
    }
}

} // namespace sheetrun
