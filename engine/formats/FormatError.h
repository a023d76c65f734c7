// The one error type of the file formats, apart from the dispatcher that picks a reader, so
// that every reader and writer can name it without depending on all the others.
#pragma once

#include <stdexcept>

namespace sheetrun::engine {

// A file that cannot be read as a workbook: malformed, encrypted, or of a format we do not
// read. The message names the stream or sheet, the record and the offset where it can.
class tFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace sheetrun::engine
