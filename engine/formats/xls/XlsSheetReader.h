// The cells of one BIFF8 worksheet substream.
#pragma once

#include "engine/formats/xls/BiffRecords.h"
#include "engine/formats/xls/BiffVocabulary.h"
#include "engine/formats/xls/XlsSource.h"
#include "engine/model/Workbook.h"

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

// Stores the cells of the substream's records in sheet, each with its Origin (the record's
// index in the substream's records), XF and formula flag. Text goes into book.Strings; LABELSST
// indexes are checked against sstStrings. counts is what the walk over the substream learnt.
// Throws tFormatError for a malformed record.
void ReadSheetCells(std::string_view stream, const tXlsSheetSource& source,
                    std::uint32_t sstStrings, const tSheetCounts& counts, tWorkbook& book,
                    tSheet& sheet);

using biff::RkToDouble;

} // namespace sheetrun::engine
