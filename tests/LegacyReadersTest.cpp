// Edge cases of the Lotus, Quattro Pro and BIFF2-5 readers, on files built byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/formats/Formats.h"
#include "engine/formats/lotus/LotusReader.h"
#include "engine/formats/quattro/QuattroReader.h"
#include "engine/formats/xls/DateFormats.h"
#include "engine/formats/xls/LegacyBiff.h"
#include "engine/formats/xls/LegacyCodepage.h"
#include "tests/support/XlsBuild.h"

namespace sheetrun::engine {
namespace {

// ---- byte building ----
// Short names for the shared little-endian builder, so that records read as their fields
// joined: Rec(0x000E, U16(row) + U16(col) + F64(v)).

std::string U8(unsigned v) {
    return test::tBytes().U8(v).Data;
}
std::string U16(unsigned v) {
    return test::tBytes().U16(v).Data;
}
std::string U32(std::uint32_t v) {
    return test::tBytes().U32(v).Data;
}
std::string F64(double d) {
    return test::tBytes().F64(d).Data;
}
// The builder puts a four-byte header before the body: the id, then the body's length, two bytes
// each. Tests that need a wrong length therefore write the header by hand with U16 instead of
// calling Rec.
std::string Rec(unsigned id, const std::string& body) {
    return test::tBiffBuilder().Rec(static_cast<std::uint16_t>(id), body).Stream;
}

// Takes row before column, the reverse of LotusCell and QuattroCell. A missing cell throws, which
// gtest reports as a failure of the running test, so no caller dereferences null. The reference
// points into the book, which must outlive it.
const tCell& CellAt(const tWorkbook& book, std::uint32_t row, std::uint16_t col,
                    std::size_t sheet = 0) {
    const tCell* cell = book.Sheets.at(sheet)->Find(row, col);
    if (cell == nullptr) {
        throw std::runtime_error("no cell");
    }
    return *cell;
}
// Resolves the cell's index into the workbook's string table. A cell of another type yields a
// marker text, so the comparison fails with a readable message and Str is not used as an index.
std::string TextAt(const tWorkbook& book, std::uint32_t row, std::uint16_t col,
                   std::size_t sheet = 0) {
    const tCell& c = CellAt(book, row, col, sheet);
    return c.Type == tCellType::Text ? book.Strings.at(c.Str) : "<not text>";
}

// ---- Lotus 1-2-3 ----

std::string LotusCell(unsigned format, unsigned col, unsigned row) {
    // Format byte, then column, then row, all counted from zero: LotusCell(0xFF, 1, 2) is B3,
    // which the checks look up as CellAt(book, 2, 1).
    return U8(format) + U16(col) + U16(row);
}
std::string Wk1(const std::string& records, unsigned version = 0x0406) {
    // The version is the body of the opening record, and the file ends with an empty EOF record.
    // Changing the version alone is enough to turn a valid file into a foreign one.
    return Rec(0x0000, U16(version)) + records + Rec(0x0001, "");
}
// The caller's text must already hold its alignment prefix, if it is to have one. The NUL is built
// as a one-character string because appending the literal "\0" would add nothing.
std::string LotusLabel(unsigned col, unsigned row, const std::string& text) {
    return Rec(0x000F, LotusCell(0xFF, col, row) + text + std::string(1, '\0'));
}

// A formula stored as NaN waits for a text record addressed to the same cell. Settings in between
// do not end the wait, but another cell record does; if no text arrives, the cell stays an error.
TEST(LotusReader, SpecialValuesBecomeErrorsOrTheFormulaText) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string file = Wk1(
        Rec(0x000E, LotusCell(0xFF, 0, 0) + F64(inf)) +  // ERR
        Rec(0x000E, LotusCell(0xFF, 0, 1) + F64(-inf)) + // NA
        Rec(0x000E, LotusCell(0xFF, 0, 2) + F64(nan)) +  // NaN number
        Rec(0x0010, LotusCell(0xFF, 1, 0) + F64(nan) + U16(1) + U8(3)) +
        Rec(0x0033, LotusCell(0xFF, 1, 0) + "text" + U8(0)) + // its text result
        Rec(0x0010, LotusCell(0xFF, 1, 1) + F64(nan) + U16(1) + U8(3)) +
        Rec(0x0033, LotusCell(0xFF, 2, 2) + "elsewhere" + U8(0)) + // not its cell
        Rec(0x0010, LotusCell(0xFF, 1, 2) + F64(nan) + U16(1) + U8(3)) +
        Rec(0x0008, U16(0) + U8(9)) +                         // a setting in between is fine
        Rec(0x0033, LotusCell(0xFF, 1, 2) + "late" + U8(0)) + //
        Rec(0x0010, LotusCell(0xFF, 1, 4) + F64(nan) + U16(1) + U8(3)) +
        Rec(0x000D, LotusCell(0xFF, 0, 4) + U16(1)) + // another cell: the STRING is not its result
        Rec(0x0033, LotusCell(0xFF, 1, 4) + "lost" + U8(0)) +
        Rec(0x0010, LotusCell(0xFF, 1, 3) + F64(2.5) + U16(1) + U8(3)) +
        Rec(0x000D, LotusCell(0xFF, 2, 0) + U16(0xFFFE))); // INTEGER -2
    const auto book = ReadLotus(file, "book");
    // Plus infinity and NaN both give code 0x24, minus infinity gives 0x2A. The last two rows are
    // the formulas B2 and B5: the first was followed by text for C3, the second by a cell record
    // for A5 before its text came.
    struct {
        std::uint32_t Row;
        std::uint16_t Col;
        tCellType Type;
        std::uint8_t Code;
    } errors[] = {{0, 0, tCellType::Error, 0x24},
                  {1, 0, tCellType::Error, 0x2A},
                  {2, 0, tCellType::Error, 0x24},
                  {1, 1, tCellType::Error, 0x24},
                  {4, 1, tCellType::Error, 0x24}};
    for (const auto& e : errors) {
        const tCell& c = CellAt(*book, e.Row, e.Col);
        EXPECT_EQ(c.Type, e.Type) << e.Row << "," << e.Col;
        EXPECT_EQ(c.Code, e.Code) << e.Row << "," << e.Col;
    }
    EXPECT_EQ(TextAt(*book, 0, 1), "text");
    EXPECT_EQ(TextAt(*book, 2, 1), "late");
    EXPECT_TRUE(CellAt(*book, 0, 1).Formula);
    // The text addressed to C3 had no formula there to complete, so it must not create a cell of
    // its own.
    EXPECT_EQ(book->Sheets[0]->Find(2, 2), nullptr);
    EXPECT_EQ(CellAt(*book, 3, 1).Number, 2.5);
    EXPECT_TRUE(CellAt(*book, 3, 1).Formula);
    // INTEGER holds a signed 16-bit value: 0xFFFE is 65534, and 65534 - 65536 = -2.
    EXPECT_EQ(CellAt(*book, 0, 2).Number, -2);
    ASSERT_EQ(book->Sheets.size(), 1u);
    EXPECT_EQ(book->Sheets[0]->Name, "book");
}

// One leading character is dropped, and only if it is a prefix, so "no prefix" keeps its n. The
// bytes 0xD7 and 0xDD are the telling ones: Latin-1 would give a multiplication sign and a Y with
// acute there, while 0xE9 and 0xA3 are the same in both sets.
TEST(LotusReader, LabelsLoseTheirPrefixAndAreReadAsLics) {
    const struct {
        std::string Raw;
        std::string Utf8;
    } cases[] = {
        {"'abc", "abc"},
        {"^centred", "centred"},
        {"\"right", "right"},
        {"\\-", "-"},
        {"|hidden", "hidden"},
        {"no prefix", "no prefix"},
        {"'caf\xE9", "caf\xC3\xA9"},
        {"'\xD7uvre", "\xC5\x92uvre"}, // OE ligature at 0xD7
        {"'\xA3 5", "\xC2\xA3 5"},
        {"'\xDD", "\xC5\xB8"}, // Y diaeresis at 0xDD
        {"'", ""},
    };
    // Case i goes to row i of column A, so the loop that checks can find each label by its index
    // alone.
    std::string records;
    for (unsigned i = 0; i < std::size(cases); ++i) {
        records += LotusLabel(0, i, cases[i].Raw);
    }
    // A writer that left the NUL out: the text ends with the record.
    records += Rec(0x000F, LotusCell(0xFF, 1, 0) + "'unterminated");
    const auto book = ReadLotus(Wk1(records), "b");
    for (unsigned i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(TextAt(*book, i, 0), cases[i].Utf8) << cases[i].Raw;
    }
    EXPECT_EQ(TextAt(*book, 0, 1), "unterminated");
}

// The number is the same in every case, so only the format byte can make the difference. The top
// bit is protection and does not count: 0xF9 is 0x79 with the bit set, and 0xFF is 0x7F, the
// default, with the bit set.
TEST(LotusReader, DateFormatsMarkCellsAsDates) {
    const struct {
        unsigned Format;
        bool DefaultIsDate;
        bool Date;
    } cases[] = {
        {0x72, false, true},  // special 2: day-month-year
        {0x74, false, true},  // month-year
        {0xF9, false, true},  // protected, release 2 date form
        {0x71, false, false}, // general
        {0x02, false, false}, // fixed, 2 decimals
        {0x7F, false, false}, // the default, which is general
        {0xFF, true, true},   // the default, which WINDOW1 makes a date
    };
    for (const auto& c : cases) {
        // The default cell format is the byte at offset 4, after two 16-bit fields. With one more
        // byte and 25 zeros the body comes to 31 bytes.
        std::string window1 =
            U16(0) + U16(0) + U8(c.DefaultIsDate ? 0x72 : 0x71) + U8(0) + std::string(25, '\0');
        const auto book = ReadLotus(
            Wk1(Rec(0x0007, window1) + Rec(0x000E, LotusCell(c.Format, 0, 0) + F64(41689))), "b");
        EXPECT_EQ(book->IsDateXf(CellAt(*book, 0, 0).Xf), c.Date) << std::hex << c.Format;
    }
}

TEST(LotusReader, NamedRangesAreWorkbookNamesOnTheOneSheet) {
    // Builds a 24-byte NAME body: a 16-byte field padded with NUL, then the two corners as column,
    // row, column, row. A text over 16 characters would be cut by the resize.
    auto name = [](const std::string& text, unsigned c1, unsigned r1, unsigned c2, unsigned r2) {
        std::string field = text;
        field.resize(16, '\0');
        return Rec(0x000B, field + U16(c1) + U16(r1) + U16(c2) + U16(r2));
    };
    const auto book = ReadLotus(Wk1(name("DATA", 3, 9, 1, 2) + name("UNSET", 0xFFFF, 0, 0xFFFF, 0) +
                                    name("ONE", 2, 4, 2, 4)),
                                "b");
    // The name without a range still counts. It is kept in its place with no Area, so the third
    // name is found at index 2.
    ASSERT_EQ(book->Names.size(), 3u);
    const tDefinedName& data = book->Names[0];
    EXPECT_EQ(data.Name, "DATA");
    EXPECT_EQ(data.Scope, -1);
    // Sheet and Area are optional and are dereferenced below, so the test has to stop here if
    // either is missing.
    ASSERT_TRUE(data.Sheet && data.Area);
    EXPECT_EQ(*data.Sheet, 0);
    EXPECT_EQ(data.Area->Row1, 2u); // corners given in either order
    EXPECT_EQ(data.Area->Row2, 9u);
    EXPECT_EQ(data.Area->Col1, 1u);
    EXPECT_EQ(data.Area->Col2, 3u);
    EXPECT_FALSE(book->Names[1].Area); // a name without a range
    EXPECT_EQ(book->Names[2].Area->Row1, 4u);
}

// A NAME record that cannot be read costs that name only, in .wks as in .wk1: the cells and
// the names around it import.
TEST(LotusReader, ACorruptNameIsLeftOutAndTheRestImports) {
    std::string good = "GOOD";
    good.resize(16, '\0');
    // Column 1, row 2 to column 3, row 4, that is B3:D5. The check on Col2 expects the 3.
    const std::string corners = U16(1) + U16(2) + U16(3) + U16(4);
    // The bodies are 4, 16, 19 and 0 bytes long, each short of the 24 that a whole NAME takes. The
    // third stops in the middle of the first corner's row.
    const std::vector<std::pair<std::string, std::string>> corrupt = {
        {"shorter than the name field", Rec(0x000B, "NAME")},
        {"the name field without its corners", Rec(0x000B, "LOST" + std::string(12, '\0'))},
        {"one corner cut short", Rec(0x000B, "LOST" + std::string(12, '\0') + U16(1) + U8(2))},
        {"empty", Rec(0x000B, "")},
    };
    for (const unsigned version : {0x0404u, 0x0406u}) {
        for (const auto& [what, name] : corrupt) {
            // The corrupt record stands between good ones. The label before it shows that nothing
            // already read is thrown away, and the name and label after it show that reading goes
            // on at the next record.
            const auto book =
                ReadLotus(Wk1(LotusLabel(0, 0, "'before") + name + Rec(0x000B, good + corners) +
                                  LotusLabel(0, 1, "'after"),
                              version),
                          "b");
            const std::string where = what + " in version " + std::to_string(version);
            EXPECT_EQ(TextAt(*book, 0, 0), "before") << where;
            EXPECT_EQ(TextAt(*book, 1, 0), "after") << where;
            // Exactly one name: the corrupt record must not leave an empty or half-filled entry
            // behind, since callers go through Names by index.
            ASSERT_EQ(book->Names.size(), 1u) << where;
            EXPECT_EQ(book->Names[0].Name, "GOOD") << where;
            ASSERT_TRUE(book->Names[0].Area.has_value()) << where;
            EXPECT_EQ(book->Names[0].Area->Col2, 3u) << where;
        }
    }
}

// Unlike a bad NAME, which costs only itself, a fault in a cell record or in the framing of the
// records refuses the whole file with tFormatError.
TEST(LotusReader, MalformedAndForeignFilesAreRefused) {
    const std::string good = Wk1(LotusLabel(0, 0, "'a"));
    // The first case cuts off the four bytes of the empty EOF record. The second announces 200
    // bytes and supplies four. The NUMBER case has three bytes where a double needs eight.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no EOF", good.substr(0, good.size() - 4)},
        {"record past the end", Rec(0x0000, U16(0x0406)) + U16(0x000F) + U16(200) + "'abc"},
        {"Symphony", Wk1("", 0x0405)},
        {"release 3", Wk1("", 0x1000)},
        {"Works records", Wk1(Rec(0x5401, U16(0)))},
        {"column outside the sheet", Wk1(LotusLabel(300, 0, "'a"))},
        {"short NUMBER", Wk1(Rec(0x000E, LotusCell(0xFF, 0, 0) + "abc"))},
        {"no BOF", Rec(0x000F, LotusCell(0xFF, 0, 0) + "'a" + U8(0)) + Rec(1, "")},
        {"empty", ""},
    };
    for (const auto& [what, bytes] : cases) {
        EXPECT_THROW(ReadLotus(bytes, "b"), tFormatError) << what;
    }
}

