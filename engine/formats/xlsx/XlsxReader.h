// Reading .xlsx and .xlsm workbooks.
#pragma once

#include <memory>
#include <string>

#include "engine/formats/zip/ZipArchive.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// The workbook of an .xlsx package: the archive read from the bytes of the whole file, and
// what holds those bytes. The workbook keeps both so that a save changes only the parts it
// must.
std::unique_ptr<tWorkbook> ReadXlsx(std::shared_ptr<const void> holder, tZipArchive zip);

} // namespace sheetrun::engine
