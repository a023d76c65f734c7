// Cell references, error texts and number texts as worksheet XML writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sheetrun::engine {

// Rows and columns a worksheet can address.
inline constexpr std::uint32_t kXlsxMaxRows = 1048576;
inline constexpr std::uint32_t kXlsxMaxCols = 16384;

struct tCellRef {
    std::uint32_t Row = 0; // 0-based
    std::uint32_t Col = 0;
};

// "B3" -> row 2, col 1; nullopt for anything else (no $, no lower case, inside the limits).
std::optional<tCellRef> ParseCellRef(std::string_view text);
// A row number attribute ("1" .. "1048576") as a 0-based row.
std::optional<std::uint32_t> ParseRowNumber(std::string_view text);
void AppendCellRef(std::string& out, std::uint32_t row, std::uint32_t col);

// The error code of an error text (#DIV/0! -> 0x07); #N/A for a text not known.
std::uint8_t ErrorCodeOf(std::string_view text);
const char* ErrorTextOf(std::uint8_t code);

// A cell's number text, whole, as std::from_chars reads it (the same double, bit for bit):
// false for anything it does not read whole. Plain decimals are read without the library.
bool ReadCellNumber(std::string_view text, double& value);

// The shortest decimal text that reads back as the same double.
void AppendShortestNumber(std::string& out, double value);

// Text of a string item: _xHHHH_ stands for the character HHHH.
std::string DecodeEscapedText(std::string_view text);
// The reverse, for characters XML cannot carry and for text that looks like an escape.
void AppendCellText(std::string& out, std::string_view utf8);

} // namespace sheetrun::engine
