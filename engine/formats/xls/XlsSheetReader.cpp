#include "engine/formats/xls/XlsSheetReader.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/xls/BiffCells.h"
#include "engine/formats/xls/BiffRecords.h"
#include "platform/SideBySide.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

// A sheet of this many bytes or more has its cells read by several threads, each part of its
// records by one.
constexpr std::uint32_t kPartsFrom = std::uint32_t{1} << 20;
// The most parts, and the least bytes of records a part is given.
constexpr std::size_t kMostParts = 6;
constexpr std::uint32_t kPartBytes = std::uint32_t{256} << 10;

// Reads the records of [from, to), a stretch of a substream already walked whole, the first
// of them the index-th record of the substream, nesting standing as before that record.
void ReadRecords(tCellReader& cells, std::string_view stream, std::uint32_t from, std::uint32_t to,
                 std::uint32_t index, tNesting nesting) {
    tRecordCursor cursor(stream, from, to, "sheet");
    tBiffRecord r;
    while (cursor.Pos() < to && cursor.Next(r)) {
        if (nesting.Take(r.Id)) {
            cells.Read({r, stream.substr(r.Offset + 4u, r.Size), index});
        }
        ++index;
    }
}

} // namespace

tSheetCounts::tSheetCounts(std::uint32_t begin, std::uint32_t limit)
    // The limit is the next sheet's start or the stream's end: about where this one ends.
    : Begin_(begin), Span_(limit - begin),
      Parts_(Span_ >= kPartsFrom
                 ? std::min<std::size_t>(ProcessorsFor(kMostParts), Span_ / kPartBytes)
                 : 1),
      Apart_(Parts_ > 1) {
    Next_ = Apart_ ? NextShare() : 0xFFFFFFFFu;
}

std::vector<tSheetCounts::tSplit> tSheetCounts::Splits() const {
    return Apart_ ? At_ : std::vector<tSplit>{};
}

// What one part of a walk in parts learns: the counts of its own rows, its records, the first
// of them that holds cells, and whether a text is added at or after that one.
struct tSheetCounts::tWalkPart {
    std::vector<std::uint16_t> Counts;
    std::uint32_t Records = 0;
    std::optional<tSplit> FirstCells; // its Index counts from the part's first record
    std::uint16_t FirstCellsId = 0;
    bool TextAfterFirstCells = false; // a text-adding record at or after FirstCells
    bool Text = false;                // a text-adding record anywhere
    tBiffRecord First;
    tBiffRecord Last;
    bool Met = false; // its records ended where the next part starts, or at the EOF
};

// Walks the records of [from, to) into part, nesting standing at the depth given; the last
// part (to == 0) walks up to the EOF that closes the substream. Sets Met only when the walk
// ends exactly where it should with nothing out of place; anything else is left for the walk
// in one to meet, with its own failure.
void tSheetCounts::WalkPart(std::string_view stream, std::uint32_t from, std::uint32_t to,
                            std::uint32_t limit, int depth, tWalkPart& out) {
    // Filled here and handed over at the end: the parts lie side by side, and a thread that
    // wrote into its own at every record would slow the others, whose cache lines it shares.
    tWalkPart part;
    WalkRecords(stream, from, to, limit, depth, part);
    out = std::move(part);
}

void tSheetCounts::WalkRecords(std::string_view stream, std::uint32_t from, std::uint32_t to,
                               std::uint32_t limit, int depth, tWalkPart& part) {
    tRecordCursor cursor(stream, from, limit, "sheet");
    tNesting nesting;
    for (int i = 0; i < depth; ++i) {
        nesting.Take(kBof);
    }
    tBiffRecord r;
    bool first = true;
    try {
        while (true) {
            if (to != 0 && cursor.Pos() >= to) {
                part.Met = cursor.Pos() == to && nesting.Depth() == 1;
                return;
            }
            if (!cursor.Next(r)) {
                return;
            }
            if (first) {
                part.First = r;
                first = false;
            }
            part.Last = r;
            const std::uint32_t place = part.Records++;
            const bool body = nesting.Take(r.Id);
            if (nesting.Depth() == 0) {
                part.Met = to == 0 && r.Id == kEof;
                return;
            }
            if (!body) {
                continue;
            }
            const bool text = AddsText(r.Id);
            part.Text = part.Text || text;
            part.TextAfterFirstCells = part.TextAfterFirstCells || (text && part.FirstCells);
            const std::size_t minimum = MinimumSize(r.Id, tPart::Sheet);
            if (minimum == 0 || r.Size < minimum || r.Id == kString) {
                continue;
            }
            if (!part.FirstCells) {
                part.FirstCells = tSplit{r.Offset, place};
                part.FirstCellsId = r.Id;
                part.TextAfterFirstCells = text;
            }
            const std::uint16_t row = LoadU16(stream.data() + r.Offset + 4u);
            std::size_t cells = 1;
            if (r.Id == kMulRk || r.Id == kMulBlank) {
                cells = (r.Size - 6u) / (r.Id == kMulRk ? 6u : 2u);
            }
            if (row >= part.Counts.size()) {
                part.Counts.resize(row + 1u, 0);
            }
            part.Counts[row] = static_cast<std::uint16_t>(
                std::min<std::size_t>(part.Counts[row] + cells, kMaxCols));
        }
    } catch (const tFormatError&) {
        part.Met = false;
    }
}

