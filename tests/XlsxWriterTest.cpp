// Writing .xlsx: a new package read back with every value, name and sheet; a rewritten package
// whose untouched entries and rows keep their bytes; sheets added in front; recalculation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/RangeValue.h"
#include "engine/formats/Formats.h"
#include "engine/formats/xlsx/XlsxSource.h"
#include "engine/formats/xlsx/XlsxWriter.h"
#include "engine/formats/zip/ZipArchive.h"
#include "support/XlsxBuild.h"

namespace sheetrun::engine {
namespace {

const std::filesystem::path kData = SHEETRUN_TEST_DATA;

// Binary mode matters: the tests compare packages byte for byte, and a text-mode read could alter
// line ends on some platforms.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns an address into a one-cell area counted from 0: "C9" gives column 'C' - 'A' = 2 and row 9
// - 1 = 8. Just one capital column letter is understood, so "AB40" would not work here. A sheet
// index out of range throws from at().
void Write(tWorkbook& book, std::int32_t sheet, const char* a1, const tVariant& value) {
    tArea area{};
    const std::string ref = a1;
    area.Col1 = area.Col2 = static_cast<std::uint16_t>(ref[0] - 'A');
    area.Row1 = area.Row2 = static_cast<std::uint32_t>(std::stoul(ref.substr(1)) - 1);
    WriteRangeValue(book, *book.Sheets.at(static_cast<std::size_t>(sheet)), area, value);
}

// Unpacks one part of a package as text. An absent part gives "<missing>", which makes a check for
// expected content fail without dereferencing null. A check that some text is absent is met by it
// too.
std::string Part(const std::string& package, const std::string& name) {
    const tZipArchive zip(package);
    const tZipEntry* e = zip.Find(name);
    return e ? zip.Read(*e) : std::string("<missing>");
}

TEST(XlsxWriter, NewWorkbookReadsBackWithEveryValue) {
    tWorkbook book;
    // A cell's Xf is an index into this list, so here style 0 is a plain number and style 1 a
    // date.
    book.XfIsDate = {false, true};
    book.Date1904 = true;
    // The ampersand here and the apostrophe in the next name need care in XML and in sheet
    // references. The reference stays usable after the second InsertSheet because the book holds
    // its sheets through pointers.
    auto& first = book.InsertSheet(0, "Data & more");
    book.InsertSheet(1, "Q'1");
    // Not the first sheet, so the check after reading back cannot be met by a reader that just
    // falls back to 0.
    book.ActiveSheet = 1;
    // Values that show lost digits or range: -0.35000000000000003 needs 17 significant digits and
    // would turn into -0.35 with 15, 5e-324 is the smallest positive double, and
    // 123456789012345678 is above 2^53, where not every integer has a double of its own. They are
    // compared for exact equality later.
    const double numbers[] = {0.1,    -0.35000000000000003, 1e300,
                              5e-324, 123456789012345678.0, 1.0 / 3.0};
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        tCell c;
        c.Type = tCellType::Number;
        c.Number = numbers[i];
        first.Put(static_cast<std::uint32_t>(i), 0, c);
    }
    tCell text;
    text.Type = tCellType::Text;
    // Each piece is a trap: outer spaces can be dropped, <, & and > have meaning in XML, \x01 is
    // not allowed in XML 1.0, a carriage return is normalized by XML parsers, and a literal
    // _x0041_ would be read as the escape for "A" unless it is escaped itself. The C++ escape \x01
    // ends at the underscore, which is no hex digit.
    text.Str = book.AddString(" <a&b>\x01_x0041_\r\n ");
    first.Put(0, 1, text);
    tCell date;
    date.Type = tCellType::Number;
    date.Number = 100.5;
    date.Xf = 1;
    first.Put(1, 1, date);
    tCell flag;
    flag.Type = tCellType::Boolean;
    flag.Code = 1;
    first.Put(2, 1, flag);
    tCell error;
    error.Type = tCellType::Error;
    error.Code = 0x17;
    first.Put(3, 1, error);
    tCell same = text; // a second cell of the same text: one shared string
    first.Put(4, 1, same);
    // Scope and Sheet are set to different sheets, so a writer or reader that mixed them up would
    // be caught. The area is given as first row, last row, first column, last column, counted from
    // 0: {1, 3, 0, 2} is A2:C4.
    tDefinedName name;
    name.Name = "Block";
    name.Scope = 1;
    name.Sheet = 0;
    name.Area = tArea{1, 3, 0, 2};
    book.Names.push_back(name);

