#include "transfer/ExportGrid.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Files.h"
#include "platform/PageAllocator.h"
#include "transfer/BookScope.h"
#include "transfer/CellNumber.h"
#include "transfer/DataFile.h"
#include "transfer/StepNotes.h"
#include "transfer/Transfers.h"

namespace sheetrun {

namespace {

// The distinct labels of one component. Order and identity both come from the locale's
// case-insensitive collation, through each label's sort key, made once per distinct text; an
// entry keeps the text of the first line that brought it.
class tLabelSet {
public:
    explicit tLabelSet(const tLocale& locale) : Locale_(&locale) {}

    // The label's id: the order in which distinct labels first came, not its place.
    std::int32_t Add(const std::string& text) {
        // A row label comes back on line after line: the last one needs no search at all.
        if (LastId_ >= 0 && text == Last_) {
            return LastId_;
        }
        // A column label mostly comes after the label that it came after the last time: one
        // comparison with that label's first text instead of a search.
        std::int32_t id = -1;
        if (LastId_ >= 0) {
            const std::int32_t next = Next_[static_cast<std::size_t>(LastId_)];
            if (next >= 0 && text == Texts_[static_cast<std::size_t>(next)]) {
                id = next;
            }
        }
        if (id < 0) {
            id = Find(text);
        }
        if (LastId_ >= 0) {
            Next_[static_cast<std::size_t>(LastId_)] = id;
        }
        Last_ = text;
        LastId_ = id;
        return id;
    }

    std::size_t Count() const { return Texts_.size(); }

    // The label texts in ascending order, and the place of each id in that order.
    void Order(std::vector<const std::string*>& texts, std::vector<std::int32_t>& place) const {
        std::vector<std::int32_t> ids(Texts_.size());
        std::iota(ids.begin(), ids.end(), 0);
        std::sort(ids.begin(), ids.end(), [this](std::int32_t a, std::int32_t b) {
            return KeyOf_[static_cast<std::size_t>(a)] < KeyOf_[static_cast<std::size_t>(b)];
        });
        texts.clear();
        place.assign(Texts_.size(), 0);
        for (const std::int32_t id : ids) {
            place[static_cast<std::size_t>(id)] = static_cast<std::int32_t>(texts.size());
            texts.push_back(&Texts_[static_cast<std::size_t>(id)]);
        }
    }

private:
    std::int32_t Find(const std::string& text) {
        // Most lines repeat a text already seen byte for byte: that needs no collation.
        if (const auto seen = Seen_.find(text); seen != Seen_.end()) {
            return seen->second;
        }
        const auto next = static_cast<std::int32_t>(Texts_.size());
        std::string key = Locale_->SortKey(text);
        const auto [entry, added] = Keys_.try_emplace(key, next);
        if (added) {
            Texts_.push_back(text);
            KeyOf_.push_back(std::move(key));
            Next_.push_back(-1);
        }
        Seen_.emplace(text, entry->second);
        return entry->second;
    }

