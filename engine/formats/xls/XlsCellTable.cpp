#include "engine/formats/xls/XlsCellTable.h"

#include <bit>
#include <cmath>

namespace sheetrun::engine {

std::string DefaultRowBody(std::uint32_t row, std::uint16_t firstCol, std::uint16_t lastColPlus1) {
    tRecordData d;
    // Height 255 twips (the default for a 10-point font), no custom height; the option word
    // has its always-set bit and the default cell XF 15 in the format field.
    d.U16(static_cast<std::uint16_t>(row)).U16(firstCol).U16(lastColPlus1).U16(0x00FF);
    d.U16(0).U16(0).U32(0x000F0100u);
    return std::move(d.Data);
}

std::optional<std::uint32_t> EncodeRk(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const auto exact = [value](std::uint32_t rk) {
        const double back = DecodeRk(rk);
        // Bit for bit, so that -0.0 is not taken for 0.0.
        return std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(value);
    };
    constexpr double kMin = -536870912.0; // 30-bit signed range
    constexpr double kMax = 536870911.0;
    if (value >= kMin && value <= kMax && value == std::floor(value)) {
        const auto rk = static_cast<std::uint32_t>(static_cast<std::int32_t>(value)) << 2 | 2u;
        if (exact(rk)) {
            return rk;
        }
    }
    // value * 100 may miss the integer by rounding; the nearest one is checked by decoding.
    const double scaled = std::round(value * 100.0);
    if (scaled >= kMin && scaled <= kMax) {
        const auto rk = static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled)) << 2 | 3u;
        if (exact(rk)) {
            return rk;
        }
    }
    return std::nullopt;
}

} // namespace sheetrun::engine
