// The embedded application's workbook model: what every file reader fills and the writer
// saves. Knows nothing of automation or of file layouts.
#pragma once

#include "engine/model/ChunkArena.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sheetrun::engine {

// Format limits the model keeps to (BIFF8), checked before any state changes.
inline constexpr std::uint32_t kMaxRows = 65536;
inline constexpr std::uint32_t kMaxCols = 256;
inline constexpr std::size_t kMaxSheetName = 31;
inline constexpr std::size_t kMaxCellText = 32767;

enum class tCellType : std::uint8_t { Empty, Number, Text, Boolean, Error };

inline constexpr std::uint32_t kNoOrigin = 0xFFFFFFFFu;

// 16 bytes with the column beside it in the cell store: the value's fields share one slot,
// as only the one the type names is ever read (a million cells are 8 MB less to fill). GCC 12
// takes no designated initializers for it (its bit-fields have defaults): set the fields.
struct tCell {
    union {
        double Number = 0.0; // Number
        std::uint32_t Str;   // Text: index into tWorkbook::Strings
        std::uint8_t Code;   // Boolean (0 or 1) or error code (0x07 = #DIV/0!)
    };
    std::uint32_t Origin = kNoOrigin; // the reader's record this cell came from; none once changed
    std::uint16_t Xf = 0; // the cell's format (BIFF XF index); kept when a value is written
    tCellType Type : 7 = tCellType::Empty; // Empty with an Origin is a formatted blank
    bool Formula : 1 = false;              // the value is a formula's cached result
};

// A rectangle of cells, 0-based and inclusive.
struct tArea {
    std::uint32_t Row1 = 0, Row2 = 0;
    std::uint16_t Col1 = 0, Col2 = 0;
};

enum class tSheetKind : std::uint8_t { Worksheet, Chart, Macro, Other };

// Sparse cell store: one sorted list of cells per used row, the lists kept in the sheet's own
// arena rather than one heap block each.
class tSheet {
public:
    std::string Name;
    tSheetKind Kind = tSheetKind::Worksheet;
    std::uint8_t Visibility = 0;   // 0 visible, 1 hidden, 2 very hidden
    std::int32_t SourceIndex = -1; // position in the file it was read from; -1 when new
    bool Modified = false;         // a cell was written since it was read

    // Cell at (row, col), or nullptr when the cell holds nothing at all.
    const tCell* Find(std::uint32_t row, std::uint16_t col) const;
    // Stores the cell; the reader's way in (does not mark the sheet modified).
    void Put(std::uint32_t row, std::uint16_t col, const tCell& cell);
    // Put for a cell whose row already has room for it (ReserveRows): touches nothing but
    // that row, so that two threads may fill different rows at once. False, with nothing
    // stored, when the row has no room left for it.
    bool PutInRoom(std::uint32_t row, std::uint16_t col, const tCell& cell);
    // Makes room for that many more cells in the row, so that a reader that knows the count
    // ahead does not grow the row step by step.
    void ReserveRow(std::uint32_t row, std::size_t cells);
    // ReserveRow for rows 0, 1, 2... with counts[row] more cells each (0: none), their room
    // taken in one piece.
    void ReserveRows(std::span<const std::uint16_t> counts);
    // Removes the cell entirely.
    void Erase(std::uint32_t row, std::uint16_t col);

    // Bounding box of the stored cells; nullopt for an empty sheet.
    std::optional<tArea> UsedArea() const;
    std::size_t CellCount() const;
    // Bytes of room the cell store has taken, used or not.
    std::size_t StoreBytes() const { return Cells_.BlockBytes(); }

    // The column (below kMaxCols, so one byte) goes into the cell's tail padding: 16 bytes a
    // cell where the compiler allows it (GCC and Clang do), rather than 24.
    class tCol {
    public:
        tCol() = default;
        // An entry is made as {cell, column}; from a column only, so that `c ? 0 : e.Col`
        // still reads the column as a number.
        template <class T>
        requires std::same_as<T, std::uint16_t>
        // NOLINTNEXTLINE(google-explicit-constructor)
        constexpr tCol(T col) : Col_(static_cast<std::uint8_t>(col)) {}
        // NOLINTNEXTLINE(google-explicit-constructor): read as the column it is
        constexpr operator std::uint16_t() const { return Col_; }

    private:
        std::uint8_t Col_ = 0;
    };
    static_assert(kMaxCols <= 256);
    struct tEntry {
        [[no_unique_address]] tCell Cell;
        tCol Col;
    };
    // Rows in ascending order, each a list of entries in ascending column order.
    std::uint32_t RowCount() const { return static_cast<std::uint32_t>(Rows_.size()); }
    // The row's entries, valid until the next change to the row.
    std::span<const tEntry> Row(std::uint32_t row) const;
    // The cell of Row(row)[index], to be given a new value where it lies: its column stays.
    tCell& StoredCell(std::uint32_t row, std::size_t index) { return Rows_[row].Data[index].Cell; }

private:
    struct tRow {
        tEntry* Data = nullptr;
        std::uint16_t Size = 0;
        std::uint16_t Capacity = 0; // entries room was taken for in Cells_
    };
    // Makes room for `cells` entries in the row, keeping those it holds.
    void Grow(tRow& r, std::size_t cells);
    // Stores the cell in the row; without grow, false when that needs more room.
    bool Place(tRow& r, std::uint16_t col, const tCell& cell, bool grow);

    tChunkArena<tEntry, kMaxCols> Cells_;
    std::vector<tRow> Rows_; // index = row; grows to the last used row
};

struct tDefinedName {
    std::string Name;        // UTF-8
    std::int32_t Scope = -1; // -1: the whole workbook; else the index of its sheet
    bool BuiltIn = false;    // Print_Area and the like: not a user name
    bool Hidden = false;
    // The rectangle it names when its formula is one plain reference; nullopt for anything else.
    std::optional<std::int32_t> Sheet; // sheet index of the reference (-1: not in this workbook)
    std::optional<tArea> Area;
};

// Whatever a reader keeps of the original file so the writer can put it back unchanged.
class tSourceImage {
public:
    virtual ~tSourceImage() = default;
};

class tWorkbook {
public:
    std::vector<std::unique_ptr<tSheet>> Sheets;
    std::vector<std::string> Strings; // UTF-8 texts that text cells point into
    std::vector<tDefinedName> Names;
    std::vector<bool> XfIsDate; // per XF index: numbers in it are shown as dates
    bool Date1904 = false;
    std::int32_t ActiveSheet = 0;               // index into Sheets
    std::shared_ptr<const tSourceImage> Source; // set by the reader that opened the file
    std::string FileName;                       // the path it was opened from or saved to

    std::uint32_t AddString(std::string utf8);
    bool IsDateXf(std::uint16_t xf) const { return xf < XfIsDate.size() && XfIsDate[xf]; }

    // Inserts a sheet at the position and shifts every sheet index held by names and the
    // active sheet so they keep pointing at the same sheets.
    tSheet& InsertSheet(std::size_t position, std::string name);
};

} // namespace sheetrun::engine