    const tLocale* Locale_;
    std::string Last_;
    std::int32_t LastId_ = -1;
    std::vector<std::string> Texts_; // by id
    std::vector<std::string> KeyOf_; // by id
    std::vector<std::int32_t> Next_; // by id: the id that came right after it last, or -1
    std::unordered_map<std::string, std::int32_t> Keys_;
    std::unordered_map<std::string, std::int32_t> Seen_;
};

// The grid's array: 0-based, rows made as cells are placed (a row never made reads empty).
std::shared_ptr<tSafeArray> EmptyGrid(std::size_t cols, std::size_t rows) {
    return std::make_shared<tSafeArray>(0, static_cast<std::int32_t>(rows - 1), 0,
                                        static_cast<std::int32_t>(cols - 1));
}

tExportGrid GridOf(std::shared_ptr<tSafeArray> cells, std::size_t cols, std::size_t rows) {
    tExportGrid grid;
    grid.Cells = tVariant::Array(std::move(cells));
    grid.Cols = cols;
    grid.Rows = rows;
    return grid;
}

// N = 0: the first line, whole and uncut, is the one number.
tExportGrid NumberGrid(std::string_view text, const tLocale& locale, tRunStatus& status) {
    std::optional<std::string_view> first;
    std::size_t lines = 0;
    ForEachLine(text, [&](std::string_view line) {
        if (!line.empty()) {
            ++lines;
            if (!first) {
                first = line;
            }
        }
    });
    const auto number = first ? CellNumber(*first, locale) : std::nullopt;
    if (!number) {
        Fail(status, tErrorCode::CannotSaveExcelFile);
        return {};
    }
    auto cells = EmptyGrid(1, 1);
    cells->MakeRow(0)[0] = tVariant::Double(*number);
    tExportGrid grid = GridOf(std::move(cells), 1, 1);
    grid.Lines = lines;
    return grid;
}

// What the collection pass keeps of the lines. N >= 2: the id of each label of each accepted
// line, N at a time, and its value as a number. N = 1: the text and value of the last line
// with each label. With more components than a sheet has columns only the values are read.
// No line's text is kept beyond its own turn.
struct tCollected {
    std::vector<tLabelSet> Sets;
    // A value or N ids per line: arrays of many megabytes for a large file, on pages of their own.
    std::vector<std::int32_t, tPageAllocator<std::int32_t>> Ids;
    std::vector<double, tPageAllocator<double>> Numbers;
    bool NonNumeric = false; // an accepted line's value is not a number (N >= 2)
    std::vector<std::string> LastText;
    std::vector<std::string> LastValue;
    std::size_t Lines = 0;
};

// Collection pass: every line is cut; one that does not give N components fails the step, and
// the pass goes on over the rest. The values are read as numbers on the way; a text that is
// not one only counts once the cut has passed every line (the value pass's failure).
tCollected CollectLines(std::string_view text, std::int32_t dimensions, bool collect,
                        const tLocale& locale, tRunStatus& status) {
    const auto n = static_cast<std::size_t>(dimensions);
    tCollected kept;
    kept.Sets.assign(collect ? n : 0, tLabelSet(locale));
    std::vector<std::string> components(collect ? n : 0);
    std::string value;
    if (collect && n > 1) {
        // Every line ends with a line feed in most files: room for them all at once.
        const auto breaks =
            static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        kept.Ids.reserve(breaks * n);
        kept.Numbers.reserve(breaks);
    }
    ForEachLine(text, [&](std::string_view line) {
        if (line.empty()) {
            return;
        }
        ++kept.Lines;
        if (SplitDataLine(line, components, value, status) != dimensions) {
            Fail(status, tErrorCode::InvalidSourceFile);
            return;
        }
        if (n == 1 && collect) {
            const auto id = static_cast<std::size_t>(kept.Sets[0].Add(components[0]));
            if (id >= kept.LastText.size()) {
                kept.LastText.resize(id + 1);
                kept.LastValue.resize(id + 1);
            }
            kept.LastText[id] = components[0];
            kept.LastValue[id] = value;
            return;
        }
        const auto number = kept.NonNumeric ? std::nullopt : CellNumber(value, locale);
        if (!number) {
            // The grid will not be built: no further value is needed.
            kept.NonNumeric = true;
            kept.Numbers.clear();
        }
        if (!collect) {
            return;
        }
        for (std::size_t d = 0; d < n; ++d) {
            kept.Ids.push_back(kept.Sets[d].Add(components[d]));
        }
        if (!kept.NonNumeric) {
            kept.Numbers.push_back(*number);
        }
    });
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
    const std::size_t cols = order.Texts[0].size();
    if (cols > static_cast<std::size_t>(kSheetColumns)) {
        tExportGrid grid;
        grid.Oversized = true;
        return grid;
    }
    auto cells = EmptyGrid(cols, 2);
    tVariant* labels = cells->MakeRow(0);
    tVariant* values = cells->MakeRow(1);
    for (std::size_t id = 0; id < kept.LastText.size(); ++id) {
        const auto col = static_cast<std::size_t>(order.Place[0][id]);
        labels[col] = tVariant::Text(std::move(kept.LastText[id]));
        values[col] = tVariant::Text(std::move(kept.LastValue[id]));
    }
    return GridOf(std::move(cells), cols, 2);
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

// The header row (the last component's labels; row 0 of the row-header columns stays empty)
// and the row headers: every combination once, component 0 slowest, component N-2 fastest.
void WriteLabels(tSafeArray& cells, const tLabelOrder& order, std::size_t n) {
    const auto& texts = order.Texts;
    tVariant* header = cells.MakeRow(0);
    for (std::size_t j = 0; j < texts[n - 1].size(); ++j) {
        header[n - 1 + j] = tVariant::Text(*texts[n - 1][j]);
    }
    std::vector<std::size_t> counters(n - 1, 0);
    for (std::size_t r = 1; counters[0] < texts[0].size(); ++r) {
        tVariant* row = cells.MakeRow(r);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            row[i] = tVariant::Text(*texts[i][counters[i]]);
        }
        ++counters[n - 2];
        for (std::size_t i = n - 2; i >= 1 && counters[i] == texts[i].size(); --i) {
            counters[i] = 0;
            ++counters[i - 1];
        }
    }
}

// The values: the row is 1 + the mixed-radix number of the line's first N-1 label places.
void PlaceValues(tSafeArray& cells, const tCollected& kept, const tLabelOrder& order,
                 std::size_t n) {
    for (std::size_t k = 0; k < kept.Numbers.size(); ++k) {
        const std::int32_t* lineIds = kept.Ids.data() + k * n;
        std::size_t row = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            row = row * order.Texts[i].size() +
                  static_cast<std::size_t>(order.Place[i][static_cast<std::size_t>(lineIds[i])]);
        }
        const auto col =
            n - 1 +
            static_cast<std::size_t>(order.Place[n - 1][static_cast<std::size_t>(lineIds[n - 1])]);
        cells.MakeRow(1 + row)[col] = tVariant::Double(kept.Numbers[k]);
    }
}

} // namespace

