// A1 references as the application's "range" member reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/Workbook.h"

namespace sheetrun::engine {

struct tReference {
    std::int32_t Sheet = 0; // index into tWorkbook::Sheets
    tArea Area;
};

// One A1 area without a sheet: a cell ("b2", "$A$1"), two corners in either order ("C4:a1"),
// whole columns ("A:C") or whole rows ("2:5"). nullopt when the text is none of these or
// reaches outside the sheet's limits.
std::optional<tArea> ParseArea(std::string_view text);

// The A1 name of a 0-based cell, as in messages: "A1", "IV65536".
std::string CellName(std::uint32_t row, std::uint32_t col);

// Resolves a reference: an area, optionally qualified by a sheet (Sheet2!B2, 'Q1 data'!A1
// with '' for a quote inside), or a defined name (the current sheet's own names before the
// workbook's, letter case ignored; Sheet1!Name for a name of that sheet). Of several areas
// separated by commas the first is taken; every one must resolve. Throws
// std::invalid_argument for anything else.
tReference ResolveReference(const tWorkbook& book, std::int32_t currentSheet,
                            std::string_view text);

} // namespace sheetrun::engine
