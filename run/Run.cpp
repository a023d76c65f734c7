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
#include "run/Usage.h"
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

bool RunStep(const tTask& task, tRunStatus& status, const tLocale& locale) {
    const tDispatchEntry& entry = kSteps.at(static_cast<std::size_t>(task.Action - 1));
    // Concurrent runs on one workbook apply one after the other; a wait that times out ends
    // the step as a workbook that cannot be opened (or, for a new one, created).
    std::optional<tFileLock> lock;
    if (!LockBook(entry.Step == tStep::Import ? task.SourcePath : task.DestPath,
                  entry.Step != tStep::Import, lock)) {
        const bool create = entry.Step == tStep::Export && !FileExists(task.DestPath);
        Fail(status, create ? tErrorCode::CannotCreateExcelFile : tErrorCode::CannotOpenExcelFile);
        return false;
    }
    switch (entry.Step) {
    case tStep::Import:
        // The post-import pass, on the text before it is written: the same bytes as reading
        // the file back and rewriting it, without the second write.
        return ImportRange(task, status, locale, entry.At, [](std::string text) {
            return NormaliseDecimalText(std::move(text), ',', '.');
        });
    case tStep::Export:
        return ExportToBook(task, status, locale, entry.At);
    case tStep::Matched:
        return ExportMatched(task, status, locale, entry.At, entry.Match);
    }
    return false;
}

} // namespace

int Run(const std::vector<std::string>& args, std::ostream& out) {
    const tComScope com; // first of all, released last
    const tClassRegistration application = RegisterChosenApplication();
    tRunStatus status;
    const std::string currentDir = CurrentDir();
    tTask task;

    if (args.size() != 2) {
        ShowUsage(out);
        return 0;
    }
    const std::string taskPath = ResolvePath(currentDir, args[0]);
    const std::string reportPath = ResolvePath(currentDir, args[1]);
    const tLocale locale = tLocale::FromEnvironment();

    ReadTask(taskPath, currentDir, task, status);
    if (status.ErrorCode == tErrorCode::None && !DimensionsFitAction(task)) {
        status.ErrorCode = tErrorCode::InvalidDimensionality;
    }
    if (status.ErrorCode == tErrorCode::None && !IsImport(task.Action)) {
        if (LocaleUsesDecimalComma(locale)) {
            try {
                NormaliseDecimals(task.SourcePath, '.', ',');
            } catch (...) {
                status.ErrorCode = tErrorCode::InvalidSourceFile;
            }
        }
    }
    if (status.ErrorCode == tErrorCode::None) {
        if (RunStep(task, status, locale)) {
            WriteReport(reportPath, std::string(kAllDone), out);
            return 0;
        }
        if (status.ErrorCode == tErrorCode::None) {
            // A step that fails must name its failure; there is no line to report otherwise.
            throw std::logic_error("transfer step failed without an error code");
        }
    }
    WriteReport(reportPath, ErrorLine(status.ErrorCode), out);
    return 0;
}

} // namespace sheetrun