tExportGrid BuildGrid(std::string_view text, std::int32_t dimensions, const tLocale& locale,
                      tRunStatus& status, const std::function<void()>& read) {
    status.Failed = false;
    if (dimensions <= 0) {
        tExportGrid grid = NumberGrid(text, locale, status);
        if (read) {
            read();
        }
        return grid;
    }
    const auto n = static_cast<std::size_t>(dimensions);
    // With more components than a sheet has columns no grid can be built: only the cut and the
    // value texts still decide the outcome, so the labels are not kept.
    const bool collect = n <= static_cast<std::size_t>(kSheetColumns);
    tCollected kept = CollectLines(text, dimensions, collect, locale, status);
    if (read) {
        read();
    }
    if (status.Failed) {
        return {};
    }
    tExportGrid grid;
    if (kept.Lines == 0) {
        return grid;
    }
    const tLabelOrder order = OrderLabels(kept.Sets);
    if (n == 1) {
        grid = LabelRowGrid(kept, order);
    } else if (kept.NonNumeric) {
        Fail(status, tErrorCode::NonNumericData);
        return {};
    } else if (const std::optional<tGridSize> size = SheetSize(dimensions, collect, order)) {
        auto cells = EmptyGrid(size->Width, size->Height);
        WriteLabels(*cells, order, n);
        PlaceValues(*cells, kept, order, n);
        grid = GridOf(std::move(cells), size->Width, size->Height);
    } else {
        grid.Oversized = true; // the values were all numbers
    }
    grid.Lines = kept.Lines;
    return grid;
}

tExportGrid BuildGrid(const tLines& lines, std::int32_t dimensions, const tLocale& locale,
                      tRunStatus& status) {
    return BuildGrid(JoinLines(lines), dimensions, locale, status);
}

void ExportGrid(tExcelBook& book, tFileBytes& text, const tTask& task, tRunStatus& status,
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
    tExportGrid grid = BuildGrid(text.View(), task.Dimensions, locale, status, [&] {
        if (!Noting(diag)) {
            text = tFileBytes(); // what the grid needs of the lines is kept
        }
    });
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
    if (grid.Cols == 0) {
        Note(diag, "the data file has no data lines: nothing was written into the sheet");
        return;
    }
    const std::string shape =
        std::to_string(grid.Cols) + " columns and " + std::to_string(grid.Rows) + " rows";
    try {
        if (at) {
            book.WriteValueAt(task.Col1, task.Row1, std::move(grid.Cells));
        } else {
            book.WriteValue(task.RangeText, std::move(grid.Cells));
        }
    } catch (...) {
        NoteFailure(diag, "writing a grid of " + shape + " at " +
                              (at ? "column " + std::to_string(task.Col1) + ", row " +
                                        std::to_string(task.Row1)
                                  : Quoted(task.RangeText)));
        Fail(status, writeCode);
        return;
    }
    Note(diag, "wrote a grid of " + shape + " from " + std::to_string(grid.Lines) + " data lines");
}

bool ExportToBook(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                  tDiagnostics* diag) {
    status.Failed = false;
    if (task.Dimensions < 0) {
        Fail(status, tErrorCode::InvalidDimensionality);
        return false;
    }
    tFileBytes text;
    try {
        text = ReadFileBytes(task.SourcePath);
    } catch (...) {
        NoteFailure(diag, "reading the data file " + task.SourcePath);
        Fail(status, tErrorCode::CannotOpenSourceFile);
    }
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
            ExportGrid(book, text, task, status, locale, at, diag);
            if (status.Failed) {
                if (Noting(diag) && (status.ErrorCode == tErrorCode::InvalidSourceFile ||
                                     status.ErrorCode == tErrorCode::CannotSaveExcelFile ||
                                     status.ErrorCode == tErrorCode::NonNumericData)) {
                    NoteBadExportLines(SplitLines(text.View()), task.Dimensions, locale, diag);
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
