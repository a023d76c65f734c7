// Writing .xlsx and .xlsm workbooks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// The bytes of the package. A workbook read from an .xlsx or .xlsm file is rewritten: every
// part it did not change stays byte for byte. Any other workbook is written as a new package;
// macroEnabled gives it the main content type an .xlsm name requires.
std::string WriteXlsx(const tWorkbook& book, bool macroEnabled);

// A new package holding the model's sheets, names and values.
std::string WriteNewXlsx(const tWorkbook& book, bool macroEnabled);

// The cell elements of a worksheet, shared by the new package and the rewrite: one <c> for a
// model cell at (row, col), its element names behind prefix ("" or "x:"). Text cells take
// their shared string index from sharedIndex (a std::optional; nullopt: an inline string).
template <class tSharedIndex>
void AppendCellXml(std::string& out, std::string_view prefix, const tWorkbook& book,
                   std::uint32_t row, std::uint32_t col, const tCell& cell, std::uint16_t style,
                   tSharedIndex&& sharedIndex);

// One shared string item, and the <t> element inside it.
void AppendSharedString(std::string& out, std::string_view prefix, std::string_view text);
void AppendTextElement(std::string& out, std::string_view prefix, std::string_view text);

// The worksheet part of a sheet written whole: the sheet's cells with the style that style
// gives them, the tab selected or not.
std::string NewSheetXml(const tWorkbook& book, const tSheet& sheet, bool selected,
                        const std::function<std::uint16_t(const tCell&)>& style,
                        const std::function<std::optional<std::uint32_t>(std::uint32_t)>& shared);

// A defined name's formula for a name the model holds as a rectangle ("'Q1 data'!$A$1:$B$3").
std::string NameFormula(const tWorkbook& book, const tDefinedName& name);

} // namespace sheetrun::engine

#include "engine/formats/xlsx/XlsxCells.h"

namespace sheetrun::engine {

template <class tSharedIndex>
void AppendCellXml(std::string& out, std::string_view prefix, const tWorkbook& book,
                   std::uint32_t row, std::uint32_t col, const tCell& cell, std::uint16_t style,
                   tSharedIndex&& sharedIndex) {
    out += '<';
    out += prefix;
    out += "c r=\"";
    AppendCellRef(out, row, col);
    out += '"';
    if (style != 0) {
        out += " s=\"";
        out += std::to_string(style);
        out += '"';
    }
    const auto open = [&](std::string_view type, std::string_view element) {
        out += type;
        out += '<';
        out += prefix;
        out += element;
        out += '>';
    };
    switch (cell.Type) {
    case tCellType::Empty:
        out += "/>";
        return;
    case tCellType::Number:
        open(">", "v");
        AppendShortestNumber(out, cell.Number);
        break;
    case tCellType::Text: {
        const std::uint32_t str = cell.Str < book.Strings.size() ? cell.Str : 0;
        const auto index = sharedIndex(str);
        if (!index) {
            open(" t=\"inlineStr\">", "is");
            AppendTextElement(out, prefix, book.Strings[str]);
            out += "</";
            out += prefix;
            out += "is></";
            out += prefix;
            out += "c>";
            return;
        }
        open(" t=\"s\">", "v");
        out += std::to_string(*index);
        break;
    }
    case tCellType::Boolean:
        open(" t=\"b\">", "v");
        out += cell.Code ? '1' : '0';
        break;
    case tCellType::Error:
        open(" t=\"e\">", "v");
        out += ErrorTextOf(cell.Code);
        break;
    }
    out += "</";
    out += prefix;
    out += "v></";
    out += prefix;
    out += "c>";
}

} // namespace sheetrun::engine
