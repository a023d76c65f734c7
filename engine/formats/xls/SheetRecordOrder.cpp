#include "engine/formats/xls/SheetRecordOrder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace sheetrun::engine {

namespace {

// The worksheet substream in its documented order.
constexpr auto kOrder = std::to_array<std::uint16_t>({
    0x0809, // BOF
    0x020B, // INDEX
    0x000D, // CALCMODE: the calculation settings block
    // Sheet settings
    0x002A, // PRINTHEADERS
    0x002B, // PRINTGRIDLINES
    0x0082, // GRIDSET
    0x0080, // GUTS
    0x0225, // DEFAULTROWHEIGHT
    0x008C, // COUNTRY
    0x0081, // WSBOOL (SHEETPR)
    // Page settings
    0x001B, // HORIZONTALPAGEBREAKS
    0x001A, // VERTICALPAGEBREAKS
    0x0014, // HEADER
    0x0015, // FOOTER
    0x0083, // HCENTER
    0x0084, // VCENTER
    0x0026, // LEFTMARGIN
    0x0027, // RIGHTMARGIN
    0x0028, // TOPMARGIN
    0x0029, // BOTTOMMARGIN
    0x004D, // PLS
    0x00A1, // PAGESETUP
    0x00E9, // BITMAP
    // Worksheet protection
    0x0012, // PROTECT
    0x00DD, // SCENPROTECT
    0x0063, // OBJECTPROTECT
    0x0013, // PASSWORD
    // Column settings
    0x0055, // DEFCOLWIDTH
    0x007D, // COLINFO
    0x0090, // SORT
    0x0200, // DIMENSIONS
    0x0208, // ROW: the cell table
    // View settings
    0x023E, // WINDOW2
    0x00A0, // SCL
    0x0041, // PANE
    0x001D, // SELECTION
    0x00AB, // GCW
    0x0099, // STANDARDWIDTH
    0x00E5, // MERGEDCELLS
    0x015F, // LABELRANGES
    0x00EF, // PHONETICPR
    0x01B0, // CONDFMT
    0x01B8, // HLINK
    0x01B2, // DVAL
    0x0862, // SHEETLAYOUT
    0x0867, // SHEETPROTECTION
    0x0868, // RANGEPROTECTION
    0x000A, // EOF
});

// Records that share the place of another: the rest of a block or table, or of the cell table.
// The calculation settings are one block whose order among themselves writers do not agree on
// (the spreadsheet application itself writes CALCMODE before CALCCOUNT): they stay as written.
constexpr auto kSamePlace = std::to_array<std::pair<std::uint16_t, std::uint16_t>>({
    {0x005E, 0x000D}, // UNCALCED
    {0x000C, 0x000D}, // CALCCOUNT
    {0x000E, 0x000D}, // PRECISION
    {0x000F, 0x000D}, // REFMODE
    {0x0010, 0x000D}, // DELTA
    {0x0011, 0x000D}, // ITERATION
    {0x0022, 0x000D}, // DATEMODE
    {0x005F, 0x000D}, // SAVERECALC
    {0x01B1, 0x01B0}, // CF: the conditional formatting table
    {0x0800, 0x01B8}, // HLINKTOOLTIP: the hyperlink table
    {0x01BE, 0x01B2}, // DV: the data validity table
    {0x00D7, 0x0208}, // DBCELL
    {0x0006, 0x0208}, // FORMULA
    {0x0207, 0x0208}, // STRING
    {0x04BC, 0x0208}, // SHRFMLA
    {0x0221, 0x0208}, // ARRAY
    {0x0236, 0x0208}, // TABLEOP
    {0x0201, 0x0208}, // BLANK
    {0x00BE, 0x0208}, // MULBLANK
    {0x0203, 0x0208}, // NUMBER
    {0x027E, 0x0208}, // RK
    {0x00BD, 0x0208}, // MULRK
    {0x00FD, 0x0208}, // LABELSST
    {0x0204, 0x0208}, // LABEL
    {0x00D6, 0x0208}, // RSTRING
    {0x0205, 0x0208}, // BOOLERR
});

constexpr int RankOf(std::uint16_t id) {
    for (std::size_t k = 0; k < kOrder.size(); ++k) {
        if (kOrder[k] == id) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

// Every id the lists name lies below this; any id at or above it has no documented place.
constexpr std::size_t kRankedIds = 0x0870;

// The place of every id below kRankedIds, worked out once when the program is built: a sheet
// can hold millions of records, each asking for its place twice per save.
constexpr auto kRanks = [] {
    std::array<std::int8_t, kRankedIds> ranks{};
    ranks.fill(-1);
    for (std::size_t k = 0; k < kOrder.size(); ++k) {
        ranks[kOrder[k]] = static_cast<std::int8_t>(k);
    }
    // A record that shares another's place takes it, whatever it had.
    for (const auto& [member, place] : kSamePlace) {
        ranks[member] = static_cast<std::int8_t>(RankOf(place));
    }
    return ranks;
}();

static_assert(kOrder.size() < 128, "ranks are kept in a signed byte");
static_assert(std::all_of(kOrder.begin(), kOrder.end(),
                          [](std::uint16_t id) { return id < kRankedIds; }));
static_assert(std::all_of(kSamePlace.begin(), kSamePlace.end(),
                          [](const auto& p) { return p.first < kRankedIds; }));

} // namespace

std::optional<int> SheetRecordRank(std::uint16_t id) {
    if (id >= kRankedIds || kRanks[id] < 0) {
        return std::nullopt;
    }
    return kRanks[id];
}

int CellTableRank() {
    return RankOf(0x0208);
}

} // namespace sheetrun::engine
