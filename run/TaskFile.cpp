/*
 * Parses a task file into a tTask, or leaves an error code in the run status. The text is loaded
 * up to a fixed number of line breaks and split, and its lines are then taken in order. The two
 * paths settle a first action, the range line may turn it into its named form, and the flag lines
 * may turn an export into a match or merge, so these steps cannot be reordered. A bad number or
 * range sets the code but parsing goes on, so a later error replaces an earlier one.
 */
#include "run/TaskFile.h"

#include <array>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "run/WorkbookFormats.h"
#include "task/Lines.h"

namespace sheetrun {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The last four characters equal ext, comparing A-Z as a-z only.
bool HasExtension(std::string_view line, std::string_view ext) {
    // Without this test the subtraction below would wrap around and substr would throw.
    if (line.size() < ext.size()) {
        return false;
    }
    const auto tail = line.substr(line.size() - ext.size());
    for (std::size_t i = 0; i < ext.size(); ++i) {
        // Only the line's side is folded, so ext must be given in lower case.
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != ext[i]) {
            return false;
        }
    }
    return true;
}

// The task file's lines, read only as far as needed: once an eighth line has begun the file
// is refused whatever follows, so reading stops at the eighth line break (or at a NUL, which
// ends the text).
tLines LoadTaskLines(const std::string& path) {
    constexpr int kMostBreaks = 8;
    tInputFile file(path);
    std::string text;
    char buffer[4096];
    int breaks = 0;
    // Kept across reads, so a CR LF split between two buffers still counts as one break. In
    // "a\r\n\nb" the CR counts, its LF does not, and the next LF makes two.
    bool afterCr = false;
    while (breaks < kMostBreaks) {
        const std::size_t n = file.Read(buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        std::size_t used = 0;
        for (; used < n && breaks < kMostBreaks; ++used) {
            const char c = buffer[used];
            if (c == '\0') {
                // Reaching the limit ends both loops; the NUL itself is still appended.
                breaks = kMostBreaks;
            } else if (c == '\r' || (c == '\n' && !afterCr)) {
                ++breaks;
            }
            afterCr = c == '\r';
        }
        text.append(buffer, used);
    }
    return SplitLines(text);
}

// The letter must be lower case, as its capital is computed from it. Trailing spaces make the line
// no flag.
bool IsFlag(const std::string& line, char letter) {
    return line.size() == 2 && line[0] == '/' &&
           (line[1] == letter || line[1] == static_cast<char>(letter - 'a' + 'A'));
}

} // namespace

