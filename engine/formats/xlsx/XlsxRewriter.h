// Saving a workbook read from .xlsx or .xlsm so that every part it did not change stays byte
// for byte as it was read.
#pragma once

#include <string>

#include "engine/formats/xlsx/XlsxSource.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// The package with only the changed worksheets, the shared strings (when changed cells refer
// to them; a text the file holds as a plain item takes that item), the workbook, its
// relationships and the content types (when sheets were added, renamed or activated, or
// formulas must be recalculated), and the list of worksheets in docProps/app.xml (when it has
// Excel's form) written anew. Every other entry is copied with its compressed data. The calculation
// chain is dropped once a sheet changed, and the workbook asks for a full calculation on load, so
// no reader shows a stale formula result.
std::string RewriteXlsx(const tWorkbook& book, const tXlsxSource& source);

} // namespace sheetrun::engine
