#include "transfer/Import.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/SideBySide.h"
#include "platform/Turns.h"
#include "transfer/BookScope.h"
#include "transfer/DataFile.h"
#include "transfer/StepNotes.h"
#include "transfer/Transfers.h"

namespace sheetrun {

namespace {

constexpr std::string_view kSeparator = "       "; // exactly seven spaces

// The data file is written in pieces of about this size: the text is never held whole, and
// one piece stays in the cache while it is finished and written.
constexpr std::size_t kPieceBytes = std::size_t{1} << 18;

// The grid as the line pass reads it: a cell outside a ragged column reads as an empty cell
// rather than past the column's end.
class tGridCells {
public:
    explicit tGridCells(const trange& grid) : Grid_(grid) {}
    std::size_t Cols() const { return Grid_.size(); }
    std::size_t Rows() const { return Grid_.empty() ? 0 : Grid_[0].size(); }
    const tVariant& At(std::size_t col, std::size_t row) const {
        static const tVariant kEmpty;
        return row < Grid_[col].size() ? Grid_[col][row] : kEmpty;
    }
    bool RowMade(std::size_t) const { return true; }

private:
    const trange& Grid_;
};

// The text a header cell gives a label component: "0" stands in for an empty one.
std::string HeaderText(const tVariant& cell, const tLocale& locale) {
    std::string text = CellText(cell, locale);
    return text.empty() ? std::string("0") : text;
}

// The column headers are the same for every row: their texts are made once.
template <class tCells>
std::vector<std::string> ColumnHeaders(const tCells& grid, std::size_t n, const tLocale& locale) {
    std::vector<std::string> headers(grid.Cols());
    for (std::size_t c = n - 1; c < grid.Cols(); ++c) {
        headers[c] = HeaderText(grid.At(c, 0), locale);
    }
    return headers;
}

// The cells of rows [from, to) for N >= 2, each handed to emit(prefix, last, cell) with the
// texts its line's label is made of, the column headers' texts made.
template <class tCells, class tEmit>
void RowLines(const tCells& grid, std::size_t n, const std::vector<std::string>& columnHeaders,
              const tLocale& locale, std::size_t from, std::size_t to, tEmit&& emit) {
    const std::size_t cols = grid.Cols();
    std::string rowPart;
    for (std::size_t r = from; r < to; ++r) {
        // A row holding nothing gives no line; its headers have no text to fail on.
        if (!grid.RowMade(r)) {
            continue;
        }
        rowPart.clear();
        for (std::size_t j = 0; j + 1 < n; ++j) {
            rowPart += HeaderText(grid.At(j, r), locale);
            rowPart += '.';
        }
        for (std::size_t c = n - 1; c < cols; ++c) {
            emit(rowPart, columnHeaders[c], grid.At(c, r));
        }
    }
}

// Hands every line of the layout to emit(prefix, last, value): the label is prefix + last,
// and a line with a label has the separator before its value. N = 0 gives one bare value
// (emit with an empty label and bare set).
template <class tCells, class tEmit>
void EachLine(const tCells& grid, std::int32_t dimensions, const tLocale& locale, tEmit&& emit) {
    const std::size_t cols = grid.Cols();
    const std::size_t rows = grid.Rows();
    if (dimensions <= 0) {
        emit({}, {}, cols > 0 && rows > 0 ? CellText(grid.At(0, 0), locale) : std::string(), true);
        return;
    }
    if (dimensions == 1) {
        // A one-row range has no row of values and gives no lines.
        if (rows < 2) {
            return;
        }
        for (std::size_t c = 0; c < cols; ++c) {
            const std::string label = CellText(grid.At(c, 0), locale);
            if (label.empty()) {
                continue;
            }
            const std::string value = CellText(grid.At(c, 1), locale);
            if (!value.empty()) {
                emit({}, label, value, false);
            }
        }
        return;
    }
    const auto n = static_cast<std::size_t>(dimensions);
    if (rows <= 1 || cols < n) {
        return;
    }
    const std::vector<std::string> columnHeaders = ColumnHeaders(grid, n, locale);
    std::string value; // one buffer for every value text
    RowLines(grid, n, columnHeaders, locale, 1, rows,
             [&](std::string_view prefix, std::string_view last, const tVariant& cell) {
                 value.clear();
                 AppendCellText(value, cell, locale);
                 if (!value.empty()) {
                     emit(prefix, last, value, false);
                 }
             });
}

// An emit for EachLine that appends each line to text with its CR LF, and calls
// full(text) after each.
template <class tFull> auto LineAppender(std::string& text, tFull& full) {
    return [&text, &full](std::string_view prefix, std::string_view last, std::string_view value,
                          bool bare) {
        text += prefix;
        text += last;
        if (!bare) {
            text += kSeparator;
        }
        text += value;
        text += "\r\n";
        full(text);
    };
}

// Appends each line of the layout to text with its CR LF, and calls full(text) after each.
template <class tCells, class tFull>
void AppendLines(const tCells& grid, std::int32_t dimensions, const tLocale& locale,
                 std::string& text, tFull&& full) {
    EachLine(grid, dimensions, locale, LineAppender(text, full));
}

// The pieces handed to the sink in order, each shaped first (on the thread that made it): once
// a piece ends the text, the pieces after it are not sunk.
class tPieceHand {
public:
    tPieceHand(const tPieceSink& sink, const tPieceShape& shape) : Sink_(sink), Shape_(shape) {}

