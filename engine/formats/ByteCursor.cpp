/*
 * Reports a read past the end, at the offset where it began.
 */
#include "engine/formats/ByteCursor.h"

namespace sheetrun::engine {

void tByteCursor::Short(std::size_t n) const {
    Fail("needs " + std::to_string(n) + " more bytes, has " + std::to_string(Left()), Pos_);
}

} // namespace sheetrun::engine
