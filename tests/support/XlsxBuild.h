// Small .xlsx packages built in a test from hand-written parts, to show one behaviour each.
#pragma once

#include <map>
#include <string>

#include "engine/formats/zip/ZipWriter.h"

namespace sheetrun::test {

// The defaults alone make a workbook with one empty sheet. A replacement for Workbook must still
// refer to its first sheet as rId1, the id BuildXlsx ties to Sheet1.
struct tXlsxParts {
    std::string Workbook =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    std::string Sheet1 =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData/></worksheet>)";
    std::string SharedStrings;                // none when empty
    std::string Styles;                       // none when empty
    // Keys are full names inside the package, such as "xl/worksheets/sheet2.xml". Adding a part
    // here does not relate it to anything; that takes an entry in ExtraRels or ExtraPackageRels.
    std::map<std::string, std::string> Extra; // part name -> content
    // Complete Relationship elements, pasted in as they are. Their ids must differ from rId1, rId8
    // and rId9, which BuildXlsx uses itself.
    std::string ExtraRels;                    // more workbook relationships
    std::string ExtraPackageRels;             // more package relationships
};

// Returns the bytes of the finished zip. The parts are neither escaped nor checked, so a test can
// pass malformed XML on purpose.
inline std::string BuildXlsx(const tXlsxParts& p) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    engine::tZipWriter zip;
    // Only the workbook and the calculation chain get a specific content type, the latter even
    // when no such part is added. Sheets, strings and styles fall under the plain XML default, so
    // only their relationships tell what they are.
    zip.Add(
        "[Content_Types].xml",
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>)");
    zip.Add(
        "_rels/.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
            rel + R"(officeDocument" Target="xl/workbook.xml"/>)" + p.ExtraPackageRels +
            "</Relationships>");
    // Targets here are relative to xl/, whereas the package relationships above start from the
    // root.
    std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
        rel + R"(worksheet" Target="worksheets/sheet1.xml"/>)";
    if (!p.SharedStrings.empty()) {
        rels += R"(<Relationship Id="rId8" Type=")" + rel +
                R"(sharedStrings" Target="sharedStrings.xml"/>)";
        zip.Add("xl/sharedStrings.xml", p.SharedStrings);
    }
    if (!p.Styles.empty()) {
        rels += R"(<Relationship Id="rId9" Type=")" + rel + R"(styles" Target="styles.xml"/>)";
        zip.Add("xl/styles.xml", p.Styles);
    }
    // The element is closed only now, after the optional entries for strings and styles have been
    // appended.
    rels += p.ExtraRels + "</Relationships>";
    zip.Add("xl/_rels/workbook.xml.rels", rels);
    zip.Add("xl/workbook.xml", p.Workbook);
    zip.Add("xl/worksheets/sheet1.xml", p.Sheet1);
    for (const auto& [name, content] : p.Extra) {
        zip.Add(name, content);
    }
    return zip.Finish();
}

// A worksheet part around the given sheetData content.
inline std::string SheetWith(const std::string& rows) {
    // The dimension stays A1 whatever the rows hold, so it says nothing about the real extent. The
    // rows are inserted unescaped and must be complete row elements.
    return R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1"/><sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews><sheetData>)" +
           rows + "</sheetData></worksheet>";
}

} // namespace sheetrun::test
