#include "engine/formats/xls/XlsSheetWriter.h"

#include <array>
#include <bit>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "engine/formats/FormatError.h"

#include "engine/formats/xls/BiffVocabulary.h"
#include "engine/formats/xls/XlsCellTable.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

} // namespace

tSharedStrings CollectSharedStrings(const tWorkbook& book) {
    tSharedStrings out;
    std::unordered_map<std::string_view, std::uint32_t> byText;
    out.IndexOf.assign(book.Strings.size(), kNoOrigin);
    for (const auto& sheet : book.Sheets) {
        for (std::uint32_t r = 0; r < sheet->RowCount(); ++r) {
            for (const auto& e : sheet->Row(r)) {
                if (e.Cell.Type != tCellType::Text) {
                    continue;
                }
                if (e.Cell.Str >= book.Strings.size()) {
                    throw tFormatError("a text cell points past the workbook's strings");
                }
                ++out.Uses;
                std::uint32_t& slot = out.IndexOf[e.Cell.Str];
                if (slot != kNoOrigin) {
                    continue;
                }
                const std::string& text = book.Strings[e.Cell.Str];
                auto [it, added] =
                    byText.emplace(text, static_cast<std::uint32_t>(out.Texts.size()));
                if (added) {
                    out.Texts.push_back(e.Cell.Str);
                    out.Bytes += 3 + 2 * text.size();
                }
                slot = it->second;
            }
        }
    }
    return out;
}

tRecordData BiffBof(std::uint16_t type) {
    tRecordData d;
    // BIFF8, build 3515 of 1996, no file history flags, lowest BIFF version 6.
    d.U16(0x0600).U16(type).U16(0x0DBB).U16(0x07CC).U32(0).U32(0x00000006);
    return d;
}

tRecordData U16Body(std::uint16_t v) {
    tRecordData d;
    d.U16(v);
    return d;
}

tRecordData Window2Body(bool active) {
    tRecordData d;
    // Gridlines, headers, zero values, automatic grid colour, outline symbols; the active
    // sheet is also selected and shown.
    d.U16(active ? 0x06B6 : 0x00B6).U16(0).U16(0).U16(64).U16(0);
    d.U16(0).U16(0).U32(0);
    return d;
}

