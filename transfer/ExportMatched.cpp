#include "transfer/ExportMatched.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/SideBySide.h"
#include "platform/Turns.h"
#include "task/Lines.h"
#include "transfer/BookScope.h"
#include "transfer/CellNumber.h"
#include "transfer/DataFile.h"
#include "transfer/StepNotes.h"
#include "transfer/Transfers.h"

namespace sheetrun {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The placing's threads: past eight the handing on in order and the memory take the gain.
constexpr std::size_t kPlacingThreadsMost = 8;

// The table as read, held as the very array that is written back: 0-based, row by row, every
// cell where the application put it. Cells are numbered (column, row) from the range's top
// left, as the grid of the range's value numbers them.
class tTable {
public:
    tTable() = default;

    // The range's value: an array from 1 as the application hands it over is taken as it is;
    // anything else is made into its grid first (GridFromValue) and laid into a new array.
    explicit tTable(tVariant value) {
        const auto array = value.Kind() == tVarKind::Array ? value.Arr() : nullptr;
        if (array && array->Dims() == 2 && array->Lower(1) == 1 && array->Lower(2) == 1) {
            array->Keep(); // its cells are about to change
            array->Rebase(0, 0);
            Value_ = std::move(value);
        } else {
            trange grid = GridFromValue(std::move(value));
            const std::size_t rows = grid.empty() ? 0 : grid[0].size();
            auto made = std::make_shared<tSafeArray>(0, static_cast<std::int32_t>(rows) - 1, 0,
                                                     static_cast<std::int32_t>(grid.size()) - 1);
            for (std::size_t r = 0; r < rows; ++r) {
                tVariant* cells = made->MakeRow(r);
                for (std::size_t c = 0; c < grid.size(); ++c) {
                    cells[c] = std::move(grid[c][r]);
                }
            }
            Value_ = tVariant::Array(std::move(made));
        }
        Array_ = Value_.Arr().get();
        Cols_ = static_cast<std::size_t>(Array_->Count(2));
        Rows_ = Cols_ == 0 ? 0 : static_cast<std::size_t>(Array_->Count(1));
    }

    std::size_t Cols() const { return Cols_; }
    std::size_t Rows() const { return Rows_; }
    const tVariant& At(std::size_t col, std::size_t row) const {
        static const tVariant kEmpty;
        const tVariant* cells = std::as_const(*Array_).Row(row);
        return cells ? cells[col] : kEmpty;
    }
    tVariant& At(std::size_t col, std::size_t row) { return Array_->MakeRow(row)[col]; }
    // The row's cells, made if need be: they stay where they are as other rows are made.
    tVariant* RowCells(std::size_t row) { return Array_->MakeRow(row); }

    // The array to write back; the table is empty after it.
    tVariant Take() {
        Array_ = nullptr;
        Cols_ = Rows_ = 0;
        return std::move(Value_);
    }

private:
    tVariant Value_;
    tSafeArray* Array_ = nullptr; // held by Value_
    std::size_t Cols_ = 0;
    std::size_t Rows_ = 0;
};

// The column of each header's match form and the row of each row-header key, as the table
// holds them when they are read.
struct tHeaderMaps {
    std::unordered_map<std::string, std::size_t> Columns;
    std::unordered_map<std::string, std::size_t> Rows;
};

// Where the lines of a data file find their cells: the last column whose header matches a
// label and the last row whose row headers match the others. Lookups go through hash maps of
// match forms, so a pass is linear in the lines and the table.
class tTableIndex {
public:
    tTableIndex(const tTable& table, std::size_t rowHeaderColumns, const tLocale& locale)
        : Table_(table), RowHeaderColumns_(rowHeaderColumns), Locale_(locale) {}

