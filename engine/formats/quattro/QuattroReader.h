// Reading Quattro Pro for DOS (.wq1) worksheets, by the 1-2-3 family reader
// (lotus/LotusReader.cpp) with the .wq1 dialect.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/model/Workbook.h"

namespace sheetrun::engine {

std::unique_ptr<tWorkbook> ReadQuattro(std::string_view file, const std::string& baseName);

} // namespace sheetrun::engine
