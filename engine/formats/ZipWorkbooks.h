// Workbooks in zip packages (.xlsx, .xlsm, .ods), where the build has zlib and expat.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// True when the build reads and writes zip-packaged workbooks.
bool ZipWorkbooksBuilt();

// The workbook of a zip package: .xlsx/.xlsm by its [Content_Types].xml, .ods by its
// mimetype. Throws tFormatError for any other package or where the build lacks the formats.
std::unique_ptr<tWorkbook> ReadZipWorkbook(std::string_view bytes);
// The same from bytes given over: an .xlsx workbook keeps them (through holder, whatever holds
// them) instead of a copy.
std::unique_ptr<tWorkbook> ReadZipWorkbook(std::string_view bytes,
                                           std::shared_ptr<const void> holder);

// The format a save path asks for by its extension (letter case ignored).
enum class tSaveFormat { Xls, Xlsx, Xlsm, Ods };
tSaveFormat SaveFormatOf(const std::string& path);

// The bytes of the workbook in a zip format. Throws where the build lacks the format.
std::string WriteZipWorkbook(const tWorkbook& book, tSaveFormat format);

} // namespace sheetrun::engine