// ---- Quattro Pro ----

std::string Wq1(const std::string& records) {
    // Shares the Lotus opening and closing records, so the version word 0x5120 is what tells this
    // format from a WK1.
    return Rec(0x0000, U16(0x5120)) + records + Rec(0x0001, "");
}
// Five bytes like LotusCell, but Lotus's 16-bit column is split here into a column byte and a
// sheet byte. A reader that took both as one number would see sheet 1, column 0 as column 256.
std::string QuattroCell(unsigned col, unsigned row, unsigned sheet = 0) {
    return U8(0xFF) + U8(col) + U8(sheet) + U16(row);
}

TEST(QuattroReader, TextsAndNamesCarryALengthByte) {
    // The count of 4 must end the name at SOIL. The ten leftover bytes bring the field to 15, and
    // the resize adds one x, so there is no NUL that could end the name instead.
    std::string nameField = U8(4) + "SOIL" + "\x87garbage!!"; // leftovers after the name
    nameField.resize(16, 'x');
    // Covers a counted label, a label of length zero, which must still give a text cell, and a
    // formula whose text result carries a length byte and keeps its line break as CR LF.
    const auto book = ReadQuattro(
        Wq1(Rec(0x000F, QuattroCell(0, 0) + "'" + U8(6) + "OBSERV") +
            Rec(0x000F, QuattroCell(1, 0) + "^" + U8(0)) +
            Rec(0x0010, QuattroCell(2, 0) + F64(std::nan("")) + U16(3) + U16(3) + U16(3) + "abc") +
            Rec(0x0033, QuattroCell(2, 0) + U8(5) + "ab\r\nc") +
            Rec(0x000B, nameField + U16(4) + U16(2) + U16(4) + U16(2))),
        "ks");
    EXPECT_EQ(TextAt(*book, 0, 0), "OBSERV");
    EXPECT_EQ(TextAt(*book, 0, 1), "");
    EXPECT_EQ(TextAt(*book, 0, 2), "ab\r\nc");
    ASSERT_EQ(book->Names.size(), 1u);
    EXPECT_EQ(book->Names[0].Name, "SOIL");
    EXPECT_EQ(book->Names[0].Area->Col1, 4u);
    EXPECT_EQ(book->Sheets[0]->Name, "ks");
}

