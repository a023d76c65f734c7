// The cell records of a worksheet, BIFF2 to BIFF8, read by one reader that takes the BIFF
// version: BLANK, NUMBER, RK, MULRK, MULBLANK, LABEL, RSTRING, LABELSST, BOOLERR, FORMULA and
// the STRING that gives a formula its text, with the BIFF2 forms and their attribute blocks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/xls/BiffVocabulary.h"
#include "engine/formats/xls/XlsSource.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine::biff {

// The XFs of a BIFF2-5 file as far as cells need them: the number format of each, the IXFE
// that BIFF2 cells may point at, and XFs made up per number format for BIFF2 files that have
// no XF records.
struct tLegacyXfs {
    std::vector<std::uint16_t> Formats; // number format of each XF
    bool HasXfRecords = false;
    std::uint16_t Ixfe = 0;
    std::map<std::uint16_t, std::uint16_t> MadeUp; // number format -> XF

    // The XF a BIFF2 attribute block names; 63 points to the IXFE before the cell.
    std::uint16_t FromAttributes(tByteCursor& c);
};

// One record of a sheet's body.
struct tCellRecord {
    tBiffRecord Header;    // where it stands in the stream
    std::string_view Data; // its data; BIFF2-5: joined with its CONTINUE records
    std::uint32_t Origin;  // what the cells read from it carry as tCell::Origin
};

class tCellReader {
public:
    // version: 2 to 5, or 8. BIFF8 texts are Unicode (read across CONTINUE from stream);
    // older texts are bytes in the file's code page, cut at the longest cell text and turned
    // into UTF-8 when the code page is known, and numbers a sheet cannot hold become #NUM!.
    // what names the sheet or stream in messages; xfs is needed for BIFF2 only;
    // sstStrings bounds LABELSST indexes.
    tCellReader(int version, std::string_view stream, std::string what, tWorkbook& book,
                tSheet& sheet, tLegacyXfs* xfs = nullptr, std::uint32_t sstStrings = 0);

    // Reads the cells of rec, the formula text of a STRING, or a BIFF2 IXFE; returns false
    // for any other record, which it leaves alone.
    bool Read(const tCellRecord& rec);

    // A cell that did not fit the room its row had.
    struct tHeldCell {
        tCellAddress At;
        tCell Cell;
    };
    // From now on the cells go only into the room their rows already have
    // (tSheet::PutInRoom), so that another reader may fill other rows of the sheet at the same
    // time; a cell that does not fit is added to held, to be put once both have ended.
    void PutInRoomOnly(std::vector<tHeldCell>& held) { Held_ = &held; }

private:
    [[noreturn]] void Fail(const std::string& why) const;
    void Put(tCellAddress at, tCell cell);
    tCell Cell(std::uint16_t xf, tCellType type) const;
    void SetNumber(tCell& cell, double value) const;
    std::uint32_t AddText(std::string text);
    std::uint32_t EmptyString();

    void ReadBiff2Cell(tByteCursor& c);
    void ReadNumber(tByteCursor& c);
    void ReadRk(tByteCursor& c);
    void ReadMulRk(tByteCursor& c);
    void ReadMulBlank(tByteCursor& c);
    tMulCells MulCells(tByteCursor& c, std::size_t width);
    void ReadBlank(tByteCursor& c);
    void ReadLabelSst(tByteCursor& c);
    void ReadLabel(tByteCursor& c);
    void ReadBoolErr(tByteCursor& c);
    void ReadFormula(tByteCursor& c, bool biff2);
    void ReadString(tByteCursor& c);

    int Version_;
    std::string_view Stream_;
    std::string What_;
    tWorkbook& Book_;
    tSheet& Sheet_;
    tLegacyXfs* Xfs_;
    std::uint32_t SstStrings_;
    const tCellRecord* Rec_ = nullptr;
    std::optional<tCellAddress> Pending_; // a formula awaiting the STRING with its text
    std::optional<std::uint32_t> Empty_;
    std::vector<tHeldCell>* Held_ = nullptr;
};

} // namespace sheetrun::engine::biff
