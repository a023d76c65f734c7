// Saving a workbook read from a BIFF2-5 file: the BIFF8 workbook stream that carries over
// what the file held (see LegacySource.h) with the model's cells.
#pragma once

#include <string>

#include "engine/formats/xls/LegacySource.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// The Workbook stream, padded to at least 4096 bytes.
std::string WriteUpgradedWorkbookStream(const tWorkbook& book, const tLegacySource& source);

} // namespace sheetrun::engine