// A name field may start with a length byte or hold plain text ended by NUL. Size alone cannot
// tell them apart: the P of PLOT is 80 and the corrupt count is 30, both more than the 15 bytes
// left, yet the first is read as text and the second is left out.
TEST(QuattroReader, NamesInEitherLayoutAndACorruptNameLeftOut) {
    std::string counted = U8(4) + "SOIL";
    counted.resize(16, '\0');
    std::string terminated = "PLOT";
    terminated.resize(16, '\0');
    const std::string corners = U16(1) + U16(2) + U16(3) + U16(4);
    const auto book = ReadQuattro(
        Wq1(Rec(0x000F, QuattroCell(0, 0) + "'" + U8(2) + "ok") + Rec(0x000B, counted + corners) +
            Rec(0x000B, U8(30) + std::string(15, 'a') + corners) + // longer than its field
            Rec(0x000B, "NAME") +                                  // shorter than a NAME
            Rec(0x000B, terminated + corners) +
            Rec(0x000F, QuattroCell(0, 1) + "'" + U8(5) + "after")),
        "q");
    EXPECT_EQ(TextAt(*book, 0, 0), "ok");
    EXPECT_EQ(TextAt(*book, 1, 0), "after");
    // SOIL and PLOT remain. The two corrupt records between them leave no entry, so PLOT moves up
    // to index 1.
    ASSERT_EQ(book->Names.size(), 2u);
    EXPECT_EQ(book->Names[0].Name, "SOIL");
    EXPECT_EQ(book->Names[1].Name, "PLOT");
    ASSERT_TRUE(book->Names[1].Area.has_value());
    EXPECT_EQ(book->Names[1].Area->Col1, 1u);
    EXPECT_EQ(book->Names[1].Area->Row1, 2u);
    EXPECT_EQ(book->Names[1].Area->Col2, 3u);
    EXPECT_EQ(book->Names[1].Area->Row2, 4u);
}

