// The .xlsx reader on packages built from hand-written parts: every cell kind, the text forms
// of shared strings, dates by style, and hostile XML refused.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "engine/formats/Formats.h"
#include "engine/formats/xlsx/XlsxCells.h"
#include "engine/formats/xlsx/XlsxSheetReader.h"
#include "engine/formats/xml/XmlReader.h"
#include "support/XlsxBuild.h"

namespace sheetrun::engine {
namespace {

using test::BuildXlsx;
using test::SheetWith;
using test::tXlsxParts;

// Packs the given parts into .xlsx bytes in memory and sends them through ReadWorkbook, the entry
// point for whole files. A test therefore goes through package, relationships, workbook, styles
// and sheet together, and a refusal reaches it as an exception.
std::unique_ptr<tWorkbook> Read(const tXlsxParts& parts) {
    return ReadWorkbook(BuildXlsx(parts), "unused");
}

// Looks only at the first sheet, with row and column counted from zero. A missing cell or one of
// another type gives a marker text instead of a null dereference, so the failed comparison shows
// what went wrong. The string index goes through at(), which throws when it points past the table.
std::string TextAt(const tWorkbook& book, std::uint32_t row, std::uint16_t col) {
    const tCell* c = book.Sheets.at(0)->Find(row, col);
    if (!c || c->Type != tCellType::Text) {
        return "<not text>";
    }
    return book.Strings.at(c->Str);
}

TEST(XlsxReader, EveryCellKind) {
    tXlsxParts p;
    // String 1 joins its runs, "Ri" and "ch ", keeps the preserved space at the end and drops the
    // phonetic text in rPh. String 2 is decoded in one pass: _x000D_ becomes a carriage return and
    // _x005F_ an underscore. The x0041_ after it then stays plain text, where a second pass would
    // turn _x0041_ into "A".
    p.SharedStrings =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3">)"
        R"(<si><t>plain</t></si>)"
        R"(<si><r><t>Ri</t></r><r><rPr><b/></rPr><t xml:space="preserve">ch </t></r><rPh sb="0" eb="1"><t>ignored</t></rPh></si>)"
        R"(<si><t>a_x000D_b_x005F_x0041_</t></si></sst>)";
    p.Sheet1 = SheetWith(
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)"
        R"(<row r="2"><c r="A2"><v>-0.35000000000000003</v></c><c r="B2" t="b"><v>1</v></c><c r="C2" t="e"><v>#DIV/0!</v></c>)"
        R"(<c r="D2" t="inlineStr"><is><t>inline</t></is></c><c r="E2" t="str"><f>"f"&amp;"x"</f><v>fx</v></c>)"
        R"(<c r="F2" t="d"><v>2024-02-29T12:00:00</v></c><c r="G2" t="e"><v>#N/A</v></c><c r="H2"><f>1+1</f><v>2</v></c></row>)"
        // No r attributes: rows and cells follow the previous ones.
        R"(<row><c><v>3</v></c><c><v>4</v></c><c r="E3"><v>5</v></c><c><v>6</v></c></row>)");
    const auto book = Read(p);
    ASSERT_EQ(book->Sheets.size(), 1u);
    const tSheet& s = *book->Sheets[0];
    EXPECT_EQ(TextAt(*book, 0, 0), "plain");
    EXPECT_EQ(TextAt(*book, 0, 1), "Rich ");
    EXPECT_EQ(TextAt(*book, 0, 2), "a\rb_x0041_");
    EXPECT_EQ(s.Find(1, 0)->Number, -0.35000000000000003);
    EXPECT_EQ(s.Find(1, 1)->Type, tCellType::Boolean);
    EXPECT_EQ(s.Find(1, 1)->Code, 1);
    EXPECT_EQ(s.Find(1, 2)->Type, tCellType::Error);
    // Error texts become the one-byte codes of the binary Excel format: #DIV/0! is 0x07 here and
    // #N/A is 0x2A below.
    EXPECT_EQ(s.Find(1, 2)->Code, 0x07);
    EXPECT_EQ(TextAt(*book, 1, 3), "inline");
    EXPECT_EQ(TextAt(*book, 1, 4), "fx");
    EXPECT_TRUE(s.Find(1, 4)->Formula);
    // An ISO date is stored as a serial number: 2024-02-29 is day 45351, and noon adds half a day.
    EXPECT_EQ(s.Find(1, 5)->Number, 45351.5);
    EXPECT_EQ(s.Find(1, 6)->Code, 0x2A);
    EXPECT_TRUE(s.Find(1, 7)->Formula);
    EXPECT_FALSE(s.Find(1, 0)->Formula);
    // The row without a number follows row 2, so its index is 2. Its first two cells take columns
    // 0 and 1, E3 jumps to column 4, and the last cell goes on from there to column 5, not from
    // the count of cells read so far.
    EXPECT_EQ(s.Find(2, 0)->Number, 3);
    EXPECT_EQ(s.Find(2, 1)->Number, 4);
    EXPECT_EQ(s.Find(2, 4)->Number, 5);
    EXPECT_EQ(s.Find(2, 5)->Number, 6);
    // Three cells in the first row, eight in the second and four in the third; the gap at C3 and
    // D3 must not create cells.
    EXPECT_EQ(s.CellCount(), 15u);
}

TEST(XlsxReader, DatesByNumberFormatAndThe1904System) {
    tXlsxParts p;
    p.Workbook =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr date1904="true"/><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    // Format 14 is a date by its built-in number and 164 by its code. In 165 the d stands in
    // quotes, so it is literal text and the format is numeric; 4 is a built-in number format. One
    // flag per xf in cellXfs gives false, true, true, false, false.
    p.Styles =
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="2"><numFmt numFmtId="164" formatCode="dd/mm/yy"/><numFmt numFmtId="165" formatCode="0.00&quot;d&quot;"/></numFmts>)"
        R"(<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>)"
        R"(<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/><xf numFmtId="165"/><xf numFmtId="4"/></cellXfs></styleSheet>)";
    p.Sheet1 = SheetWith(R"(<row r="1"><c r="A1" s="1"><v>1</v></c></row>)");
    const auto book = Read(p);
    // The attribute is spelled "true" here; XML booleans may be written as a word as well as 1 or
    // 0.
    EXPECT_TRUE(book->Date1904);
    // The cell style list (cellStyleXfs) is not the cell format list.
    EXPECT_EQ(book->XfIsDate, (std::vector<bool>{false, true, true, false, false}));
}

