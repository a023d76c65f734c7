#include "transfer/ExportGrid.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Files.h"
#include "transfer/BookScope.h"
#include "transfer/CellNumber.h"
#include "transfer/DataFile.h"
#include "transfer/StepNotes.h"
#include "transfer/Transfers.h"

namespace sheetrun {

namespace {

// The distinct labels of one component. Order and identity both come from the locale's
// case-insensitive collation; an entry keeps the text of the first line that brought it.
class tLabelSet {
public:
    explicit tLabelSet(const tLocale& locale) : Sorted_(tNoCase{&locale}) {}

    // The label's id: the order in which distinct labels first came, not its place.
    std::int32_t Add(const std::string& text) {
        // Most lines repeat a text already seen byte for byte: that needs no collation.
        if (const auto seen = Seen_.find(text); seen != Seen_.end()) {
            return seen->second;
        }
        const auto next = static_cast<std::int32_t>(Sorted_.size());
        const auto entry = Sorted_.try_emplace(text, next).first;
        Seen_.emplace(text, entry->second);
        return entry->second;
    }

    std::size_t Count() const { return Sorted_.size(); }

    // The label texts in ascending order, and the place of each id in that order.
    void Order(std::vector<const std::string*>& texts, std::vector<std::int32_t>& place) const {
        texts.clear();
        place.assign(Sorted_.size(), 0);
        for (const auto& [text, id] : Sorted_) {
            place[static_cast<std::size_t>(id)] = static_cast<std::int32_t>(texts.size());
            texts.push_back(&text);
        }
    }

private:
    struct tNoCase {
        const tLocale* Locale;
        bool operator()(const std::string& a, const std::string& b) const {
            return Locale->CompareNoCase(a, b) < 0;
        }
    };
    std::map<std::string, std::int32_t, tNoCase> Sorted_;
    std::unordered_map<std::string, std::int32_t> Seen_;
};

// Cells made empty in place rather than copied from a prototype column.
trange EmptyGrid(std::size_t cols, std::size_t rows) {
    trange grid(cols);
    for (auto& column : grid) {
        column.resize(rows);
    }
    return grid;
}

// N = 0: the first line, whole and uncut, is the one number.
tExportGrid NumberGrid(const tLines& lines, const tLocale& locale, tRunStatus& status) {
    const auto number =
        lines.empty() ? std::nullopt : CellNumber(std::string_view(lines.front()), locale);
    if (!number) {
        Fail(status, tErrorCode::CannotSaveExcelFile);
        return {};
    }
    tExportGrid grid;
    grid.Cells = EmptyGrid(1, 1);
    grid.Cells[0][0] = tVariant::Double(*number);
    return grid;
}

// What the collection pass keeps of the lines. N >= 2: the id of each label of each accepted
// line, N at a time, and its value. N = 1: the text and value of the last line with each
// label. With more components than a sheet has columns only the values are kept.
struct tCollected {
    std::vector<tLabelSet> Sets;
    std::vector<std::int32_t> Ids;
    std::vector<std::string> Values;
    std::vector<std::string> LastText;
    std::vector<std::string> LastValue;
};

// Collection pass: every line is cut; one that does not give N components fails the step, and
// the pass goes on over the rest.
tCollected CollectLines(const tLines& lines, std::int32_t dimensions, bool collect,
                        const tLocale& locale, tRunStatus& status) {
    const auto n = static_cast<std::size_t>(dimensions);
    tCollected kept;
    kept.Sets.assign(collect ? n : 0, tLabelSet(locale));
    std::vector<std::string> components(collect ? n : 0);
    std::string value;
    if (collect && n > 1) {
        kept.Ids.reserve(lines.size() * n);
        kept.Values.reserve(lines.size());
    }
    for (const std::string& line : lines) {
        if (SplitDataLine(line, components, value, status) != dimensions) {
            Fail(status, tErrorCode::InvalidSourceFile);
            continue;
        }
        if (!collect) {
            kept.Values.push_back(value);
            continue;
        }
        if (n == 1) {
            const auto id = static_cast<std::size_t>(kept.Sets[0].Add(components[0]));
            if (id >= kept.LastText.size()) {
                kept.LastText.resize(id + 1);
                kept.LastValue.resize(id + 1);
            }
            kept.LastText[id] = components[0];
            kept.LastValue[id] = value;
            continue;
        }
        for (std::size_t d = 0; d < n; ++d) {
            kept.Ids.push_back(kept.Sets[d].Add(components[d]));
        }
        kept.Values.push_back(value);
    }
    return kept;
}

// The labels of each component in ascending order (pointing into the sets), and the place of
// each label id in that order.
struct tLabelOrder {
    std::vector<std::vector<const std::string*>> Texts;
    std::vector<std::vector<std::int32_t>> Place;
};

tLabelOrder OrderLabels(const std::vector<tLabelSet>& sets) {
    tLabelOrder order;
    order.Texts.resize(sets.size());
    order.Place.resize(sets.size());
    for (std::size_t d = 0; d < sets.size(); ++d) {
        sets[d].Order(order.Texts[d], order.Place[d]);
    }
    return order;
}

// N = 1: labels over their values, the values as texts exactly as cut; a later line with an
// equal label has overwritten both.
tExportGrid LabelRowGrid(tCollected& kept, const tLabelOrder& order) {
    tExportGrid grid;
    if (order.Texts[0].size() > static_cast<std::size_t>(kSheetColumns)) {
        grid.Oversized = true;
        return grid;
    }
    grid.Cells = EmptyGrid(order.Texts[0].size(), 2);
    for (std::size_t id = 0; id < kept.LastText.size(); ++id) {
        auto& column = grid.Cells[static_cast<std::size_t>(order.Place[0][id])];
        column[0] = tVariant::Text(std::move(kept.LastText[id]));
        column[1] = tVariant::Text(std::move(kept.LastValue[id]));
    }
    return grid;
}

struct tGridSize {
    std::size_t Width = 0;
    std::size_t Height = 0;
};

// N >= 2: the size, checked against a sheet before anything is allocated (the product of the
// label counts can be far beyond memory); nullopt when it does not fit one, or when the labels
// were not kept.
std::optional<tGridSize> SheetSize(std::int32_t dimensions, bool collect,
                                   const tLabelOrder& order) {
    const auto n = static_cast<std::size_t>(dimensions);
    std::int64_t cols = static_cast<std::int64_t>(dimensions) - 1;
    std::int64_t rowCombinations = 1;
    if (collect) {
        cols += static_cast<std::int64_t>(order.Texts[n - 1].size());
        for (std::size_t d = 0; d + 1 < n && rowCombinations <= kSheetRows; ++d) {
            rowCombinations *= static_cast<std::int64_t>(order.Texts[d].size());
        }
    }
    if (!collect || cols > kSheetColumns || 1 + rowCombinations > kSheetRows) {
        return std::nullopt;
    }
    return tGridSize{static_cast<std::size_t>(cols), static_cast<std::size_t>(1 + rowCombinations)};
}

// A grid too large for a sheet: the value pass still runs, so that a text that is not a number
// is reported before the write.
tExportGrid OversizedGrid(const std::vector<std::string>& values, const tLocale& locale,
                          tRunStatus& status) {
    for (const std::string& text : values) {
        if (!CellNumber(text, locale)) {
            Fail(status, tErrorCode::NonNumericData);
        }
    }
    tExportGrid grid;
    grid.Oversized = !status.Failed;
    return grid;
}

// The header row (the last component's labels; row 0 of the row-header columns stays empty)
// and the row headers: every combination once, component 0 slowest, component N-2 fastest.
void WriteLabels(trange& cells, const tLabelOrder& order, std::size_t n) {
    const auto& texts = order.Texts;
    for (std::size_t j = 0; j < texts[n - 1].size(); ++j) {
        cells[n - 1 + j][0] = tVariant::Text(*texts[n - 1][j]);
    }
    std::vector<std::size_t> counters(n - 1, 0);
    for (std::size_t r = 1; counters[0] < texts[0].size(); ++r) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
            cells[i][r] = tVariant::Text(*texts[i][counters[i]]);
        }
        ++counters[n - 2];
        for (std::size_t i = n - 2; i >= 1 && counters[i] == texts[i].size(); --i) {
            counters[i] = 0;
            ++counters[i - 1];
        }
    }
}