TEST(QuattroReader, MalformedFilesAreRefused) {
    // The label counts nine characters where three follow. The second case sets the sheet byte to
    // 1, which is refused rather than folded into the one sheet. The last two are well formed
    // apart from the version word.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"label longer than its record", Wq1(Rec(0x000F, QuattroCell(0, 0) + "'" + U8(9) + "abc"))},
        {"a second sheet", Wq1(Rec(0x000D, QuattroCell(0, 0, 1) + U16(1)))},
        {"a .wq2", Rec(0x0000, U16(0x5121)) + Rec(0x0001, "")},
        {"a WK1", Wk1("")},
    };
    for (const auto& [what, bytes] : cases) {
        EXPECT_THROW(ReadQuattro(bytes, "q"), tFormatError) << what;
    }
}

// ---- BIFF2-5 ----

std::string Cell34(unsigned row, unsigned col, unsigned xf) {
    // Row before column here, the reverse of the Lotus order, then a 16-bit XF index. The same six
    // bytes open the cell records of BIFF3, BIFF4 and BIFF5; BIFF2 has its own layout.
    return U16(row) + U16(col) + U16(xf);
}

// A BIFF3 worksheet stream around the records.
std::string Biff3(const std::string& records) {
    // The BOF body is the version 0x0300, the type 0x0010 for a worksheet and one more word. There
    // is no workbook level, so the sheet takes its name from the caller.
    return Rec(0x0209, U16(0x0300) + U16(0x0010) + U16(0)) + records + Rec(0x000A, "");
}

