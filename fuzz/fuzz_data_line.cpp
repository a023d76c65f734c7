// Data lines on arbitrary bytes: both cuts and the number text. The first byte picks the
// number of components (1 to 8); the rest is the line. Checks what the cuts promise: N places
// filled, values without blanks;
// and that a number text reads the same with either decimal separator.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/DataFile.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t n = 1 + data[0] % 8;
    const std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> components(n);
    std::string value;
    sheetrun::tRunStatus status;
    const int count = sheetrun::SplitDataLine(line, components, value, status);
    Check(components.size() == n);
    Check(value.find(' ') == std::string::npos);
    Check(count >= 0);
    Check(!status.Failed ||
          (status.ErrorCode == sheetrun::tErrorCode::InvalidSourceFile && count == 0));

    if (!line.empty()) {
        std::vector<std::string> matched(n);
        sheetrun::tRunStatus cut;
        const std::string tail = sheetrun::SplitMatchLine(line, matched, cut);
        Check(tail.find(' ') == std::string::npos);
        Check(matched.size() == n);
        Check(!cut.Failed || cut.ErrorCode == sheetrun::tErrorCode::InvalidSourceFile);
    }

    // The same text under the other separator: swapping "." and "," changes nothing else.
    std::string swapped(line);
    for (char& c : swapped) {
        c = c == '.' ? ',' : c == ',' ? '.' : c;
    }
    long double dot = 0;
    bool dotOk = true;
    try {
        dot = sheetrun::TextToNumber(line, '.');
        Check(std::isfinite(dot));
    } catch (const sheetrun::tConversionError&) {
        dotOk = false;
    }
    try {
        const long double comma = sheetrun::TextToNumber(swapped, ',');
        Check(dotOk && comma == dot);
    } catch (const sheetrun::tConversionError&) {
        Check(!dotOk);
    }
    return 0;
}