    const std::string bytes = WriteNewXlsx(book, false);
    EXPECT_EQ(bytes, WriteNewXlsx(book, false)) << "the same workbook gives the same bytes";
    EXPECT_NE(Part(bytes, "xl/worksheets/sheet1.xml").find("<v>-0.35000000000000003</v>"),
              std::string::npos);
    // count is the number of cells that use the table and uniqueCount the number of its items: two
    // cells with one text give 2 and 1.
    EXPECT_NE(Part(bytes, "xl/sharedStrings.xml").find("count=\"2\" uniqueCount=\"1\""),
              std::string::npos);
    const auto back = ReadWorkbook(bytes, "unused");
    ASSERT_EQ(back->Sheets.size(), 2u);
    EXPECT_EQ(back->Sheets[0]->Name, "Data & more");
    EXPECT_EQ(back->Sheets[1]->Name, "Q'1");
    EXPECT_EQ(back->ActiveSheet, 1);
    EXPECT_TRUE(back->Date1904);
    const tSheet& s = *back->Sheets[0];
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        EXPECT_EQ(s.Find(static_cast<std::uint32_t>(i), 0)->Number, numbers[i]);
    }
    EXPECT_EQ(back->Strings.at(s.Find(0, 1)->Str), " <a&b>\x01_x0041_\r\n ");
    EXPECT_EQ(back->Strings.at(s.Find(4, 1)->Str), " <a&b>\x01_x0041_\r\n ");
    EXPECT_EQ(s.Find(1, 1)->Number, 100.5);
    // The style numbers may change on the way through the file, so the test asks whether each
    // style is a date instead of comparing Xf with 1.
    EXPECT_TRUE(back->IsDateXf(s.Find(1, 1)->Xf));
    EXPECT_FALSE(back->IsDateXf(s.Find(0, 0)->Xf));
    EXPECT_EQ(s.Find(2, 1)->Type, tCellType::Boolean);
    EXPECT_EQ(s.Find(3, 1)->Code, 0x17);
    ASSERT_EQ(back->Names.size(), 1u);
    EXPECT_EQ(back->Names[0].Scope, 1);
    EXPECT_EQ(*back->Names[0].Sheet, 0);
    EXPECT_EQ(back->Names[0].Area->Row2, 3u);
    EXPECT_EQ(back->Names[0].Area->Col2, 2);

    // The second argument selects the macro-enabled content type for the workbook part, which an
    // .xlsm file needs.
    const std::string macro = WriteNewXlsx(book, true);
    EXPECT_NE(Part(macro, "[Content_Types].xml").find("macroEnabled.main+xml"), std::string::npos);
}