TEST(XlsxReader, SheetsNamesAndActiveTab) {
    tXlsxParts p;
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The prefixes x and rel differ from the usual ones, so elements and the id attribute have to
    // be recognised by namespace. The sheetId values 4, 2, 3 and the relationship ids are both out
    // of order: a sheet's index comes from its place in the list alone.
    p.Workbook =
        R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:rel="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<x:bookViews><x:workbookView activeTab="2"/></x:bookViews><x:sheets>)"
        R"(<x:sheet name="First" sheetId="4" rel:id="rId1"/><x:sheet name="Chart" sheetId="2" rel:id="rId3"/><x:sheet name="Q1 data" sheetId="3" state="hidden" rel:id="rId2"/></x:sheets>)"
        R"(<x:definedNames><x:definedName name="Whole">'Q1 data'!$B$2:$C$4</x:definedName><x:definedName name="Mine" localSheetId="2">First!$A$1</x:definedName>)"
        R"(<x:definedName name="_xlnm.Print_Area" localSheetId="0">First!$A$1:$D$9</x:definedName><x:definedName name="Formula">SUM(First!$A$1:$A$2)</x:definedName></x:definedNames></x:workbook>)";
    // One target starts with a slash and counts from the package root, the other is relative to
    // the folder of the workbook part; both forms have to resolve. The relationship type, not the
    // name "Chart", tells a chart sheet from a worksheet.
    p.ExtraRels =
        R"(<Relationship Id="rId2" Type=")" + rel +
        R"(worksheet" Target="/xl/worksheets/other.xml"/><Relationship Id="rId3" Type=")" + rel +
        R"(chartsheet" Target="chartsheets/sheet1.xml"/>)";
    p.Extra["xl/worksheets/other.xml"] = SheetWith(R"(<row r="2"><c r="B2"><v>7</v></c></row>)");
    const auto book = Read(p);
    ASSERT_EQ(book->Sheets.size(), 3u);
    EXPECT_EQ(book->Sheets[0]->Name, "First");
    EXPECT_EQ(book->Sheets[1]->Kind, tSheetKind::Chart);
    EXPECT_EQ(book->Sheets[2]->Name, "Q1 data");
    EXPECT_EQ(book->Sheets[2]->Visibility, 1);
    EXPECT_EQ(book->Sheets[2]->Find(1, 1)->Number, 7);
    EXPECT_EQ(book->ActiveSheet, 2);
    ASSERT_EQ(book->Names.size(), 4u);
    EXPECT_EQ(book->Names[0].Scope, -1);
    // The quoted 'Q1 data' is the third sheet, index 2. $B$2:$C$4 becomes zero-based inclusive
    // bounds: rows 1 to 3, columns 1 to 2.
    EXPECT_EQ(*book->Names[0].Sheet, 2);
    EXPECT_EQ(book->Names[0].Area->Row1, 1u);
    EXPECT_EQ(book->Names[0].Area->Col2, 2);
    EXPECT_EQ(book->Names[0].Area->Row2, 3u);
    // Scope and target are independent: localSheetId="2" makes the name local to the third sheet,
    // while its formula points at the first. A name without localSheetId has scope -1, the whole
    // workbook.
    EXPECT_EQ(book->Names[1].Scope, 2);
    EXPECT_EQ(*book->Names[1].Sheet, 0);
    // The _xlnm. prefix is taken off the name and remembered as the BuiltIn flag.
    EXPECT_TRUE(book->Names[2].BuiltIn);
    EXPECT_EQ(book->Names[2].Name, "Print_Area");
    // A formula that is not a plain reference leaves the name in the list without an area.
    // Dropping the entry would lose a name the workbook has.
    EXPECT_FALSE(book->Names[3].Area.has_value());
}

