// The CRC-32 of zip entries (the polynomial zlib's crc32 uses), continued over pieces.
#pragma once

#include <cstdint>
#include <string_view>

namespace sheetrun::engine {

// The CRC of the bytes that gave crc followed by bytes; 0 starts a new one. Where the
// processor multiplies without carries (PCLMULQDQ), sixteen bytes are folded at a step
// instead of going through zlib's tables byte by byte.
std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes);

} // namespace sheetrun::engine
