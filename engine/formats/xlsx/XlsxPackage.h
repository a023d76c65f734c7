// The package layer of .xlsx files: relationships between parts, and part names resolved
// from the targets that relationships give.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/zip/ZipArchive.h"

namespace sheetrun::engine {

struct tRelationship {
    std::string Id;
    std::string Type;   // the full type URI
    std::string Target; // the part name in the archive (no leading "/"), or the external URI
    bool External = false;
};

// True when the relationship type URI ends in "/<kind>" (the transitional and strict forms
// differ only before it).
bool IsRelType(const tRelationship& rel, std::string_view kind);

// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels";
// "" (the package) -> "_rels/.rels".
std::string RelsPartOf(std::string_view part);

// Relationships of a part; none when its relationships part is missing.
std::vector<tRelationship> ReadRelationships(const tZipArchive& zip, std::string_view part);

// A target resolved against the folder of the part it belongs to: "worksheets/sheet1.xml" from
// "xl/workbook.xml" is "xl/worksheets/sheet1.xml"; "/xl/x.xml" is "xl/x.xml"; ".." steps out.
std::string ResolvePartName(std::string_view sourcePart, std::string_view target);

// The whole part inflated; throws tFormatError when it is missing.
std::string ReadPart(const tZipArchive& zip, std::string_view part);

} // namespace sheetrun::engine
