// The Lotus International Character Set of 1-2-3 release 2 labels, as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace sheetrun::engine {

// Bytes 0x20-0x7F are ASCII; the upper half is close to Latin-1 with a few Lotus-only places.
// Control bytes other than tab, CR and LF, and the overstrike marks (0x80-0x9F), which only
// make sense with the character they modify, become '?'.
std::string LicsToUtf8(std::string_view bytes);

} // namespace sheetrun::engine