// Bit 0 means divide by 100 and bit 1 means a signed 30-bit integer in the upper bits; without bit
// 1 the upper 30 bits are the top of a double. So (12345 << 2) | 3 is 49383, which shifts back to
// 12345 and gives 123.45. For -5 the word is 0xFFFFFFEE, and the shift back must keep the sign.
TEST(LegacyBiff, RkValuesDecodeInAllFourForms) {
    const struct {
        std::uint32_t Rk;
        double Value;
    } cases[] = {
        {0x3FF00000u, 1.0},                                 // float
        {0x3FF00001u, 0.01},                                // float / 100
        {(123u << 2) | 2u, 123.0},                          // integer
        {(static_cast<std::uint32_t>(-5) << 2) | 2u, -5.0}, // negative integer
        {(12345u << 2) | 3u, 123.45},                       // integer / 100
        {(static_cast<std::uint32_t>(-1) << 2) | 3u, -0.01},
    };
    std::string records;
    for (unsigned i = 0; i < std::size(cases); ++i) {
        records += Rec(0x027E, Cell34(i, 0, 0) + U32(cases[i].Rk));
    }
    const auto book = ReadLegacyBiff(Biff3(records), "rk");
    for (unsigned i = 0; i < std::size(cases); ++i) {
        // Compares within a few units in the last place, because values such as 0.01 and 123.45
        // have no exact double.
        EXPECT_DOUBLE_EQ(CellAt(*book, i, 0).Number, cases[i].Value) << std::hex << cases[i].Rk;
    }
}

TEST(LegacyBiff, FormulaResultsOfEveryKind) {
    // The result is eight bytes in every case, either a double or the special form built below, so
    // both kinds fit the same record layout.
    auto formula = [](unsigned row, const std::string& result) {
        return Rec(0x0206, Cell34(row, 0, 0) + result + U16(0) + U16(1) + U8(0x17));
    };
    // The last two bytes, 0xFFFF, mark a result that is not a number; read as a double they would
    // make a NaN. Byte 0 is the kind, 0 for text, 1 for a boolean and 2 for an error, and byte 2
    // holds the boolean or the error code.
    auto special = [](unsigned kind, unsigned value) {
        return U8(kind) + U8(0) + U8(value) + U8(0) + U8(0) + U8(0) + U16(0xFFFF);
    };
    // Row 3 gets its text from the STRING right after it. Row 4 also waits for one, but the NUMBER
    // for row 5 comes first and ends the wait, so the later "odd" belongs to nobody: row 4 stays
    // empty and row 5 stays 1.
    const auto book = ReadLegacyBiff(
        Biff3(formula(0, F64(7.5)) + formula(1, special(1, 1)) + formula(2, special(2, 0x07)) +
              formula(3, special(0, 0)) + Rec(0x0207, U16(5) + "hello") +
              formula(4, special(0, 0)) + // no STRING follows: an empty text
              Rec(0x0203, Cell34(5, 0, 0) + F64(1)) + Rec(0x0207, U16(3) + "odd")),
        "f");
    EXPECT_EQ(CellAt(*book, 0, 0).Number, 7.5);
    EXPECT_EQ(CellAt(*book, 1, 0).Type, tCellType::Boolean);
    EXPECT_EQ(CellAt(*book, 1, 0).Code, 1);
    EXPECT_EQ(CellAt(*book, 2, 0).Type, tCellType::Error);
    EXPECT_EQ(CellAt(*book, 2, 0).Code, 0x07);
    EXPECT_EQ(TextAt(*book, 3, 0), "hello");
    EXPECT_EQ(TextAt(*book, 4, 0), "");
    EXPECT_EQ(CellAt(*book, 5, 0).Number, 1); // a stray STRING changes nothing
    // Rows 0 to 4 came from FORMULA records. Row 5 is a plain NUMBER and is left out of the loop.
    for (std::uint32_t r = 0; r < 5; ++r) {
        EXPECT_TRUE(CellAt(*book, r, 0).Formula) << r;
    }
}