TEST(XlsxRewrite, OneChangedCellKeepsEveryOtherEntryAndRow) {
    const std::string original = ReadFile(kData / "xlsx" / "libreoffice.xlsx");
    const auto book = ReadWorkbook(original, "unused");
    // Unchanged, the package is the same entries byte for byte.
    const tZipArchive before(original);
    {
        const std::string same = WriteXlsx(*book, false);
        const tZipArchive after(same);
        ASSERT_EQ(after.Entries().size(), before.Entries().size());
        // Entries are compared by position, so their order in the package must be kept as well as
        // their bytes.
        for (std::size_t i = 0; i < before.Entries().size(); ++i) {
            EXPECT_EQ(after.Entries()[i].Local, before.Entries()[i].Local);
        }
    }
    // Both changes go through WriteRangeValue into the workbook in memory. The bytes in original
    // stay as they were, so before remains valid for the comparison after the second save.
    Write(*book, 0, "B3", tVariant::Double(99.25));     // sheet Numbers, row 3
    Write(*book, 0, "C9", tVariant::UText("new text")); // a row that was not there
    const std::string bytes = WriteXlsx(*book, false);
    const tZipArchive after(bytes);
    ASSERT_EQ(after.Entries().size(), before.Entries().size());
    // The new text needs an item in the shared strings, and the workbook part gets the request to
    // recalculate. These parts must really differ, while any other entry must be identical.
    const std::set<std::string> rewritten = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml",
                                             "xl/workbook.xml"};
    for (const auto& e : before.Entries()) {
        const tZipEntry* a = after.Find(e.Name);
        ASSERT_NE(a, nullptr) << e.Name;
        if (rewritten.count(e.Name)) {
            EXPECT_NE(a->Local, e.Local) << e.Name;
        } else {
            EXPECT_EQ(a->Local, e.Local) << e.Name;
        }
    }
    // Rows that did not change keep their bytes; the changed one keeps its other cells.
    const std::string oldSheet = before.Read(*before.Find("xl/worksheets/sheet1.xml"));
    const std::string newSheet = after.Read(*after.Find("xl/worksheets/sheet1.xml"));
    // Cuts a row out of the sheet's XML, from its opening tag up to but not including </row>. The
    // closing quote in the search keeps row 2 from matching row 20. A row that is not there gives
    // an empty string.
    const auto row = [](const std::string& xml, int n) {
        const auto at = xml.find("<row r=\"" + std::to_string(n) + "\"");
        return at == std::string::npos ? std::string()
                                       : xml.substr(at, xml.find("</row>", at) - at);
    };
    EXPECT_EQ(row(newSheet, 2), row(oldSheet, 2));
    EXPECT_EQ(row(newSheet, 4), row(oldSheet, 4));
    EXPECT_NE(row(newSheet, 3), row(oldSheet, 3));
    // C9 lies inside A1:AB40, so the added row must not change the stated extent.
    EXPECT_NE(newSheet.find("<dimension ref=\"A1:AB40\"/>"), std::string::npos);
    // The formula E2 (=B2*2) is there: the workbook asks for a calculation on load.
    EXPECT_NE(Part(bytes, "xl/workbook.xml").find("fullCalcOnLoad=\"1\""), std::string::npos);

    const auto back = ReadWorkbook(bytes, "unused");
    const tSheet& s = *back->Sheets[0];
    EXPECT_EQ(s.Find(2, 1)->Number, 99.25);
    EXPECT_EQ(back->Strings.at(s.Find(8, 2)->Str), "new text");
    // A3 and C3 share the rewritten row with B3 and must come through with their text and type.
    EXPECT_EQ(back->Strings.at(s.Find(2, 0)->Str), "row 3");
    EXPECT_EQ(s.Find(2, 2)->Type, tCellType::Boolean);
    // AB40 counted from 0: A to Z are columns 0 to 25, AA is 26 and AB 27, and row 40 is 39.
    EXPECT_EQ(s.Find(39, 27)->Number, 40);
    // The count from the file must equal the one in memory, so no cell was lost or written twice,
    // the added C9 included.
    EXPECT_EQ(s.CellCount(), book->Sheets[0]->CellCount());
}

