// Workbook files: the format is decided from the content, never from the name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/formats/FormatError.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// Reads a workbook from the bytes of a file. baseName (the file name without folder and
// extension) names the one sheet of single-sheet formats.
std::unique_ptr<tWorkbook> ReadWorkbook(std::string_view bytes, const std::string& baseName);
// The same from bytes given over: a reader may keep them and read its parts where they lie
// instead of copying them.
std::unique_ptr<tWorkbook> ReadWorkbook(std::shared_ptr<const std::string> bytes,
                                        const std::string& baseName);

// The bytes of a BIFF8 workbook in a compound file. A workbook read from BIFF8 keeps
// everything that was not changed.
std::string WriteXls(const tWorkbook& book);

} // namespace sheetrun::engine
