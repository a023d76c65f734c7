#include "transfer/ExportMatched.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "task/Lines.h"
#include "transfer/BookScope.h"
#include "transfer/CellNumber.h"
#include "transfer/DataFile.h"
#include "transfer/Transfers.h"

namespace sheetrun {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Where the lines of a data file find their cells: the last column whose header matches a
// label and the last row whose row headers match the others. Lookups go through hash maps of
// match forms, so a pass is linear in the lines and the table.
class tTableIndex {
public:
    tTableIndex(const trange& table, std::size_t rowHeaderColumns, const tLocale& locale)
        : Table_(table), RowHeaderColumns_(rowHeaderColumns), Locale_(locale) {}

    std::size_t Column(const std::string& label) {
        if (!ColumnsBuilt_) {
            BuildColumns();
        }
        const auto it = Columns_.find(MatchForm(label));
        return it == Columns_.end() ? kNone : it->second;
    }

    // labels holds at least the row-header columns' components.
    std::size_t Row(const std::vector<std::string>& labels) {
        if (Stale_) {
            BuildRows();
        }
        std::string key;
        for (std::size_t i = 0; i < RowHeaderColumns_; ++i) {
            AppendKey(key, MatchForm(labels[i]));
        }
        const auto it = Rows_.find(key);
        return it == Rows_.end() ? kNone : it->second;
    }

    // A value written into a row-header column changes which rows match later lines.
    void Changed(std::size_t col) {
        if (col < RowHeaderColumns_) {
            Stale_ = true;
        }
    }

private:
    // Forms joined with their lengths, so that no two different lists of forms give one key.
    static void AppendKey(std::string& key, const std::string& form) {
        key += std::to_string(form.size());
        key += ':';
        key += form;
    }

    // The headers are read when the first line needs them, as a search would read them.
    void BuildColumns() {
        ColumnsBuilt_ = true;
        for (std::size_t c = 0; c < Table_.size(); ++c) {
            if (!Table_[c].empty()) {
                Columns_[MatchForm(CellText(Table_[c][0], Locale_))] = c; // the last one wins
            }
        }
    }

    void BuildRows() {
        Rows_.clear();
        Stale_ = false;
        const std::size_t rows = Table_.empty() ? 0 : Table_[0].size();
        std::string key;
        for (std::size_t r = 1; r < rows; ++r) {
            key.clear();
            for (std::size_t i = 0; i < RowHeaderColumns_; ++i) {
                AppendKey(key, MatchForm(CellText(Table_[i][r], Locale_)));
            }
            Rows_[key] = r; // the lower one, the higher row number, wins
        }
    }

    const trange& Table_;
    std::size_t RowHeaderColumns_;
    const tLocale& Locale_;
    std::unordered_map<std::string, std::size_t> Columns_;
    std::unordered_map<std::string, std::size_t> Rows_;
    bool ColumnsBuilt_ = false;
    bool Stale_ = true;
};

// Whether a label part has a character after its N-th ".": the cut's own rule, without a
// table of N places, for counts far beyond any table.
bool BeyondComponents(std::string_view line, std::size_t n) {
    std::size_t index = 1;
    for (const char c : line.substr(0, line.find(' '))) {
        if (c == '.') {
            ++index;
        } else if (index > n) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string MatchForm(std::string_view text) {
    std::string form;
    form.reserve(text.size());
    for (const char c : text) {
        if (c == ' ') {
            continue;
        }
        form += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return form;
}

bool ExportMatched(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                   bool match) {
    status.Failed = false;
    if (task.Dimensions <= 0) {
        Fail(status, tErrorCode::InvalidDimensionality); // a line needs at least the label that
                                                         // picks its column
        return false;
    }
    const auto n = static_cast<std::size_t>(task.Dimensions);
    const bool started =
        WithExcelBook(locale, status, tErrorCode::CannotWriteRange, [&](tExcelBook& book) {
            tLines lines;
            try {
                lines = LoadLines(task.SourcePath);
            } catch (...) {
                Fail(status, tErrorCode::CannotOpenSourceFile);
                return;
            }
            try {
                book.OpenBook(task.DestPath);
                if (!task.SheetName.empty()) {
                    book.SelectSheet(task.SheetName);
                }
            } catch (...) {
                Fail(status, tErrorCode::CannotOpenExcelFile);
                return;
            }
            trange table;
            try {
                table = at ? book.ReadRangeAt(task.Col1, task.Row1, task.Col2, task.Row2)
                           : book.ReadRange(task.RangeText);
            } catch (...) {
                Fail(status, tErrorCode::CannotReadRange);
                return;
            }
            const std::size_t cols = table.size();
            const std::size_t rows = cols == 0 ? 0 : table[0].size();
            if (match) {
                for (std::size_t c = n - 1; c < cols; ++c) {
                    for (std::size_t r = 1; r < rows; ++r) {
                        table[c][r] = tVariant::Text(std::string());
                    }
                }
            }

            // A table narrower than its row headers matches no row; so does a one-row table.
            const bool rowsCanMatch = n - 1 <= cols && rows >= 2;
            tTableIndex index(table, rowsCanMatch ? n - 1 : 0, locale);
            std::vector<std::string> components(rowsCanMatch ? n : 0);
            for (const std::string& line : lines) {
                if (line.empty()) {
                    continue;
                }
                if (!rowsCanMatch) {
                    // No line can find a place; only the cut's own failure remains.
                    if (BeyondComponents(line, n)) {
                        Fail(status, tErrorCode::InvalidSourceFile);
                    }
                    continue;
                }
                tRunStatus cut;
                const std::string value = SplitMatchLine(line, components, cut);
                if (cut.Failed) {
                    Fail(status, cut.ErrorCode);
                    continue;
                }
                const std::size_t col = index.Column(components[n - 1]);
                const std::size_t row = n == 1 ? 1 : index.Row(components);
                if (col == kNone || row == kNone) {
                    continue;
                }
                if (const auto number = CellNumber(value, locale)) {
                    table[col][row] = tVariant::Double(*number);
                    index.Changed(col);
                } else {
                    Fail(status, tErrorCode::CannotSaveExcelFile);
                }
            }
            if (status.Failed) {
                CloseQuietly(book); // unsaved
                return;
            }
            try {
                if (at) {
                    book.WriteRangeAt(task.Col1, task.Row1, table);
                } else {
                    book.WriteRange(task.RangeText, table);
                }
            } catch (...) {
                Fail(status, tErrorCode::CannotWriteRange);
                CloseQuietly(book);
                return;
            }
            try {
                book.SaveBookAs(task.DestPath);
            } catch (...) {
                Fail(status, tErrorCode::CannotSaveExcelFile);
            }
            CloseQuietly(book);
        });
    if (!started) {
        Fail(status, tErrorCode::CannotLaunchExcel);
    }
    return !status.Failed;
}

} // namespace sheetrun