TEST(XlsxRewrite, SheetAddedInFrontKeepsNamesAndActiveTab) {
    const auto book = ReadWorkbook(ReadFile(kData / "xlsx" / "libreoffice.xlsx"), "unused");
    // The expected positions further down rest on this start: Numbers is sheet 0 and Q1 data, the
    // active one, is sheet 1.
    ASSERT_EQ(book->ActiveSheet, 1);
    // As "add" does: in front of the active sheet, and active.
    const std::int32_t at = book->ActiveSheet;
    auto& added = book->InsertSheet(static_cast<std::size_t>(at), "Added");
    book->ActiveSheet = at;
    added.Modified = true;
    // Index 1 is now the added sheet. The insertion moved Q1 data to 2, so a value that lands in
    // the wrong sheet would show in the checks below.
    Write(*book, 1, "A1", tVariant::Double(5));
    const std::string bytes = WriteXlsx(*book, false);
    const auto back = ReadWorkbook(bytes, "unused");
    ASSERT_EQ(back->Sheets.size(), 3u);
    EXPECT_EQ(back->Sheets[0]->Name, "Numbers");
    EXPECT_EQ(back->Sheets[1]->Name, "Added");
    EXPECT_EQ(back->Sheets[2]->Name, "Q1 data");
    EXPECT_EQ(back->ActiveSheet, 1);
    EXPECT_EQ(back->Sheets[1]->Find(0, 0)->Number, 5);
    EXPECT_EQ(back->Strings.at(back->Sheets[2]->Find(0, 0)->Str), "North");
    // Names refer to sheets by position, so those tied to Q1 data must move from 1 to 2 with it.
    // Otherwise they would point at the added sheet.
    for (const auto& n : back->Names) {
        if (n.Name == "Local") {
            EXPECT_EQ(n.Scope, 2) << "the local name stays with its sheet";
            EXPECT_EQ(*n.Sheet, 2);
        }
        if (n.Name == "Quoted") {
            EXPECT_EQ(*n.Sheet, 2);
        }
    }
    // The tab selected before is no longer selected, so the two are not grouped.
    const std::string q1 = Part(bytes, "xl/worksheets/sheet2.xml");
    EXPECT_EQ(q1.find("tabSelected=\"1\""), std::string::npos);
}

