// Reading .xls workbooks: BIFF inside a compound file, or a bare BIFF stream.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// A compound file holding a Workbook (BIFF8) or Book (BIFF5) stream.
std::unique_ptr<tWorkbook> ReadCompoundWorkbook(std::string_view file, const std::string& baseName);
// The same from a file given over: a BIFF8 workbook stream whose sectors follow each other is
// read where it lies in the file, which the workbook then keeps (through holder, whatever
// holds the bytes) instead of a copy.
std::unique_ptr<tWorkbook> ReadCompoundWorkbook(std::string_view file,
                                                std::shared_ptr<const void> holder,
                                                const std::string& baseName);
// A bare BIFF2, 3, 4, 5 or 8 stream.
std::unique_ptr<tWorkbook> ReadBiffStream(std::string_view stream, const std::string& baseName);

} // namespace sheetrun::engine
