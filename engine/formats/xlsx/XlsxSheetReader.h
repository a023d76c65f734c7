// Streaming one worksheet part into a sheet of the model: no part is held whole.
#pragma once

#include <cstdint>
#include <memory>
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

// The same through the fast scanner (tXmlScanner), which reads the part where its bytes lie.
// Feed returns false once the scanner has given up on the part: a construct it leaves to the
// full parser, or a fault of any kind. The sheet and the workbook's strings then hold some of
// the part, and it is to be read again from the start by tXlsxSheetReader into a fresh sheet,
// whose verdict stands.
class tXlsxSheetScanner {
public:
    tXlsxSheetScanner(tWorkbook& book, tSheet& sheet, std::uint32_t sharedStrings);
    ~tXlsxSheetScanner();
    tXlsxSheetScanner(const tXlsxSheetScanner&) = delete;
    tXlsxSheetScanner& operator=(const tXlsxSheetScanner&) = delete;

    bool Feed(std::string_view piece, bool last);

private:
    struct tImpl;
    std::unique_ptr<tImpl> Impl_;
};

// The serial number (days since 1899-12-30) of an ISO 8601 date and time text, or nullopt.
std::optional<double> IsoDateSerial(std::string_view text);

} // namespace sheetrun::engine