// The values: the row is 1 + the mixed-radix number of the line's first N-1 label places.
void PlaceValues(trange& cells, const tCollected& kept, const tLabelOrder& order, std::size_t n,
                 const tLocale& locale, tRunStatus& status) {
    for (std::size_t k = 0; k < kept.Values.size(); ++k) {
        const std::int32_t* lineIds = kept.Ids.data() + k * n;
        std::size_t row = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            row = row * order.Texts[i].size() +
                  static_cast<std::size_t>(order.Place[i][static_cast<std::size_t>(lineIds[i])]);
        }
        const auto col =
            n - 1 +
            static_cast<std::size_t>(order.Place[n - 1][static_cast<std::size_t>(lineIds[n - 1])]);
        if (const auto number = CellNumber(kept.Values[k], locale)) {
            cells[col][1 + row] = tVariant::Double(*number);
        } else {
            Fail(status, tErrorCode::NonNumericData);
        }
    }
}

} // namespace

tExportGrid BuildGrid(const tLines& lines, std::int32_t dimensions, const tLocale& locale,
                      tRunStatus& status) {
    status.Failed = false;
    if (dimensions <= 0) {
        return NumberGrid(lines, locale, status);
    }
    if (lines.empty()) {
        return {};
    }
    const auto n = static_cast<std::size_t>(dimensions);
    // With more components than a sheet has columns no grid can be built: only the cut and the
    // value texts still decide the outcome, so the labels are not kept.
    const bool collect = n <= static_cast<std::size_t>(kSheetColumns);
    tCollected kept = CollectLines(lines, dimensions, collect, locale, status);
    if (status.Failed) {
        return {};
    }
    const tLabelOrder order = OrderLabels(kept.Sets);
    if (n == 1) {
        return LabelRowGrid(kept, order);
    }
    const std::optional<tGridSize> size = SheetSize(dimensions, collect, order);
    if (!size) {
        return OversizedGrid(kept.Values, locale, status);
    }
    tExportGrid grid;
    grid.Cells = EmptyGrid(size->Width, size->Height);
    WriteLabels(grid.Cells, order, n);
    PlaceValues(grid.Cells, kept, order, n, locale, status);
    if (status.Failed) {
        return {};
    }
    return grid;
}

