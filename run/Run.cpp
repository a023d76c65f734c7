#include "run/Run.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/ComScope.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "platform/Paths.h"
#include "run/BookLock.h"
#include "run/ChosenApplication.h"
#include "run/Decimals.h"
#include "run/Report.h"
#include "run/TaskFile.h"
#include "run/TaskNotes.h"
#include "run/Usage.h"
#include "run/Version.h"
#include "task/Task.h"
#include "transfer/Transfers.h"

namespace sheetrun {

namespace {

enum class tStep { Import, Export, Matched };

struct tDispatchEntry {
    tStep Step;
    bool At;    // the range comes from the coordinates, not from RangeText
    bool Match; // label matching rather than merge (ExportMatched only)
};

// Indexed by Action - 1.
constexpr std::array<tDispatchEntry, 8> kSteps = {{
    {tStep::Import, true, false},   // actImportAt
    {tStep::Export, true, false},   // actExportAt
    {tStep::Import, false, false},  // actImportNamed
    {tStep::Export, false, false},  // actExportNamed
    {tStep::Matched, true, true},   // actMatchAt
    {tStep::Matched, false, true},  // actMatchNamed
    {tStep::Matched, true, false},  // actMergeAt
    {tStep::Matched, false, false}, // actMergeNamed
}};

bool IsImport(std::int32_t action) {
    return action == actImportAt || action == actImportNamed;
}

// The transfers define their layouts for N >= 0, and a matching export needs the label that
// picks the column. Refused here so that no file, not even the export's source, is touched.
bool DimensionsFitAction(const tTask& task) {
    if (task.Dimensions < 0) {
        return false;
    }
    return task.Dimensions > 0 || task.Action < actMatchAt;
}

bool RunStep(const tTask& task, tRunStatus& status, const tLocale& locale, tDiagnostics* diag) {
    const tDispatchEntry& entry = kSteps.at(static_cast<std::size_t>(task.Action - 1));
    // Concurrent runs on one workbook apply one after the other; a wait that times out ends
    // the step as a workbook that cannot be opened (or, for a new one, created).
    std::optional<tFileLock> lock;
    if (!LockBook(entry.Step == tStep::Import ? task.SourcePath : task.DestPath,
                  entry.Step != tStep::Import, lock)) {
        const bool create = entry.Step == tStep::Export && !FileExists(task.DestPath);
        if (diag != nullptr) {
            diag->Note("the workbook's lock " +
                       BookLockPath(entry.Step == tStep::Import ? task.SourcePath : task.DestPath) +
                       " is held by another run past the wait (SHEETRUN_LOCK_WAIT)");
        }
        Fail(status, create ? tErrorCode::CannotCreateExcelFile : tErrorCode::CannotOpenExcelFile);
        return false;
    }
    switch (entry.Step) {
    case tStep::Import:
        // The post-import pass, on the text before it is written: the same bytes as reading
        // the file back and rewriting it, without the second write.
        return ImportRange(task, status, locale, entry.At, tDecimalPass(',', '.'), diag);
    case tStep::Export:
        return ExportToBook(task, status, locale, entry.At, diag);
    case tStep::Matched:
        return ExportMatched(task, status, locale, entry.At, entry.Match, diag);
    }
    return false;
}

// Texts that the code page could not carry: the run still reports All Done, with "?" in their
// place.
void NoteReplaced(const tLocale& locale, tDiagnostics& diag) {
    const tLocale::tReplaced replaced = locale.Replaced();
    if (replaced.ToCodePage > 0) {
        diag.Note(std::to_string(replaced.ToCodePage) +
                  " characters of the workbook's texts are not in the code page " +
                  locale.CodePageName() + " and were read as \"?\"");
    }
    if (replaced.FromCodePage > 0) {
        diag.Note(
            std::to_string(replaced.FromCodePage) +
            " characters of the data file's or the task's texts are not valid in the code page " +
            locale.CodePageName() + " and went to the workbook as \"?\"");
    }
}

// The report line, and with it the exit status the caller asked for.
int Report(const std::string& reportPath, tErrorCode code, tTextOut& out,
           const tRunOptions& options, tDiagnostics& diag) {
    const std::string line = code == tErrorCode::None ? std::string(kAllDone) : ErrorLine(code);
    std::string why;
    const bool written = WriteReport(reportPath, line, out, diag.On() ? &why : nullptr);
    if (written) {
        diag.Note("report " + reportPath + ": " + line);
    } else {
        diag.Note("report " + reportPath + " cannot be written: " + why +
                  " (the usage text went to standard output instead); the line would have "
                  "been: " +
                  line);
    }
    if (!options.ExitWithCode) {
        return 0;
    }
    return written ? static_cast<int>(code) : kExitReportFailed;
}

} // namespace

int Run(const std::vector<std::string>& args, tTextOut& out, const tRunOptions& options) {
    const tComScope com; // first of all, released last
    const tClassRegistration application = RegisterChosenApplication();
    tRunStatus status;
    const std::string currentDir = CurrentDir();
    tTask task;
    tDiagnostics off;
    tDiagnostics& diag = options.Diagnostics != nullptr ? *options.Diagnostics : off;
    diag.Note("version " + std::string(kVersion));

    if (args.size() != 2) {
        diag.Note(std::to_string(args.size()) +
                  " arguments; the program takes two: sheetrun <task_file> <report_file>");
        ShowUsage(out);
        return options.ExitWithCode ? kExitUsage : 0;
    }
    const std::string taskPath = ResolvePath(currentDir, args[0]);
    const std::string reportPath = ResolvePath(currentDir, args[1]);
    const tLocale locale = tLocale::FromEnvironment();

    ReadTask(taskPath, currentDir, task, status);
    if (status.ErrorCode == tErrorCode::None && !DimensionsFitAction(task)) {
        status.ErrorCode = tErrorCode::InvalidDimensionality;
    }
    NoteTask(taskPath, task, status, diag);
    if (status.ErrorCode == tErrorCode::None && !IsImport(task.Action)) {
        if (LocaleUsesDecimalComma(locale)) {
            try {
                NormaliseDecimals(task.SourcePath, '.', ',');
            } catch (...) {
                diag.Note("writing decimal commas into " + task.SourcePath + ": " +
                          tDiagnostics::Cause(std::current_exception()));
                status.ErrorCode = tErrorCode::InvalidSourceFile;
            }
        }
    }
    if (status.ErrorCode == tErrorCode::None) {
        const bool done = RunStep(task, status, locale, options.Diagnostics);
        NoteReplaced(locale, diag);
        if (done) {
            return Report(reportPath, tErrorCode::None, out, options, diag);
        }
        if (status.ErrorCode == tErrorCode::None) {
            // A step that fails must name its failure; there is no line to report otherwise.
            throw std::logic_error("transfer step failed without an error code");
        }
    }
    return Report(reportPath, status.ErrorCode, out, options, diag);
}

} // namespace sheetrun
