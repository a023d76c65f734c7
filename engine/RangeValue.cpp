#include "engine/RangeValue.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/model/Reference.h"
#include "platform/SideBySide.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

// The serial of 1904-01-01 in the 1900 date system.
constexpr double k1904Offset = 1462.0;
constexpr std::uint8_t kErrorNum = 0x24; // #NUM!

tVariant CellValue(const tWorkbook& book, const tCell& cell) {
    switch (cell.Type) {
    case tCellType::Empty:
        return {};
    case tCellType::Number:
        if (book.IsDateXf(cell.Xf)) {
            return tVariant::Date(cell.Number + (book.Date1904 ? k1904Offset : 0.0));
        }
        return tVariant::Double(cell.Number);
    case tCellType::Text:
        if (cell.Str >= book.Strings.size()) {
            throw std::out_of_range("a text cell points outside the workbook's texts");
        }
        return tVariant::UText(book.Strings[cell.Str]);
    case tCellType::Boolean:
        return tVariant::Boolean(cell.Code != 0);
    case tCellType::Error:
        return tVariant::Error(cell.Code);
    }
    return {};
}

// The cells of an area lent as an array's rows: storage row r is the area's row r. The
// workbook is held, so the rows can be read after it is closed.
class tLentCells final : public tLentRows {
public:
    tLentCells(std::shared_ptr<const tWorkbook> book, const tSheet& sheet, const tArea& area)
        : Book_(std::move(book)), Sheet_(sheet), Area_(area) {}

    bool RowMade(std::size_t row) const override { return Find(row).first != nullptr; }

    void ReadRow(std::size_t row, tVariant* out) const override {
        const auto [it, end] = Find(row);
        for (const tSheet::tEntry* e = it; e != end; ++e) {
            out[e->Col - Area_.Col1] = CellValue(*Book_, e->Cell);
        }
    }

private:
    // The entries of the row inside the area's columns; null when there are none.
    std::pair<const tSheet::tEntry*, const tSheet::tEntry*> Find(std::size_t row) const {
        const std::uint64_t at = Area_.Row1 + static_cast<std::uint64_t>(row);
        if (at >= Sheet_.RowCount()) {
            return {nullptr, nullptr};
        }
        const auto& entries = Sheet_.Row(static_cast<std::uint32_t>(at));
        auto it = std::lower_bound(
            entries.begin(), entries.end(), Area_.Col1,
            [](const tSheet::tEntry& e, std::uint16_t col) { return e.Col < col; });
        auto end = it;
        while (end != entries.end() && end->Col <= Area_.Col2) {
            ++end;
        }
        if (it == end) {
            return {nullptr, nullptr};
        }
        return {&*it, &*it + (end - it)};
    }

    std::shared_ptr<const tWorkbook> Book_;
    const tSheet& Sheet_; // owned by Book_
    tArea Area_;
};

std::uint32_t Rows(const tArea& a) {
    return a.Row2 - a.Row1 + 1;
}
std::uint32_t Cols(const tArea& a) {
    return static_cast<std::uint32_t>(a.Col2 - a.Col1 + 1);
}

// The area to read. A range that reaches the sheet's last row, whole columns among them, ends
// one row after the sheet's used rows (and keeps at least its first two rows): the empty tail
// costs nothing, the empty row kept below the used ones still stands for the empty rows a
// caller may look for, and a caller that reads the first two rows still finds them. Columns
// are never cut: a whole row has only 256 of them.
tArea ReadArea(const tSheet& sheet, tArea area) {
    if (area.Row2 != kMaxRows - 1 || area.Row1 == area.Row2) {
        return area;
    }
    const auto used = sheet.UsedArea();
    const std::uint32_t last = std::max(used ? used->Row2 + 1 : 0u, area.Row1 + 1);
    area.Row2 = std::min(area.Row2, last);
    return area;
}

// The array or single value being written, seen as rows x cols elements.
struct tSource {
    std::shared_ptr<tSafeArray> Array; // null for a single value
    const tVariant* Single = nullptr;
    std::uint64_t Rows = 0;
    std::uint64_t Cols = 0;
    static inline const tVariant kEmpty;
};

// The array's values a row at a time: a made row where it lies, a lent one read into a row of
// our own (the lender's values do not change: the application's own lent arrays were made
// before the write), so that a lent array is never made whole. Storage rows as tSafeArray
// numbers them; a one-dimensional array is one storage row.
class tSourceRows {
public:
    explicit tSourceRows(const tSafeArray& array) : Array_(array), Lent_(array.Lent()) {}