TEST(XlsxReader, CellsBeyondTheModelAreLeftOut) {
    tXlsxParts p;
    // The model holds 256 columns and 65536 rows. IV is column index 255 and fits, IW is 256 and
    // does not; row 65536 is index 65535 and fits, row 65537 does not. These positions are all
    // valid in .xlsx, up to XFD and 1048576, so the cells are skipped and the file still reads.
    // Positions past the format's own limits are errors instead.
    p.Sheet1 = SheetWith(
        R"(<row r="1"><c r="IV1"><v>1</v></c><c r="IW1"><v>2</v></c><c r="XFD1"><v>3</v></c></row>)"
        R"(<row r="65536"><c r="A65536"><v>4</v></c></row><row r="65537"><c r="A65537"><v>5</v></c></row>)"
        R"(<row r="1048576"><c r="A1048576"><v>6</v></c></row>)");
    const auto book = Read(p);
    const tSheet& s = *book->Sheets[0];
    EXPECT_EQ(s.CellCount(), 2u);
    EXPECT_EQ(s.Find(0, 255)->Number, 1);
    EXPECT_EQ(s.Find(65535, 0)->Number, 4);
}

// A worksheet the fast scanner leaves to expat part of the way through (here a CDATA section
// after two rows) is read again from the start: its cells and inline strings come once, as
// expat alone reads them. Prefixed names and references read the same either way.
TEST(XlsxReader, WorksheetsTheScannerLeavesAreReadWholeByExpat) {
    const std::string rows =
        R"(<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>a&amp;b&#10;c</x:t></x:is></x:c><x:c r="B1" t="str"><x:f>1</x:f><x:v>p&lt;q</x:v></x:c></x:row>)"
        R"(<x:row r="2"><x:c r="A2" s="0"><x:v> 2.5 </x:v></x:c><x:c r="B2" t="inlineStr"><x:is><x:t>d</x:t></x:is></x:c></x:row>)";
    const std::string head =
        R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)";
    const std::string tail = "</x:sheetData></x:worksheet>";
    // The empty third row leaves a sheet the scanner can finish; the CDATA row makes it give up
    // after it has already stored four cells and three strings.
    for (const std::string& third :
         {std::string(),
          std::string(R"(<x:row r="3"><x:c r="A3"><x:v><![CDATA[7]]></x:v></x:c></x:row>)")}) {
        tXlsxParts p;
        p.Sheet1 = head + rows + third + tail;
        const auto book = Read(p);
        const tSheet& s = *book->Sheets[0];
        SCOPED_TRACE(third.empty() ? "scanned" : "read again");
        // "a&b\nc", "p<q" and "d" are the three strings in both runs. If those stored by the
        // abandoned scan stayed, the second run would count six.
        EXPECT_EQ(book->Strings.size(), 3u);
        EXPECT_EQ(s.CellCount(), third.empty() ? 4u : 5u);
        EXPECT_EQ(TextAt(*book, 0, 0), "a&b\nc");
        EXPECT_EQ(TextAt(*book, 0, 1), "p<q");
        EXPECT_TRUE(s.Find(0, 1)->Formula);
        // The spaces around 2.5 in the value element are ignored.
        EXPECT_EQ(s.Find(1, 0)->Number, 2.5);
        EXPECT_EQ(TextAt(*book, 1, 1), "d");
        // Origin counts the cells in document order from zero: A1, B1, A2, then B2 as 3, and A3
        // below as 4. A count carried over from the abandoned scan would start the second reading
        // at 4 and shift them all.
        EXPECT_EQ(s.Find(1, 1)->Origin, 3u);
        if (!third.empty()) {
            EXPECT_EQ(s.Find(2, 0)->Number, 7);
            EXPECT_EQ(s.Find(2, 0)->Origin, 4u);
        }
    }
}

