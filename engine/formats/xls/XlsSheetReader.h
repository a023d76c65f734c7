// The cells of one BIFF8 worksheet substream.
#pragma once

#include "engine/formats/xls/BiffVocabulary.h"
#include "engine/formats/xls/XlsSource.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// Stores the cells of the substream's records in sheet, each with its Origin (the record's
// index in the substream's records), XF and formula flag. Text goes into book.Strings; LABELSST
// indexes are checked against sstStrings. Throws tFormatError for a malformed record.
void ReadSheetCells(std::string_view stream, const tXlsSheetSource& source,
                    std::uint32_t sstStrings, tWorkbook& book, tSheet& sheet);

using biff::RkToDouble;

} // namespace sheetrun::engine