    // The values of the row, or nullptr for a row of empty values; valid until the next call.
    const tVariant* Row(std::size_t row) {
        if (Lent_ == nullptr) {
            return Array_.Row(row);
        }
        if (!Lent_->RowMade(row)) {
            return nullptr;
        }
        Values_.clear(); // empty values made in place, not copied one by one
        Values_.resize(Array_.RowLength());
        Lent_->ReadRow(row, Values_.data());
        return Values_.data();
    }

private:
    const tSafeArray& Array_;
    const tLentRows* Lent_;
    std::vector<tVariant> Values_;
};

bool IsKnownError(std::uint8_t code) {
    switch (code) {
    case 0x00: // #NULL!
    case 0x07: // #DIV/0!
    case 0x0F: // #VALUE!
    case 0x17: // #REF!
    case 0x1D: // #NAME?
    case 0x24: // #NUM!
    case 0x2A: // #N/A
        return true;
    default:
        return false;
    }
}

void CheckElement(const tVariant& v) {
    switch (v.Kind()) {
    case tVarKind::Object:
    case tVarKind::Array:
        throw std::invalid_argument("a cell cannot take an object or an array");
    case tVarKind::Text:
    case tVarKind::UText:
        if (Utf16Length(v.Str()) > kMaxCellText) {
            throw std::invalid_argument("a cell holds at most 32767 characters");
        }
        return;
    case tVarKind::Error:
        if (!IsKnownError(v.ErrorCode())) {
            throw std::invalid_argument("not a spreadsheet error value");
        }
        return;
    default:
        return;
    }
}

bool EmptiesCell(const tVariant& v) {
    return v.Kind() == tVarKind::Empty || v.Kind() == tVarKind::Null ||
           (v.IsText() && v.Str().empty());
}

void SetNumber(tCell& cell, double number) {
    if (std::isfinite(number)) {
        cell.Type = tCellType::Number;
        cell.Number = number;
    } else {
        // A workbook cannot store NaN or an infinity as a number.
        cell.Type = tCellType::Error;
        cell.Code = kErrorNum;
    }
}

// Empties a cell: its value goes, its format stays.
void ClearCell(tSheet& sheet, std::uint32_t row, std::uint16_t col) {
    const tCell* old = sheet.Find(row, col);
    if (!old) {
        return;
    }
    if (old->Xf == 0) {
        sheet.Erase(row, col);
        return;
    }
    tCell cell;
    cell.Xf = old->Xf;
    sheet.Put(row, col, cell);
}

// The cell a value that does not empty it makes, keeping the format xf; a text's index into
// the workbook's texts is text.
inline tCell CellOf(const tWorkbook& book, const tVariant& v, std::uint16_t xf,
                    std::uint32_t text) {
    tCell cell;
    cell.Xf = xf;
    switch (v.Kind()) {
    case tVarKind::Text:
    case tVarKind::UText:
        cell.Type = tCellType::Text;
        cell.Str = text;
        break;
    case tVarKind::Double:
    case tVarKind::Int32:
        SetNumber(cell, v.Number());
        break;
    case tVarKind::Date:
        SetNumber(cell, v.Number() - (book.Date1904 ? k1904Offset : 0.0));
        break;
    case tVarKind::Currency:
        SetNumber(cell, static_cast<double>(v.CurrencyScaled()) / 10000.0);
        break;
    case tVarKind::Boolean:
        cell.Type = tCellType::Boolean;
        cell.Code = v.Bool() ? 1 : 0;
        break;
    case tVarKind::Error:
        cell.Type = tCellType::Error;
        cell.Code = v.ErrorCode();
        break;
    default:
        throw std::logic_error("cell kind not checked");
    }
    return cell;
}

// blank: the row held no cell before this write, so there is no old cell to empty or to take
// the format of. text, when given, is the index a text takes (its room already made, counted
// on), else the text is added.
inline void SetCell(tWorkbook& book, tSheet& sheet, std::uint32_t row, std::uint16_t col,
                    const tVariant& v, bool blank, std::uint32_t* text = nullptr) {
    if (EmptiesCell(v)) {
        if (!blank) {
            ClearCell(sheet, row, col);
        }
        return;
    }
    const tCell* old = blank ? nullptr : sheet.Find(row, col);
    std::uint32_t str = 0;
    if (v.IsText()) {
        if (text != nullptr) {
            str = (*text)++;
            book.Strings[str] = v.Str();
        } else {
            str = book.AddString(v.Str());
        }
    }
    sheet.Put(row, col, CellOf(book, v, old != nullptr ? old->Xf : 0, str));
}