// The fast scanner reads a value where it lies until its piece goes: fed in pieces of every
// size, cut anywhere in a value, a reference or a tag, it gives the cells the full parser gives.
TEST(XlsxReader, TheScannerInPiecesGivesTheParsersCells) {
    std::string part =
        R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    // A decimal too long for 64 bits of digits, one padded with spaces, a negative, an exponent
    // and a short integer. The index (r + c) % 5 below moves them along from row to row, so each
    // form turns up in each of the columns B to F and meets the cuts at different offsets.
    const char* values[] = {"0.0500000000000000000007", " 12 ", "-3.25", "1e3", "7"};
    for (int r = 1; r <= 12; ++r) {
        part += "<row r=\"" + std::to_string(r) + "\">\n  ";
        part += "<c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>row " +
                std::to_string(r) + " &amp; more</t></is></c>\n  ";
        for (int c = 0; c < 5; ++c) {
            part += std::string("<c r=\"") + static_cast<char>('B' + c) + std::to_string(r) +
                    "\"><v>" + values[(r + c) % 5] + "</v></c>\n  ";
        }
        part += "<c r=\"G" + std::to_string(r) + "\" t=\"str\"><v>x" + std::to_string(r * 7) +
                "</v></c>";
        // Rich text whose runs each need decoding: the second's decoded text must not take
        // the place of the first's.
        part += "<c r=\"H" + std::to_string(r) +
                "\" t=\"inlineStr\"><is><r><t>AT&amp;</t></r><r><t>&lt;T&#x41;</t></r></is></c>";
        part += "</row>\n";
    }
    part += "</sheetData></worksheet>";

    // The reference result comes from tXlsxSheetReader, given the part in one piece. The scanner
    // is then measured against it, not against values typed in by hand.
    tWorkbook expected;
    tSheet expectedSheet;
    {
        tXlsxSheetReader reader(expected, expectedSheet, 0);
        reader.Feed(part, true);
    }
    // Eight cells to a row: the inline text in A, five numbers in B to F, the string in G and the
    // rich text in H. Checking this first keeps the comparison below from passing on an empty
    // reference.
    ASSERT_EQ(expectedSheet.CellCount(), 12u * 8u);
    ASSERT_EQ(expected.Strings.at(expectedSheet.Find(0, 7)->Str), "AT&<TA");
    std::vector<std::size_t> pieces;
    // Sizes 1 to 24 one by one, then 31, 38 and so on up to 80. The small ones put a cut at every
    // offset of a short tag or reference.
    for (std::size_t piece = 1; piece <= 80; piece += piece < 24 ? 1 : 7) {
        pieces.push_back(piece);
    }
    pieces.push_back(part.size()); // and whole
    for (const std::size_t piece : pieces) {
        tWorkbook book;
        tSheet sheet;
        // The scanner is used directly, so nothing falls back to the parser. A false from Feed
        // means it gave the sheet up, and the assertions require that it never does so here.
        tXlsxSheetScanner scanner(book, sheet, 0);
        for (std::size_t at = 0; at < part.size(); at += piece) {
            // Each piece from a buffer of its own, overwritten once it is scanned.
            std::string bytes = part.substr(at, piece);
            ASSERT_TRUE(scanner.Feed(bytes, false)) << "pieces of " << piece;
            // A view into this buffer that is kept past Feed now reads '#', so a value cut by the
            // end of a piece must have been copied before Feed returned.
            bytes.assign(bytes.size(), '#');
        }
        // The end is announced by a call without bytes, after the last piece has been scanned as
        // if more could follow.
        ASSERT_TRUE(scanner.Feed({}, true)) << "pieces of " << piece;
        ASSERT_EQ(sheet.CellCount(), expectedSheet.CellCount()) << "pieces of " << piece;
        for (std::uint32_t r = 0; r < 12; ++r) {
            for (std::uint16_t c = 0; c < 8; ++c) {
                const tCell* want = expectedSheet.Find(r, c);
                const tCell* got = sheet.Find(r, c);
                ASSERT_NE(want, nullptr);
                ASSERT_NE(got, nullptr) << "pieces of " << piece << " at " << r << "," << c;
                EXPECT_EQ(got->Type, want->Type) << "pieces of " << piece;
                // Comparing the bits also catches a difference in the last place or in the sign of
                // zero.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got->Number),
                          std::bit_cast<std::uint64_t>(want->Number))
                    << "pieces of " << piece << " at " << r << "," << c;
                // Each workbook has its own string table, so the texts are compared and not the
                // indexes.
                if (want->Type == tCellType::Text) {
                    EXPECT_EQ(book.Strings.at(got->Str), expected.Strings.at(want->Str))
                        << "pieces of " << piece << " at " << r << "," << c;
                }
            }
        }
    }
}

