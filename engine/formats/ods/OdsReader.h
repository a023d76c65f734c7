// Reading OpenDocument spreadsheets (.ods).
#pragma once

#include <memory>
#include <string_view>

#include "engine/formats/zip/ZipArchive.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// The tables of content.xml with their cells and named ranges, and the active table from
// settings.xml. Repeated rows and cells cost nothing while empty; repeated values are stored
// up to the model's rows and columns and within a budget tied to the file's size.
std::unique_ptr<tWorkbook> ReadOds(const tZipArchive& zip);

// "$'Q1 data'.$A$1:.$B$2" -> sheet name and area; nullopt for anything else.
struct tOdsRange {
    std::string Sheet;
    tArea Area;
};
std::optional<tOdsRange> ParseOdsRange(std::string_view text);

} // namespace sheetrun::engine