// A finite number into a cell the row holds already, as a table read and written back has it:
// the cell as SetCell makes it, the row's cells walked in step from at (the place of the last
// column written) instead of looked up. False, nothing written, for any other value or cell.
bool PutNumberInPlace(const tWorkbook& book, tSheet& sheet, std::uint32_t row, std::uint16_t col,
                      const tVariant& v, std::size_t& at) {
    if ((v.Kind() != tVarKind::Double && v.Kind() != tVarKind::Int32) ||
        !std::isfinite(v.Number())) {
        return false;
    }
    const auto entries = sheet.Row(row);
    while (at < entries.size() && entries[at].Col < col) {
        ++at;
    }
    if (at == entries.size() || entries[at].Col != col) {
        return false;
    }
    // What Put gives an old cell, without its search.
    sheet.StoredCell(row, at) = CellOf(book, v, entries[at].Cell.Xf, 0);
    return true;
}

// A made array of at least this many elements is checked and written on several threads.
constexpr std::uint64_t kSpreadFrom = std::uint64_t{1} << 16;
constexpr std::size_t kMostThreads = 8;

// The array's rows cut into that many runs of rows, run i from RunStart(i).
struct tRowRuns {
    std::size_t Rows = 0;
    std::size_t Count = 1;
    std::size_t Start(std::size_t i) const { return PartStart(Rows, Count, i); }
};

// A checked element's failure, named by the cell where it would have gone.
[[noreturn]] void RefuseElement(const tArea& range, std::size_t r, std::size_t c,
                                const std::invalid_argument& e) {
    throw std::invalid_argument("cell " +
                                CellName(range.Row1 + static_cast<std::uint32_t>(r),
                                         range.Col1 + static_cast<std::uint32_t>(c)) +
                                ": " + e.what());
}

// What the spread write knows of each of the array's rows before any cell changes: the
// values that fill a cell, and the texts among them.
struct tRowTally {
    std::vector<std::uint16_t> Cells;
    std::vector<std::uint16_t> Texts;
};

// Checks every element of a made array on the runs' threads, as one walk in row order would
// (the first failing element in that order is the one named), and tallies its rows.
tRowTally CheckSpread(const tSafeArray& array, const tArea& range, const tRowRuns& runs) {
    tRowTally tally;
    tally.Cells.assign(runs.Rows, 0);
    tally.Texts.assign(runs.Rows, 0);
    const std::size_t length = array.RowLength();
    RunOnThreads(runs.Count, [&](std::size_t i) {
        for (std::size_t r = runs.Start(i); r < runs.Start(i + 1); ++r) {
            const tVariant* row = array.Row(r);
            if (row == nullptr) {
                continue;
            }
            std::uint16_t cells = 0;
            std::uint16_t texts = 0;
            for (std::size_t c = 0; c < length; ++c) {
                try {
                    CheckElement(row[c]);
                } catch (const std::invalid_argument& e) {
                    RefuseElement(range, r, c, e);
                }
                if (!EmptiesCell(row[c])) {
                    ++cells;
                    if (row[c].IsText()) {
                        ++texts;
                    }
                }
            }
            tally.Cells[r] = cells;
            tally.Texts[r] = texts;
        }
    });
    return tally;
}