TEST(XlsxReader, MalformedOrHostilePartsAreFormatErrors) {
    // lol2 expands to four times "lol", only 12 characters. The part has to be refused for
    // declaring and using entities, not because the result grew too large.
    const std::string laughs =
        R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]>)"
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&lol2;</t></is></c></row></sheetData></worksheet>)";
    const std::string external =
        R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY ext SYSTEM "file:///etc/passwd">]>)"
        R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>&ext;</t></is></c></row></sheetData></worksheet>)";
    // 300 elements inside each other, each properly closed: the XML is well formed, so only a
    // limit on depth can refuse it.
    std::string deep = "<worksheet><sheetData><row><c><is>";
    for (int i = 0; i < 300; ++i) {
        deep += "<r>";
    }
    for (int i = 0; i < 300; ++i) {
        deep += "</r>";
    }
    deep += "</is></c></row></sheetData></worksheet>";
    struct tCase {
        const char* What;
        tXlsxParts Parts;
    };
    std::vector<tCase> cases;
    const auto sheet = [&](const char* what, std::string xml) {
        tXlsxParts p;
        p.Sheet1 = std::move(xml);
        cases.push_back({what, p});
    };
    sheet("entity expansion", laughs);
    sheet("external entity", external);
    sheet("deep nesting", deep);
    sheet("not well formed", SheetWith("<row r=\"1\"><c r=\"A1\"><v>1</c></row>"));
    // Cut after 80 characters, the part ends while elements are still open. The end of input has
    // to be reported as an error, not taken as a short sheet.
    sheet("truncated", SheetWith("<row r=\"1\">").substr(0, 80));
    sheet("shared string that does not exist", SheetWith(R"(<row><c t="s"><v>0</v></c></row>)"));
    sheet("row zero", SheetWith(R"(<row r="0"><c><v>1</v></c></row>)"));
    // One past 1048576, the last row of the format. The same goes for XFE below, one past the last
    // column XFD.
    sheet("row beyond the sheet", SheetWith(R"(<row r="1048577"><c><v>1</v></c></row>)"));
    sheet("bad reference", SheetWith(R"(<row><c r="A1B"><v>1</v></c></row>)"));
    sheet("lower-case reference", SheetWith(R"(<row><c r="a1"><v>1</v></c></row>)"));
    sheet("column beyond the sheet", SheetWith(R"(<row><c r="XFE1"><v>1</v></c></row>)"));
    // A cell that names another row than the one it stands in: where it belongs is unknowable,
    // and a rewrite could not put a changed cell of either row back in its place.
    sheet("cell of another row", SheetWith(R"(<row r="2"><c r="B6"><v>1</v></c></row>)"));
    // The second row has no number and so is row 2, which its cell A1 contradicts. The check has
    // to use the row number worked out by counting, not just the attribute.
    sheet("cell of another numbered row",
          SheetWith(R"(<row r="1"><c r="A1"><v>1</v></c></row><row><c r="A1"><v>2</v></c></row>)"));
    sheet("not a number", SheetWith(R"(<row><c r="A1"><v>1,5</v></c></row>)"));
    sheet("unknown type", SheetWith(R"(<row><c r="A1" t="q"><v>1</v></c></row>)"));
    sheet("bad date", SheetWith(R"(<row><c r="A1" t="d"><v>2024-13-01</v></c></row>)"));
    {
        tXlsxParts p;
        p.Workbook =
            R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)";
        cases.push_back({"no sheets", p});
    }
    {
        tXlsxParts p;
        p.Workbook =
            R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="A" sheetId="1" r:id="rId7"/></sheets></workbook>)";
        cases.push_back({"sheet without part", p});
    }
    {
        tXlsxParts p;
        p.Workbook =
            R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="A" sheetId="1" r:id="rId1"/><sheet name="a" sheetId="2" r:id="rId1"/></sheets></workbook>)";
        // "A" and "a" count as the same name, since sheet names are compared without regard to
        // case.
        cases.push_back({"two sheets of one name", p});
    }
    // Any other exception type fails the case too: callers are promised tFormatError for bad
    // input. EXPECT_THROW goes on after a failure, so one run reports each case by its What.
    for (const auto& c : cases) {
        EXPECT_THROW(Read(c.Parts), tFormatError) << c.What;
    }
}

