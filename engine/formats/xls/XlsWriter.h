// Writing BIFF8 workbooks. WriteXls (Formats.h) is the way in; this header holds what the rest
// of the engine and the tests need to know about the files it makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats/xls/BiffWriter.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// Cell formats of a workbook the writer creates: the default cell XF, and one showing numbers
// as dates (m/d/yyyy). Cells of a new workbook are written with the date XF when their Xf is a
// date XF of the model (tWorkbook::IsDateXf), with the default XF otherwise.
inline constexpr std::uint16_t kXlsDefaultXf = 15;
inline constexpr std::uint16_t kXlsDateXf = 21;

// tWorkbook::XfIsDate for a new workbook, matching the XFs above.
std::vector<bool> XlsNewBookDateXfs();

// The Workbook stream of a workbook written from scratch (what WriteXls wraps in a compound
// file for a workbook that was not read from BIFF8), padded to at least 4096 bytes.
std::string WriteNewWorkbookStream(const tWorkbook& book);
// The same stream, its bytes also given on ahead while it is made (tBiffWriter::ShowAhead).
struct tStreamMadeAhead {
    std::string Bytes;
    std::size_t Shown = 0; // the bytes given on ahead, from the start
    // Spans [from, to) given ahead and patched after that: their final bytes are in Bytes.
    std::vector<std::pair<std::size_t, std::size_t>> Repatched;
};
tStreamMadeAhead WriteNewWorkbookStream(const tWorkbook& book, std::size_t step,
                                        tBiffWriter::tAheadSink ahead);

// Built-in name code (0x00 Consolidate_Area ... 0x0D _FilterDatabase) of a name text, or -1.
int BuiltInNameCode(const std::string& name);

} // namespace sheetrun::engine
