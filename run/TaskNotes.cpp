#include "run/TaskNotes.h"

#include <array>
#include <exception>
#include <string_view>
#include <vector>

#include "run/TaskFile.h"
#include "run/WorkbookFormats.h"
#include "task/Lines.h"

namespace sheetrun {

namespace {

// Indexed by Action - 1.
constexpr std::array<std::string_view, 8> kActionNames = {
    "import, range by coordinates",
    "positional export, top-left cell by coordinates",
    "import, range by address or name",
    "positional export, range by address or name",
    "label matching export (/l), range by coordinates",
    "label matching export (/l), range by address or name",
    "merge export (/m), range by coordinates",
    "merge export (/m), range by address or name",
};

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The whole line must match: "/l" is a flag, but "/l " with a trailing blank or "/lm" is not.
bool IsFlagText(std::string_view line) {
    return line == "/l" || line == "/L" || line == "/m" || line == "/M";
}

// Line 6 and 7 as the program reads them: a text that looks like a flag but is not read as
// one is the trap a note points at.
void NoteFlags(const tLines& lines, const tTask& task, tDiagnostics& diag) {
    if (lines.size() >= 6) {
        const std::string& six = lines[5];
        // A slash anywhere in the line is what makes it look like a flag, so " /l" and "/x" get a
        // note while a plain "l" or an empty line passes silently.
        if (!IsFlagText(six) && six.find('/') != std::string::npos) {
            diag.Note("line 6 " + Quoted(six) +
                      " is no flag: only exactly /l, /L, /m or /M is; ignored");
        }
        if (IsFlagText(six) && (task.Action == actImportAt || task.Action == actImportNamed)) {
            diag.Note("line 6 " + Quoted(six) + " is ignored: flags apply to exports only");
        }
    }
    if (lines.size() == 7) {
        const std::string& six = lines[5];
        const std::string& seven = lines[6];
        const bool sixIsL = six == "/l" || six == "/L";
        // The order of the branches matters. "/m" after "/l" fails all three tests and gets no
        // note, since it is in effect there; "/m" after anything else, even after another "/m", is
        // caught here before the test for unknown flags.
        if ((seven == "/m" || seven == "/M") && !sixIsL) {
            diag.Note("line 7 " + Quoted(seven) +
                      " is ignored: /m on line 7 counts only after /l on line 6 (put /m on "
                      "line 6 for a merge)");
        } else if (!IsFlagText(seven) && seven.find('/') != std::string::npos) {
            diag.Note("line 7 " + Quoted(seven) + " is no flag: only exactly /m or /M is; ignored");
        } else if (seven == "/l" || seven == "/L") {
            diag.Note("line 7 " + Quoted(seven) + " is ignored: /l counts only on line 6");
        }
    }
}

// The extensions a caller opted into, as they extend the list of a note.
std::string Extensions(const std::vector<std::string>& optIn) {
    // Each extension brings its own leading comma, so the result can be appended straight to a
    // fixed list: .xlsx and .xlsm give ", .xlsx, .xlsm", and an empty list adds nothing.
    std::string text;
    for (const std::string& ext : optIn) {
        text += ", " + ext;
    }
    return text;
}

// Why ReadTask set the code it set, from the lines it read.
std::string TaskCause(const tLines& lines, const tTask& task, tErrorCode code) {
    switch (code) {
    case tErrorCode::InvalidTaskFile:
        return "the task file has " + std::to_string(lines.size()) +
               " lines; it must have 5 to 7 (a line break at the end starts no line, an empty "
               "line between two breaks counts)";
    case tErrorCode::CannotDetermineAction:
        return "line 1 " + Quoted(lines[0]) + " does not end in .xls, .wk1, .wq1 or .wks" +
               Extensions(OptInWorkbookExtensions(false)) + " and line 2 " + Quoted(lines[1]) +
               " does not end in .xls" + Extensions(OptInWorkbookExtensions(true)) +
               (OptInWorkbookExtensions(false).empty()
                    ? " (SHEETRUN_FORMATS=xlsx,ods lets a task name those workbooks)"
                    : "");
    case tErrorCode::InvalidDimensionality:
        if (!TextToInt(lines[2])) {
            return "line 3 " + Quoted(lines[2]) + " is not an integer";
        }
        return "line 3 " + Quoted(lines[2]) + ": " +
               (task.Dimensions < 0 ? std::string("the number of dimensions cannot be negative")
                                    : std::string("label matching and merge need at least 1"));
    case tErrorCode::InvalidImportRange:
        return "line 5 (the range) is empty; an import needs a range";
    case tErrorCode::InvalidRange:
        return "line 5 " + Quoted(lines[4]) +
               " is no range: two to four integers separated by commas, and for an import the "
               "last corner not before the first";
    // Codes that do not come from the content of the task file have no cause here; NoteTask takes
    // the empty text as nothing to note.
    default:
        return {};
    }
}

std::string Coordinates(const tTask& task) {
    return "column " + std::to_string(task.Col1) + ", row " + std::to_string(task.Row1) +
           " to column " + std::to_string(task.Col2) + ", row " + std::to_string(task.Row2);
}

} // namespace

void NoteTask(const std::string& taskPath, const tTask& task, const tRunStatus& status,
              tDiagnostics& diag) {
    if (!diag.On()) {
        return;
    }
    tLines lines;
    // A failed reload becomes a note and ends the listing, so that an exception from LoadLines
    // does not reach the caller merely because diagnostics are on.
    try {
        lines = LoadLines(taskPath);
    } catch (...) {
        diag.Note("task file " + taskPath +
                  " cannot be read: " + tDiagnostics::Cause(std::current_exception()));
        return;
    }
    diag.Note("task file " + taskPath + ": " + std::to_string(lines.size()) + " lines");
    if (status.ErrorCode != tErrorCode::None) {
        const std::string cause = TaskCause(lines, task, status.ErrorCode);
        if (!cause.empty()) {
            diag.Note(cause);
        }
    }
    // actNone has no name and no fields worth listing. The check also keeps Action - 1 within 0 to
    // 7, the indexes of kActionNames.
    if (task.Action < 1 || task.Action > 8) {
        return;
    }
    diag.Note("action " + std::to_string(task.Action) + ": " +
              std::string(kActionNames[static_cast<std::size_t>(task.Action - 1)]));
    diag.Note("source " + task.SourcePath);
    diag.Note("destination " + task.DestPath);
    diag.Note("dimensions " + std::to_string(task.Dimensions));
    diag.Note("sheet " + (task.SheetName.empty() ? std::string("(the active sheet)")
                                                 : Quoted(task.SheetName)));
    // These four actions carry their range as text in RangeText; the others use the column and row
    // numbers.
    const bool named = task.Action == actImportNamed || task.Action == actExportNamed ||
                       task.Action == actMatchNamed || task.Action == actMergeNamed;
    if (named) {
        diag.Note("range " + Quoted(task.RangeText));
    } else if (task.Action == actExportAt) {
        // A positional export by coordinates is described by its first corner alone, so Col2 and
        // Row2 are left out of the note.
        diag.Note("range: top-left cell at column " + std::to_string(task.Col1) + ", row " +
                  std::to_string(task.Row1));
    } else {
        diag.Note("range " + Coordinates(task));
    }
    // An empty name gives npos here, not 0, and the second half tests for empty before calling
    // back(), which is undefined on an empty string.
    if (task.SheetName.find_first_of(" \t") == 0 ||
        (!task.SheetName.empty() &&
         (task.SheetName.back() == ' ' || task.SheetName.back() == '\t'))) {
        diag.Note("the sheet name " + Quoted(task.SheetName) +
                  " begins or ends with a blank: blanks are part of the name");
    }
    NoteFlags(lines, task, diag);
}

} // namespace sheetrun
