#include "run/Report.h"

#include <optional>
#include <system_error>

#include "platform/Blocks16.h"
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

// Whether a piece of the report keeps to its written form: no NUL, every LF the byte after a
// CR and every CR the byte before an LF. afterCr carries whether the byte before the piece
// was a CR, and is left telling it for the next piece.
#if defined(__SSE2__)

// Sixteen bytes at a step: the CRs' bits moved on by one must be exactly the LFs' bits. The
// last block is copied out and its bytes past the end left out of every mask.
bool PieceInWrittenForm(const char* p, std::size_t n, bool& afterCr) {
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    unsigned carry = afterCr ? 1U : 0U;
    unsigned bad = 0;
    ForEachBlock16(p, n, [&](__m128i bytes, unsigned valid) {
        const unsigned crs = Matches16(bytes, cr, valid);
        bad |= Matches16(bytes, nul, valid) |
               ((Matches16(bytes, lf, valid) ^ ((crs << 1) | carry)) & valid);
        carry = (crs >> 15) & 1U;
    });
    if (n % 16 != 0) {
        carry = p[n - 1] == '\r' ? 1U : 0U;
    }
    afterCr = carry != 0;
    return bad == 0;
}

#else

bool PieceInWrittenForm(const char* p, std::size_t n, bool& afterCr) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\0' || (afterCr != (c == '\n'))) {
            return false;
        }
        afterCr = c == '\r';
    }
    return true;
}

#endif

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
    bool afterCr = false; // the previous byte was a CR
    while (const std::size_t n = file->Read(buffer, sizeof buffer)) {
        if (!PieceInWrittenForm(buffer, n, afterCr)) {
            return tReportShape::NeedsRewrite;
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
