#include "engine/model/Reference.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

// One side of an area: column letters, row digits, or both.
struct tCorner {
    std::optional<std::uint32_t> Col; // 0-based
    std::optional<std::uint32_t> Row; // 0-based
};

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<tCorner> ParseCorner(std::string_view s) {
    std::size_t pos = 0;
    const auto take = [&](char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };
    take('$');
    const std::size_t lettersStart = pos;
    while (pos < s.size() && IsLetter(s[pos])) {
        ++pos;
    }
    const std::string_view letters = s.substr(lettersStart, pos - lettersStart);
    const bool rowDollar = take('$');
    const std::size_t digitsStart = pos;
    while (pos < s.size() && IsDigit(s[pos])) {
        ++pos;
    }
    const std::string_view digits = s.substr(digitsStart, pos - digitsStart);
    if (pos != s.size() || (letters.empty() && digits.empty()) || (rowDollar && digits.empty()) ||
        (rowDollar && letters.empty())) {
        return std::nullopt;
    }
    tCorner corner;
    if (!letters.empty()) {
        if (letters.size() > 3) {
            return std::nullopt;
        }
        std::uint32_t col = 0;
        for (char c : letters) {
            col = col * 26 + static_cast<std::uint32_t>((c | 0x20) - 'a' + 1);
        }
        if (col > kMaxCols) {
            return std::nullopt;
        }
        corner.Col = col - 1;
    }
    if (!digits.empty()) {
        const std::string_view significant =
            digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
        if (significant.empty() || significant.size() > 5) {
            return std::nullopt;
        }
        std::uint32_t row = 0;
        for (char c : significant) {
            row = row * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (row > kMaxRows) {
            return std::nullopt;
        }
        corner.Row = row - 1;
    }
    return corner;
}

// Splits at the commas that are not inside a quoted sheet name.
std::vector<std::string_view> SplitAreas(std::string_view text) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            quoted = !quoted; // '' inside a quoted name toggles twice
        } else if (text[i] == ',' && !quoted) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

[[noreturn]] void Refuse(std::string_view text) {
    throw std::invalid_argument("\"" + std::string(text) + "\" names no range");
}

// A text that is no address and no name: the message lists what the workbook does have, for
// the user who mistyped one.
[[noreturn]] void RefuseList(std::string_view text, std::string_view what,
                             const std::vector<std::string>& present) {
    std::string message = "\"" + std::string(text) + "\" names no range; the workbook's ";
    message += what;
    message += present.empty() ? std::string(": none") : std::string(" are");
    for (std::size_t i = 0; i < present.size(); ++i) {
        message += (i == 0 ? " \"" : ", \"") + present[i] + "\"";
    }
    throw std::invalid_argument(message);
}

std::int32_t SheetIndex(const tWorkbook& book, std::string_view name, std::string_view text) {
    const std::string folded = FoldCase(name);
    for (std::size_t i = 0; i < book.Sheets.size(); ++i) {
        if (FoldCase(book.Sheets[i]->Name) == folded) {
            return static_cast<std::int32_t>(i);
        }
    }
    std::vector<std::string> sheets;
    for (const auto& sheet : book.Sheets) {
        sheets.push_back(sheet->Name);
    }
    RefuseList(text, "sheets", sheets);
}

const tDefinedName* FindName(const tWorkbook& book, std::int32_t scope, std::string_view name) {
    const std::string folded = FoldCase(name);
    const tDefinedName* global = nullptr;
    for (const auto& n : book.Names) {
        if (FoldCase(n.Name) != folded) {
            continue;
        }
        if (n.Scope == scope) {
            return &n;
        }
        if (n.Scope == -1 && !global) {
            global = &n;
        }
    }
    return global;
}

tReference ResolveArea(const tWorkbook& book, std::int32_t currentSheet, std::string_view text) {
    std::int32_t sheet = currentSheet;
    std::string_view rest = text;
    if (!text.empty() && text[0] == '\'') {
        std::string name;
        std::size_t pos = 1;
        for (;;) {
            if (pos >= text.size()) {
                Refuse(text);
            }
            if (text[pos] == '\'') {
                if (pos + 1 < text.size() && text[pos + 1] == '\'') {
                    name += '\'';
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            name += text[pos++];
        }
        if (name.empty() || pos >= text.size() || text[pos] != '!') {
            Refuse(text);
        }
        sheet = SheetIndex(book, name, text);
        rest = text.substr(pos + 1);
    } else if (const auto bang = text.find('!'); bang != std::string_view::npos) {
        if (bang == 0) {
            Refuse(text);
        }
        sheet = SheetIndex(book, text.substr(0, bang), text);
        rest = text.substr(bang + 1);
    }
    if (rest.empty()) {
        Refuse(text);
    }
    if (sheet < 0 || static_cast<std::size_t>(sheet) >= book.Sheets.size()) {
        Refuse(text);
    }
    if (const auto area = ParseArea(rest)) {
        return {sheet, *area};
    }
    const tDefinedName* name = FindName(book, sheet, rest);
    if (!name) {
        std::vector<std::string> names;
        for (const auto& n : book.Names) {
            names.push_back(n.Name);
        }
        RefuseList(text, "defined names", names);
    }
    if (!name->Area || !name->Sheet || *name->Sheet < 0 ||
        static_cast<std::size_t>(*name->Sheet) >= book.Sheets.size()) {
        Refuse(text);
    }
    return {*name->Sheet, *name->Area};
}

} // namespace

std::optional<tArea> ParseArea(std::string_view text) {
    const auto colon = text.find(':');
    const auto first = ParseCorner(text.substr(0, colon));
    if (!first) {
        return std::nullopt;
    }
    if (colon == std::string_view::npos) {
        if (!first->Col || !first->Row) {
            return std::nullopt;
        }
        return tArea{*first->Row, *first->Row, static_cast<std::uint16_t>(*first->Col),
                     static_cast<std::uint16_t>(*first->Col)};
    }
    const auto second = ParseCorner(text.substr(colon + 1));
    if (!second || first->Col.has_value() != second->Col.has_value() ||
        first->Row.has_value() != second->Row.has_value()) {
        return std::nullopt;
    }
    const std::uint32_t c1 = first->Col.value_or(0);
    const std::uint32_t c2 = second->Col.value_or(kMaxCols - 1);
    const std::uint32_t r1 = first->Row.value_or(0);
    const std::uint32_t r2 = second->Row.value_or(kMaxRows - 1);
    return tArea{std::min(r1, r2), std::max(r1, r2), static_cast<std::uint16_t>(std::min(c1, c2)),
                 static_cast<std::uint16_t>(std::max(c1, c2))};
}

tReference ResolveReference(const tWorkbook& book, std::int32_t currentSheet,
                            std::string_view text) {
    const auto areas = SplitAreas(text);
    std::optional<tReference> first;
    for (const auto area : areas) {
        const tReference ref = ResolveArea(book, currentSheet, area);
        if (!first) {
            first = ref;
        }
    }
    return *first;
}

std::string CellName(std::uint32_t row, std::uint32_t col) {
    std::string letters;
    for (std::uint64_t n = std::uint64_t{col} + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return letters + std::to_string(std::uint64_t{row} + 1);
}

} // namespace sheetrun::engine
