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

// A row number attribute ("1" .. "1048576") as a 0-based row. Every cell reference of a
// worksheet comes through here, inline: digits by hand, leading zeros taken, at most seven
// others (the last row has seven digits) checked once at the end.
inline std::optional<std::uint32_t> ParseRowNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == '0') {
        ++i;
    }
    if (text.size() - i > 7) {
        return std::nullopt;
    }
    std::uint32_t row = 0;
    for (; i < text.size(); ++i) {
        const auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i] - '0'));
        if (digit > 9) {
            return std::nullopt;
        }
        row = row * 10 + digit;
    }
    if (row == 0 || row > kXlsxMaxRows) {
        return std::nullopt;
    }
    return row - 1;
}

// "B3" -> row 2, col 1; nullopt for anything else (no $, no lower case, inside the limits).
inline std::optional<tCellRef> ParseCellRef(std::string_view text) {
    std::size_t i = 0;
    std::uint32_t col = 0;
    while (i < text.size() && i < 3 && text[i] >= 'A' && text[i] <= 'Z') {
        col = col * 26 + static_cast<std::uint32_t>(text[i] - 'A' + 1);
        ++i;
    }
    if (i == 0 || col > kXlsxMaxCols) {
        return std::nullopt;
    }
    const auto row = ParseRowNumber(text.substr(i));
    if (!row) {
        return std::nullopt;
    }
    return tCellRef{*row, col - 1};
}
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