// A formula's text result follows in a STRING record, after the ARRAY, SHRFMLA or DATATABLE
// records that belong to the formula, in every version.
TEST(LegacyBiff, FormulaTextFollowsTheRecordsOfItsFormula) {
    // The special result of kind 0: the cell's text is still to come in a STRING record.
    const auto special = U8(0) + U8(0) + U8(0) + U8(0) + U8(0) + U8(0) + U16(0xFFFF);
    // BIFF2 has three attribute bytes where later versions have a 16-bit XF index, and its flag
    // and token length take one byte each instead of two.
    const std::string biff2Formula =
        Rec(0x0006, U16(0) + U16(0) + U8(0) + U8(0) + U8(0) + special + U8(0) + U8(1) + U8(0x17));
    const auto formula34 = [&](unsigned id) {
        return Rec(id, Cell34(0, 0, 0) + special + U16(0) + U16(1) + U8(0x17));
    };
    // Same as the BIFF3 and BIFF4 layout except for four more bytes before the token length. A
    // reader using the older layout would take the length from the wrong place.
    const std::string biff5Formula =
        Rec(0x0006, Cell34(0, 0, 0) + special + U16(0) + U32(0) + U16(1) + U8(0x17));
    // First and last row as words, then first and last column as bytes: rows 0 to 1 of column 0,
    // or A1:A2. The range covers the formula's own cell.
    const std::string range = U16(0) + U16(1) + U8(0) + U8(0);
    // Each case is a whole stream in four pieces. BIFF2 has its own STRING, id 0x0007 with a
    // one-byte count; the later versions use 0x0207 with a two-byte count.
    const struct {
        const char* What;
        std::string Bof, Formula, Between, String;
    } cases[] = {
        {"BIFF2 ARRAY", Rec(0x0009, U16(0x0002) + U16(0x0010)), biff2Formula,
         Rec(0x0021, range + U8(0) + U8(0x17)), Rec(0x0007, U8(4) + "text")},
        {"BIFF2 DATATABLE", Rec(0x0009, U16(0x0002) + U16(0x0010)), biff2Formula,
         Rec(0x0036, range + U8(0) + U8(0) + U16(0) + U16(0)), Rec(0x0007, U8(4) + "text")},
        {"BIFF2 DATATABLE2", Rec(0x0009, U16(0x0002) + U16(0x0010)), biff2Formula,
         Rec(0x0037, range + U8(0) + U8(0) + U16(0) + U16(0) + U16(0) + U16(0)),
         Rec(0x0007, U8(4) + "text")},
        {"BIFF3 ARRAY", Rec(0x0209, U16(0x0300) + U16(0x0010) + U16(0)), formula34(0x0206),
         Rec(0x0221, range + U16(0) + U16(1) + U8(0x17)), Rec(0x0207, U16(4) + "text")},
        {"BIFF4 DATATABLE", Rec(0x0409, U16(0x0400) + U16(0x0010) + U16(0)), formula34(0x0406),
         Rec(0x0236, range + U16(0) + U16(0) + U16(0) + U16(0) + U16(0)),
         Rec(0x0207, U16(4) + "text")},
        {"BIFF5 SHRFMLA", Rec(0x0809, U16(0x0500) + U16(0x0010)), biff5Formula,
         Rec(0x04BC, range + U8(0) + U8(1) + U16(1) + U8(0x17)), Rec(0x0207, U16(4) + "text")},
        {"BIFF5 ARRAY", Rec(0x0809, U16(0x0500) + U16(0x0010)), biff5Formula,
         Rec(0x0221, range + U16(0) + U32(0) + U16(1) + U8(0x17)), Rec(0x0207, U16(4) + "text")},
    };
    for (const auto& c : cases) {
        const auto book =
            ReadLegacyBiff(c.Bof + c.Formula + c.Between + c.String + Rec(0x000A, ""), "f");
        EXPECT_EQ(TextAt(*book, 0, 0), "text") << c.What;
        EXPECT_TRUE(CellAt(*book, 0, 0).Formula) << c.What;
    }
}

TEST(LegacyBiff, Biff2CellsTakeTheirFormatFromTheXfOrIxfe) {
    // FORMAT list: 0 General, 1 d-mmm-yy. XF 0 general; XFs 1..63 none; XF 64 (through IXFE) a
    // date.
    std::string xfs;
    // The third byte is the index into the FORMAT list. XF 64 alone points to the date format, so
    // a cell tests as a date only if the reader really arrived at 64.
    for (unsigned i = 0; i < 65; ++i) {
        xfs += Rec(0x0043, U8(0) + U8(0) + U8(i == 64 ? 1 : 0) + U8(0));
    }
    // A BIFF2 cell has six bits for its XF index, so 63 stands for "see the IXFE record before
    // this one". The NUMBER says 63, the IXFE says 64, and 64 must win. The INTEGER holds the same
    // 40000 under XF 0, which shows that the format and not the value makes a date.
    const std::string stream =
        Rec(0x0009, U16(0x0002) + U16(0x0010)) + Rec(0x001E, U8(7) + "General") +
        Rec(0x001E, U8(8) + "d-mmm-yy") + xfs +
        Rec(0x0002, U16(0) + U16(0) + U8(0) + U8(0) + U8(0) + U16(40000)) + // INTEGER, XF 0
        Rec(0x0044, U16(64)) +
        Rec(0x0003, U16(1) + U16(0) + U8(63) + U8(0) + U8(0) + F64(40000)) + // NUMBER, IXFE
        Rec(0x0004, U16(2) + U16(0) + U8(0) + U8(0) + U8(0) + U8(3) + "abc") +
        Rec(0x0005, U16(3) + U16(0) + U8(0) + U8(0) + U8(0) + U8(0x2A) + U8(1)) + Rec(0x000A, "");
    const auto book = ReadLegacyBiff(stream, "old");
    EXPECT_FALSE(book->IsDateXf(CellAt(*book, 0, 0).Xf));
    EXPECT_EQ(CellAt(*book, 1, 0).Xf, 64);
    EXPECT_TRUE(book->IsDateXf(CellAt(*book, 1, 0).Xf));
    EXPECT_EQ(TextAt(*book, 2, 0), "abc");
    // The flag after the value is 1, which makes 0x2A an error code and not a boolean.
    EXPECT_EQ(CellAt(*book, 3, 0).Code, 0x2A);
    EXPECT_EQ(book->Sheets[0]->Name, "old");
}

