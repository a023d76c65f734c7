#include "engine/formats/cfb/CompoundFile.h"

#include <algorithm>

namespace sheetrun::engine {

namespace {

// Simple upper-casing for the sibling order: ASCII, Latin-1, Greek and Cyrillic lower case.
// The format upper-cases with the simple Unicode mapping; these cover real names.
char16_t Upper(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c >= 0x430 && c <= 0x44F) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c >= 0x450 && c <= 0x45F) {
        return static_cast<char16_t>(c - 0x50);
    }
    return c;
}

} // namespace

int CompareCfbNames(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = Upper(a[i]);
        const char16_t y = Upper(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

std::vector<std::uint32_t> tCompoundFile::Children(std::uint32_t storage) const {
    std::vector<std::uint32_t> out;
    if (storage >= Entries.size()) {
        return out;
    }
    // In-order walk with an explicit stack; the visit count bounds it even if links loop.
    std::vector<std::uint32_t> stack;
    std::vector<bool> seen(Entries.size(), false);
    std::uint32_t node = Entries[storage].Child;
    while (node != kCfbNoStream || !stack.empty()) {
        while (node != kCfbNoStream && node < Entries.size() && !seen[node]) {
            seen[node] = true;
            stack.push_back(node);
            node = Entries[node].Left;
        }
        if (stack.empty()) {
            break;
        }
        node = stack.back();
        stack.pop_back();
        out.push_back(node);
        node = Entries[node].Right;
    }
    return out;
}

std::optional<std::uint32_t> tCompoundFile::Find(std::uint32_t storage,
                                                 std::u16string_view name) const {
    for (std::uint32_t id : Children(storage)) {
        if (Entries[id].Type != tCfbObjectType::Empty &&
            CompareCfbNames(Entries[id].Name, name) == 0) {
            return id;
        }
    }
    return std::nullopt;
}

} // namespace sheetrun::engine
