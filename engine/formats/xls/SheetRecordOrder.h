// Where each record of a BIFF8 worksheet substream belongs, as the format documents order
// them: BOF, INDEX, the calculation settings, the sheet settings, page settings, protection,
// column settings, DIMENSIONS, the cell table, the view settings and the tables after them.
#pragma once

#include <cstdint>
#include <optional>

namespace sheetrun::engine {

// The place of a record kind among the worksheet's records (smaller comes first); nullopt for
// a record whose place the documents do not give, which stays behind the record it followed.
std::optional<int> SheetRecordRank(std::uint16_t id);

// The place of the cell table (ROW, cell records, DBCELL), right behind DIMENSIONS.
int CellTableRank();

} // namespace sheetrun::engine