// The raw strings are chosen so that the code page matters: 0x8E becomes an e with acute in the
// Macintosh set, and the two bytes for 932, 936, 949 and 950 each make one character. An unknown
// number falls back to Windows 1252 and does not refuse the file.
TEST(LegacyBiff, ByteStringsFollowTheCodepage) {
    const struct {
        unsigned Codepage;
        std::string Raw;
        std::string Utf8;
    } cases[] = {
        {1252, "\x80 caf\xE9", "\xE2\x82\xAC caf\xC3\xA9"},
        {32769, "\x80", "\xE2\x82\xAC"}, // Windows 1252 as old files name it
        {1251, "\xCF\xF0", "\xD0\x9F\xD1\x80"},
        {1250, "\x8A", "\xC5\xA0"},
        {437, "\x82", "\xC3\xA9"},
        {850, "\x90", "\xC3\x89"},
        {932, "\x93\xFA", "\xE6\x97\xA5"},
        {936, "\xD6\xD0", "\xE4\xB8\xAD"},
        {949, "\xC7\xD1", "\xED\x95\x9C"},
        {950, "\xA4\xA4", "\xE4\xB8\xAD"},
        {10000, "\x8E", "\xC3\xA9"},
        {32768, "\x8E", "\xC3\xA9"},
        {4242, "\xE9", "\xC3\xA9"}, // unknown: Windows 1252
    };
    for (const auto& c : cases) {
        // The CODEPAGE record comes before the label. The label's count is in raw bytes, not
        // characters, so the single character of the 932 case is stored with a count of 2.
        const auto book = ReadLegacyBiff(
            Biff3(Rec(0x0042, U16(c.Codepage)) +
                  Rec(0x0204, Cell34(0, 0, 0) + U16(static_cast<unsigned>(c.Raw.size())) + c.Raw)),
            "cp");
        EXPECT_EQ(TextAt(*book, 0, 0), c.Utf8) << c.Codepage;
    }
    // A byte the code page leaves undefined keeps the rest of the text.
    EXPECT_EQ(tCodepageDecoder(932).ToUtf8("a\xFF"
                                           "b"),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(LegacyBiff, DateFormatCodes) {
    // Date letters count only outside quotes and colour names: the d in "days" and in [Red] and
    // the quoted h do not make a date. Brackets are not skipped blindly though, since [h] is
    // elapsed time and does count.
    const struct {
        const char* Code;
        bool Date;
    } cases[] = {
        {"General", false},     {"0.00", false},          {"d-mmm-yy", true},
        {"h:mm AM/PM", true},   {"mm:ss.0", true},        {"[h]:mm:ss", true},
        {"0.00E+00", false},    {"\"days\" 0", false},    {"[Red]0.00;[Blue]-0.00", false},
        {"#,##0 \"h\"", false}, {"yyyy\\-mm\\-dd", true}, {"@", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDateFormatCode(c.Code), c.Date) << c.Code;
    }
}

TEST(LegacyBiff, MalformedStreamsAreRefused) {
    // The MULRK starts at column 0 and says it ends at column 5, so it needs six values, but it
    // holds one. The LABEL counts ten characters and has three. The hand-written header announces
    // 50 bytes and supplies one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MULRK columns against its size",
         Rec(0x0809, U16(0x0500) + U16(0x0010)) +
             Rec(0x00BD, U16(0) + U16(0) + U16(0) + U32(2) + U16(5)) + Rec(0x000A, "")},
        {"record past the end",
         Rec(0x0209, U16(0x0300) + U16(0x0010) + U16(0)) + U16(0x0203) + U16(50) + "x"},
        {"column outside the sheet", Biff3(Rec(0x0203, Cell34(0, 300, 0) + F64(1)))},
        {"short LABEL", Biff3(Rec(0x0204, Cell34(0, 0, 0) + U16(10) + "abc"))},
        {"not a BOF", Rec(0x0203, Cell34(0, 0, 0) + F64(1))},
        {"BIFF8", Rec(0x0809, U16(0x0600) + U16(0x0005))},
        {"workspace", Rec(0x0409, U16(0x0400) + U16(0x0100)) + Rec(0x000A, "")},
    };
    for (const auto& [what, bytes] : cases) {
        EXPECT_THROW(ReadLegacyBiff(bytes, "x"), tFormatError) << what;
    }
}