    // True when the piece ends the text; needs nothing of the pieces before it.
    bool Shape(std::string& text) const { return Shape_ && Shape_(text); }

    // In the pieces' order: the piece to the sink unless the text ended before it.
    void Sink(std::string& text, bool ends) {
        if (!Ended_) {
            Sink_(text);
        }
        Ended_ = Ended_ || ends;
        text.clear();
    }

private:
    const tPieceSink& Sink_;
    const tPieceShape& Shape_;
    bool Ended_ = false;
};

// Bytes a line of a number takes, about: what the rows of a piece are reckoned by.
constexpr std::size_t kLineBytesGuess = 40;

// The most threads the lines are made on: past this the writes, one piece at a time in turn,
// are what the others wait for.
constexpr std::size_t kLineThreads = 6;

// The pieces of an N >= 2 layout made on as many threads as the processors allow (up to
// kLineThreads): the rows in blocks of about a piece
// each, a block made by whichever thread is free and handed to the sink in the blocks' order
// (tTurns). A block that grows past pieceBytes hands on its pieces once its turn has come, so
// each thread holds one piece at a time; each piece is shaped before its turn, so that only
// the sink's work is done one piece at a time. The first block that fails, in row order, ends
// the work with its failure, as one thread meeting it would; the blocks after it are not
// handed on. False, with nothing done, when the range is too small for two threads to pay.
bool ImportPiecesSideBySide(const tGridView& grid, std::size_t n, const tLocale& locale,
                            std::size_t pieceBytes, const tPieceSink& sink,
                            const tPieceShape& shape) {
    const std::size_t rows = grid.Rows();
    const std::size_t cols = grid.Cols();
    if (rows <= 1 || cols < n) {
        return false;
    }
    const std::size_t blockRows =
        std::max<std::size_t>(1, pieceBytes / (kLineBytesGuess * (cols - n + 1)));
    const std::size_t blocks = (rows - 1 + blockRows - 1) / blockRows;
    if (blocks < 2) {
        return false;
    }
    // The processors are asked last: the system answers by reading a file.
    const std::size_t threads = std::min(blocks, ProcessorsFor(kLineThreads));
    if (threads < 2) {
        return false;
    }
    // Each column's header with the separator after it: the end of its lines' labels.
    std::vector<std::string> labelEnds = ColumnHeaders(grid, n, locale);
    for (std::size_t c = n - 1; c < cols; ++c) {
        labelEnds[c] += kSeparator;
    }
    tTurns turns(blocks);
    std::exception_ptr failed;     // set in the failing block's turn, which stops the turns
    tPieceHand hands(sink, shape); // sinks in turns only
    struct tStopped {};            // the turns stopped before this block's
    const auto work = [&](const tGridView& view) {
        std::string piece;
        piece.reserve(std::min(pieceBytes, kPieceBytes) + 1024);
        for (std::size_t block = turns.Take(); block < blocks; block = turns.Take()) {
            bool turn = false;
            const auto await = [&] {
                if (!turn && !turns.Await(block)) {
                    throw tStopped{};
                }
                turn = true;
            };
            // The piece shaped here, then handed on in its turn.
            const auto hand = [&](std::string& text) {
                const bool ends = hands.Shape(text);
                await();
                hands.Sink(text, ends);
            };
            auto full = [&](std::string& text) {
                if (text.size() >= pieceBytes) {
                    hand(text);
                }
            };
            try {
                const std::size_t from = 1 + block * blockRows;
                // The lines as AppendLines makes them, each value's text written straight
                // into the piece.
                RowLines(view, n, labelEnds, locale, from, std::min(rows, from + blockRows),
                         [&](std::string_view prefix, std::string_view end, const tVariant& cell) {
                             const std::size_t mark = piece.size();
                             piece += prefix;
                             piece += end;
                             const std::size_t at = piece.size();
                             AppendCellText(piece, cell, locale);
                             if (piece.size() == at) {
                                 piece.resize(mark); // a cell without a text gives no line
                                 return;
                             }
                             piece += "\r\n";
                             full(piece);
                         });
                if (piece.empty()) {
                    await();
                } else {
                    hand(piece);
                }
            } catch (const tStopped&) {
                return;
            } catch (...) {
                piece.clear();
                if (turn || turns.Await(block)) {
                    failed = std::current_exception();
                    turns.Pass(block, true);
                }
                return;
            }
            turns.Pass(block);
        }
    };
    // Each thread reads the grid through a view of its own: a view keeps the row it read last.
    const std::vector<tGridView> views(threads - 1, grid);
    RunOnThreads(threads, [&](std::size_t i) { work(i == 0 ? grid : views[i - 1]); });
    if (failed) {
        std::rethrow_exception(failed);
    }
    return true;
}

} // namespace

tLines ImportLines(const trange& grid, std::int32_t dimensions, const tLocale& locale) {
    tLines lines;
    if (dimensions >= 2 && grid.size() >= static_cast<std::size_t>(dimensions)) {
        lines.reserve((tGridCells(grid).Rows()) *
                      (grid.size() - static_cast<std::size_t>(dimensions) + 1));
    }
    EachLine(tGridCells(grid), dimensions, locale,
             [&lines](std::string_view prefix, std::string_view last, std::string_view value,
                      bool bare) {
                 std::string& line = lines.emplace_back();
                 line.reserve(prefix.size() + last.size() + kSeparator.size() + value.size());
                 line += prefix;
                 line += last;
                 if (!bare) {
                     line += kSeparator;
                 }
                 line += value;
             });
    return lines;
}

std::string ImportText(const tGridView& grid, std::int32_t dimensions, const tLocale& locale) {
    std::string text;
    // Room for short lines from every row that holds something, so that the text is not
    // copied as it grows; pages of it never written are never touched.
    std::size_t made = 0;
    for (std::size_t r = 0; r < grid.Rows(); ++r) {
        made += grid.RowMade(r) ? 1 : 0;
    }
    text.reserve(made * grid.Cols() * 32);
    AppendLines(grid, dimensions, locale, text, [](std::string&) {});
    return text;
}

void ImportPieces(const tGridView& grid, std::int32_t dimensions, const tLocale& locale,
                  std::size_t pieceBytes, const tPieceSink& sink, const tPieceShape& shape) {
    if (dimensions >= 2 && ImportPiecesSideBySide(grid, static_cast<std::size_t>(dimensions),
                                                  locale, pieceBytes, sink, shape)) {
        return;
    }
    std::string piece;
    // A line rarely passes a few hundred bytes: the buffer seldom grows past this.
    piece.reserve(std::min(pieceBytes, kPieceBytes) + 1024);
    tPieceHand hands(sink, shape);
    const auto hand = [&](std::string& text) {
        const bool ends = hands.Shape(text);
        hands.Sink(text, ends);
    };
    AppendLines(grid, dimensions, locale, piece, [&](std::string& text) {
        if (text.size() >= pieceBytes) {
            hand(text);
        }
    });
    if (!piece.empty()) {
        hand(piece);
    }
}

bool ImportRange(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                 const tTextPass& finish, tDiagnostics* diag) {
    status.Failed = false;
    if (task.Dimensions < 0) {
        Fail(status, tErrorCode::InvalidDimensionality);
        return false;
    }
    const bool started = WithExcelBook(
        locale, status, tErrorCode::CannotSaveDestination, diag, [&](tExcelBook& book) {
            try {
                book.OpenBook(task.SourcePath);
            } catch (...) {
                NoteFailure(diag, "opening the workbook " + task.SourcePath);
                Fail(status, tErrorCode::CannotOpenExcelFile);
                return;
            }
            if (!task.SheetName.empty()) {
                try {
                    book.SelectSheet(task.SheetName);
                } catch (...) {
                    NoteFailure(diag, "selecting the sheet " + Quoted(task.SheetName));
                    Fail(status, tErrorCode::CannotOpenSheet);
                    return;
                }
            }
            std::optional<tGridView> grid;
            try {
                grid.emplace(at ? book.ReadValueAt(task.Col1, task.Row1, task.Col2, task.Row2)
                                : book.ReadValue(task.RangeText));
            } catch (...) {
                NoteFailure(diag, "reading the range " + RangeDescription(at, task.RangeText,
                                                                          task.Col1, task.Row1,
                                                                          task.Col2, task.Row2));
                Fail(status, tErrorCode::CannotReadRange);
                return;
            }
            // The file is written as its pieces are made. A cell without a text ends the run
            // unguarded wherever it is met, and the target stays as it was: the new file is
            // dropped unfinished. A write that fails stops the writing but not the making of
            // the lines, so that such a cell still ends the run rather than the failed write.
            std::optional<tAtomicFile> file;
            std::exception_ptr writeFailed;
            const auto put = [&](std::string_view bytes) {
                if (writeFailed) {
                    return;
                }
                try {
                    if (!file) {
                        file.emplace(task.DestPath);
                    }
                    file->Write(bytes);
                } catch (...) {
                    writeFailed = std::current_exception();
                }
            };
            std::size_t lineCount = 0;
            ImportPieces(
                *grid, task.Dimensions, locale, kPieceBytes,
                [&](std::string& piece) {
                    if (Noting(diag)) {
                        lineCount +=
                            static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
                    }
                    put(piece);
                },
                finish);
            const std::string noLines =
                Noting(diag) && lineCount == 0
                    ? NoLinesReason(grid->Rows(), grid->Cols(), task.Dimensions)
                    : std::string();
            grid.reset();
            put({});
            try {
                if (writeFailed) {
                    std::rethrow_exception(writeFailed);
                }
                file->Commit();
            } catch (...) {
                NoteFailure(diag, "writing the data file " + task.DestPath);
                Fail(status, tErrorCode::CannotSaveDestination);
                return;
            }
            if (Noting(diag)) {
                Note(diag, std::to_string(lineCount) + " data lines written to " + task.DestPath);
                if (lineCount == 0) {
                    Note(diag, "the import gave no lines: " + noLines);
                }
            }
        });
    if (!started) {
        Fail(status, tErrorCode::CannotLaunchExcel);
    }
    return !status.Failed;
}

} // namespace sheetrun