// Writes a checked, made array's rows at target's top-left: rows that held no cell are filled
// on the runs' threads, into room taken for all of them at once, each text put at the index
// the one walk in row order would have added it at. In rows that held cells the numbers go
// into their cells in place on the threads too; what else such a row takes (a text, a cell it
// did not hold, a cell emptied) is set on this thread after, in row order, as the one walk
// sets it: no cell is set twice, so the cells and texts come out the same.
void WriteSpread(tWorkbook& book, tSheet& sheet, const tArea& target, const tSafeArray& array,
                 std::size_t cols, const tRowRuns& runs, const tRowTally& tally) {
    std::vector<char> blank(runs.Rows);
    std::vector<std::uint16_t> room(target.Row1 + runs.Rows, 0);
    std::vector<std::uint32_t> firstText(runs.Rows);
    auto next = static_cast<std::uint32_t>(book.Strings.size());
    for (std::size_t r = 0; r < runs.Rows; ++r) {
        const auto row = static_cast<std::uint32_t>(target.Row1 + r);
        blank[r] = sheet.Row(row).empty() ? 1 : 0;
        if (blank[r] != 0) {
            room[row] = tally.Cells[r];
        }
        firstText[r] = next;
        next += tally.Texts[r];
    }
    sheet.ReserveRows(room);
    book.Strings.resize(next);
    RunOnThreads(runs.Count, [&](std::size_t i) {
        for (std::size_t r = runs.Start(i); r < runs.Start(i + 1); ++r) {
            const tVariant* values = array.Row(r);
            if (blank[r] == 0 || values == nullptr) {
                continue;
            }
            const auto row = static_cast<std::uint32_t>(target.Row1 + r);
            std::uint32_t text = firstText[r];
            for (std::size_t c = 0; c < cols; ++c) {
                const tVariant& v = values[c];
                if (EmptiesCell(v)) {
                    continue;
                }
                std::uint32_t str = 0;
                if (v.IsText()) {
                    str = text++;
                    book.Strings[str] = v.Str();
                }
                if (!sheet.PutInRoom(row, static_cast<std::uint16_t>(target.Col1 + c),
                                     CellOf(book, v, 0, str))) {
                    throw std::logic_error("a row's room was counted short");
                }
            }
        }
    });
    // Per run, the (row, column) of the array's elements left for this thread, in row order.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint16_t>>> left(runs.Count);
    RunOnThreads(runs.Count, [&](std::size_t i) {
        for (std::size_t r = runs.Start(i); r < runs.Start(i + 1); ++r) {
            if (blank[r] != 0) {
                continue;
            }
            const tVariant* values = array.Row(r);
            const auto row = static_cast<std::uint32_t>(target.Row1 + r);
            std::size_t walked = 0; // the row's cells before it are left of the next column
            for (std::size_t c = 0; c < cols; ++c) {
                const auto col = static_cast<std::uint16_t>(target.Col1 + c);
                const tVariant& v = values != nullptr ? values[c] : tSource::kEmpty;
                if (!PutNumberInPlace(book, sheet, row, col, v, walked)) {
                    left[i].emplace_back(static_cast<std::uint32_t>(r),
                                         static_cast<std::uint16_t>(c));
                }
            }
        }
    });
    for (const auto& run : left) {
        std::size_t madeRow = runs.Rows;
        std::uint32_t text = 0;
        for (const auto& [r, c] : run) {
            if (r != madeRow) {
                madeRow = r;
                text = firstText[r];
            }
            const tVariant* values = array.Row(r);
            SetCell(book, sheet, static_cast<std::uint32_t>(target.Row1 + r),
                    static_cast<std::uint16_t>(target.Col1 + c),
                    values != nullptr ? values[c] : tSource::kEmpty, false, &text);
        }
    }
}

} // namespace

tVariant ReadRangeValue(const std::shared_ptr<const tWorkbook>& book, const tSheet& sheet,
                        const tArea& range) {
    if (range.Row1 == range.Row2 && range.Col1 == range.Col2) {
        const tCell* cell = sheet.Find(range.Row1, range.Col1);
        return cell ? CellValue(*book, *cell) : tVariant();
    }
    const tArea area = ReadArea(sheet, range);
    const std::uint32_t nrows = Rows(area);
    const std::uint32_t ncols = Cols(area);
    // Every text the rows will give is checked now: reading them later cannot fail. A large
    // range is looked at in runs of rows on threads of their own.
    const std::uint32_t lastRow = std::min(area.Row2 + 1, sheet.RowCount());
    const std::size_t rows = lastRow > area.Row1 ? lastRow - area.Row1 : 0;
    const tRowRuns runs{rows, static_cast<std::uint64_t>(rows) * ncols >= kSpreadFrom
                                  ? ProcessorsFor(kMostThreads)
                                  : 1};
    RunOnThreads(runs.Count, [&](std::size_t i) {
        for (std::size_t r = runs.Start(i); r < runs.Start(i + 1); ++r) {
            for (const auto& entry : sheet.Row(area.Row1 + static_cast<std::uint32_t>(r))) {
                if (entry.Cell.Type == tCellType::Text && entry.Cell.Str >= book->Strings.size()) {
                    throw std::out_of_range("a text cell points outside the workbook's texts");
                }
            }
        }
    });
    return tVariant::Array(std::make_shared<tSafeArray>(
        1, static_cast<std::int32_t>(nrows), 1, static_cast<std::int32_t>(ncols),
        std::make_unique<tLentCells>(book, sheet, area)));
}

void KeepLentValues(std::vector<std::weak_ptr<const tSafeArray>>& lent) {
    for (const auto& held : lent) {
        if (const auto array = held.lock()) {
            array->Keep();
        }
    }
    lent.clear();
}

