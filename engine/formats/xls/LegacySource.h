// What the BIFF2-5 reader keeps of the file it opened, so that saving (which always writes
// BIFF8) carries over what the model does not hold: formats, fonts, column widths, row
// heights, merged cells, names and formulas.
//
// Contract between the legacy reader (LegacyBiff.cpp) and the conversion (LegacyUpgrade.cpp):
// - Stream is the whole BIFF stream, starting at its first BOF.
// - Every cell the reader stores carries tCell::Origin = the offset in Stream of the header of
//   the record it came from (a MULRK/MULBLANK gives several cells the same Origin); a cell
//   written since has Origin == kNoOrigin.
// - tSheet::SourceIndex is the sheet's position among the BOUNDSHEET records (0 for the one
//   sheet of a BIFF2-4 file); -1 for a sheet added since.
#pragma once

#include <string>

#include "engine/model/Workbook.h"

namespace sheetrun::engine {

class tLegacySource : public tSourceImage {
public:
    explicit tLegacySource(std::string stream) : Stream(std::move(stream)) {}
    std::string Stream;
};

} // namespace sheetrun::engine
