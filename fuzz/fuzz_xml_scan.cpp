// The fast XML scanner against the expat reader on arbitrary bytes, cut into pieces of a size
// the first two bytes choose: whatever the scanner reads to the end, expat must accept too,
// with the same names, attributes and text. A document the scanner gives up on is expat's
// alone, so nothing is asked of it then.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/support/XmlEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t piece = 1 + (static_cast<std::size_t>(data[0]) << 8 | data[1]);
    const std::string_view document(reinterpret_cast<const char*>(data) + 2, size - 2);
    const auto scanned = sheetrun::test::ScannerEvents(document, piece);
    if (!scanned) {
        return 0;
    }
    const auto expat = sheetrun::test::ExpatEvents(document);
    if (!expat || *expat != *scanned) {
        __builtin_trap();
    }
    return 0;
}