    // Lookups in headers read already, by another index: they are never read again, so the
    // lines placed through this one must change no row-header column. Its own memory of the
    // labels seen is its own: an index of this kind is used by one thread.
    tTableIndex(const tTableIndex& reader, const tHeaderMaps& headers)
        : Table_(reader.Table_), RowHeaderColumns_(reader.RowHeaderColumns_),
          Locale_(reader.Locale_), Maps_(&headers), ColumnsBuilt_(true), Stale_(false) {}
    tTableIndex(const tTableIndex&) = delete;
    tTableIndex& operator=(const tTableIndex&) = delete;

    // Reads the headers now, for indexes that share them.
    const tHeaderMaps& Headers() {
        if (!ColumnsBuilt_) {
            BuildColumns();
        }
        if (Stale_) {
            BuildRows();
        }
        return *Maps_;
    }

    std::size_t Column(std::string_view label) {
        // The headers never change. A line's column label mostly is the one that came after
        // the previous line's label last time: one comparison, no match form, no search.
        if (Last_ != nullptr && Last_->second.Next != nullptr &&
            Last_->second.Next->first == label) {
            Last_ = Last_->second.Next;
            return Last_->second.Col;
        }
        tSeen* seen = nullptr;
        if (Seen_.size() < kSeenMost) {
            const auto [it, added] = Seen_.try_emplace(std::string(label));
            if (added) {
                it->second.Col = FindColumn(label);
            }
            seen = &*it;
        }
        if (Last_ != nullptr) {
            Last_->second.Next = seen;
        }
        Last_ = seen;
        return seen != nullptr ? seen->second.Col : FindColumn(label);
    }

    // labels holds at least the row-header columns' components.
    std::size_t Row(const std::vector<std::string_view>& labels) {
        if (Stale_) {
            BuildRows();
            RowKnown_ = false;
        }
        // Lines of one row mostly come one after the other: the same labels, the same row.
        if (RowKnown_ && std::equal(LastRowLabels_.begin(), LastRowLabels_.end(), labels.begin())) {
            return LastRow_;
        }
        LastRowLabels_.assign(labels.begin(),
                              labels.begin() + static_cast<std::ptrdiff_t>(RowHeaderColumns_));
        RowKnown_ = true;
        LastRow_ = FindRow(labels);
        return LastRow_;
    }

    // A value written into a row-header column changes which rows match later lines.
    void Changed(std::size_t col) {
        if (col < RowHeaderColumns_) {
            Stale_ = true;
        }
    }

private:
    // A raw column label seen, with its column and the label that came after it last time.
    struct tSeenColumn;
    using tSeen = std::pair<const std::string, tSeenColumn>;
    struct tSeenColumn {
        std::size_t Col = kNone;
        tSeen* Next = nullptr;
    };
    // Past this many distinct labels the rest are searched each time, the memory bounded.
    static constexpr std::size_t kSeenMost = 4096;

    std::size_t FindColumn(std::string_view label) {
        if (!ColumnsBuilt_) {
            BuildColumns();
        }
        const auto it = Maps_->Columns.find(MatchForm(label));
        return it == Maps_->Columns.end() ? kNone : it->second;
    }

    std::size_t FindRow(const std::vector<std::string_view>& labels) {
        std::string key;
        for (std::size_t i = 0; i < RowHeaderColumns_; ++i) {
            AppendKey(key, MatchForm(labels[i]));
        }
        const auto it = Maps_->Rows.find(key);
        return it == Maps_->Rows.end() ? kNone : it->second;
    }

    // Forms joined with their lengths, so that no two different lists of forms give one key.
    static void AppendKey(std::string& key, const std::string& form) {
        key += std::to_string(form.size());
        key += ':';
        key += form;
    }

    // The headers are read when the first line needs them, as a search would read them.
    void BuildColumns() {
        ColumnsBuilt_ = true;
        for (std::size_t c = 0; c < Table_.Cols() && Table_.Rows() > 0; ++c) {
            Own_.Columns[MatchForm(CellText(Table_.At(c, 0), Locale_))] = c; // the last one wins
        }
    }

