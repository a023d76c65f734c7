// The lines an import makes of a range, by the number of dimensions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "OfficeCtrl/Grid.h"
#include "platform/Locale.h"
#include "task/Lines.h"

namespace sheetrun {

// N = 0: the top-left cell alone. N = 1: labels in the first row over values in the second.
// N >= 2: row headers in columns 0 to N-2, column headers in row 0, one line per non-empty
// value, row by row. Throws when a cell has no text (tConversionError).
tLines ImportLines(const trange& grid, std::int32_t dimensions, const tLocale& locale);

// The same lines as the data file's bytes, each followed by CR LF, built in one buffer from the
// range's value in place: JoinLines(ImportLines(grid)) for the grid the view stands for.
std::string ImportText(const tGridView& grid, std::int32_t dimensions, const tLocale& locale);

// The same bytes in pieces of whole lines, in order: each piece ends with a line's CR LF and
// is about pieceBytes long (longer when one line is). sink may change the piece it is given;
// its buffer is reused for the next one. shape, when given, changes each piece first, on the
// thread that made it and before the pieces before it are sunk (so it must need nothing of
// them); when it returns true the text ends within that piece, and the pieces after it are
// still made, for their failures, but not sunk.
using tPieceSink = std::function<void(std::string& piece)>;
using tPieceShape = std::function<bool(std::string& piece)>;
void ImportPieces(const tGridView& grid, std::int32_t dimensions, const tLocale& locale,
                  std::size_t pieceBytes, const tPieceSink& sink, const tPieceShape& shape = {});

} // namespace sheetrun
