// What the 1-2-3 and Quattro Pro readers share: the record framing, the cell header, the
// special values and the format byte, and building the one-sheet workbook from them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// Record types both families use.
namespace lotus {
inline constexpr std::uint16_t kBof = 0x0000;
inline constexpr std::uint16_t kEof = 0x0001;
inline constexpr std::uint16_t kWindow1 = 0x0007;
inline constexpr std::uint16_t kName = 0x000B;
inline constexpr std::uint16_t kBlank = 0x000C;
inline constexpr std::uint16_t kInteger = 0x000D;
inline constexpr std::uint16_t kNumber = 0x000E;
inline constexpr std::uint16_t kLabel = 0x000F;
inline constexpr std::uint16_t kFormula = 0x0010;
inline constexpr std::uint16_t kString = 0x0033;
inline constexpr std::size_t kNameField = 16; // the NAME record's name field
} // namespace lotus

struct tLotusRecord {
    std::uint16_t Type = 0;
    std::string_view Body;
    std::size_t Offset = 0; // of the record header in the file
};

// Walks the records of a file up to its EOF record. A file that ends before EOF, or whose
// record runs past the end, is malformed.
class tLotusRecords {
public:
    tLotusRecords(std::string_view file, std::string what) : File_(file), What_(std::move(what)) {}
    // The next record; false once EOF has been read.
    bool Next(tLotusRecord& record);

private:
    std::string_view File_;
    std::string What_;
    std::size_t Pos_ = 0;
    bool Done_ = false;
};

struct tLotusCellAt {
    std::uint8_t Format = 0xFF;
    std::uint16_t Col = 0;
    std::uint32_t Row = 0;
};

// Builds the single sheet, named after the file. Formats: XF 0 is a plain number, XF 1 a date,
// XF 2 the sheet's default format (a date or not, from WINDOW1).
class tLotusBook {
public:
    tLotusBook(const std::string& baseName, std::string what);

    void SetDefaultFormat(std::uint8_t format);
    // A number cell; the IEEE infinities are the NA and ERR values. A NaN result of a formula
    // means a text result that the following STRING record holds.
    void PutNumber(const tLotusCellAt& at, double value, bool formula, std::size_t origin);
    void PutText(const tLotusCellAt& at, std::string utf8, std::size_t origin);
    // The text result of the formula read last, at the same cell; ignored after another cell
    // (Quattro Pro puts records of its own between the two).
    void PutFormulaText(const tLotusCellAt& at, std::string utf8, std::size_t origin);
    void PutBlank(const tLotusCellAt& at, std::size_t origin);
    // A named range: two opposite corners, in either order.
    void AddName(std::string utf8, std::uint16_t col1, std::uint16_t row1, std::uint16_t col2,
                 std::uint16_t row2);

    std::unique_ptr<tWorkbook> Finish();

    [[noreturn]] void Fail(const std::string& why, std::size_t offset) const;

private:
    tSheet& Sheet() { return *Book_->Sheets.front(); }
    void Check(const tLotusCellAt& at, std::size_t origin) const;
    static std::uint16_t XfOf(std::uint8_t format);

    std::unique_ptr<tWorkbook> Book_;
    std::string What_;
    bool DefaultIsDate_ = false;
    bool PendingText_ = false; // the last cell was a formula with a text result
    tLotusCellAt Pending_;
};

// The Lotus error values in cells: NA is #N/A. ERR is stored as +infinity and shown as #NUM!, as
// other spreadsheets that import these files show it; so is a NaN without its text.
inline constexpr std::uint8_t kLotusNa = 0x2A;
inline constexpr std::uint8_t kLotusErr = 0x24;

// A cell header: u8 format, u16 column, u16 row.
tLotusCellAt ReadLotusCellAt(std::string_view body);

} // namespace sheetrun::engine