    void BuildRows() {
        Own_.Rows.clear();
        Stale_ = false;
        const std::size_t rows = Table_.Rows();
        std::string key;
        for (std::size_t r = 1; r < rows; ++r) {
            key.clear();
            for (std::size_t i = 0; i < RowHeaderColumns_; ++i) {
                AppendKey(key, MatchForm(CellText(Table_.At(i, r), Locale_)));
            }
            Own_.Rows[key] = r; // the lower one, the higher row number, wins
        }
    }

    const tTable& Table_;
    std::size_t RowHeaderColumns_;
    const tLocale& Locale_;
    tHeaderMaps Own_;
    const tHeaderMaps* Maps_ = &Own_;
    bool ColumnsBuilt_ = false;
    bool Stale_ = true;
    // Node-based: a seen label stays where it is as more come.
    std::unordered_map<std::string, tSeenColumn> Seen_;
    tSeen* Last_ = nullptr;
    std::vector<std::string> LastRowLabels_;
    std::size_t LastRow_ = kNone;
    bool RowKnown_ = false;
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

// What the diagnostics say about the lines of a matching export: the lines that failed, the
// lines that found no cell, and how many values were placed.
class tMatchNotes {
public:
    explicit tMatchNotes(tDiagnostics* diag) : Diag_(Noting(diag) ? diag : nullptr) {}

    void Line(std::size_t index, std::string_view line, const std::string& why) {
        if (Diag_ != nullptr && ++Failed_ <= kShown) {
            Diag_->Note(Where(index, line) + ": " + why);
        }
    }
    void Unmatched(std::size_t index, std::string_view line) {
        if (Diag_ != nullptr && ++Unmatched_ == 1) {
            FirstUnmatched_ = Where(index, line);
        }
    }
    void Placed() { ++Placed_; }

    void Summary() const {
        if (Diag_ == nullptr) {
            return;
        }
        if (Failed_ > kShown) {
            Diag_->Note(std::to_string(Failed_) + " failing data lines in all");
        }
        Diag_->Note(std::to_string(Placed_) + " values placed into the table");
        if (Unmatched_ > 0) {
            Diag_->Note(std::to_string(Unmatched_) +
                        " data lines matched no cell of the table (the first: " + FirstUnmatched_ +
                        ")");
        }
    }

private:
    static constexpr std::size_t kShown = 5;
    static std::string Where(std::size_t index, std::string_view line) {
        return "data line " + std::to_string(index + 1) + " " + Quoted(line);
    }
    tDiagnostics* Diag_;
    std::size_t Failed_ = 0;
    std::size_t Unmatched_ = 0;
    std::size_t Placed_ = 0;
    std::string FirstUnmatched_;
};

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

namespace {

// The data file, opened to be read line by line; null when it cannot be (the step has failed).
std::unique_ptr<tInputFile> OpenDataFile(const tTask& task, tRunStatus& status,
                                         tDiagnostics* diag) {
    try {
        return std::make_unique<tInputFile>(task.SourcePath);
    } catch (...) {
        NoteFailure(diag, "reading the data file " + task.SourcePath);
        Fail(status, tErrorCode::CannotOpenSourceFile);
        return nullptr;
    }
}

// Opens the workbook, selects the task's sheet and reads the table at the task's range; false
// when any of it fails (the step has failed).
bool OpenTable(tExcelBook& book, const tTask& task, bool at, tTable& table, tRunStatus& status,
               tDiagnostics* diag) {
    std::string doing = "opening the workbook " + task.DestPath;
    try {
        book.OpenBook(task.DestPath);
        if (!task.SheetName.empty()) {
            doing = "selecting the sheet " + Quoted(task.SheetName);
            book.SelectSheet(task.SheetName);
        }
    } catch (...) {
        NoteFailure(diag, doing);
        Fail(status, tErrorCode::CannotOpenExcelFile);
        return false;
    }
    try {
        table = tTable(at ? book.ReadValueAt(task.Col1, task.Row1, task.Col2, task.Row2)
                          : book.ReadValue(task.RangeText));
    } catch (...) {
        NoteFailure(diag,
                    "reading the table at " + RangeDescription(at, task.RangeText, task.Col1,
                                                               task.Row1, task.Col2, task.Row2));
        Fail(status, tErrorCode::CannotReadRange);
        return false;
    }
    return true;
}

// Label matching empties the value cells before the lines are placed: the header row and the
// N-1 row-header columns stay.
void EmptyValueCells(tTable& table, std::size_t n) {
    for (std::size_t r = 1; r < table.Rows(); ++r) {
        for (std::size_t c = n - 1; c < table.Cols(); ++c) {
            table.At(c, r) = tVariant::Text(std::string());
        }
    }
}

// What the cut makes of one line for the placing: its labels and its value text.
struct tCutLine {
    std::vector<std::string_view> Labels; // N of them
    std::string_view Value;
    bool CutFailed = false; // more components than N
};

// The cell a cut line's labels match: its column and row in the table, kNone for either when
// it matches none. The placing in order and the lines resolved on threads both ask this.
struct tLineCell {
    std::size_t Col = kNone;
    std::size_t Row = kNone;
    bool Matched() const { return Col != kNone && Row != kNone; }
};

tLineCell CellOfLine(tTableIndex& index, const tCutLine& cut, std::size_t n) {
    return {index.Column(cut.Labels[n - 1]), n == 1 ? 1 : index.Row(cut.Labels)};
}

// Places the lines one after another into the table, in file order.
class tPlacer {
public:
    tPlacer(tTable& table, std::size_t n, const tLocale& locale, tRunStatus& status,
            tDiagnostics* diag)
        : Table_(table), N_(n), Locale_(locale), Index_(table, n - 1, locale), Status_(status),
          Notes_(diag) {}