TEST(XlsxRewrite, CalcChainDroppedAndSharedFormulaGroupsKeptValid) {
    test::tXlsxParts p;
    // Two shared formula groups. Just the first cell of a group holds the formula text and its
    // range; the others refer to it by si. Group 0 covers A1:A3 and group 1 covers A4:A5.
    p.Sheet1 = test::SheetWith(
        R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1*2</f><v>2</v></c><c r="B1"><v>1</v></c></row>)"
        R"(<row r="2"><c r="A2"><f t="shared" si="0"/><v>4</v></c><c r="B2"><v>2</v></c></row>)"
        R"(<row r="3"><c r="A3"><f t="shared" si="0"/><v>6</v></c><c r="B3"><v>3</v></c></row>)"
        R"(<row r="4"><c r="A4"><f t="shared" ref="A4:A5" si="1">B4</f><v>0</v></c></row>)"
        R"(<row r="5"><c r="A5"><f t="shared" si="1"/><v>0</v></c></row>)");
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    p.ExtraRels =
        R"(<Relationship Id="rId5" Type=")" + rel + R"(calcChain" Target="calcChain.xml"/>)";
    // The chain lists cells that hold formulas. Once A1 holds a plain number, this list would name
    // a cell without one.
    p.Extra["xl/calcChain.xml"] =
        R"(<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><c r="A1" i="1"/><c r="A2"/><c r="A3"/></calcChain>)";
    const auto book = ReadWorkbook(test::BuildXlsx(p), "unused");
    // Overwrites the one cell that holds the text of group 0, so A2 and A3 have nothing left to
    // refer to.
    Write(*book, 0, "A1", tVariant::Double(10));
    const std::string bytes = WriteXlsx(*book, false);
    const tZipArchive zip(bytes);
    // The part, its relationship and its content type have to go together, since a relationship to
    // an absent part would leave the package inconsistent.
    EXPECT_EQ(zip.Find("xl/calcChain.xml"), nullptr);
    EXPECT_EQ(Part(bytes, "xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
    EXPECT_EQ(Part(bytes, "[Content_Types].xml").find("calcChain"), std::string::npos);
    // The request to recalculate is expected as a new element directly before the closing tag.
    EXPECT_NE(Part(bytes, "xl/workbook.xml").find("<calcPr fullCalcOnLoad=\"1\"/></workbook>"),
              std::string::npos);
    const std::string sheet = Part(bytes, "xl/worksheets/sheet1.xml");
    // The group whose first cell was overwritten leaves its other cells their values; the
    // other group is untouched.
    EXPECT_EQ(sheet.find("si=\"0\""), std::string::npos);
    // A2 loses its formula element and keeps the stored result 4. A3 likewise keeps 6, which is
    // read back below as Find(2, 0).
    EXPECT_NE(sheet.find(R"(<c r="A2"><v>4</v></c>)"), std::string::npos);
    EXPECT_NE(sheet.find(R"(<c r="A5"><f t="shared" si="1"/><v>0</v></c>)"), std::string::npos);
    const auto back = ReadWorkbook(bytes, "unused");
    EXPECT_EQ(back->Sheets[0]->Find(0, 0)->Number, 10);
    EXPECT_EQ(back->Sheets[0]->Find(2, 0)->Number, 6);
}

// The save must not create a shared strings part when the package has none. The text goes into the
// cell itself, with its angle brackets escaped, and must read back like any other text.
TEST(XlsxRewrite, TextWithoutSharedStringsPartGoesInline) {
    test::tXlsxParts p;
    p.Sheet1 = test::SheetWith(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    const auto book = ReadWorkbook(test::BuildXlsx(p), "unused");
    Write(*book, 0, "A2", tVariant::UText("inline <text>"));
    const std::string bytes = WriteXlsx(*book, false);
    EXPECT_EQ(tZipArchive(bytes).Find("xl/sharedStrings.xml"), nullptr);
    const auto back = ReadWorkbook(bytes, "unused");
    EXPECT_EQ(back->Strings.at(back->Sheets[0]->Find(1, 0)->Str), "inline <text>");
    EXPECT_EQ(back->Sheets[0]->Find(0, 0)->Number, 1);
}

// A worksheet part without its cell table (which the format requires) cannot take a written
// value: the save is refused rather than reported done with the value left out.
TEST(XlsxRewrite, ValueIntoASheetWithoutCellTableIsRefused) {
    test::tXlsxParts p;
    p.Sheet1 =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1"/></worksheet>)";
    // Reading the file and writing the value in memory must both succeed, as they stand outside
    // the check. The refusal is expected from WriteXlsx alone.
    const auto book = ReadWorkbook(test::BuildXlsx(p), "unused");
    Write(*book, 0, "B2", tVariant::UText("x"));
    EXPECT_THROW(WriteXlsx(*book, false), tFormatError);
}

TEST(XlsxRewrite, AddedSheetListedInAppPropertiesWhereTheFileListsItsSheets) {
    const std::string props =
        R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"><Application>Microsoft Excel</Application>)";
    // Builds the list of headings, a vector of heading and count pairs. Its size is 4 because
    // there are two pairs; the second is fixed to one named range, and the cases vary the first.
    const auto pairs = [](const char* first, const char* count) {
        return std::string(
                   R"(<HeadingPairs><vt:vector size="4" baseType="variant"><vt:variant><vt:lpstr>)") +
               first + "</vt:lpstr></vt:variant><vt:variant><vt:i4>" + count +
               R"(</vt:i4></vt:variant><vt:variant><vt:lpstr>Named Ranges</vt:lpstr></vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs>)";
    };
    // Builds the list of titles, where size is the total the vector claims. It also closes
    // Properties, so it has to come last.
    const auto titles = [](const char* size, const std::string& items) {
        return std::string(R"(<TitlesOfParts><vt:vector size=")") + size +
               R"(" baseType="lpstr">)" + items + "</vt:vector></TitlesOfParts></Properties>";
    };
    // One sheet title followed by one name, which agrees with counts of 1 and 1 and a size of 2.
    const std::string lpstr = "<vt:lpstr>Sheet1</vt:lpstr><vt:lpstr>Block</vt:lpstr>";
    struct tCase {
        const char* What;
        std::string App, Expected; // Expected empty: the part keeps its bytes
    } cases[] = {
        {"as Excel writes it", props + pairs("Worksheets", "1") + titles("2", lpstr),
         props + pairs("Worksheets", "2") + titles("3", "<vt:lpstr>A &amp; B</vt:lpstr>" + lpstr)},
        {"titles that are not the file's sheets",
         props + pairs("Worksheets", "1") +
             titles("2", "<vt:lpstr>Other</vt:lpstr><vt:lpstr>Block</vt:lpstr>"),
         ""},
        {"counts that do not add up", props + pairs("Worksheets", "2") + titles("2", lpstr), ""},
        {"no worksheets category", props + pairs("Charts", "1") + titles("2", lpstr), ""},
        {"no lists at all", props + "</Properties>", ""},
    };
    for (const tCase& c : cases) {
        test::tXlsxParts p;
        p.ExtraPackageRels =
            R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>)";
        p.Extra["docProps/app.xml"] = c.App;
        const std::string original = test::BuildXlsx(p);
        const auto book = ReadWorkbook(original, "unused");
        book->InsertSheet(0, "A & B").Modified = true;
        const std::string bytes = WriteXlsx(*book, false);
        const tZipArchive before(original), after(bytes);
        for (const auto& e : before.Entries()) {
            const tZipEntry* a = after.Find(e.Name);
            ASSERT_NE(a, nullptr) << c.What << ": " << e.Name;
            // With Expected empty this condition fails and the part falls through to the byte
            // comparison below. The three parts named there are left out of that comparison
            // because adding a sheet means registering it in them.
            if (e.Name == "docProps/app.xml" && !c.Expected.empty()) {
                EXPECT_EQ(after.Read(*a), c.Expected) << c.What;
            } else if (e.Name != "xl/workbook.xml" && e.Name != "xl/_rels/workbook.xml.rels" &&
                       e.Name != "[Content_Types].xml") {
                EXPECT_EQ(a->Local, e.Local) << c.What << ": " << e.Name;
            }
        }
        EXPECT_EQ(ReadWorkbook(bytes, "unused")->Sheets.at(0)->Name, "A & B") << c.What;
    }
}

TEST(XlsxRewrite, TextAlreadyInTheTableReusesItsPlainItem) {
    test::tXlsxParts p;
    // Four items, counted from 0: 0 is "rich" with phonetic text, 1 is "rich" split into two runs,
    // and 2 and 3 are both plain "plain". Only the last two can be reused for a plain text without
    // bringing formatting or phonetics along.
    p.SharedStrings =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="4" uniqueCount="4"><si><t>rich</t><rPh sb="0" eb="1"><t>R</t></rPh></si><si><r><t>ri</t></r><r><t>ch</t></r></si><si><t>plain</t></si><si><t>plain</t></si></sst>)";
    p.Sheet1 = test::SheetWith(
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c></row>)");
    const std::string original = test::BuildXlsx(p);
    {
        // Only texts the table holds as plain items: no item added, count no longer known.
        const auto book = ReadWorkbook(original, "unused");
        Write(*book, 0, "A2", tVariant::UText("plain"));
        const std::string bytes = WriteXlsx(*book, false);
        std::string expected = p.SharedStrings;
        // The ten characters are the leading space and count="4". Nothing else in the part may
        // change, so uniqueCount stays 4.
        expected.erase(expected.find(" count=\"4\""), 10);
        EXPECT_EQ(Part(bytes, "xl/sharedStrings.xml"), expected);
        // Of the two equal items the first, number 2, is used.
        EXPECT_NE(Part(bytes, "xl/worksheets/sheet1.xml").find(R"(<c r="A2" t="s"><v>2</v></c>)"),
                  std::string::npos);
        const auto back = ReadWorkbook(bytes, "unused");
        EXPECT_EQ(back->Strings.at(back->Sheets[0]->Find(1, 0)->Str), "plain");
    }
    // A text whose only items carry runs or phonetic text gets its own plain item, once.
    const auto book = ReadWorkbook(original, "unused");
    // The same new text is written to two cells, so the save must look up items it has just added
    // as well as those of the file.
    Write(*book, 0, "A2", tVariant::UText("rich"));
    Write(*book, 0, "B2", tVariant::UText("rich"));
    Write(*book, 0, "C2", tVariant::UText("plain"));
    const std::string bytes = WriteXlsx(*book, false);
    const std::string sst = Part(bytes, "xl/sharedStrings.xml");
    // One item is added for both cells: uniqueCount goes from 4 to 5 and the new item, number 4,
    // stands at the end. Existing cells refer to items by position, so inserting it anywhere else
    // would change their texts.
    EXPECT_NE(
        sst.find(
            R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" uniqueCount="5">)"),
        std::string::npos);
    EXPECT_NE(sst.find("</si><si><t>rich</t></si></sst>"), std::string::npos);
    const std::string sheet = Part(bytes, "xl/worksheets/sheet1.xml");
    EXPECT_NE(
        sheet.find(
            R"(<c r="A2" t="s"><v>4</v></c><c r="B2" t="s"><v>4</v></c><c r="C2" t="s"><v>2</v></c>)"),
        std::string::npos);
    const auto back = ReadWorkbook(bytes, "unused");
    const tSheet& s = *back->Sheets[0];
    for (std::uint16_t col = 0; col < 3; ++col) {
        EXPECT_EQ(back->Strings.at(s.Find(1, col)->Str), col < 2 ? "rich" : "plain");
    }
    // B1 still points at the item made of runs, whose text reads as "ri" and "ch" joined.
    EXPECT_EQ(back->Strings.at(s.Find(0, 1)->Str), "rich");
}

