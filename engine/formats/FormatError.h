// The one error type of the file formats, apart from the dispatcher that picks a reader, so
// that every reader and writer can name it without depending on all the others.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sheetrun::engine {

// A file that cannot be read as a workbook: malformed, encrypted, or of a format we do not
// read. The message names the stream or sheet, the record and the offset where it can.
class tFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "0x0203": a record id or type as error messages show it.
inline std::string Hex(std::uint16_t id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "0x0000";
    for (std::size_t i = 0; i < 4; ++i) {
        out[5 - i] = kDigits[(id >> (4 * i)) & 0xF];
    }
    return out;
}

} // namespace sheetrun::engine
