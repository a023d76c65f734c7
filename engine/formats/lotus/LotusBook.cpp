/*
 * Splits a file into typed records and gathers cells and names in a workbook with one sheet. Cells
 * are checked against the sheet's limits, given one of three style numbers and stored with the
 * offset they came from. A formula with a text result takes two steps: PutNumber stores an error
 * cell for its NaN and remembers the place, then PutFormulaText replaces it, unless another cell
 * was put in between. Finish gives the workbook away, so it comes last.
 */
#include "engine/formats/lotus/LotusBook.h"

#include <algorithm>
#include <cmath>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"

namespace sheetrun::engine {

// A record is a type, a length and a body, so a length of 14 moves Pos_ on by 18. The EOF record
// is filled in too but returns false, and Done_ stops later calls from reading past it.
bool tLotusRecords::Next(tLotusRecord& record) {
    if (Done_) {
        return false;
    }
    tByteCursor cur(File_, What_);
    cur.Seek(Pos_);
    if (cur.Left() < 4) {
        cur.Fail("the file ends without an EOF record", Pos_);
    }
    record.Offset = Pos_;
    record.Type = cur.U16();
    const std::uint16_t length = cur.U16();
    if (length > cur.Left()) {
        cur.Fail("record " + Hex(record.Type) + " runs past the end", Pos_);
    }
    record.Body = cur.Bytes(length);
    Pos_ = cur.Pos();
    Done_ = record.Type == lotus::kEof;
    return !Done_;
}

// The column comes before the row. Limits are not tested here but when the cell is put.
tLotusCellAt ReadLotusCellAt(std::string_view body) {
    tByteCursor cur(body, "cell record");
    tLotusCellAt at;
    at.Format = cur.U8();
    at.Col = cur.U16();
    at.Row = cur.U16();
    return at;
}

tLotusBook::tLotusBook(const std::string& baseName, std::string what)
    : Book_(std::make_unique<tWorkbook>()), What_(std::move(what)) {
    Book_->InsertSheet(0, baseName);
    Book_->Sheets.front()->SourceIndex = 0;
}

void tLotusBook::Fail(const std::string& why, std::size_t offset) const {
    throw tFormatError(What_ + ": " + why + " at offset " + std::to_string(offset));
}

void tLotusBook::Check(const tLotusCellAt& at, std::size_t origin) const {
    if (at.Col >= kMaxCols || at.Row >= kMaxRows) {
        Fail("cell outside the sheet (column " + std::to_string(at.Col) + ", row " +
                 std::to_string(at.Row) + ")",
             origin);
    }
}

// Returns an index into the table Finish fills: 0 plain, 1 date, 2 the default format. The top bit
// is ignored, so 0x72 and 0xF2 both give 1.
std::uint16_t tLotusBook::XfOf(std::uint8_t format) {
    if ((format & 0x70) != 0x70) {
        return 0; // fixed, scientific, currency, percent, comma
    }
    switch (format & 0x0F) {
    case 2: // day-month-year
    case 3: // day-month
    case 4: // month-year
    case 7: // the release 2 date and time forms
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
        return 1;
    case 15:
        return 2;
    default:
        return 0;
    }
}

// Cells of style 2 find this flag through the table, so it may be set before or after they are
// put.
void tLotusBook::SetDefaultFormat(std::uint8_t format) {
    DefaultIsDate_ = XfOf(format) == 1;
}

void tLotusBook::PutNumber(const tLotusCellAt& at, double value, bool formula, std::size_t origin) {
    Check(at, origin);
    PendingText_ = false;
    tCell cell;
    cell.Xf = XfOf(at.Format);
    cell.Origin = static_cast<std::uint32_t>(origin);
    cell.Formula = formula;
    // The sign chooses the error: minus infinity becomes kLotusNa, plus infinity kLotusErr.
    if (std::isinf(value)) {
        cell.Type = tCellType::Error;
        cell.Code = value < 0 ? kLotusNa : kLotusErr;
    } else if (std::isnan(value)) {
        cell.Type = tCellType::Error;
        cell.Code = kLotusErr;
        if (formula) {
            PendingText_ = true;
            Pending_ = at;
        }
    } else {
        cell.Type = tCellType::Number;
        cell.Number = value;
    }
    Sheet().Put(at.Row, at.Col, cell);
}

void tLotusBook::PutText(const tLotusCellAt& at, std::string utf8, std::size_t origin) {
    Check(at, origin);
    PendingText_ = false;
    tCell cell;
    cell.Xf = XfOf(at.Format);
    cell.Origin = static_cast<std::uint32_t>(origin);
    cell.Type = tCellType::Text;
    if (utf8.size() > kMaxCellText) {
        utf8.resize(kMaxCellText);
    }
    cell.Str = Book_->AddString(std::move(utf8));
    Sheet().Put(at.Row, at.Col, cell);
}

void tLotusBook::PutFormulaText(const tLotusCellAt& at, std::string utf8, std::size_t origin) {
    // Text that does not match the waiting cell is dropped without an error, and the wait stays
    // open.
    if (!PendingText_ || at.Row != Pending_.Row || at.Col != Pending_.Col) {
        return;
    }
    PendingText_ = false;
    // Starting from a copy of the stored cell keeps its Xf and Formula flag.
    tCell cell = *Sheet().Find(at.Row, at.Col);
    cell.Type = tCellType::Text;
    cell.Code = 0;
    cell.Origin = static_cast<std::uint32_t>(origin);
    if (utf8.size() > kMaxCellText) {
        utf8.resize(kMaxCellText);
    }
    cell.Str = Book_->AddString(std::move(utf8));
    Sheet().Put(at.Row, at.Col, cell);
}

void tLotusBook::PutBlank(const tLotusCellAt& at, std::size_t origin) {
    Check(at, origin);
    PendingText_ = false;
    tCell cell;
    cell.Xf = XfOf(at.Format);
    cell.Origin = static_cast<std::uint32_t>(origin);
    Sheet().Put(at.Row, at.Col, cell);
}

void tLotusBook::AddName(std::string utf8, std::uint16_t col1, std::uint16_t row1,
                         std::uint16_t col2, std::uint16_t row2) {
    tDefinedName name;
    name.Name = std::move(utf8);
    if (name.Name.empty()) {
        return;
    }
    // Corners may come in either order: columns 5 and 2 become 2 to 5. As c2 is the larger, a
    // single column of -1, held as 65535, is enough to leave out the area.
    const auto c1 = std::min(col1, col2), c2 = std::max(col1, col2);
    const auto r1 = std::min(row1, row2), r2 = std::max(row1, row2);
    // An undefined range is stored with a column of -1: keep the name, without a rectangle.
    // Rows are 16-bit here, so every row fits the sheet.
    if (c2 < kMaxCols) {
        name.Sheet = 0;
        name.Area = tArea{r1, r2, c1, c2};
    }
    Book_->Names.push_back(std::move(name));
}

std::unique_ptr<tWorkbook> tLotusBook::Finish() {
    // The order must match XfOf's return values. Book_ is null after the move below.
    Book_->XfIsDate = {false, true, DefaultIsDate_};
    return std::move(Book_);
}

} // namespace sheetrun::engine
