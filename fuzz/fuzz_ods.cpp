// content.xml of an OpenDocument spreadsheet from arbitrary bytes: a workbook or a clean
// tFormatError, and repeated rows or cells never cost more than the budget allows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/formats/Formats.h"
#include "engine/formats/zip/ZipWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetrun::engine;
    tZipWriter zip;
    zip.AddStored("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
    zip.AddStored("content.xml", std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const auto book = ReadWorkbook(zip.Finish(), "fuzz");
        for (const auto& sheet : book->Sheets) {
            for (std::uint32_t row = 0; row < sheet->RowCount(); ++row) {
                for (const auto& entry : sheet->Row(row)) {
                    if (entry.Cell.Type == tCellType::Text &&
                        entry.Cell.Str >= book->Strings.size()) {
                        __builtin_trap();
                    }
                }
            }
        }
    } catch (const tFormatError&) {
    }
    return 0;
}
