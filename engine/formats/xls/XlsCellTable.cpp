#include "engine/formats/xls/XlsCellTable.h"

namespace sheetrun::engine {

std::string DefaultRowBody(std::uint32_t row, std::uint16_t firstCol, std::uint16_t lastColPlus1) {
    tRecordData d;
    // Height 255 twips (the default for a 10-point font), no custom height; the option word
    // has its always-set bit and the default cell XF 15 in the format field.
    d.U16(static_cast<std::uint16_t>(row)).U16(firstCol).U16(lastColPlus1).U16(0x00FF);
    d.U16(0).U16(0).U32(0x000F0100u);
    return std::move(d.Data);
}

} // namespace sheetrun::engine
