#include "run/Report.h"

#include <optional>
#include <system_error>

#include "platform/Diagnostics.h"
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

namespace {

enum class tReportShape { Unreadable, Canonical, NeedsRewrite };

// Whether the report already reads back as the lines it holds, each followed by CR LF: no
// NUL, every CR followed by LF and every LF preceded by CR, and CR LF at its end (or no byte
// at all). Only then is appending in place the same as rewriting it. Read in pieces, so a
// long report costs no memory. A report that cannot be opened is unreadable; any other
// failure is thrown.
tReportShape ReportShape(const std::string& reportPath) {
    std::optional<tInputFile> file;
    try {
        file.emplace(reportPath);
    } catch (const tOpenError&) {
        return tReportShape::Unreadable;
    }
    char buffer[65536];
    char last = '\n';
    bool beforeLf = false; // the previous byte was a CR
    while (const std::size_t n = file->Read(buffer, sizeof buffer)) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\0' || (beforeLf != (c == '\n'))) {
                return tReportShape::NeedsRewrite;
            }
            beforeLf = c == '\r';
        }
        last = buffer[n - 1];
    }
    return last == '\n' ? tReportShape::Canonical : tReportShape::NeedsRewrite;
}

} // namespace

bool WriteReport(const std::string& reportPath, const std::string& line, tTextOut& out,
                 std::string* why) {
    if (IsSpecialFile(reportPath)) {
        // A folder, FIFO or device is never written; and leave no lock file beside it.
        if (why != nullptr) {
            *why = "it is no regular file (a folder, FIFO or device)";
        }
        ShowUsage(out);
        return false;
    }
    try {
        // Held across the read and the write, so concurrent runs lose no line.
        std::optional<tFileLock> lock;
        try {
            lock.emplace(ReportLockPath(reportPath), tLockKind::Exclusive,
                         LockWaitFromEnvironment());
        } catch (const tLockTimeout&) {
            throw; // another run holds the report for too long: no line rather than a lost one
        } catch (...) {
            // No lock file can be made beside the report: the write below, which also needs
            // a new file in that folder, decides whether the report can be written.
        }
        std::string entry = line;
        entry += "\r\n";
        switch (ReportShape(reportPath)) {
        case tReportShape::Canonical:
            AppendToFile(reportPath, entry);
            break;
        case tReportShape::Unreadable:
            // Missing, or it cannot be opened: the new report holds the one line.
            WriteFileAtomic(reportPath, entry);
            break;
        case tReportShape::NeedsRewrite: {
            // Any failure here (memory included) leaves the report as it was: no line is
            // better than a history lost.
            tLines lines = LoadLines(reportPath);
            lines.push_back(line);
            SaveLines(reportPath, lines);
            break;
        }
        }
        return true;
    } catch (...) {
        if (why != nullptr) {
            *why = tDiagnostics::Cause(std::current_exception());
        }
        ShowUsage(out);
        return false;
    }
}

} // namespace sheetrun
