// Reading .xlsx and .xlsm workbooks.
#pragma once

#include <memory>
#include <string>

#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// The workbook of an .xlsx package (the bytes of the whole file). The workbook keeps the file
// so that a save changes only the parts it must.
std::unique_ptr<tWorkbook> ReadXlsx(std::string bytes);

} // namespace sheetrun::engine
