// Workbook files: the format is decided from the content, never from the name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/formats/FormatError.h"
#include "engine/model/Workbook.h"
#include "platform/FileBytes.h"

namespace sheetrun::engine {

// Reads a workbook from the bytes of a file. baseName (the file name without folder and
// extension) names the one sheet of single-sheet formats.
std::unique_ptr<tWorkbook> ReadWorkbook(std::string_view bytes, const std::string& baseName);
// The same from bytes given over: a reader may keep them and read its parts where they lie
// instead of copying them.
std::unique_ptr<tWorkbook> ReadWorkbook(std::shared_ptr<const std::string> bytes,
                                        const std::string& baseName);
// The same from a file read into a block of its own (ReadFileBytes), which a reader may keep
// likewise.
std::unique_ptr<tWorkbook> ReadWorkbook(std::shared_ptr<const tFileBytes> bytes,
                                        const std::string& baseName);

// The bytes of a BIFF8 workbook in a compound file. A workbook read from BIFF8 keeps
// everything that was not changed.
std::string WriteXls(const tWorkbook& book);

// Saves the bytes WriteXls gives into the file, atomically as WriteFileAtomic does. A workbook
// that is not rewritten goes to the file in pieces, its stream straight from where it was
// built, so the file is never held whole as well; a new one's stream goes to the new file
// while it is made. The target is left as it was when the workbook cannot be stored.
void SaveXls(const tWorkbook& book, const std::string& path);

} // namespace sheetrun::engine