void WriteRangeValue(tWorkbook& book, tSheet& sheet, const tArea& range, const tVariant& value) {
    tSource source;
    tRowRuns runs;
    tRowTally tally;
    if (value.Kind() == tVarKind::Array) {
        source.Array = value.Arr();
        if (!source.Array) {
            throw std::invalid_argument("the value holds no array");
        }
        // A one-dimensional array is one row.
        source.Rows =
            source.Array->Dims() == 2 ? static_cast<std::uint64_t>(source.Array->Count(1)) : 1;
        source.Cols =
            static_cast<std::uint64_t>(source.Array->Count(source.Array->Dims() == 2 ? 2 : 1));
        if (source.Rows == 0 || source.Cols == 0) {
            throw std::invalid_argument("an array without elements cannot be written");
        }
        const tSafeArray& array = *source.Array;
        if (array.Lent() == nullptr && array.Dims() == 2 &&
            source.Rows * source.Cols >= kSpreadFrom) {
            // The processors are asked only for an array worth more than one thread.
            runs = tRowRuns{array.RowCount(), ProcessorsFor(kMostThreads)};
        }
        if (runs.Count > 1) {
            tally = CheckSpread(array, range, runs);
        } else {
            tSourceRows rows(array);
            for (std::size_t r = 0; r < array.RowCount(); ++r) {
                if (const tVariant* row = rows.Row(r)) {
                    for (std::size_t c = 0; c < array.RowLength(); ++c) {
                        try {
                            CheckElement(row[c]);
                        } catch (const std::invalid_argument& e) {
                            // Where it would have gone: the cell a user can look for.
                            RefuseElement(range, r, c, e);
                        }
                    }
                }
            }
        }
    } else {
        CheckElement(value);
        source.Single = &value;
        source.Rows = Rows(range);
        source.Cols = Cols(range);
    }

    const bool oneCell = range.Row1 == range.Row2 && range.Col1 == range.Col2;
    tArea target = range;
    if (oneCell) {
        if (range.Row1 + source.Rows > kMaxRows || range.Col1 + source.Cols > kMaxCols) {
            throw std::invalid_argument("the array reaches outside the sheet");
        }
        target.Row2 = static_cast<std::uint32_t>(range.Row1 + source.Rows - 1);
        target.Col2 = static_cast<std::uint16_t>(range.Col1 + source.Cols - 1);
    } else if (source.Rows > Rows(range) || source.Cols > Cols(range)) {
        // The values beyond the range would be lost without a word.
        throw std::invalid_argument("the array is larger than the range");
    }

    // Cells of the range beyond the array are emptied; only stored cells need it.
    if (source.Rows < Rows(target) || source.Cols < Cols(target)) {
        const std::uint32_t lastRow = std::min(target.Row2 + 1, sheet.RowCount());
        std::vector<std::uint16_t> cols;
        for (std::uint32_t row = target.Row1; row < lastRow; ++row) {
            cols.clear();
            const bool rowInArray = row - target.Row1 < source.Rows;
            for (const auto& entry : sheet.Row(row)) {
                if (entry.Col >= target.Col1 && entry.Col <= target.Col2 &&
                    (!rowInArray ||
                     static_cast<std::uint64_t>(entry.Col - target.Col1) >= source.Cols)) {
                    cols.push_back(entry.Col);
                }
            }
            for (const std::uint16_t col : cols) {
                ClearCell(sheet, row, col);
            }
        }
    }
    if (runs.Count > 1) {
        WriteSpread(book, sheet, target, *source.Array, static_cast<std::size_t>(source.Cols), runs,
                    tally);
        sheet.Modified = true;
        return;
    }
    std::optional<tSourceRows> rows;
    if (source.Array) {
        rows.emplace(*source.Array);
    }
    for (std::uint64_t r = 0; r < source.Rows; ++r) {
        const auto row = static_cast<std::uint32_t>(target.Row1 + r);
        const tVariant* values = rows ? rows->Row(static_cast<std::size_t>(r)) : nullptr;
        const auto at = [&](std::uint64_t c) -> const tVariant& {
            return !source.Array ? *source.Single : values ? values[c] : tSource::kEmpty;
        };
        const bool blank = sheet.Row(row).empty();
        if (blank) {
            // A row that holds nothing yet is made at its size at once, not grown cell by cell.
            std::size_t cells = 0;
            for (std::uint64_t c = 0; c < source.Cols; ++c) {
                cells += EmptiesCell(at(c)) ? 0 : 1;
            }
            if (cells > 0) {
                sheet.ReserveRow(row, cells);
            }
        }
        std::size_t walked = 0; // the row's cells before it are left of the next column
        for (std::uint64_t c = 0; c < source.Cols; ++c) {
            const auto col = static_cast<std::uint16_t>(target.Col1 + c);
            if (blank || !PutNumberInPlace(book, sheet, row, col, at(c), walked)) {
                SetCell(book, sheet, row, col, at(c), blank);
            }
        }
    }
    sheet.Modified = true;
}

} // namespace sheetrun::engine