// A type outside the known ones is a fault only where the cell holds a value, and the
// message names it; without a value the cell is as empty as any other.
TEST(XlsxReader, CellTypeNotKnown) {
    tXlsxParts p;
    p.Sheet1 = SheetWith(R"(<row><c r="A1" t="inlineString"/><c r="B1"><v>2</v></c></row>)");
    const auto book = Read(p);
    // No cell is stored for A1, so Find returns null, and B1 after it is still read.
    EXPECT_EQ(book->Sheets.at(0)->Find(0, 0), nullptr);
    ASSERT_NE(book->Sheets.at(0)->Find(0, 1), nullptr);
    p.Sheet1 = SheetWith(R"(<row><c r="A1" t="inlineString"><v>x</v></c></row>)");
    try {
        Read(p);
        // Reached only if Read returns; without it, a reader that accepted the cell would pass
        // unnoticed.
        ADD_FAILURE() << "read";
    } catch (const tFormatError& e) {
        EXPECT_NE(std::string(e.what()).find("cell type \"inlineString\""), std::string::npos)
            << e.what();
    }
}

// Collects the character data of a document. The text is appended because a parser may hand over
// one run in several calls, for example around a reference such as &amp;.
struct tTextOf final : tXmlHandler {
    std::string Collected;
    void Start(std::string_view, const tXmlAttributes&) override {}
    void End(std::string_view) override {}
    void Text(std::string_view t) override { Collected.append(t); }
};

