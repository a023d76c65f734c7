// The words of the BIFF record stream, BIFF2 to BIFF8, in one place: record ids, the smallest
// size of each record the readers take fields from, and the decoders every reader shares (BOF
// ids and versions, RK numbers, cell addresses, MULRK/MULBLANK cell lists, built-in names).
// To add a record: give it an id here, and a minimum size when a reader takes fields from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/formats/ByteCursor.h"

namespace sheetrun::engine::biff {

// Record ids. BIFF2 cell records carry a 3-byte attribute block where later versions have an
// XF index, and keep their own ids below 0x0100; a suffix names the versions an id belongs to
// when another version has its own id for the same record.
enum tRecordId : std::uint16_t {
    kBlank2 = 0x0001,
    kInteger2 = 0x0002,
    kNumber2 = 0x0003,
    kLabel2 = 0x0004,
    kBoolErr2 = 0x0005,
    kFormula = 0x0006, // BIFF2, BIFF5 and BIFF8 layouts
    kString2 = 0x0007,
    kRow2 = 0x0008,
    kBof2 = 0x0009,
    kEof = 0x000A,
    kCalcCount = 0x000C,
    kCalcMode = 0x000D,
    kPrecision = 0x000E,
    kRefMode = 0x000F,
    kDelta = 0x0010,
    kIteration = 0x0011,
    kProtect = 0x0012,
    kPassword = 0x0013,
    kExternSheet = 0x0017,
    kName = 0x0018, // BIFF2, BIFF5 and BIFF8 layouts
    kWindowProtect = 0x0019,
    kSelection = 0x001D,
    kFormat23 = 0x001E,
    kColumnDefault = 0x0020,
    kArray2 = 0x0021,
    kDateMode = 0x0022,
    kExternName = 0x0023,
    kColWidth = 0x0024,
    kDefaultRowHeight2 = 0x0025,
    kPrintHeaders = 0x002A,
    kPrintGridlines = 0x002B,
    kFilePass = 0x002F,
    kFont = 0x0031,
    kTable2 = 0x0036,
    kTableTwoInputs2 = 0x0037, // BIFF2's second form of a data table
    kContinue = 0x003C,
    kWindow1 = 0x003D,
    kWindow2Biff2 = 0x003E,
    kBackup = 0x0040,
    kPane = 0x0041,
    kCodePage = 0x0042,
    kXf2 = 0x0043,
    kIxfe = 0x0044,
    kFontColor = 0x0045,
    kDefColWidth = 0x0055,
    kWriteAccess = 0x005C,
    kUncalced = 0x005E,
    kSaveRecalc = 0x005F,
    kColInfo = 0x007D,
    kGuts = 0x0080,
    kWsBool = 0x0081,
    kGridSet = 0x0082,
    kBoundSheet = 0x0085,
    kCountry = 0x008C,
    kHideObj = 0x008D,
    kPalette = 0x0092,
    kStandardWidth = 0x0099,
    kFnGroupCount = 0x009C,
    kMulRk = 0x00BD,
    kMulBlank = 0x00BE,
    kMms = 0x00C1,
    kRString = 0x00D6,
    kDbCell = 0x00D7,
    kBookBool = 0x00DA,
    kXf = 0x00E0, // BIFF5 and BIFF8
    kInterfaceHdr = 0x00E1,
    kInterfaceEnd = 0x00E2,
    kMergedCells = 0x00E5,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kExtSst = 0x00FF,
    kTabId = 0x013D,
    kUseSelfs = 0x0160,
    kDsf = 0x0161,
    kSupBook = 0x01AE,
    kProt4Rev = 0x01AF,
    kRefreshAll = 0x01B7,
    kProt4RevPass = 0x01BC,
    kDimensions = 0x0200,
    kBlank = 0x0201,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kFormula3 = 0x0206,
    kString = 0x0207,
    kRow = 0x0208,
    kBof3 = 0x0209,
    kIndex = 0x020B,
    kName34 = 0x0218,
    kArray = 0x0221,
    kDefaultRowHeight = 0x0225,
    kFont34 = 0x0231,
    kTable = 0x0236,
    kWindow2 = 0x023E,
    kXf3 = 0x0243,
    kRk = 0x027E,
    kStyle = 0x0293,
    kFormula4 = 0x0406,
    kBof4 = 0x0409,
    kFormat = 0x041E, // BIFF4 to BIFF8
    kXf4 = 0x0443,
    kShrFmla = 0x04BC,
    kBof = 0x0809, // BIFF5 and BIFF8
};

// BOF substream types.
inline constexpr std::uint16_t kBofGlobals = 0x0005;
inline constexpr std::uint16_t kBofWorksheet = 0x0010;
inline constexpr std::uint16_t kBofChart = 0x0020;
inline constexpr std::uint16_t kBofMacro = 0x0040;
inline constexpr std::uint16_t kBofWorkspace = 0x0100;
// The version field of a BIFF8 BOF.
inline constexpr std::uint16_t kBiff8Version = 0x0600;

// The error code #NUM!, given to numbers a sheet cannot hold (infinities, NaN).
inline constexpr std::uint8_t kErrorNum = 0x24;

inline constexpr bool IsBof(std::uint16_t id) {
    return id == kBof2 || id == kBof3 || id == kBof4 || id == kBof;
}

// The rules the BIFF2-5 reader and the conversion on save share, so that both walk a file
// the same way.
// The version a first BOF stands for: BIFF2-4 by their record ids; in a BIFF5/8 BOF the
// version field, where third-party writers put older versions too (0 means BIFF5); 8 for
// BIFF8's own.
inline constexpr int LegacyVersion(std::uint16_t bofId, std::uint16_t version) {
    if (bofId == kBof2 || bofId == kBof3 || bofId == kBof4) {
        return bofId == kBof2 ? 2 : bofId == kBof3 ? 3 : 4;
    }
    if (version == 0x0200 || version == 0x0300 || version == 0x0400) {
        return version >> 8;
    }
    return version == kBiff8Version ? 8 : 5;
}
// Only BIFF5 has workbook globals; any other first BOF starts one sheet whose stream holds
// the workbook's records as well.
inline constexpr bool LegacyHasGlobals(int version, std::uint16_t type) {
    return version == 5 && type == kBofGlobals;
}

// Where a record stands: the minimum sizes differ between the globals and a sheet.
enum class tPart { Globals, Sheet };

// The smallest data size of a BIFF8 record the readers take fields from; 0 for any other.
// In a sheet: row, column and XF (6 bytes) and the fixed fields of each cell record.
inline constexpr std::size_t MinimumSize(std::uint16_t id, tPart part) {
    if (part == tPart::Globals) {
        switch (id) {
        case kDateMode:
            return 2;
        case kFormat:
            return 5;
        case kXf:
            return 4;
        case kSst:
        case kBoundSheet:
            return 8;
        case kWindow1:
            return 12;
        case kSupBook:
            return 4;
        case kExternSheet:
            return 2;
        case kName:
            return 15;
        default:
            return 0;
        }
    }
    switch (id) {
    case kNumber:
        return 14;
    case kRk:
    case kLabelSst:
        return 10;
    case kMulRk:
        return 12;
    case kLabel:
    case kRString:
        return 9;
    case kBlank:
        return 6;
    case kMulBlank:
    case kBoolErr:
        return 8;
    case kFormula:
        return 20;
    case kString:
        return 2;
    default:
        return 0;
    }
}

// The number an RK value stands for: a 30-bit signed integer or the top 30 bits of a double,
// divided by 100 when bit 0 is set.
double RkToDouble(std::uint32_t rk);

// The row and column every cell record starts with.
struct tCellAddress {
    std::uint16_t Row = 0;
    std::uint16_t Col = 0;
};
inline tCellAddress ReadCellAddress(tByteCursor& c) {
    tCellAddress a;
    a.Row = c.U16();
    a.Col = c.U16();
    return a;
}

// The cells of a MULRK (width 6: XF and RK) or MULBLANK (width 2: XF) record, the cursor
// standing after the address: the first address and the number of cells, the cursor left on
// the first cell. nullopt when the size is not a list of such cells or the last column, stored
// after them, does not agree with it.
struct tMulCells {
    tCellAddress First;
    std::size_t Count = 0;
};
std::optional<tMulCells> ReadMulCells(tByteCursor& c, tCellAddress first, std::size_t width);

// The names of the built-in defined names, by their one-character code.
inline constexpr std::array<const char*, 14> kBuiltInNames = {
    "Consolidate_Area", "Auto_Open",       "Auto_Close",   "Extract",        "Database",
    "Criteria",         "Print_Area",      "Print_Titles", "Recorder",       "Data_Form",
    "Auto_Activate",    "Auto_Deactivate", "Sheet_Title",  "_FilterDatabase"};

inline const char* BuiltInName(std::uint32_t code) {
    return code < kBuiltInNames.size() ? kBuiltInNames[code] : nullptr;
}

// The built-in name a BIFF2-5 NAME stands for: flagged (BIFF2 has no such flag), one
// character, a code the table knows. nullptr for any other name, which keeps its text.
inline const char* LegacyBuiltInName(int version, std::uint16_t flags, std::string_view text) {
    return version > 2 && (flags & 0x0020) != 0 && text.size() == 1
               ? BuiltInName(static_cast<std::uint8_t>(text[0]))
               : nullptr;
}

} // namespace sheetrun::engine::biff