namespace {

void Put16(char* at, std::uint16_t v) {
    at[0] = static_cast<char>(v & 0xFF);
    at[1] = static_cast<char>(v >> 8);
}

void Put32(char* at, std::uint32_t v) {
    Put16(at, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(at + 2, static_cast<std::uint16_t>(v >> 16));
}

} // namespace

void WriteValueCell(tBiffWriter& out, std::uint32_t row, std::uint16_t col, std::uint16_t xf,
                    const tCell& c, std::uint32_t sstIndex) {
    // The whole record, header and body, made in place and written at once: a million of
    // them go into a numeric sheet.
    std::array<char, 4 + 14> record{};
    char* body = record.data() + 4;
    Put16(body, static_cast<std::uint16_t>(row));
    Put16(body + 2, col);
    Put16(body + 4, xf);
    std::uint16_t id = kBlank;
    std::uint16_t size = 6;
    switch (c.Type) {
    case tCellType::Number:
        if (!std::isfinite(c.Number)) {
            id = kBoolErr;
            body[6] = static_cast<char>(kErrorNum);
            body[7] = 1;
            size = 8;
        } else if (const auto rk = EncodeRk(c.Number)) {
            id = kRk;
            Put32(body + 6, *rk);
            size = 10;
        } else {
            id = kNumber;
            const auto bits = std::bit_cast<std::uint64_t>(c.Number);
            Put32(body + 6, static_cast<std::uint32_t>(bits));
            Put32(body + 10, static_cast<std::uint32_t>(bits >> 32));
            size = 14;
        }
        break;
    case tCellType::Text:
        id = kLabelSst;
        Put32(body + 6, sstIndex);
        size = 10;
        break;
    case tCellType::Boolean:
        id = kBoolErr;
        body[6] = static_cast<char>(c.Code != 0 ? 1 : 0);
        size = 8;
        break;
    case tCellType::Error:
        id = kBoolErr;
        body[6] = static_cast<char>(c.Code);
        body[7] = 1;
        size = 8;
        break;
    case tCellType::Empty:
        break;
    }
    Put16(record.data(), id);
    Put16(record.data() + 2, size);
    out.Raw(std::string_view(record.data(), 4 + std::size_t{size}));
}

void WriteSheetSubstream(tBiffWriter& out, const tSheet& sheet, const tSheetLayout& layout,
                         const std::function<void(std::uint32_t row)>& writeRow) {
    out.Record(kBof, BiffBof(kBofWorksheet));
    const std::vector<tRowSpec>& rows = layout.Rows;
    const std::uint32_t rf = rows.empty() ? 0 : rows.front().Row;
    const std::uint32_t rl = rows.empty() ? 0 : rows.back().Row + 1;
    const std::size_t blocks = rows.empty() ? 0 : (rl - rf - 1) / 32 + 1;
    const std::size_t index = out.Pos();
    {
        tRecordData d;
        d.U32(0).U32(rf).U32(rl).U32(0);
        d.Data.resize(d.Data.size() + 4 * blocks, '\0');
        out.Record(kIndex, d);
    }
    out.Record(kCalcCount, U16Body(100));
    out.Record(kCalcMode, U16Body(1));
    out.Record(kRefMode, U16Body(1));
    {
        tRecordData d;
        d.F64(0.001);
        out.Record(kDelta, d);
    }
    out.Record(kIteration, U16Body(0));
    out.Record(kSaveRecalc, U16Body(1));
    out.Record(kPrintHeaders, U16Body(0));
    out.Record(kPrintGridlines, U16Body(0));
    out.Record(kGridSet, U16Body(1));
    {
        tRecordData d;
        d.U16(0).U16(0).U16(0).U16(0);
        out.Record(kGuts, d);
    }
    {
        tRecordData d; // flagged as changed when it is not the default
        d.U16(layout.DefaultRowHeight != 0x00FF ? 1 : 0).U16(layout.DefaultRowHeight);
        out.Record(kDefaultRowHeight, d);
    }
    out.Record(kWsBool, U16Body(0x04C1));
    out.Patch32(index + 4 + 12, static_cast<std::uint32_t>(out.Pos()));
    out.Record(kDefColWidth, U16Body(layout.DefColWidth));
    for (const tRecordData& column : layout.Columns) {
        out.Record(kColInfo, column);
    }
    {
        tRecordData d;
        std::uint16_t c1 = 0, c2 = 0;
        if (const auto area = sheet.UsedArea()) {
            c1 = area->Col1;
            c2 = static_cast<std::uint16_t>(area->Col2 + 1);
        }
        d.U32(rf).U32(rl).U16(c1).U16(c2).U16(0);
        out.Record(kDimensions, d);
    }
    const auto dbcells = WriteRowBlocks(out, rows, writeRow);
    for (std::size_t b = 0; b < dbcells.size(); ++b) {
        out.Patch32(index + 4 + 16 + 4 * b, dbcells[b]);
    }
    out.Record(kWindow2, layout.Window2);
    if (!layout.Pane.empty()) {
        out.Record(kPane, layout.Pane);
    }
    {
        tRecordData d; // cursor in A1
        d.U8(layout.SelectionPane).U16(0).U16(0).U16(0).U16(1).U16(0).U16(0).U8(0).U8(0);
        out.Record(kSelection, d);
    }
    for (const auto& [id, body] : layout.Trailing) {
        out.Record(id, body);
    }
    out.Record(kEof, std::string_view{});
}

std::vector<tRowSpec> FreshRows(const tSheet& sheet) {
    std::vector<tRowSpec> rows;
    for (std::uint32_t r = 0; r < sheet.RowCount(); ++r) {
        const auto& cells = sheet.Row(r);
        if (!cells.empty()) {
            rows.push_back({r, DefaultRowBody(r, cells.front().Col,
                                              static_cast<std::uint16_t>(cells.back().Col + 1))});
        }
    }
    return rows;
}

} // namespace sheetrun::engine
