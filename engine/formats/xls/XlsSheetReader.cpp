#include "engine/formats/xls/XlsSheetReader.h"

#include <algorithm>
#include <vector>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/xls/BiffRecords.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

std::size_t MinimumSize(std::uint16_t id) {
    return biff::MinimumSize(id, tPart::Sheet);
}

class tSheetReader {
public:
    tSheetReader(std::string_view stream, const tXlsSheetSource& source, std::uint32_t sstStrings,
                 tWorkbook& book, tSheet& sheet)
        : Stream_(stream), Source_(source), SstStrings_(sstStrings), Book_(book), Sheet_(sheet) {}

    void Read() {
        ReserveRows();
        const auto& records = Source_.Records;
        tNesting nesting;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const tBiffRecord& r = records[i];
            if (!nesting.Take(r.Id)) {
                continue;
            }
            if (r.Size < MinimumSize(r.Id)) {
                Fail(r, "is too short");
            }
            Index_ = static_cast<std::uint32_t>(i);
            tByteCursor c(Stream_.substr(r.Offset + 4u, r.Size));
            switch (r.Id) {
            case kNumber:
                ReadNumber(c);
                break;
            case kRk:
                ReadRk(c);
                break;
            case kMulRk:
                ReadMulRk(c);
                break;
            case kLabelSst:
                ReadLabelSst(c);
                break;
            case kLabel:
            case kRString:
                ReadLabel(i);
                break;
            case kBlank:
                ReadBlank(c);
                break;
            case kMulBlank:
                ReadMulBlank(c);
                break;
            case kBoolErr:
                ReadBoolErr(c);
                break;
            case kFormula:
                ReadFormula(c);
                break;
            case kString:
                ReadString(i);
                break;
            case kShrFmla:
            case kArray:
            case kTable:
                continue; // belong to the formula before; kept as records
            default:
                break;
            }
            if (r.Id != kFormula && r.Id != kString && r.Id != kContinue) {
                PendingString_ = false;
            }
        }
    }

