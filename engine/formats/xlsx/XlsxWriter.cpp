/*
 * Writes a workbook as an .xlsx or .xlsm package. A book that still carries its source image goes
 * to RewriteXlsx, and any other is built from nothing by WriteNewXlsx. That build renders the
 * sheets first, because rendering is what collects the shared strings and their count, and only
 * then completes the string table and adds the parts to the archive. NewSheetXml takes the choice
 * of format and string index as callbacks, so it depends on neither numbering.
 */
#include "engine/formats/xlsx/XlsxWriter.h"

#include <functional>
#include <optional>
#include <unordered_map>

#include "engine/formats/xlsx/XlsxRewriter.h"
#include "engine/formats/xlsx/XlsxSource.h"
#include "engine/formats/xml/XmlReader.h"
#include "engine/formats/zip/ZipWriter.h"

namespace sheetrun::engine {

namespace {

constexpr const char* kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// A prefix: the kind of relationship, such as "worksheet", is appended to it. kContentType is
// completed in the same way.
constexpr const char* kRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char* kContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.";

// Two cell formats: 0 the default, 1 a date (m/d/yyyy, built-in format 14).
constexpr const char* kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "</fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>"
    "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

// Quotes the name whether or not it needs it, and doubles each apostrophe inside, so that Bob's
// becomes 'Bob''s'.
void AppendQuotedSheet(std::string& out, const std::string& name) {
    out += '\'';
    for (const char c : name) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    out += '\'';
}

// Builds the plain reference first and splits it at the first digit, so that B3 becomes $B$3.
void AppendAbsoluteCell(std::string& out, std::uint32_t row, std::uint32_t col) {
    std::string ref;
    AppendCellRef(ref, row, col);
    const auto digit = ref.find_first_of("0123456789");
    out += '$';
    out.append(ref, 0, digit);
    out += '$';
    out.append(ref, digit);
}

} // namespace

// The child elements of the worksheet follow the order the schema fixes: dimension, views, format,
// data, margins. A new element has to go in at its own place in that sequence.
std::string NewSheetXml(const tWorkbook& book, const tSheet& sheet, bool selected,
                        const std::function<std::uint16_t(const tCell&)>& style,
                        const std::function<std::optional<std::uint32_t>(std::uint32_t)>& shared) {
    std::string out = kDeclaration;
    out += "<worksheet xmlns=\"";
    out += kMainNs;
    out += "\" xmlns:r=\"";
    out += kRelNs;
    out += "\"><dimension ref=\"";
    const auto used = sheet.UsedArea();
    if (used) {
        AppendCellRef(out, used->Row1, used->Col1);
        // A single cell is written as one reference and a larger area as two joined by a colon. A
        // sheet with nothing in it gets A1.
        if (used->Row1 != used->Row2 || used->Col1 != used->Col2) {
            out += ':';
            AppendCellRef(out, used->Row2, used->Col2);
        }
    } else {
        out += "A1";
    }
    out += "\"/><sheetViews><sheetView workbookViewId=\"0\"";
    if (selected) {
        out += " tabSelected=\"1\"";
    }
    out += "/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
    for (std::uint32_t row = 0; row < sheet.RowCount(); ++row) {
        const auto& entries = sheet.Row(row);
        // Rows without entries are left out. This loses nothing, because the rows that are written
        // carry their own number.
        if (entries.empty()) {
            continue;
        }
        out += "<row r=\"";
        out += std::to_string(row + 1);
        out += "\">";
        for (const auto& e : entries) {
            // An empty cell is worth writing only for its format. With format 0 it says nothing
            // that a missing cell wouldn't.
            if (e.Cell.Type == tCellType::Empty && style(e.Cell) == 0) {
                continue;
            }
            AppendCellXml(out, "", book, row, e.Col, e.Cell, style(e.Cell), shared);
        }
        out += "</row>";
    }
    out += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
           "header=\"0.3\" footer=\"0.3\"/></worksheet>";
    return out;
}

// Builds the reference a defined name stands for: area B2:C5 on sheet Q1 gives 'Q1'!$B$2:$C$5. The
// result is empty when the name has no area or no sheet, or when the sheet index is out of range,
// and WriteNewXlsx then skips the name.
std::string NameFormula(const tWorkbook& book, const tDefinedName& name) {
    std::string out;
    // The negative test comes before the cast to size_t, which would turn -1 into a huge index.
    if (!name.Area || !name.Sheet || *name.Sheet < 0 ||
        static_cast<std::size_t>(*name.Sheet) >= book.Sheets.size()) {
        return out;
    }
    AppendQuotedSheet(out, book.Sheets[static_cast<std::size_t>(*name.Sheet)]->Name);
    out += '!';
    AppendAbsoluteCell(out, name.Area->Row1, name.Area->Col1);
    if (name.Area->Row1 != name.Area->Row2 || name.Area->Col1 != name.Area->Col2) {
        out += ':';
        AppendAbsoluteCell(out, name.Area->Row2, name.Area->Col2);
    }
    return out;
}

std::string WriteXlsx(const tWorkbook& book, bool macroEnabled) {
    // The cast gives null both for a book without a source and for a source of another kind, and
    // both are written as new. macroEnabled matters only on that path.
    if (const auto* source = dynamic_cast<const tXlsxSource*>(book.Source.get())) {
        return RewriteXlsx(book, *source);
    }
    return WriteNewXlsx(book, macroEnabled);
}

std::string WriteNewXlsx(const tWorkbook& book, bool macroEnabled) {
    // Shared strings in order of first use.
    std::vector<const std::string*> strings;
    // The keys are views and the list above holds pointers into book.Strings, so no text is
    // copied. Both stay valid because the book is not changed while it is written.
    std::unordered_map<std::string_view, std::uint32_t> index;
    std::uint32_t references = 0;
    // Gives a text its index in the new table and counts the reference. Texts are compared by
    // content, so two entries of book.Strings that are equal share one item: "a", "b", "a" give 0,
    // 1, 0, with three references and two strings.
    const auto shared = [&](std::uint32_t str) -> std::optional<std::uint32_t> {
        ++references;
        const std::string& text = book.Strings[str];
        // The size before the push is the index the new text will get. If the text is already
        // known, emplace changes nothing and returns the earlier entry.
        const auto [it, added] = index.emplace(text, static_cast<std::uint32_t>(strings.size()));
        if (added) {
            strings.push_back(&text);
        }
        return it->second;
    };

    tZipWriter zip;
    std::string types = kDeclaration;
    types += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" "
             "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/xl/workbook.xml\" ContentType=\"";
    types += macroEnabled ? "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
                          : std::string(kContentType) + "sheet.main+xml";
    types += "\"/>";
    std::string workbookRels = kDeclaration;
    workbookRels +=
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::string workbook = kDeclaration;
    workbook += "<workbook xmlns=\"";
    workbook += kMainNs;
    workbook += "\" xmlns:r=\"";
    workbook += kRelNs;
    workbook += "\">";
    // Serial numbers are written as the model holds them, so the file has to say when they count
    // from 1904; otherwise each date would be read 1462 days too early.
    if (book.Date1904) {
        workbook += "<workbookPr date1904=\"1\"/>";
    }
    workbook += "<bookViews><workbookView activeTab=\"";
    workbook += std::to_string(book.ActiveSheet);
    workbook += "\"/></bookViews><sheets>";

    // The finished sheets are held here until the content types and the workbook are complete,
    // since those are added to the archive before them.
    std::vector<std::string> sheetParts;
    for (std::size_t i = 0; i < book.Sheets.size(); ++i) {
        // One number ties a sheet together: the part name, the relationship id, the sheetId and
        // the override in the content types all use it, and must go on agreeing.
        const std::string n = std::to_string(i + 1);
        types += "<Override PartName=\"/xl/worksheets/sheet" + n + ".xml\" ContentType=\"" +
                 kContentType + "worksheet+xml\"/>";
        workbookRels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelType +
                        "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        workbook += "<sheet name=\"";
        AppendXmlEscaped(workbook, book.Sheets[i]->Name);
        workbook += "\" sheetId=\"" + n + "\"";
        // Other values write no state, which means a visible sheet.
        if (book.Sheets[i]->Visibility == 1) {
            workbook += " state=\"hidden\"";
        } else if (book.Sheets[i]->Visibility == 2) {
            workbook += " state=\"veryHidden\"";
        }
        workbook += " r:id=\"rId" + n + "\"/>";
        sheetParts.push_back(NewSheetXml(
            book, *book.Sheets[i], static_cast<std::int32_t>(i) == book.ActiveSheet,
            [&](const tCell& cell) -> std::uint16_t { return book.IsDateXf(cell.Xf) ? 1 : 0; },
            shared));
    }
    workbook += "</sheets>";
    // Gathered apart from the workbook, so that the enclosing element can be left out when no name
    // gives a formula.
    std::string names;
    for (const auto& name : book.Names) {
        const std::string formula = NameFormula(book, name);
        if (formula.empty()) {
            continue;
        }
        names += "<definedName name=\"";
        // Built-in names carry the reserved prefix in the file but not in the model: Print_Area is
        // written as _xlnm.Print_Area.
        AppendXmlEscaped(names, (name.BuiltIn ? "_xlnm." : "") + name.Name);
        names += '"';
        // The scope is the zero-based position of a sheet. A negative one means the whole workbook
        // and is written by leaving the attribute out.
        if (name.Scope >= 0) {
            names += " localSheetId=\"" + std::to_string(name.Scope) + "\"";
        }
        if (name.Hidden) {
            names += " hidden=\"1\"";
        }
        names += '>';
        AppendXmlEscaped(names, formula);
        names += "</definedName>";
    }
    if (!names.empty()) {
        workbook += "<definedNames>" + names + "</definedNames>";
    }
    workbook += "<calcPr calcId=\"0\"/></workbook>";

    // The ids after those of the sheets: with three sheets, styles get rId4 and the shared strings
    // rId5.
    const std::string k = std::to_string(book.Sheets.size() + 1);
    types += std::string("<Override PartName=\"/xl/styles.xml\" ContentType=\"") + kContentType +
             "styles+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" +
             kContentType + "sharedStrings+xml\"/></Types>";
    workbookRels +=
        "<Relationship Id=\"rId" + k + "\" Type=\"" + kRelType + "styles\" Target=\"styles.xml\"/>";
    workbookRels += "<Relationship Id=\"rId" + std::to_string(book.Sheets.size() + 2) +
                    "\" Type=\"" + kRelType +
                    "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";

    // Must come after the loop over the sheets, which fills strings and references. The count
    // attribute is the number of uses and uniqueCount the number of items.
    std::string sst = kDeclaration;
    sst += "<sst xmlns=\"";
    sst += kMainNs;
    sst += "\" count=\"" + std::to_string(references) + "\" uniqueCount=\"" +
           std::to_string(strings.size()) + "\">";
    for (const std::string* text : strings) {
        AppendSharedString(sst, "", *text);
    }
    sst += "</sst>";

    // The names given here have to match the overrides and relationship targets written above,
    // because a reader finds the parts through those.
    zip.Add("[Content_Types].xml", types);
    zip.Add("_rels/.rels",
            std::string(kDeclaration) +
                "<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"" +
                kRelType + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    zip.Add("xl/workbook.xml", workbook);
    zip.Add("xl/_rels/workbook.xml.rels", workbookRels);
    zip.Add("xl/styles.xml", std::string(kDeclaration) + kStyles);
    zip.Add("xl/sharedStrings.xml", sst);
    for (std::size_t i = 0; i < sheetParts.size(); ++i) {
        zip.Add("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheetParts[i]);
    }
    return zip.Finish();
}

// The prefix includes its colon, as in "x:", and is empty when the main namespace is the default
// one.
void AppendTextElement(std::string& out, std::string_view prefix, std::string_view text) {
    out += '<';
    out += prefix;
    out += 't';
    // Without this attribute a reader may drop whitespace at the ends of the text. The test for
    // empty comes first because front and back need at least one character.
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\n' ||
                          text.back() == '\n' || text.front() == '\t' || text.back() == '\t')) {
        out += " xml:space=\"preserve\"";
    }
    out += '>';
    AppendCellText(out, text);
    out += "</";
    out += prefix;
    out += "t>";
}

// Writes one item of the shared string table as a single plain text without runs. Cells refer to
// items by position, so they must be appended in index order.
void AppendSharedString(std::string& out, std::string_view prefix, std::string_view text) {
    out += '<';
    out += prefix;
    out += "si>";
    AppendTextElement(out, prefix, text);
    out += "</";
    out += prefix;
    out += "si>";
}

} // namespace sheetrun::engine
