// What the .xlsx reader keeps of the file so that a save rewrites only what changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/formats/zip/ZipArchive.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

struct tXlsxSheetPart {
    std::string Part;  // the sheet's part name; empty for a sheet without one
    std::string RelId; // its relationship id in the workbook's relationships
    std::string Name;  // the name it had in the file
};

class tXlsxSource final : public tSourceImage {
public:
    // Keeps the file's bytes (through holder, whatever holds them) and the archive read from
    // them, which points into them.
    tXlsxSource(std::shared_ptr<const void> holder, tZipArchive zip)
        : Holder(std::move(holder)), Zip(std::move(zip)) {}
    tXlsxSource(const tXlsxSource&) = delete;
    tXlsxSource& operator=(const tXlsxSource&) = delete;

    const std::shared_ptr<const void> Holder;
    const tZipArchive Zip;
    std::string WorkbookPart;      // "xl/workbook.xml" in most files
    std::string SharedStringsPart; // empty when the workbook has none
    std::uint32_t SharedStringCount = 0;
    std::vector<bool> PlainStrings;     // by shared string: an item of plain text, no runs
    std::int32_t ActiveSheet = 0;       // the active tab in the file
    std::vector<tXlsxSheetPart> Sheets; // by tSheet::SourceIndex
};

} // namespace sheetrun::engine