    // The line's value into the cell its labels match; a line that matches no cell is passed
    // over. Records a line that does not cut or whose value is no number.
    void Place(std::size_t at, std::string_view line, const tCutLine& cut) {
        if (cut.CutFailed) {
            Notes_.Line(at, line, "more than " + std::to_string(N_) + " label components");
            Fail(Status_, tErrorCode::InvalidSourceFile);
            return;
        }
        const tLineCell cell = CellOfLine(Index_, cut, N_);
        if (!cell.Matched()) {
            Notes_.Unmatched(at, line);
            return;
        }
        if (const auto number = CellNumber(cut.Value, Locale_)) {
            Table_.At(cell.Col, cell.Row) = tVariant::Double(*number);
            Index_.Changed(cell.Col);
            Notes_.Placed();
        } else {
            Notes_.Line(at, line, "the value " + Quoted(cut.Value) + " is not a number");
            Fail(Status_, tErrorCode::CannotSaveExcelFile);
        }
    }

    void Summary() const { Notes_.Summary(); }

private:
    tTable& Table_;
    std::size_t N_;
    const tLocale& Locale_;
    tTableIndex Index_;
    tRunStatus& Status_;
    tMatchNotes Notes_;
};

// What one line came to where the lines are placed on several threads: only what the placing
// in order must do, for a line that changes the table or the status.
struct tLineResult {
    enum tKind : std::uint8_t {
        Placed,    // Value into (Col, Row)
        CutFailed, // more components than N
        NotNumber, // its value text is no number
        // It matches a cell of a row-header column: which rows later lines match may change,
        // so it and every line after it are placed one by one. Row holds its offset.
        RowHeader,
    };
    double Value = 0.0;
    std::uint32_t Row = 0;
    std::uint16_t Col = 0;
    tKind Kind = Placed;
};

// A piece of the data file's text, whole lines, and what its lines came to; one per thread,
// its room kept from piece to piece.
struct tPiece {
    std::string Bytes;              // read from the file, its size only grown
    std::size_t Begin = 0, End = 0; // the lines are Bytes[Begin, End)
    std::vector<tLineResult> Results;
    bool Resolved = false;     // Results hold what the lines came to
    bool Last = false;         // the text ends in it: no piece follows
    std::exception_ptr Failed; // its reading failed: thrown in its turn