private:
    // Counts the cells of each row from the record headers so that every row is allocated
    // once. Records too short to count are left to the reading pass to refuse.
    void ReserveRows() {
        std::vector<std::uint16_t> counts;
        tNesting nesting;
        for (const tBiffRecord& r : Source_.Records) {
            if (!nesting.Take(r.Id)) {
                continue;
            }
            const std::size_t minimum = MinimumSize(r.Id);
            if (minimum == 0 || r.Size < minimum || r.Id == kString) {
                continue;
            }
            tByteCursor c(Stream_.substr(r.Offset + 4u, r.Size));
            const std::uint16_t row = c.U16();
            std::size_t cells = 1;
            if (r.Id == kMulRk || r.Id == kMulBlank) {
                cells = (r.Size - 6u) / (r.Id == kMulRk ? 6u : 2u);
            }
            if (row >= counts.size()) {
                counts.resize(row + 1u, 0);
            }
            counts[row] =
                static_cast<std::uint16_t>(std::min<std::size_t>(counts[row] + cells, kMaxCols));
        }
        for (std::uint32_t row = 0; row < counts.size(); ++row) {
            if (counts[row] != 0) {
                Sheet_.ReserveRow(row, counts[row]);
            }
        }
    }

    [[noreturn]] void Fail(const tBiffRecord& r, const std::string& why) const {
        throw tFormatError("sheet \"" + Sheet_.Name + "\": record " + Hex(r.Id) + " at offset " +
                           std::to_string(r.Offset) + " " + why);
    }
    [[noreturn]] void Fail(const std::string& why) const { Fail(Source_.Records[Index_], why); }

    // Row and column of a cell record, checked against the sheet's limits.
    void Put(std::uint32_t row, std::uint16_t col, tCell cell) {
        if (col >= kMaxCols) {
            Fail("names column " + std::to_string(col));
        }
        cell.Origin = Index_;
        Sheet_.Put(row, col, cell);
    }

    static tCell Cell(std::uint16_t xf, tCellType type) {
        tCell cell;
        cell.Xf = xf;
        cell.Type = type;
        return cell;
    }

    void ReadNumber(tByteCursor& c) {
        const std::uint16_t row = c.U16();
        const std::uint16_t col = c.U16();
        tCell cell = Cell(c.U16(), tCellType::Number);
        cell.Number = c.F64();
        Put(row, col, cell);
    }

    void ReadRk(tByteCursor& c) {
        const std::uint16_t row = c.U16();
        const std::uint16_t col = c.U16();
        tCell cell = Cell(c.U16(), tCellType::Number);
        cell.Number = RkToDouble(c.U32());
        Put(row, col, cell);
    }

    void ReadMulRk(tByteCursor& c) {
        const tMulCells cells = MulCells(c, 6);
        for (std::size_t k = 0; k < cells.Count; ++k) {
            tCell cell = Cell(c.U16(), tCellType::Number);
            cell.Number = RkToDouble(c.U32());
            Put(cells.First.Row, static_cast<std::uint16_t>(cells.First.Col + k), cell);
        }
    }

    void ReadMulBlank(tByteCursor& c) {
        const tMulCells cells = MulCells(c, 2);
        for (std::size_t k = 0; k < cells.Count; ++k) {
            Put(cells.First.Row, static_cast<std::uint16_t>(cells.First.Col + k),
                Cell(c.U16(), tCellType::Empty));
        }
    }

    tMulCells MulCells(tByteCursor& c, std::size_t width) {
        const tCellAddress first = ReadCellAddress(c);
        const auto cells = ReadMulCells(c, first, width);
        if (!cells) {
            Fail("has a size that does not match its columns");
        }
        return *cells;
    }

    void ReadBlank(tByteCursor& c) {
        const std::uint16_t row = c.U16();
        const std::uint16_t col = c.U16();
        Put(row, col, Cell(c.U16(), tCellType::Empty));
    }

    void ReadLabelSst(tByteCursor& c) {
        const std::uint16_t row = c.U16();
        const std::uint16_t col = c.U16();
        tCell cell = Cell(c.U16(), tCellType::Text);
        const std::uint32_t index = c.U32();
        if (index >= SstStrings_) {
            Fail("points at shared string " + std::to_string(index) + " of " +
                 std::to_string(SstStrings_));
        }
        cell.Str = index;
        Put(row, col, cell);
    }

    // LABEL and RSTRING: a Unicode string with a 16-bit count (RSTRING's runs follow it).
    void ReadLabel(std::size_t i) {
        tContinuedCursor c(Stream_, Source_.Records[i], "LABEL");
        const std::uint16_t row = c.U16();
        const std::uint16_t col = c.U16();
        tCell cell = Cell(c.U16(), tCellType::Text);
        const std::size_t count = c.U16();
        const std::uint8_t flags = c.U8();
        std::u16string text;
        text.reserve(count);
        c.Chars(count, (flags & 0x01) != 0, text);
        cell.Str = Book_.AddString(Utf16ToUtf8(text));
        Put(row, col, cell);
    }

    void ReadBoolErr(tByteCursor& c) {
        const std::uint16_t row = c.U16();
        const std::uint16_t col = c.U16();
        const std::uint16_t xf = c.U16();
        const std::uint8_t value = c.U8();
        const std::uint8_t kind = c.U8();
        tCell cell = Cell(xf, kind == 0 ? tCellType::Boolean : tCellType::Error);
        cell.Code = kind == 0 ? static_cast<std::uint8_t>(value != 0) : value;
        Put(row, col, cell);
    }

    void ReadFormula(tByteCursor& c) {
        const std::uint16_t row = c.U16();
        const std::uint16_t col = c.U16();
        const std::uint16_t xf = c.U16();
        const std::string_view result = c.Bytes(8);
        PendingString_ = false;
        tCell cell = Cell(xf, tCellType::Number);
        cell.Formula = true;
        if (static_cast<std::uint8_t>(result[6]) == 0xFF &&
            static_cast<std::uint8_t>(result[7]) == 0xFF) {
            const auto code = static_cast<std::uint8_t>(result[2]);
            switch (static_cast<std::uint8_t>(result[0])) {
            case 0: // text in the STRING record that follows
                cell.Type = tCellType::Text;
                cell.Str = EmptyString();
                PendingString_ = true;
                PendingRow_ = row;
                PendingCol_ = col;
                break;
            case 1:
                cell.Type = tCellType::Boolean;
                cell.Code = static_cast<std::uint8_t>(code != 0);
                break;
            case 2:
                cell.Type = tCellType::Error;
                cell.Code = code;
                break;
            case 3:
                cell.Type = tCellType::Text;
                cell.Str = EmptyString();
                break;
            default:
                Fail("has an unknown result kind");
            }
        } else {
            tByteCursor number(result);
            cell.Number = number.F64();
        }
        Put(row, col, cell);
    }

    void ReadString(std::size_t i) {
        if (!PendingString_) {
            return; // a STRING that answers no formula is kept as a record only
        }
        PendingString_ = false;
        tContinuedCursor c(Stream_, Source_.Records[i], "STRING");
        const std::size_t count = c.U16();
        std::u16string text;
        if (count > 0) {
            const std::uint8_t flags = c.U8();
            c.Chars(count, (flags & 0x01) != 0, text);
        }
        const tCell* found = Sheet_.Find(PendingRow_, PendingCol_);
        if (found == nullptr) {
            return;
        }
        tCell cell = *found;
        cell.Str = Book_.AddString(Utf16ToUtf8(text));
        Sheet_.Put(PendingRow_, PendingCol_, cell);
    }

    std::uint32_t EmptyString() {
        if (!Empty_) {
            Empty_ = Book_.AddString({});
        }
        return *Empty_;
    }

    std::string_view Stream_;
    const tXlsSheetSource& Source_;
    std::uint32_t SstStrings_;
    tWorkbook& Book_;
    tSheet& Sheet_;
    std::uint32_t Index_ = 0;
    bool PendingString_ = false;
    std::uint16_t PendingRow_ = 0;
    std::uint16_t PendingCol_ = 0;
    std::optional<std::uint32_t> Empty_;
};

} // namespace

void ReadSheetCells(std::string_view stream, const tXlsSheetSource& source,
                    std::uint32_t sstStrings, tWorkbook& book, tSheet& sheet) {
    tSheetReader(stream, source, sstStrings, book, sheet).Read();
}

} // namespace sheetrun::engine
