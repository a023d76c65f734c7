#include "engine/formats/xls/BiffCells.h"

#include <cmath>
#include <cstdint>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/xls/BiffRecords.h"
#include "platform/Utf8.h"

namespace sheetrun::engine::biff {

namespace {

// Records that belong to the FORMULA before them; the STRING with its text follows them.
bool IsFormulaAttachment(std::uint16_t id, int version) {
    if (version == 2) {
        return id == kArray2 || id == kTable2 || id == kTableTwoInputs2;
    }
    return id == kShrFmla || id == kArray || id == kTable;
}

} // namespace

std::uint16_t tLegacyXfs::FromAttributes(tByteCursor& c) {
    const std::uint8_t a0 = c.U8();
    const std::uint8_t a1 = c.U8();
    c.Skip(1);
    if (!HasXfRecords) {
        const std::uint16_t format = a1 & 0x3F;
        auto it = MadeUp.find(format);
        if (it == MadeUp.end()) {
            it = MadeUp.emplace(format, static_cast<std::uint16_t>(Formats.size())).first;
            Formats.push_back(format);
        }
        return it->second;
    }
    const std::uint16_t xf = a0 & 0x3F;
    return xf == 63 ? Ixfe : xf;
}

tCellReader::tCellReader(int version, std::string_view stream, std::string what, tWorkbook& book,
                         tSheet& sheet, tLegacyXfs* xfs, std::uint32_t sstStrings)
    : Version_(version), Stream_(stream), What_(std::move(what)), Book_(book), Sheet_(sheet),
      Xfs_(xfs), SstStrings_(sstStrings) {}

bool tCellReader::Read(const tCellRecord& rec) {
    Rec_ = &rec;
    const std::uint16_t id = rec.Header.Id;
    const bool legacy = Version_ < 8;
    if (!legacy && rec.Header.Size < MinimumSize(id, tPart::Sheet)) {
        Fail("is too short");
    }
    // Only a STRING right after its FORMULA, or after the records that belong to the formula,
    // carries that formula's text.
    const bool keepsPending = id == kString || id == kContinue || (legacy && id == kString2) ||
                              IsFormulaAttachment(id, Version_);
    if (!keepsPending) {
        Pending_.reset();
    }
    if (!legacy && (id == kNumber || id == kRk) &&
        rec.Data.size() >= MinimumSize(id, tPart::Sheet)) {
        // Most cells of a numeric sheet: the fields read where they stand, no cursor.
        const char* data = rec.Data.data();
        const tCellAddress at{LoadU16(data), LoadU16(data + 2)};
        tCell cell = Cell(LoadU16(data + 4), tCellType::Number);
        SetNumber(cell, id == kNumber ? LoadF64(data + 6) : RkToDouble(LoadU32(data + 6)));
        Put(at, cell);
        return true;
    }
    tByteCursor c(rec.Data, "cell record");
    switch (id) {
    case kBlank2:
    case kInteger2:
    case kNumber2:
    case kLabel2:
    case kBoolErr2:
        if (!legacy) {
            return false;
        }
        ReadBiff2Cell(c);
        return true;
    case kIxfe:
        if (!legacy) {
            return false;
        }
        Xfs_->Ixfe = c.U16();
        return true;
    case kFormula:
        ReadFormula(c, Version_ == 2);
        return true;
    case kFormula3:
    case kFormula4:
        if (!legacy) {
            return false;
        }
        ReadFormula(c, false);
        return true;
    case kString2:
        if (!legacy) {
            return false;
        }
        ReadString(c);
        return true;
    case kString:
        ReadString(c);
        return true;
    case kNumber:
        ReadNumber(c);
        return true;
    case kRk:
        ReadRk(c);
        return true;
    case kMulRk:
        ReadMulRk(c);
        return true;
    case kMulBlank:
        ReadMulBlank(c);
        return true;
    case kBlank:
        ReadBlank(c);
        return true;
    case kLabelSst:
        if (legacy) {
            return false;
        }
        ReadLabelSst(c);
        return true;
    case kLabel:
    case kRString:
        ReadLabel(c);
        return true;
    case kBoolErr:
        ReadBoolErr(c);
        return true;
    default:
        return false;
    }
}

void tCellReader::Fail(const std::string& why) const {
    throw tFormatError(What_ + ": record " + Hex(Rec_->Header.Id) + " at offset " +
                       std::to_string(Rec_->Header.Offset) + " " + why);
}

void tCellReader::Put(tCellAddress at, tCell cell) {
    if (at.Col >= kMaxCols) {
        Fail("names column " + std::to_string(at.Col));
    }
    cell.Origin = Rec_->Origin;
    if (Held_ == nullptr) {
        Sheet_.Put(at.Row, at.Col, cell);
    } else if (!Sheet_.PutInRoom(at.Row, at.Col, cell)) {
        Held_->push_back({at, cell});
    }
}

tCell tCellReader::Cell(std::uint16_t xf, tCellType type) const {
    tCell cell;
    cell.Xf = xf;
    cell.Type = type;
    return cell;
}

void tCellReader::SetNumber(tCell& cell, double value) const {
    if (Version_ < 8 && !std::isfinite(value)) {
        cell.Type = tCellType::Error; // not a number a sheet can hold
        cell.Code = kErrorNum;
        return;
    }
    cell.Type = tCellType::Number;
    cell.Number = value;
}

// Older texts stay in the file's code page until the reader knows it.
std::uint32_t tCellReader::AddText(std::string text) {
    if (Version_ < 8 && text.size() > kMaxCellText) {
        text.resize(kMaxCellText);
    }
    return Book_.AddString(std::move(text));
}

std::uint32_t tCellReader::EmptyString() {
    if (!Empty_) {
        Empty_ = Book_.AddString({});
    }
    return *Empty_;
}

void tCellReader::ReadBiff2Cell(tByteCursor& c) {
    const tCellAddress at = ReadCellAddress(c);
    tCell cell = Cell(Xfs_->FromAttributes(c), tCellType::Empty);
    switch (Rec_->Header.Id) {
    case kInteger2:
        SetNumber(cell, c.U16());
        break;
    case kNumber2:
        SetNumber(cell, c.F64());
        break;
    case kLabel2: {
        const std::uint8_t length = c.U8();
        cell.Type = tCellType::Text;
        cell.Str = AddText(std::string(c.Bytes(length)));
        break;
    }
    case kBoolErr2: {
        const std::uint8_t value = c.U8();
        const std::uint8_t kind = c.U8();
        cell.Type = kind == 0 ? tCellType::Boolean : tCellType::Error;
        cell.Code = kind == 0 ? static_cast<std::uint8_t>(value != 0) : value;
        break;
    }
    default:
        break; // blank
    }
    Put(at, cell);
}

void tCellReader::ReadNumber(tByteCursor& c) {
    const tCellAddress at = ReadCellAddress(c);
    tCell cell = Cell(c.U16(), tCellType::Number);
    SetNumber(cell, c.F64());
    Put(at, cell);
}

void tCellReader::ReadRk(tByteCursor& c) {
    const tCellAddress at = ReadCellAddress(c);
    tCell cell = Cell(c.U16(), tCellType::Number);
    SetNumber(cell, RkToDouble(c.U32()));
    Put(at, cell);
}

void tCellReader::ReadMulRk(tByteCursor& c) {
    const tMulCells cells = MulCells(c, 6);
    for (std::size_t k = 0; k < cells.Count; ++k) {
        tCell cell = Cell(c.U16(), tCellType::Number);
        SetNumber(cell, RkToDouble(c.U32()));
        Put({cells.First.Row, static_cast<std::uint16_t>(cells.First.Col + k)}, cell);
    }
}

void tCellReader::ReadMulBlank(tByteCursor& c) {
    const tMulCells cells = MulCells(c, 2);
    for (std::size_t k = 0; k < cells.Count; ++k) {
        Put({cells.First.Row, static_cast<std::uint16_t>(cells.First.Col + k)},
            Cell(c.U16(), tCellType::Empty));
    }
}

tMulCells tCellReader::MulCells(tByteCursor& c, std::size_t width) {
    const tCellAddress first = ReadCellAddress(c);
    const auto cells = ReadMulCells(c, first, width);
    if (!cells) {
        Fail("has a size that does not match its columns");
    }
    return *cells;
}

void tCellReader::ReadBlank(tByteCursor& c) {
    const tCellAddress at = ReadCellAddress(c);
    Put(at, Cell(c.U16(), tCellType::Empty));
}

void tCellReader::ReadLabelSst(tByteCursor& c) {
    const tCellAddress at = ReadCellAddress(c);
    tCell cell = Cell(c.U16(), tCellType::Text);
    const std::uint32_t index = c.U32();
    if (index >= SstStrings_) {
        Fail("points at shared string " + std::to_string(index) + " of " +
             std::to_string(SstStrings_));
    }
    cell.Str = index;
    Put(at, cell);
}

// LABEL and RSTRING: a 16-bit count, then BIFF8 a Unicode string (RSTRING's runs follow it),
// older versions that many bytes.
void tCellReader::ReadLabel(tByteCursor& c) {
    if (Version_ < 8) {
        const tCellAddress at = ReadCellAddress(c);
        tCell cell = Cell(c.U16(), tCellType::Text);
        const std::uint16_t length = c.U16();
        cell.Str = AddText(std::string(c.Bytes(length)));
        Put(at, cell);
        return;
    }
    tContinuedCursor text(Stream_, Rec_->Header, "LABEL");
    tCellAddress at;
    at.Row = text.U16();
    at.Col = text.U16();
    tCell cell = Cell(text.U16(), tCellType::Text);
    const std::size_t count = text.U16();
    const std::uint8_t flags = text.U8();
    std::u16string chars;
    chars.reserve(count);
    text.Chars(count, (flags & 0x01) != 0, chars);
    cell.Str = AddText(Utf16ToUtf8(chars));
    Put(at, cell);
}

void tCellReader::ReadBoolErr(tByteCursor& c) {
    const tCellAddress at = ReadCellAddress(c);
    const std::uint16_t xf = c.U16();
    const std::uint8_t value = c.U8();
    const std::uint8_t kind = c.U8();
    tCell cell = Cell(xf, kind == 0 ? tCellType::Boolean : tCellType::Error);
    cell.Code = kind == 0 ? static_cast<std::uint8_t>(value != 0) : value;
    Put(at, cell);
}

// The cached result: a number, or 0xFFFF in the top two bytes and a kind in the first: text
// (in the STRING that follows), boolean, error, or an empty text.
void tCellReader::ReadFormula(tByteCursor& c, bool biff2) {
    const tCellAddress at = ReadCellAddress(c);
    const std::uint16_t xf = biff2 ? Xfs_->FromAttributes(c) : c.U16();
    const std::string_view result = c.Bytes(8);
    tCell cell = Cell(xf, tCellType::Number);
    cell.Formula = true;
    bool pending = false;
    if (static_cast<std::uint8_t>(result[6]) == 0xFF &&
        static_cast<std::uint8_t>(result[7]) == 0xFF) {
        const auto kind = static_cast<std::uint8_t>(result[0]);
        const auto code = static_cast<std::uint8_t>(result[2]);
        if (kind == 1) {
            cell.Type = tCellType::Boolean;
            cell.Code = static_cast<std::uint8_t>(code != 0);
        } else if (kind == 2) {
            cell.Type = tCellType::Error;
            cell.Code = code;
        } else if (kind == 0 || kind == 3 || Version_ < 8) {
            cell.Type = tCellType::Text;
            cell.Str = EmptyString();
            pending = kind == 0;
        } else {
            Fail("has an unknown result kind");
        }
    } else {
        tByteCursor number(result);
        SetNumber(cell, number.F64());
    }
    Put(at, cell);
    if (pending) {
        Pending_ = at;
    }
}

// The text of the formula before; a STRING that answers no formula is kept as a record only.
void tCellReader::ReadString(tByteCursor& c) {
    if (!Pending_) {
        return;
    }
    const tCellAddress at = *Pending_;
    Pending_.reset();
    std::string text;
    if (Version_ < 8) {
        const std::size_t length =
            (Rec_->Header.Id == kString2 || Version_ == 2) ? c.U8() : c.U16();
        text = std::string(c.Bytes(length));
    } else {
        tContinuedCursor chars(Stream_, Rec_->Header, "STRING");
        const std::size_t count = chars.U16();
        std::u16string utf16;
        if (count > 0) {
            const std::uint8_t flags = chars.U8();
            chars.Chars(count, (flags & 0x01) != 0, utf16);
        }
        text = Utf16ToUtf8(utf16);
    }
    const tCell* found = Sheet_.Find(at.Row, at.Col);
    if (found == nullptr) {
        return;
    }
    tCell cell = *found;
    cell.Type = tCellType::Text;
    cell.Str = AddText(std::move(text));
    Sheet_.Put(at.Row, at.Col, cell);
}

} // namespace sheetrun::engine::biff