std::optional<std::int32_t> TextToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    const auto rest = text.substr(i);
    if (rest.empty()) {
        return std::nullopt;
    }

    // Hexadecimal: no sign, a prefix, one or more hex digits, at most eight significant ones.
    std::size_t prefix = 0;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
        prefix = 1;
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        prefix = 2;
    }
    if (prefix > 0) {
        const auto digits = rest.substr(prefix);
        if (digits.empty()) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        int significant = 0;
        for (const char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) {
                return std::nullopt;
            }
            // Leading zeros are not counted: "$00000000FF" gives 255, while "$100000000" has nine
            // significant digits and is refused. Eight digits fill the 32 bits, so the shift below
            // loses none.
            if (significant > 0 || d != 0) {
                if (++significant > 8) {
                    return std::nullopt;
                }
            }
            value = (value << 4) | static_cast<std::uint32_t>(d);
        }
        // The top bit becomes the sign: "$FFFFFFFF" gives -1.
        return static_cast<std::int32_t>(value);
    }

    // Decimal: an optional sign, then digits only, within the 32-bit signed range.
    std::size_t j = 0;
    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        j = 1;
    }
    if (j >= rest.size()) {
        return std::nullopt;
    }
    // The limit applies to the magnitude, so "-2147483648" is accepted and "2147483648" is not.
    // Testing it after every digit also keeps the 64-bit value from overflowing.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (; j < rest.size(); ++j) {
        if (!IsDigit(rest[j])) {
            return std::nullopt;
        }
        value = value * 10 + (rest[j] - '0');
        if (value > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

void ReadTask(const std::string& taskPath, const std::string& currentDir, tTask& task,
              tRunStatus& status) {
    task = tTask{};
    tLines lines;
    try {
        lines = LoadTaskLines(taskPath);
    } catch (...) {
        status.ErrorCode = tErrorCode::CannotOpenTaskFile;
        return;
    }
    // From here on lines[0] to lines[4] exist; the sixth and seventh need their own size checks.
    if (lines.size() < 5 || lines.size() > 7) {
        status.ErrorCode = tErrorCode::InvalidTaskFile;
        return;
    }

    task.SourcePath = ResolvePath(currentDir, lines[0]);
    for (const char* ext : {".xls", ".wk1", ".wq1", ".wks"}) {
        if (HasExtension(lines[0], ext)) {
            task.Action = actImportAt;
        }
    }
    for (const auto& ext : OptInWorkbookExtensions(false)) {
        if (HasExtension(lines[0], ext)) {
            task.Action = actImportAt;
        }
    }
    task.DestPath = ResolvePath(currentDir, lines[1]);
    if (HasExtension(lines[1], ".xls")) {
        task.Action = actExportAt; // both a workbook: an export whose source is a data file
    }
    for (const auto& ext : OptInWorkbookExtensions(true)) {
        if (HasExtension(lines[1], ext)) {
            task.Action = actExportAt;
        }
    }
    if (task.Action == actNone) {
        status.ErrorCode = tErrorCode::CannotDetermineAction;
        return;
    }

    // A negative number passes here; Run refuses it afterwards through DimensionsFitAction.
    if (const auto dims = TextToInt(lines[2])) {
        task.Dimensions = *dims;
    } else {
        status.ErrorCode = tErrorCode::InvalidDimensionality;
    }
    task.SheetName = lines[3];

    const std::string& range = lines[4];
    if (range.empty()) {
        if (task.Action == actImportAt) {
            status.ErrorCode = tErrorCode::InvalidImportRange;
            return;
        }
        task.Col1 = 1;
        task.Row1 = 1;
    } else {
        // Coordinates not given stay 1: "3,4" leaves Col2 and Row2 at 1, which the last check
        // refuses for an import but not for an export.
        task.Col1 = task.Row1 = task.Col2 = task.Row2 = 1;
        // Starting with one piece means a trailing comma adds an empty one: "1,2," has three
        // pieces, and TextToInt refuses the last.
        std::vector<std::string> pieces(1);
        // Five pieces are already refused: the rest of the line is not cut.
        for (const char c : range) {
            if (c == ',' && pieces.size() == 5) {
                break;
            }
            if (c == ',') {
                pieces.emplace_back();
            } else {
                pieces.back() += c;
            }
        }
        // No comma means a name, even for "5". Adding 2 relies on each named action being numbered
        // two above its coordinate form, the order kSteps in Run.cpp also follows.
        if (pieces.size() == 1) {
            task.Action += 2;
            task.RangeText = range;
        } else {
            // A fifth piece has no coordinate to go to: refused like any other bad piece,
            // after the four that have one are converted.
            std::array<std::int32_t*, 4> coords = {&task.Col1, &task.Row1, &task.Col2, &task.Row2};
            bool failed = false;
            for (std::size_t k = 0; k < pieces.size() && k < coords.size(); ++k) {
                const auto value = TextToInt(pieces[k]);
                if (!value) {
                    failed = true;
                    break;
                }
                *coords[k] = *value;
            }
            if (failed || pieces.size() > coords.size()) {
                status.ErrorCode = tErrorCode::InvalidRange;
            }
        }
    }

    if (lines.size() >= 6) {
        // For an import, or with other text, the sixth line is ignored without an error.
        const bool isExport = task.Action == actExportAt || task.Action == actExportNamed;
        if (isExport && IsFlag(lines[5], 'l')) {
            task.Action = task.Action == actExportAt ? actMatchAt : actMatchNamed;
        } else if (isExport && IsFlag(lines[5], 'm')) {
            task.Action = task.Action == actExportAt ? actMergeAt : actMergeNamed;
        }
    }
    // Only a match can change here: "/l" then "/m" gives a merge, while "/m" on this line alone
    // leaves a plain export.
    if (lines.size() == 7 && IsFlag(lines[6], 'm')) {
        if (task.Action == actMatchAt) {
            task.Action = actMergeAt;
        } else if (task.Action == actMatchNamed) {
            task.Action = actMergeNamed;
        }
    }

    // Equal corners pass, being a single cell. Named imports carry no coordinates to compare.
    if (task.Action == actImportAt) {
        if (task.Col2 < task.Col1 || task.Row2 < task.Row1) {
            status.ErrorCode = tErrorCode::InvalidRange;
        }
    }
}

} // namespace sheetrun
