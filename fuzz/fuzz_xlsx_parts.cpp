// One XML part of an .xlsx package from arbitrary bytes (the first byte picks the part: the
// workbook, its relationships, shared strings, styles or a worksheet), the rest of the package
// valid. A workbook that opens is changed in one cell and saved again, so the rewrite's own
// reading of the parts is fuzzed too. Anything but a workbook or a clean tFormatError is a
// finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "OfficeCtrl/Variant.h"
#include "engine/RangeValue.h"
#include "engine/formats/Formats.h"
#include "engine/formats/xlsx/XlsxWriter.h"
#include "engine/formats/zip/ZipWriter.h"

namespace {

const char* const kNames[] = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                              "xl/sharedStrings.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml"};

std::string Package(std::size_t which, std::string_view part) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string parts[] = {
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><bookViews><workbookView activeTab="0"/></bookViews><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets><definedNames><definedName name="N" localSheetId="0">S!$A$1</definedName></definedNames></workbook>)",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
            rel + R"(worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type=")" +
            rel + R"(sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type=")" +
            rel + R"(styles" Target="styles.xml"/></Relationships>)",
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>a</t></si><si><t>b</t></si></sst>)",
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)",
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1:B2"/><sheetData><row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" s="1"><v>3</v></c></row></sheetData></worksheet>)",
    };
    parts[which] = std::string(part);
    sheetrun::engine::tZipWriter zip;
    zip.AddStored(
        "[Content_Types].xml",
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)");
    zip.AddStored(
        "_rels/.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
            rel + R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)");
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        zip.AddStored(kNames[i], parts[i]);
    }
    return zip.Finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sheetrun::engine;
    if (size < 1) {
        return 0;
    }
    const std::size_t which = data[0] % std::size(kNames);
    const std::string package =
        Package(which, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::unique_ptr<tWorkbook> book;
    try {
        book = ReadWorkbook(package, "fuzz");
    } catch (const tFormatError&) {
        return 0;
    }
    for (const auto& sheet : book->Sheets) {
        for (std::uint32_t row = 0; row < sheet->RowCount(); ++row) {
            for (const auto& entry : sheet->Row(row)) {
                if (entry.Cell.Type == tCellType::Text && entry.Cell.Str >= book->Strings.size()) {
                    __builtin_trap();
                }
            }
        }
    }
    if (book->Sheets.empty() || book->Sheets[0]->Kind != tSheetKind::Worksheet) {
        return 0;
    }
    try {
        WriteRangeValue(*book, *book->Sheets[0], tArea{1, 1, 1, 1}, sheetrun::tVariant::UText("x"));
        const std::string saved = WriteXlsx(*book, false);
        const auto again = ReadWorkbook(saved, "fuzz");
        const tCell* cell = again->Sheets.at(0)->Find(1, 1);
        if (!cell || cell->Type != tCellType::Text || again->Strings.at(cell->Str) != "x") {
            __builtin_trap();
        }
    } catch (const tFormatError&) {
    }
    return 0;
}