std::optional<tSheetCounts::tExtent> tSheetCounts::WalkInParts(std::string_view stream) {
    // The BOF, and the INDEX right after it with the stream offsets of the row blocks' DBCELLs.
    const std::uint32_t limit = Begin_ + Span_;
    if (Span_ < 8 || !IsBof(LoadU16(stream.data() + Begin_))) {
        return std::nullopt;
    }
    const std::uint32_t index = Begin_ + 4u + LoadU16(stream.data() + Begin_ + 2u);
    if (index > limit - 4u || LoadU16(stream.data() + index) != kIndex) {
        return std::nullopt;
    }
    const std::uint32_t indexSize = LoadU16(stream.data() + index + 2u);
    if (indexSize < 16 || indexSize > limit - index - 4u) {
        return std::nullopt;
    }
    // A part starts at the first offset named at or past its share, after the part before.
    std::vector<std::uint32_t> starts{Begin_};
    for (std::uint32_t at = index + 4u + 16u; at + 4u <= index + 4u + indexSize; at += 4u) {
        const std::uint32_t offset = LoadU32(stream.data() + at);
        if (starts.size() < Parts_ && offset > starts.back() && offset < limit &&
            offset >= Begin_ + std::uint64_t{Span_} * starts.size() / Parts_) {
            starts.push_back(offset);
        }
    }
    if (starts.size() < 2) {
        return std::nullopt;
    }
    std::vector<tWalkPart> parts(starts.size());
    RunOnThreads(parts.size(), [&](std::size_t i) {
        WalkPart(stream, starts[i], i + 1 < starts.size() ? starts[i + 1] : 0, limit,
                 i == 0 ? 0 : 1, parts[i]);
    });
    for (const tWalkPart& part : parts) {
        if (!part.Met) {
            return std::nullopt;
        }
    }
    // The counts are sums, bounded as one walk bounds them; the parts after the first are
    // where the cells are read in parts when each starts with cells that split rows, no row
    // has cells in two parts and no text comes after the first part's end.
    std::size_t rows = 0;
    for (const tWalkPart& part : parts) {
        rows = std::max(rows, part.Counts.size());
    }
    Counts_.assign(rows, 0);
    bool apart = true;
    std::uint32_t records = 0;
    At_.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const tWalkPart& part = parts[i];
        for (std::size_t row = 0; row < part.Counts.size(); ++row) {
            if (part.Counts[row] != 0) {
                apart = apart && Counts_[row] == 0;
                Counts_[row] = static_cast<std::uint16_t>(
                    std::min<std::size_t>(Counts_[row] + part.Counts[row], kMaxCols));
            }
        }
        if (i > 0) {
            if (part.FirstCells && SplitsRows(part.FirstCellsId)) {
                At_.push_back({part.FirstCells->Offset, records + part.FirstCells->Index});
            } else {
                apart = false;
            }
            apart = apart && !(i == 1 ? part.TextAfterFirstCells : part.Text);
        }
        records += part.Records;
    }
    Apart_ = apart;
    Index_ = records;
    Walked_.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Walked_.push_back({starts[i], parts[i].Records});
    }
    return tExtent{parts.front().First, parts.back().Last};
}

tSheetCounts::tExtent tSheetCounts::Walk(std::string_view stream, const std::string& what) {
    if (Parts_ > 1) {
        if (auto extent = WalkInParts(stream)) {
            return *extent;
        }
    }
    std::optional<tBiffRecord> first;
    tBiffRecord last;
    WalkSubstream(stream, Begin_, Begin_ + Span_, what, [&](const tBiffRecord& r) {
        if (!first) {
            first = r;
        }
        last = r;
        Take(stream, r);
    });
    return {*first, last};
}

void ReadSheetCells(std::string_view stream, const tXlsSheetSource& source,
                    std::uint32_t sstStrings, const tSheetCounts& counts, tWorkbook& book,
                    tSheet& sheet) {
    sheet.ReserveRows(counts.Rows());
    const std::vector<tSheetCounts::tSplit> splits = counts.Splits();
    const std::string what = "sheet \"" + sheet.Name + "\"";
    tCellReader cells(8, stream, what, book, sheet, nullptr, sstStrings);
    if (splits.empty()) {
        tNesting nesting;
        std::uint32_t index = 0; // the record's place in RecordsOf(source): the cells' Origin
        WalkSubstream(stream, source.Begin, source.End, "sheet", [&](const tBiffRecord& r) {
            if (nesting.Take(r.Id)) {
                cells.Read({r, stream.substr(r.Offset + 4u, r.Size), index});
            }
            ++index;
        });
        return;
    }
    // The first part's reader alone may grow a row; the others fill only their own rows'
    // room, holding a cell that does not fit until all have ended. The failure of the first
    // part that fails, met first by one reading, is the one thrown. Each later part's reader
    // and held cells are its own thread's, the cells handed over at the end: readers side by
    // side would share cache lines that each writes at every record.
    const std::size_t parts = splits.size() + 1;
    std::vector<std::vector<tCellReader::tHeldCell>> held(splits.size());
    tNesting inside;
    inside.Take(kBof);
    RunOnThreads(parts, [&](std::size_t part) {
        if (part == 0) {
            ReadRecords(cells, stream, source.Begin, splits[0].Offset, 0, tNesting{});
            return;
        }
        std::vector<tCellReader::tHeldCell> own;
        tCellReader reader(8, stream, what, book, sheet, nullptr, sstStrings);
        reader.PutInRoomOnly(own);
        const tSheetCounts::tSplit& from = splits[part - 1];
        const std::uint32_t to = part < splits.size() ? splits[part].Offset : source.End;
        ReadRecords(reader, stream, from.Offset, to, from.Index, inside);
        held[part - 1] = std::move(own);
    });
    for (const auto& part : held) {
        for (const auto& h : part) {
            sheet.Put(h.At.Row, h.At.Col, h.Cell);
        }
    }
}

} // namespace sheetrun::engine
