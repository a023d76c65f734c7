// The cells of one BIFF8 worksheet substream.
#pragma once

#include "engine/formats/ByteCursor.h"
#include "engine/formats/xls/BiffRecords.h"
#include "engine/formats/xls/BiffVocabulary.h"
#include "engine/formats/xls/XlsSource.h"
#include "engine/model/Workbook.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sheetrun::engine {

// What the walk that finds a worksheet's extent learns for reading its cells: the cells of
// each row, so that each row's room is taken at once, and where several threads may split the
// reading of a large sheet.
class tSheetCounts {
public:
    // The substream starts at begin; limit is where its records must end.
    tSheetCounts(std::uint32_t begin, std::uint32_t limit);
    // Each record of the substream in turn, from its BOF.
    void Take(std::string_view stream, const tBiffRecord& r);

    // Walks the substream as WalkSubstream does, each record taken, and gives its first record
    // (the BOF) and its last (the EOF that closes it); throws as WalkSubstream does. A large
    // sheet is walked in parts at once from record starts its INDEX names, where each part's
    // records end exactly where the next part starts; otherwise in one walk.
    struct tExtent {
        tBiffRecord First;
        tBiffRecord Last;
    };
    tExtent Walk(std::string_view stream, const std::string& what);

    // Where a part after the first starts: a record that starts a row's cells, about at its
    // share of the substream, and its place among the substream's records (what its cells
    // carry as Origin).
    struct tSplit {
        std::uint32_t Offset = 0;
        std::uint32_t Index = 0;
    };
    // The starts of the parts after the first, in order, where no row has cells in two parts
    // and nothing after the first part adds to the workbook's texts (their order stays that
    // of one reading); none for a small sheet.
    std::vector<tSplit> Splits() const;
    const std::vector<std::uint16_t>& Rows() const { return Counts_; }
    // The parts the substream was walked in, meeting end to start; none for a walk in one.
    const std::vector<tSubstreamPart>& Parts() const { return Walked_; }

    // The records whose reading adds to the workbook's texts.
    static bool AddsText(std::uint16_t id) {
        return id == biff::kLabel || id == biff::kRString || id == biff::kString ||
               id == biff::kFormula;
    }

    // The cells that start rows where threads may split a sheet: those that reset the
    // reader's pending formula and add no text.
    static bool SplitsRows(std::uint16_t id) {
        return id == biff::kNumber || id == biff::kRk || id == biff::kMulRk ||
               id == biff::kMulBlank || id == biff::kBlank || id == biff::kLabelSst ||
               id == biff::kBoolErr;
    }

private:
    // Where the next part would start at the earliest.
    std::uint32_t NextShare() const {
        return Begin_ +
               static_cast<std::uint32_t>(std::uint64_t{Span_} * (At_.size() + 1) / Parts_);
    }

    struct tWalkPart;
    static void WalkPart(std::string_view stream, std::uint32_t from, std::uint32_t to,
                         std::uint32_t limit, int depth, tWalkPart& out);
    static void WalkRecords(std::string_view stream, std::uint32_t from, std::uint32_t to,
                            std::uint32_t limit, int depth, tWalkPart& part);
    // The walk in parts; none, with nothing taken, when the sheet's INDEX does not give parts
    // whose records meet end to start.
    std::optional<tExtent> WalkInParts(std::string_view stream);

    std::vector<std::uint16_t> Counts_;
    std::vector<std::uint8_t> PartOf_; // per row: 1 + the part its cells are in; 0 none yet
    std::uint32_t Begin_ = 0;
    std::uint32_t Span_ = 0;
    std::size_t Parts_ = 1;  // the parts the sheet is read in at the most
    std::uint32_t Next_ = 0; // where the next part may start; past the end once all found
    bool Apart_ = false;     // no row in two parts, no text after the first part
    std::vector<tSplit> At_;
    std::vector<tSubstreamPart> Walked_;
    std::uint32_t Index_ = 0;
    std::uint32_t LastRow_ = kMaxRows; // the row of the cell record before
    biff::tNesting Nesting_;
};

// Counts the cells of each row from the record headers. Records too short to count are left
// to the reading pass to refuse.
inline void tSheetCounts::Take(std::string_view stream, const tBiffRecord& r) {
    const std::uint32_t place = Index_++;
    if (!Nesting_.Take(r.Id)) {
        return;
    }
    if (!At_.empty() && AddsText(r.Id)) {
        Apart_ = false;
    }
    const std::size_t minimum = biff::MinimumSize(r.Id, biff::tPart::Sheet);
    if (minimum == 0 || r.Size < minimum || r.Id == biff::kString) {
        return;
    }
    const std::uint16_t row = LoadU16(stream.data() + r.Offset + 4u);
    std::size_t cells = 1;
    if (r.Id == biff::kMulRk || r.Id == biff::kMulBlank) {
        cells = (r.Size - 6u) / (r.Id == biff::kMulRk ? 6u : 2u);
    }
    if (row >= Counts_.size()) {
        Counts_.resize(row + 1u, 0);
    }
    Counts_[row] =
        static_cast<std::uint16_t>(std::min<std::size_t>(Counts_[row] + cells, kMaxCols));
    if (Apart_) {
        if (r.Offset >= Next_ && SplitsRows(r.Id) && row != LastRow_) {
            At_.push_back(tSplit{r.Offset, place});
            Next_ = At_.size() + 1 < Parts_ ? NextShare() : 0xFFFFFFFFu;
        }
        if (row >= PartOf_.size()) {
            PartOf_.resize(row + 1u, 0);
        }
        const auto part = static_cast<std::uint8_t>(At_.size() + 1);
        if (PartOf_[row] != part) {
            Apart_ = Apart_ && PartOf_[row] == 0;
            PartOf_[row] = part;
        }
        LastRow_ = row;
    }
}

// Stores the cells of the substream's records in sheet, each with its Origin (the record's
// index in the substream's records), XF and formula flag. Text goes into book.Strings; LABELSST
// indexes are checked against sstStrings. counts is what the walk over the substream learnt.
// Throws tFormatError for a malformed record.
void ReadSheetCells(std::string_view stream, const tXlsSheetSource& source,
                    std::uint32_t sstStrings, const tSheetCounts& counts, tWorkbook& book,
                    tSheet& sheet);

using biff::RkToDouble;

} // namespace sheetrun::engine