// A cell's number text reads as std::from_chars reads it, bit for bit, and is refused where
// it is refused: texts of every form, and decimals of 20 to 40 digits that lie next to a point
// halfway between two doubles, where the rounding is decided by the last digits.
TEST(XlsxCells, NumbersReadAsTheLibraryReadsThem) {
    // 9007199254740993 is 2^53 + 1, a tie between two doubles that rounds to the even one,
    // 9007199254740992. 18446744073709551615 is the largest 64-bit integer. The characters ':' and
    // '/' are the neighbours of '9' and '0' in ASCII, which a digit test on several bytes at once
    // can mistake for digits. Spaces around a number are refused at this level, although a cell's
    // value may have them: they have to be removed before this call.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "18",
                                      "0.25",
                                      "-0.0",
                                      "007",
                                      "00012.500",
                                      "0.1",
                                      "0.30000000000000000004",
                                      "370.487804878048791579",
                                      "0.0500000000000000000007",
                                      "9007199254740992",
                                      "9007199254740993",
                                      "9999999999999999999",
                                      "18446744073709551615",
                                      "123456789012345678901234",
                                      "0.000000000000000000000000001",
                                      "1e5",
                                      "1E-5",
                                      "5.",
                                      ".5",
                                      "-.5",
                                      "-",
                                      "",
                                      "1.5x",
                                      "+1",
                                      " 1",
                                      "1 ",
                                      "inf",
                                      "nan",
                                      "0x10",
                                      "1.7976931348623157e308",
                                      "4.9e-324",
                                      "1..2",
                                      "1.2.3",
                                      "--1",
                                      "0.99999999999999999999",
                                      "2.00000000000000011102",
                                      "2.000000000000000111022",
                                      "1.000000000000000055511151231257827",
                                      "0.1234567:",
                                      "0.12345678/9",
                                      "12345678.1234567a",
                                      "1234567:.5",
                                      "12345678.12345678",
                                      "0.0000000012345678",
                                      "12345678901234567890.5",
                                      "00000000000000000000000012.5"};
    std::mt19937_64 random(20250101);
    for (int i = 0; i < 200000; ++i) {
        // The exact halfway point between a double and the next one, cut to some digits.
        const double d = std::ldexp(static_cast<double>(random() >> 11) + 0.5, -52) *
                         std::pow(10.0, static_cast<double>(random() % 24) - 6.0);
        const double next = std::nextafter(d, 2 * d);
        char buf[64];
        // In 64 bits, the halfway point is exact.
        const long double half =
            static_cast<long double>(d) + (static_cast<long double>(next) - d) / 2;
        // Prints 17 to 40 significant digits. Cutting the halfway point moves it slightly off the
        // tie or leaves it exact, so the correct double depends on digits far beyond the 17 that
        // identify one.
        std::snprintf(buf, sizeof buf, "%.*Lg", 17 + static_cast<int>(random() % 24), half);
        // %Lg switches to an exponent for very small values and for those with more integer digits
        // than the precision; only plain decimals are kept.
        if (std::strchr(buf, 'e') == nullptr) {
            texts.emplace_back(buf);
        }
        // Plain decimals of any length, with a sign now and then.
        std::string plain = random() % 5 == 0 ? "-" : "";
        plain += std::to_string(random() % 100000);
        if (random() % 4 != 0) {
            plain += '.';
            for (std::uint64_t n = 1 + random() % 24; n > 0; --n) {
                plain += static_cast<char>('0' + random() % 10);
            }
        }
        texts.push_back(plain);
    }
    for (const auto& text : texts) {
        double expected = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
        // from_chars also succeeds on a leading part, stopping at the x in "1.5x", so a text
        // counts as readable only if it was used up to its end.
        const bool readable = ec == std::errc() && end == text.data() + text.size();
        double got = 0;
        ASSERT_EQ(ReadCellNumber(text, got), readable) << text;
        if (readable) {
            // The bits tell -0 from 0, which == does not, and let a NaN equal itself.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
                << text;
        }
    }
}