    std::string_view Lines() const { return std::string_view(Bytes).substr(Begin, End - Begin); }
};

// Cuts the data file into pieces by their place in it, each read on its own by whoever takes
// it: piece k holds the lines that start in bytes [k * size, (k + 1) * size), each with its
// break. A line starts at the start and after each break (CR LF, a lone LF, a lone CR); the
// text ends at its first NUL or the file's end. These are the lines ForEachLineRead gives.
template <class ReadAt> class tPieceReader {
public:
    tPieceReader(ReadAt& readAt, std::size_t pieceSize) : ReadAt_(readAt), Size_(pieceSize) {}

    // The next piece's number, in order from 0; kNone once a piece read found the text's end.
    std::size_t Take() {
        if (Ended_.load(std::memory_order_relaxed)) {
            return kNone;
        }
        return Taken_.fetch_add(1, std::memory_order_relaxed);
    }

    // No piece after the ones taken is wanted.
    void End() { Ended_.store(true, std::memory_order_relaxed); }

    // Reads the piece. A failure (a read, the memory) is carried by the piece and ends the text.
    void Read(std::size_t number, tPiece& piece) {
        piece.Resolved = false;
        piece.Last = false;
        piece.Failed = nullptr;
        piece.Begin = piece.End = 0;
        try {
            Fill(number, piece);
        } catch (...) {
            piece.Failed = std::current_exception();
            piece.Begin = piece.End = 0;
            piece.Last = true;
        }
        if (piece.Last) {
            End();
        }
    }

private:
    static constexpr std::size_t kMore = 4096; // read on past a piece's end for its last line

    // Bytes of the file from offset into bytes[at, at + count), as many as there are.
    std::size_t ReadFull(std::string& bytes, std::size_t at, std::size_t count,
                         std::uint64_t offset) {
        if (bytes.size() < at + count) {
            bytes.resize(at + count);
        }
        return ReadFullAt(ReadAt_, bytes.data() + at, count, offset);
    }

    // The first break, or NUL, in bytes[from, have): its index, or have.
    static std::size_t FindStop(const std::string& bytes, std::size_t from, std::size_t have) {
        for (std::size_t i = from; i < have; ++i) {
            const char c = bytes[i];
            if (c == '\r' || c == '\n' || c == '\0') {
                return i;
            }
        }
        return have;
    }

    void Fill(std::size_t number, tPiece& piece) {
        std::string& bytes = piece.Bytes;
        const std::uint64_t start = static_cast<std::uint64_t>(number) * Size_;
        // The byte before the piece tells whether a line starts at its first byte.
        const std::uint64_t from = number == 0 ? 0 : start - 1;
        const auto lead = static_cast<std::size_t>(start - from);
        const std::size_t full = lead + Size_;
        std::size_t have = ReadFull(bytes, 0, full, from);
        if (have <= lead) {
            piece.Last = true; // the file ends before the piece
            return;
        }
        std::size_t begin = 0;
        if (number > 0) {
            const std::size_t stop = FindStop(bytes, 0, have);
            if (stop == have) {
                piece.Last = have < full; // no line starts in it
                return;
            }
            if (bytes[stop] == '\0') {
                piece.Last = true; // the text ended in the line before
                return;
            }
            begin = stop + 1;
            if (bytes[stop] == '\r' && begin < have && bytes[begin] == '\n') {
                ++begin;
            } else if (bytes[stop] == '\r' && begin == have && have == full) {
                return; // an LF may follow: the next line starts in the next piece
            }
            if (begin >= full) {
                return; // the first line starting here starts in the next piece
            }
            if (begin == have) {
                piece.Last = true;
                return;
            }
        }
        std::size_t end = have;
        if (have < full) {
            piece.Last = true; // the file ends in it
        } else {
            // The end of the line holding the piece's last byte, read on as far as it goes.
            std::size_t next = full - 1;
            for (;;) {
                const std::size_t stop = FindStop(bytes, next, have);
                if (stop < have && bytes[stop] == '\0') {
                    end = stop;
                    piece.Last = true;
                    break;
                }
                if (stop < have && (bytes[stop] == '\n' || stop + 1 < have)) {
                    end = stop + (bytes[stop] == '\r' && bytes[stop + 1] == '\n' ? 2 : 1);
                    break;
                }
                // No break yet, or a CR whose next byte is not read.
                const std::size_t more =
                    ReadFull(bytes, have, std::max(kMore, have / 2), from + have);
                if (more == 0) {
                    end = have;
                    piece.Last = true;
                    break;
                }
                next = stop < have ? stop : have;
                have += more;
            }
        }
        if (std::memchr(bytes.data() + begin, '\0', end - begin) != nullptr) {
            piece.Last = true; // the text ends at it; ForEachLine ends the lines there
        }
        piece.Begin = begin;
        piece.End = end;
    }

    ReadAt& ReadAt_;
    std::size_t Size_;
    std::atomic<std::size_t> Taken_{0};
    std::atomic<bool> Ended_{false};
};

// Places the lines on several threads. Each thread takes the next piece of the text, works
// out what each of its lines comes to (the cut, the cell, the number: the bulk of the work)
// against the headers as they were read, and in the pieces' order hands its results to the
// table and the status, as one pass in order would: the last line of a cell wins, and the
// failure recorded is the last failing line's. A line that writes into a row-header column
// changes which rows later lines match: from it on, every line is placed one by one in
// order. Not for diagnostics, which note the lines themselves.
template <class ReadAt>
void PlaceLinesOnThreads(tTable& table, ReadAt& readAt, std::size_t n, const tLocale& locale,
                         tRunStatus& status, std::size_t threads, std::size_t pieceSize) {
    tTableIndex reader(table, n - 1, locale);
    const tHeaderMaps& headers = reader.Headers();
    tPieceReader<ReadAt> pieces(readAt, pieceSize);
    tTurns turns(std::numeric_limits<std::size_t>::max());
    std::vector<tPiece> made(threads);
    // Touched only by the piece holding the turn.
    std::optional<tPlacer> oneByOne; // once a line wrote into a row-header column
    std::exception_ptr readFailed;

    const auto resolve = [&](tPiece& piece, tTableIndex& index, tCutLine& cut) {
        piece.Results.clear();
        const std::string_view text = piece.Lines();
        ForEachLine(text, [&](std::string_view line) {
            if (line.empty()) {
                return;
            }
            if (!CutMatchLine(line, cut.Labels, cut.Value)) {
                piece.Results.push_back({0.0, 0, 0, tLineResult::CutFailed});
                return;
            }
            const tLineCell cell = CellOfLine(index, cut, n);
            if (!cell.Matched()) {
                return; // matches no cell
            }
            if (cell.Col < n - 1) {
                const auto at = static_cast<std::uint32_t>(line.data() - text.data());
                piece.Results.push_back({0.0, at, 0, tLineResult::RowHeader});
                return;
            }
            if (const auto number = CellNumber(cut.Value, locale)) {
                piece.Results.push_back({*number, static_cast<std::uint32_t>(cell.Row),
                                         static_cast<std::uint16_t>(cell.Col),
                                         tLineResult::Placed});
            } else {
                piece.Results.push_back({0.0, 0, 0, tLineResult::NotNumber});
            }
        });
        piece.Resolved = true;
    };

    const auto placeOneByOne = [&](std::string_view text, tCutLine& cut) {
        if (!oneByOne) {
            oneByOne.emplace(table, n, locale, status, nullptr);
        }
        ForEachLine(text, [&](std::string_view line) {
            if (!line.empty()) {
                cut.CutFailed = !CutMatchLine(line, cut.Labels, cut.Value);
                oneByOne->Place(0, line, cut);
            }
        });
    };

    // In the pieces' order.
    const auto hand = [&](tPiece& piece, tCutLine& cut) {
        if (piece.Failed) {
            readFailed = piece.Failed;
            return;
        }
        const std::string_view text = piece.Lines();
        if (oneByOne || !piece.Resolved) {
            placeOneByOne(text, cut);
            return;
        }
        std::size_t madeRow = kNone; // lines of one row mostly come together
        tVariant* cells = nullptr;
        for (const tLineResult& result : piece.Results) {
            switch (result.Kind) {
            case tLineResult::Placed:
                if (result.Row != madeRow) {
                    madeRow = result.Row;
                    cells = table.RowCells(madeRow);
                }
                cells[result.Col] = tVariant::Double(result.Value);
                break;
            case tLineResult::CutFailed:
                Fail(status, tErrorCode::InvalidSourceFile);
                break;
            case tLineResult::NotNumber:
                Fail(status, tErrorCode::CannotSaveExcelFile);
                break;
            case tLineResult::RowHeader:
                placeOneByOne(text.substr(result.Row), cut);
                return;
            }
        }
    };

    RunOnThreads(threads, [&](std::size_t self) {
        tPiece& piece = made[self];
        tTableIndex index(reader, headers);
        tCutLine cut;
        cut.Labels.resize(n);
        for (;;) {
            const std::size_t number = pieces.Take();
            if (number == kNone) {
                return;
            }
            pieces.Read(number, piece);
            std::exception_ptr failed;
            try {
                if (!piece.Failed) {
                    resolve(piece, index, cut);
                }
            } catch (...) {
                failed = std::current_exception(); // thrown in its turn, as one pass meets it
            }
            if (!turns.Await(number)) {
                return;
            }
            try {
                if (failed) {
                    std::rethrow_exception(failed);
                }
                hand(piece, cut);
            } catch (...) {
                pieces.End();
                turns.Pass(number, true);
                throw;
            }
            turns.Pass(number, piece.Last);
            if (piece.Last) {
                return;
            }
        }
    });
    if (readFailed) {
        std::rethrow_exception(readFailed);
    }
}

// Puts the value of each line into the cell its labels match; a line that matches no cell is
// passed over. Records in status a line that does not cut or whose value is no number. The
// data file's text is read in pieces as the lines are placed (read as ForEachLineRead reads),
// so it is never held whole; a large one (size bytes) is placed on several threads where the
// split allows it.
template <class Read, class ReadAt>
void PlaceLines(tTable& table, Read&& read, ReadAt&& readAt, std::size_t n, const tLocale& locale,
                tRunStatus& status, tDiagnostics* diag, std::uint64_t size,
                const tPlacingSplit& split) {
    const std::size_t cols = table.Cols();
    const std::size_t rows = table.Rows();
    // A table narrower than its row headers matches no row; so does a one-row table.
    const bool rowsCanMatch = n - 1 <= cols && rows >= 2;
    if (!rowsCanMatch) {
        tMatchNotes notes(diag);
        std::size_t i = 0;
        ForEachLineRead(read, [&](std::string_view line) {
            const std::size_t at = i++;
            if (line.empty()) {
                return;
            }
            // No line can find a place; only the cut's own failure remains.
            if (BeyondComponents(line, n)) {
                notes.Line(at, line, "more than " + std::to_string(n) + " label components");
                Fail(status, tErrorCode::InvalidSourceFile);
            } else {
                notes.Unmatched(at, line);
            }
        });
        Note(diag, "the table has " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                       " columns: it needs a header row and " + std::to_string(n - 1) +
                       " label columns before its values; give the range with them");
        notes.Summary();
        return;
    }
    const std::size_t pieceSize = std::max<std::size_t>(split.PieceBytes, 1);
    // Two pieces at least, or the threads have nothing to share; the processors are asked
    // only then.
    if (!Noting(diag) && split.Threads != 1 && size / pieceSize >= 2) {
        const std::size_t threads = std::min<std::uint64_t>(
            split.Threads != 0 ? split.Threads : ProcessorsFor(kPlacingThreadsMost),
            size / pieceSize);
        if (threads > 1) {
            PlaceLinesOnThreads(table, readAt, n, locale, status, threads, pieceSize);
            return;
        }
    }
    tPlacer placer(table, n, locale, status, diag);
    tCutLine cut;
    cut.Labels.resize(n);
    std::size_t i = 0;
    ForEachLineRead(read, [&](std::string_view line) {
        const std::size_t at = i++;
        if (line.empty()) {
            return;
        }
        cut.CutFailed = !CutMatchLine(line, cut.Labels, cut.Value);
        placer.Place(at, line, cut);
    });
    placer.Summary();
}

// Writes the table back at the task's range and saves the workbook; the book is closed after.
void WriteBack(tExcelBook& book, const tTask& task, bool at, tTable& table, tRunStatus& status,
               tDiagnostics* diag) {
    try {
        if (at) {
            book.WriteValueAt(task.Col1, task.Row1, table.Take());
        } else {
            book.WriteValue(task.RangeText, table.Take());
        }
    } catch (...) {
        NoteFailure(diag, "writing the table back");
        Fail(status, tErrorCode::CannotWriteRange);
        CloseQuietly(book);
        return;
    }
    try {
        book.SaveBookAs(task.DestPath);
    } catch (...) {
        NoteFailure(diag, "saving the workbook " + task.DestPath);
        Fail(status, tErrorCode::CannotSaveExcelFile);
    }
    CloseQuietly(book);
}

} // namespace

bool ExportMatched(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                   bool match, tDiagnostics* diag) {
    return ExportMatched(task, status, locale, at, match, diag, tPlacingSplit{});
}

bool ExportMatched(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                   bool match, tDiagnostics* diag, const tPlacingSplit& split) {
    status.Failed = false;
    if (task.Dimensions <= 0) {
        Fail(status, tErrorCode::InvalidDimensionality); // a line needs at least the label that
                                                         // picks its column
        return false;
    }
    const auto n = static_cast<std::size_t>(task.Dimensions);
    const bool started =
        WithExcelBook(locale, status, tErrorCode::CannotWriteRange, diag, [&](tExcelBook& book) {
            tTable table;
            std::unique_ptr<tInputFile> data = OpenDataFile(task, status, diag);
            if (!data || !OpenTable(book, task, at, table, status, diag)) {
                return;
            }
            if (match) {
                EmptyValueCells(table, n);
            }
            std::atomic<bool> unreadable = false; // a read failed, not the placing
            const auto read = [&](char* buffer, std::size_t size) {
                try {
                    return data->Read(buffer, size);
                } catch (...) {
                    unreadable = true;
                    throw;
                }
            };
            // For the threads: each reads its own pieces, at their places.
            const auto readAt = [&](char* buffer, std::size_t size, std::uint64_t offset) {
                try {
                    return data->ReadAt(buffer, size, offset);
                } catch (...) {
                    unreadable = true;
                    throw;
                }
            };
            try {
                PlaceLines(table, read, readAt, n, locale, status, diag, data->Size(), split);
            } catch (...) {
                if (!unreadable) {
                    throw;
                }
                NoteFailure(diag, "reading the data file " + task.SourcePath);
                Fail(status, tErrorCode::CannotOpenSourceFile);
            }
            data.reset(); // every line has found its place
            if (status.Failed) {
                CloseQuietly(book); // unsaved
                return;
            }
            WriteBack(book, task, at, table, status, diag);
        });
    if (!started) {
        Fail(status, tErrorCode::CannotLaunchExcel);
    }
    return !status.Failed;
}

} // namespace sheetrun
