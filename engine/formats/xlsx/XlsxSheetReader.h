// Streaming one worksheet part into a sheet of the model: no part is held whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// Reads the cells of a worksheet, fed in pieces. Text cells of shared strings point at the
// shared string of that index (the model's texts start with them, in order); every cell's
// Origin is its place among the part's <c> elements, so that a rewrite can tell which cells
// are unchanged. Cells beyond the model's rows and columns are left out.
class tXlsxSheetReader {
public:
    tXlsxSheetReader(tWorkbook& book, tSheet& sheet, std::uint32_t sharedStrings);
    ~tXlsxSheetReader();
    tXlsxSheetReader(const tXlsxSheetReader&) = delete;
    tXlsxSheetReader& operator=(const tXlsxSheetReader&) = delete;

    void Feed(std::string_view piece, bool last);

private:
    struct tImpl;
    std::unique_ptr<tImpl> Impl_;
};

// The serial number (days since 1899-12-30) of an ISO 8601 date and time text, or nullopt.
std::optional<double> IsoDateSerial(std::string_view text);

} // namespace sheetrun::engine