TEST(XlsxCells, ReferencesNumbersAndEscapes) {
    struct tRef {
        const char* Text;
        bool Valid;
        std::uint32_t Row, Col;
    };
    // Columns count in base 26 without a zero: AA is 1 * 26 + 1 = 27, index 26, and XFD is 24 *
    // 676 + 6 * 26 + 4 = 16384, index 16383. Dollar signs are refused because a cell's own
    // reference is never absolute.
    const tRef refs[] = {{"A1", true, 0, 0},     {"Z9", true, 8, 25},
                         {"AA10", true, 9, 26},  {"XFD1048576", true, 1048575, 16383},
                         {"XFE1", false, 0, 0},  {"A1048577", false, 0, 0},
                         {"A0", false, 0, 0},    {"1A", false, 0, 0},
                         {"$A$1", false, 0, 0},  {"A", false, 0, 0},
                         {"AAAA1", false, 0, 0}, {"A+1", false, 0, 0}};
    for (const auto& r : refs) {
        const auto ref = ParseCellRef(r.Text);
        ASSERT_EQ(ref.has_value(), r.Valid) << r.Text;
        if (ref) {
            EXPECT_EQ(ref->Row, r.Row) << r.Text;
            EXPECT_EQ(ref->Col, r.Col) << r.Text;
            std::string back;
            // Writing the parsed position must give the same text again, which ties AppendCellRef
            // to ParseCellRef.
            AppendCellRef(back, ref->Row, ref->Col);
            EXPECT_EQ(back, r.Text);
        }
    }
    // Row numbers: leading zeros as any reader takes them; nothing that wraps around.
    const std::pair<const char*, std::optional<std::uint32_t>> rows[] = {
        {"1", 0},
        {"007", 6},
        {"1048576", 1048575},
        {"1048577", std::nullopt},
        {"4294967297", std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1 ", std::nullopt}};
    // The result is the zero-based index, so "007" gives 6. 4294967297 is 2^32 + 1; in 32 bits it
    // would wrap to 1 and pass for the first row.
    for (const auto& [text, row] : rows) {
        EXPECT_EQ(ParseRowNumber(text), row) << text;
    }
    // The shortest text reads back as the same double.
    for (const double d :
         {0.1, -0.35000000000000003, 1e300, 5e-324, 123456789012345678.0, 1.0 / 3.0, -0.0, 2.5}) {
        std::string text;
        AppendShortestNumber(text, d);
        // strtod is the judge here, so an error shared by the project's own writer and reader
        // could not hide.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
        // 24 characters is the most a double needs in this form, as in -2.2250738585072014e-308.
        EXPECT_LE(text.size(), 24u) << text;
    }
    std::string one;
    AppendShortestNumber(one, 0.1);
    EXPECT_EQ(one, "0.1");
    // Escapes: control characters and text that looks like an escape survive the round trip.
    for (const std::string& text : {std::string("a\x01z"), std::string("_x0041_"),
                                    std::string("tab\there"), std::string("<&>\"")}) {
        // XML 1.0 cannot hold the character 0x01 even as a reference, so it has to be written as
        // an _xHHHH_ escape. A literal "_x0041_" needs its first underscore escaped as well, or it
        // would come back as "A".
        std::string xml;
        AppendCellText(xml, text);
        EXPECT_EQ(xml.find('\x01'), std::string::npos);
        tTextOf parsed;
        // Two layers are undone in reverse order: the parser resolves the XML references, then
        // DecodeEscapedText the _xHHHH_ forms. The t element is there because a document needs a
        // root.
        ParseXml("<t>" + xml + "</t>", parsed, "test");
        const std::string unescaped = parsed.Collected;
        EXPECT_EQ(DecodeEscapedText(unescaped), text);
    }
    // value_or(-1) turns a refused date into a plain mismatch. Serial 1 is 1899-12-31, and 06:00
    // is a quarter of a day, hence 45351.25.
    EXPECT_EQ(IsoDateSerial("1899-12-31").value_or(-1), 1.0);
    EXPECT_EQ(IsoDateSerial("2024-02-29T06:00:00").value_or(-1), 45351.25);
    // Only the T separates date and time; with a space the text is refused.
    EXPECT_FALSE(IsoDateSerial("2024-02-29 06:00").has_value());
}

} // namespace
} // namespace sheetrun::engine