TEST(LegacyBiff, Biff5WorkbookSheetsNamesAndActiveSheet) {
    // The word after the flags 0x38 is the active tab, counted from zero. It is 1 here, which
    // makes Data the active sheet.
    const std::string window1 =
        U16(0) + U16(0) + U16(100) + U16(100) + U16(0x38) + U16(1) + U16(0) + U16(1) + U16(600);
    // EXTERNSHEET: the own sheet "Data" (length one less than the string).
    const std::string extern1 = Rec(0x0017, U8(4) + U8(3) + "Data");
    // Both lengths are taken from the arguments, so text and tokens always match their counts.
    // localSheet counts from one, with 0 for a name of the whole workbook: 2 comes out as Scope 1
    // and 0 as Scope -1.
    auto name = [](const std::string& text, unsigned localSheet, const std::string& tokens) {
        return Rec(0x0018, U16(0) + U8(0) + U8(static_cast<unsigned>(text.size())) +
                               U16(static_cast<unsigned>(tokens.size())) + U16(0) +
                               U16(localSheet) + U32(0) + text + tokens);
    };
    const std::string area3d = U8(0x3B) + U16(0xFFFF) + std::string(8, '\0') + U16(1) + U16(1) +
                               U16(4) + U16(2) + U8(1) + U8(3); // Data!B5:D3 -> B3:D5
    // The first tab is 0 and the last is 1, so the reference runs through both sheets. The name is
    // kept, but without an Area.
    const std::string across = U8(0x3B) + U16(0xFFFF) + std::string(8, '\0') + U16(0) + U16(1) +
                               U16(0) + U16(0) + U8(0) + U8(0);
    const std::string local = U8(0x24) + U16(6) + U8(2); // C7 on the name's own sheet
    // The 0x0022 record with the value 1 selects the 1904 date system, checked below as Date1904.
    // The tokens of the last name start with 0x19, which is not a reference, so that name must
    // import without an Area.
    const std::string globals = Rec(0x0042, U16(1252)) + Rec(0x0022, U16(1)) +
                                Rec(0x003D, window1) + extern1 + name("Range", 0, area3d) +
                                name("Both", 0, across) + name("Here", 2, local) +
                                name("Sum", 0, U8(0x19) + U8(0));
    // A workbook stream carries its own sheet names, so the name passed by the caller must not
    // show up on any sheet.
    const auto book =
        ReadLegacyBiff(test::Biff5Stream({"First", "Data"},
                                         {Rec(0x0204, Cell34(0, 0, 0) + U16(3) + "one"),
                                          Rec(0x027E, Cell34(1, 1, 0) + U32((9u << 2) | 2u))},
                                         globals),
                       "ignored");
    ASSERT_EQ(book->Sheets.size(), 2u);
    EXPECT_EQ(book->Sheets[0]->Name, "First");
    EXPECT_EQ(book->Sheets[1]->Name, "Data");
    EXPECT_EQ(book->ActiveSheet, 1);
    EXPECT_TRUE(book->Date1904);
    EXPECT_EQ(TextAt(*book, 0, 0, 0), "one");
    // The sheet's RK word is (9 << 2) | 2 = 38, the integer form, so the value is 9 and not 0.09.
    EXPECT_EQ(CellAt(*book, 1, 1, 1).Number, 9);
    ASSERT_EQ(book->Names.size(), 4u);
    const tDefinedName& range = book->Names[0];
    EXPECT_EQ(range.Scope, -1);
    ASSERT_TRUE(range.Sheet && range.Area);
    EXPECT_EQ(*range.Sheet, 1);
    // The token gives the rows as 4 then 2. The reader must put them in order, or the range would
    // have its end above its start.
    EXPECT_EQ(range.Area->Row1, 2u);
    EXPECT_EQ(range.Area->Row2, 4u);
    EXPECT_EQ(range.Area->Col1, 1u);
    EXPECT_EQ(range.Area->Col2, 3u);
    EXPECT_FALSE(book->Names[1].Area); // two sheets deep: no one rectangle
    EXPECT_EQ(book->Names[2].Scope, 1);
    ASSERT_TRUE(book->Names[2].Sheet && book->Names[2].Area);
    EXPECT_EQ(*book->Names[2].Sheet, 1);
    EXPECT_EQ(book->Names[2].Area->Row1, 6u);
    EXPECT_FALSE(book->Names[3].Area); // a formula, not a reference
}

TEST(LegacyBiff, Biff5SheetOffsetsThatOverlapOrMissAreRefused) {
    const std::vector<std::string> bodies = {Rec(0x0203, Cell34(0, 0, 0) + F64(1)),
                                             Rec(0x0203, Cell34(0, 0, 0) + F64(2))};
    // The same two sheets with their proper offsets import, so the refusals below come from the
    // changed offsets alone.
    EXPECT_NO_THROW(ReadLegacyBiff(test::Biff5Stream({"A", "B"}, bodies, ""), "x"));
    const std::string good = test::Biff5Stream({"A", "B"}, bodies, "");
    // Both sheets at the first one's offset: the second would read the same bytes again.
    ASSERT_NE(good.find(U16(0x0809) + U16(8) + U16(0x0500) + U16(0x0010), 4), std::string::npos);
    // The byte position of the first worksheet BOF in the good stream. The pattern includes the
    // type word 0x0010, and the search starts at 4, past the header of the first record.
    const auto first =
        static_cast<long>(good.find(U16(0x0809) + U16(8) + U16(0x0500) + U16(0x0010), 4));
    EXPECT_THROW(ReadLegacyBiff(test::Biff5Stream({"A", "B"}, bodies, "", {first, first}), "x"),
                 tFormatError);
    // The second sheet's offset lies far past the end of this small stream.
    EXPECT_THROW(ReadLegacyBiff(test::Biff5Stream({"A", "B"}, bodies, "", {-1, 1000000}), "x"),
                 tFormatError);
    // Four bytes on is inside the first sheet's BOF, just after its header, so what is found there
    // is the record's body and not the start of a sheet.
    EXPECT_THROW(ReadLegacyBiff(test::Biff5Stream({"A", "B"}, bodies, "", {-1, first + 4}), "x"),
                 tFormatError);
}

} // namespace
} // namespace sheetrun::engine
