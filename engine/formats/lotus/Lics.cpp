#include "engine/formats/lotus/Lics.h"

#include "platform/Utf8.h"

#include <array>
#include <cstdint>

namespace sheetrun::engine {

namespace {

// 0xA0-0xBF, where LICS leaves Latin-1 for its own symbols.
constexpr std::array<char16_t, 32> kLicsA0 = {
    0x0192, 0x00A1, 0x00A2, 0x00A3, 0x201C, 0x00A5, 0x20A7, 0x00A7, // A0-A7
    0x00A4, 0x00A9, 0x00AA, 0x00AB, 0x0394, 0x03C0, 0x2265, 0x00F7, // A8-AF
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x201D, 0x00B5, 0x00B6, 0x00B7, // B0-B7
    0x2122, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x2264, 0x00BF, // B8-BF
};

char32_t LicsChar(std::uint8_t b) {
    if (b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b < 0x7F)) {
        return b;
    }
    if (b >= 0xA0 && b < 0xC0) {
        return kLicsA0[b - 0xA0];
    }
    switch (b) {
    case 0x95:
        return 0x0131; // dotless i
    case 0x99:
        return 0x00A0;
    case 0xD7:
        return 0x0152; // OE
    case 0xDD:
        return 0x0178; // Y diaeresis
    case 0xF7:
        return 0x0153; // oe
    case 0xFD:
        return 0x00FF; // y diaeresis
    case 0xFF:
        return '?';
    default:
        break;
    }
    if (b >= 0xC0) {
        return b; // the accented letters sit where Latin-1 has them
    }
    return '?';
}

} // namespace

std::string LicsToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        AppendUtf8(out, LicsChar(static_cast<std::uint8_t>(c)));
    }
    return out;
}

} // namespace sheetrun::engine
