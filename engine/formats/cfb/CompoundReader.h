// Reading a compound file from bytes that may be hostile. Every chain, sector number, size and
// directory link is checked: a malformed file is a tFormatError, never a hang or an
// out-of-bounds read.
#pragma once

#include <string_view>

#include "engine/formats/cfb/CompoundFile.h"

namespace sheetrun::engine {

// Reads the header, FAT (with DIFAT), mini FAT, directory and every reachable stream. With
// inPlace, a stream outside the mini stream whose sectors follow each other in the file is
// left there (tCfbEntry::InPlace views file): the caller keeps file's bytes for as long as
// the result is used.
tCompoundFile ReadCompoundFile(std::string_view file, bool inPlace = false);

} // namespace sheetrun::engine
