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
// each row, so that each row's room is taken at once, and where two threads may split the
// reading of a large sheet.
class tSheetCounts {
public:
    // The substream starts at begin; limit is where its records must end.
    tSheetCounts(std::uint32_t begin, std::uint32_t limit);
    // Each record of the substream in turn, from its BOF.
    void Take(std::string_view stream, const tBiffRecord& r);

    // Where the second thread starts: a record at or past the middle that starts a row's
    // cells, and its place among the substream's records (what its cells carry as Origin).
    struct tSplit {
        std::uint32_t Offset = 0;
        std::uint32_t Index = 0;
    };
    // The rows of the two halves apart, and nothing in the second half that adds to the
    // workbook's texts (their order stays that of one reading); none for a small sheet.
    std::optional<tSplit> Split() const;
    const std::vector<std::uint16_t>& Rows() const { return Counts_; }

private:
    static bool AddsText(std::uint16_t id) {
        return id == biff::kLabel || id == biff::kRString || id == biff::kString ||
               id == biff::kFormula;
    }

    // The cells that start rows where two threads may split a sheet: those that reset the
    // reader's pending formula and add no text.
    static bool SplitsRows(std::uint16_t id) {
        return id == biff::kNumber || id == biff::kRk || id == biff::kMulRk ||
               id == biff::kMulBlank || id == biff::kBlank || id == biff::kLabelSst ||
               id == biff::kBoolErr;
    }

    std::vector<std::uint16_t> Counts_;
    std::vector<std::uint8_t> Halves_; // per row: 1 cells in the first half, 2 in the second
    std::uint32_t Middle_ = 0;
    bool Splits_ = false;
    bool Apart_ = false;
    std::optional<tSplit> At_;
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
    if (At_ && AddsText(r.Id)) {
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
    if (Splits_) {
        if (!At_ && r.Offset >= Middle_ && SplitsRows(r.Id) && row != LastRow_) {
            At_ = tSplit{r.Offset, place};
        }
        if (row >= Halves_.size()) {
            Halves_.resize(row + 1u, 0);
        }
        Halves_[row] = static_cast<std::uint8_t>(Halves_[row] | (At_ ? 2 : 1));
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
