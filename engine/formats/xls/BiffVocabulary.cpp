#include "engine/formats/xls/BiffVocabulary.h"

#include <cstring>

namespace sheetrun::engine::biff {

double RkToDouble(std::uint32_t rk) {
    double value;
    if ((rk & 0x02) != 0) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) != 0 ? value / 100 : value;
}

std::optional<tMulCells> ReadMulCells(tByteCursor& c, tCellAddress first, std::size_t width) {
    const std::size_t start = c.Pos();
    if (c.Left() < 2 || (c.Left() - 2) % width != 0) {
        return std::nullopt;
    }
    const std::size_t count = (c.Left() - 2) / width;
    c.Skip(count * width);
    const std::uint16_t last = c.U16();
    if (count == 0 || last < first.Col || last - first.Col + 1u != count) {
        return std::nullopt;
    }
    c.Seek(start);
    return tMulCells{first, count};
}

} // namespace sheetrun::engine::biff