// A workbook read from bytes given over (a string, or a file's block as an "open" reads it)
// keeps those bytes, not a copy: its archive points into them. It holds them on its own: once
// the caller lets go of them, its save is still the one a copied read gives.
TEST(XlsxRewrite, BytesGivenOverAreKeptAndSaveAsACopiedRead) {
    const std::string original = ReadFile(kData / "xlsx" / "libreoffice.xlsx");
    // Read through a string_view, the workbook keeps its own copy of the bytes. Its save is the
    // reference for the two ways below.
    const auto copied = ReadWorkbook(std::string_view(original), "unused");
    Write(*copied, 0, "B3", tVariant::Double(99.25));
    const std::string expected = WriteXlsx(*copied, false);

    auto asString = std::make_shared<const std::string>(original);
    auto asBlock = std::make_shared<const tFileBytes>(original);
    // The addresses and views are taken before the pointers are moved from, since a moved-from
    // shared_ptr is null. They do not own the bytes.
    const struct {
        const char* Way;
        const void* Holder;
        std::string_view Bytes;
    } ways[] = {{"string", asString.get(), *asString},
                {"file block", asBlock.get(), asBlock->View()}};
    // Moving hands over the test's only references, so from here the bytes live just as long as
    // the workbooks hold them.
    std::unique_ptr<tWorkbook> books[] = {ReadWorkbook(std::move(asString), "unused"),
                                          ReadWorkbook(std::move(asBlock), "unused")};
    for (std::size_t i = 0; i < std::size(ways); ++i) {
        SCOPED_TRACE(ways[i].Way);
        const auto source = std::dynamic_pointer_cast<const tXlsxSource>(books[i]->Source);
        ASSERT_NE(source, nullptr);
        // The same address shows that the object itself was taken over. Equal contents would not
        // tell it from a copy.
        EXPECT_EQ(source->Holder.get(), ways[i].Holder);
        // Each entry must begin and end inside the block that was handed over, which shows that
        // the archive did not copy it.
        for (const auto& entry : source->Zip.Entries()) {
            EXPECT_GE(entry.Local.data(), ways[i].Bytes.data());
            EXPECT_LE(entry.Local.data() + entry.Local.size(),
                      ways[i].Bytes.data() + ways[i].Bytes.size());
        }
        // The change stays in memory and leaves the held bytes alone, so the save can still take
        // untouched entries from them and must equal the copied workbook's save.
        Write(*books[i], 0, "B3", tVariant::Double(99.25));
        EXPECT_EQ(WriteXlsx(*books[i], false), expected);
    }
}

} // namespace
} // namespace sheetrun::engine
