#include "engine/formats/xlsx/XlsxCells.h"

#include <charconv>
#include <cstdio>

#include "engine/formats/xml/XmlReader.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

std::optional<tCellRef> ParseCellRef(std::string_view text) {
    std::size_t i = 0;
    std::uint32_t col = 0;
    while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z' && i < 3) {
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

std::optional<std::uint32_t> ParseRowNumber(std::string_view text) {
    // Every cell reference of a worksheet comes through here: digits by hand.
    std::uint32_t row = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        row = row * 10 + static_cast<std::uint32_t>(c - '0');
        if (row > kXlsxMaxRows) {
            return std::nullopt;
        }
    }
    if (row == 0) {
        return std::nullopt;
    }
    return row - 1;
}

void AppendCellRef(std::string& out, std::uint32_t row, std::uint32_t col) {
    char letters[4];
    int n = 0;
    for (std::uint32_t c = col + 1; c > 0; c = (c - 1) / 26) {
        letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    }
    while (n > 0) {
        out += letters[--n];
    }
    char digits[12];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, row + 1);
    out.append(digits, end);
}

namespace {
struct tErrorText {
    std::uint8_t Code;
    const char* Text;
};
constexpr tErrorText kErrors[] = {{0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"},
                                  {0x17, "#REF!"},  {0x1D, "#NAME?"},  {0x24, "#NUM!"},
                                  {0x2A, "#N/A"}};
} // namespace

std::uint8_t ErrorCodeOf(std::string_view text) {
    for (const auto& e : kErrors) {
        if (text == e.Text) {
            return e.Code;
        }
    }
    return 0x2A;
}

const char* ErrorTextOf(std::uint8_t code) {
    for (const auto& e : kErrors) {
        if (code == e.Code) {
            return e.Text;
        }
    }
    return "#N/A";
}

void AppendShortestNumber(std::string& out, double value) {
    char text[32];
    // to_chars without a format gives the shortest text that reads back exactly.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

std::string DecodeEscapedText(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            std::uint32_t cp = 0;
            bool hex = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const int d = HexDigit(text[i + k]);
                hex = hex && d >= 0;
                cp = cp << 4 | static_cast<std::uint32_t>(d < 0 ? 0 : d);
            }
            if (hex && (cp < 0xD800 || cp > 0xDFFF)) {
                AppendUtf8(out, static_cast<char32_t>(cp));
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void AppendCellText(std::string& out, std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
        const bool looksEscaped = c == '_' && i + 6 < utf8.size() && utf8[i + 1] == 'x' &&
                                  utf8[i + 6] == '_' && HexDigit(utf8[i + 2]) >= 0 &&
                                  HexDigit(utf8[i + 3]) >= 0 && HexDigit(utf8[i + 4]) >= 0 &&
                                  HexDigit(utf8[i + 5]) >= 0;
        if (control || looksEscaped) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "_x%04X_", static_cast<unsigned>(c));
            out += escape;
        } else {
            AppendXmlEscaped(out, utf8.substr(i, 1));
        }
    }
}

} // namespace sheetrun::engine
