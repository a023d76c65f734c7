// Writing worksheet substreams and cell records from the model: sheets of a new workbook and
// sheets added to an opened one, and the cells a rewrite changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/formats/xls/BiffWriter.h"
#include "engine/formats/xls/XlsCellTable.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// The shared strings of a workbook about to be written: one SST entry per distinct text, in the
// order the sheets first use them. Throws tFormatError for a text cell without its string.
struct tSharedStrings {
    std::vector<std::uint32_t> IndexOf; // per workbook string: its SST index; kNoOrigin if unused
    std::vector<std::uint32_t> Texts;   // per SST index: a workbook string holding the text
    std::uint32_t Uses = 0;             // text cells
    std::size_t Bytes = 0;              // about what the texts take in the SST
};
tSharedStrings CollectSharedStrings(const tWorkbook& book);

// BOF of a BIFF8 substream of the given type (0x0005 globals, 0x0010 worksheet).
tRecordData BiffBof(std::uint16_t type);
tRecordData U16Body(std::uint16_t v);

// One cell's record from its value: numbers as RK when that form is exact, else NUMBER;
// infinities and NaN (which BIFF cannot hold) as the error #NUM!; text as LABELSST with the
// given SST index; booleans and errors as BOOLERR; empty cells as BLANK.
void WriteValueCell(tBiffWriter& out, std::uint32_t row, std::uint16_t col, std::uint16_t xf,
                    const tCell& cell, std::uint32_t sstIndex);

// The 18-byte WINDOW2 body of a worksheet.
tRecordData Window2Body(bool active);

// What a worksheet substream holds besides its cells; the defaults are a new sheet's.
struct tSheetLayout {
    std::vector<tRowSpec> Rows; // the ROW records, in row order
    std::uint16_t DefaultRowHeight = 0x00FF;
    std::uint16_t DefColWidth = 8;
    std::vector<tRecordData> Columns; // COLINFO bodies, after DEFCOLWIDTH
    tRecordData Window2;              // the WINDOW2 body
    std::string Pane;                 // the PANE body; empty for none
    std::uint8_t SelectionPane = 3;   // the pane the cursor (in A1) is in
    std::vector<std::pair<std::uint16_t, std::string>> Trailing; // records after SELECTION
};

// A worksheet substream, BOF to EOF: INDEX, the calculation and view settings, DIMENSIONS, the
// row blocks (writeRow writes the cell records of a row) and the layout's records.
void WriteSheetSubstream(tBiffWriter& out, const tSheet& sheet, const tSheetLayout& layout,
                         const std::function<void(std::uint32_t row)>& writeRow);

// The ROW records of a new sheet: every used row, of default height and format.
std::vector<tRowSpec> FreshRows(const tSheet& sheet);

// A whole worksheet substream, BOF to EOF, with INDEX, the calculation and view settings,
// DIMENSIONS and the row blocks; writeCell(row, col, cell) writes each cell's record. The
// active sheet is selected and shown.
template <class tWriteCell>
void WriteFreshSheet(tBiffWriter& out, const tSheet& sheet, bool active, tWriteCell&& writeCell) {
    tSheetLayout layout;
    layout.Rows = FreshRows(sheet);
    layout.Window2 = Window2Body(active);
    WriteSheetSubstream(out, sheet, layout, [&](std::uint32_t r) {
        for (const auto& e : sheet.Row(r)) {
            writeCell(r, e.Col, e.Cell);
        }
    });
}

} // namespace sheetrun::engine