void ExportGrid(tExcelBook& book, const tLines& lines, const tTask& task, tRunStatus& status,
                const tLocale& locale, bool at, tDiagnostics* diag) {
    status.Failed = false;
    if (!task.SheetName.empty()) {
        try {
            book.SelectSheet(task.SheetName);
        } catch (...) {
            try {
                book.AddSheet(task.SheetName);
            } catch (...) {
                // Neither found nor made: the message that says what happened.
                NoteFailure(diag, "adding the sheet " + Quoted(task.SheetName));
                Fail(status, tErrorCode::CannotOpenSheet);
                return;
            }
            const bool blanks = task.SheetName.front() == ' ' || task.SheetName.back() == ' ';
            Note(diag, "no sheet is named " + Quoted(task.SheetName) + ": added it as a new sheet" +
                           (blanks ? " (its name begins or ends with a blank)" : ""));
        }
    }
    const tExportGrid grid = BuildGrid(lines, task.Dimensions, locale, status);
    if (status.Failed) {
        return;
    }
    const tErrorCode writeCode =
        task.Dimensions == 0 ? tErrorCode::CannotReadRange : tErrorCode::CannotWriteRange;
    if (grid.Oversized) {
        Note(diag, "the grid of the data file's labels does not fit a sheet (at most " +
                       std::to_string(kSheetColumns) + " columns and " +
                       std::to_string(kSheetRows) + " rows)");
        Fail(status, writeCode);
        return;
    }
    if (grid.Cells.empty()) {
        Note(diag, "the data file has no data lines: nothing was written into the sheet");
        return;
    }
    try {
        if (at) {
            book.WriteRangeAt(task.Col1, task.Row1, grid.Cells);
        } else {
            book.WriteRange(task.RangeText, grid.Cells);
        }
    } catch (...) {
        NoteFailure(diag, "writing a grid of " + std::to_string(grid.Cells.size()) +
                              " columns and " + std::to_string(grid.Cells[0].size()) + " rows at " +
                              (at ? "column " + std::to_string(task.Col1) + ", row " +
                                        std::to_string(task.Row1)
                                  : Quoted(task.RangeText)));
        Fail(status, writeCode);
        return;
    }
    Note(diag, "wrote a grid of " + std::to_string(grid.Cells.size()) + " columns and " +
                   std::to_string(grid.Cells[0].size()) + " rows from " +
                   std::to_string(lines.size()) + " data lines");
}

bool ExportToBook(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                  tDiagnostics* diag) {
    status.Failed = false;
    if (task.Dimensions < 0) {
        Fail(status, tErrorCode::InvalidDimensionality);
        return false;
    }
    tLines lines;
    try {
        lines = LoadLines(task.SourcePath);
    } catch (...) {
        NoteFailure(diag, "reading the data file " + task.SourcePath);
        Fail(status, tErrorCode::CannotOpenSourceFile);
    }
    // The file's own line numbers, for the notes on lines that fail.
    const tLines fileLines = Noting(diag) ? lines : tLines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.empty(); }),
                lines.end());
    if (status.Failed) {
        return false;
    }
    const bool started =
        WithExcelBook(locale, status, tErrorCode::CannotWriteRange, diag, [&](tExcelBook& book) {
            if (FileExists(task.DestPath)) {
                try {
                    book.OpenBook(task.DestPath);
                } catch (...) {
                    NoteFailure(diag, "opening the workbook " + task.DestPath);
                    Fail(status, tErrorCode::CannotOpenExcelFile);
                    return;
                }
            } else {
                try {
                    book.NewBook();
                } catch (...) {
                    NoteFailure(diag, "creating a new workbook");
                    Fail(status, tErrorCode::CannotCreateExcelFile);
                    return;
                }
            }
            ExportGrid(book, lines, task, status, locale, at, diag);
            if (status.Failed) {
                if (status.ErrorCode == tErrorCode::InvalidSourceFile ||
                    status.ErrorCode == tErrorCode::CannotSaveExcelFile ||
                    status.ErrorCode == tErrorCode::NonNumericData) {
                    NoteBadExportLines(fileLines, task.Dimensions, locale, diag);
                }
                CloseQuietly(book); // unsaved
                return;
            }
            try {
                book.SaveBookAs(task.DestPath);
            } catch (...) {
                NoteFailure(diag, "saving the workbook " + task.DestPath);
                Fail(status, tErrorCode::CannotSaveExcelFile);
                return; // destroyed without closing
            }
            CloseQuietly(book);
        });
    if (!started) {
        Fail(status, tErrorCode::CannotLaunchExcel);
    }
    return !status.Failed;
}

} // namespace sheetrun
