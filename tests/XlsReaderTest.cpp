// The BIFF8 reader on small workbooks built record by record: each test shows one thing the
// format does (continued strings, RK forms, date formats, names) or one way a file is broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "XlsBuild.h"
#include "engine/formats/Formats.h"
#include "engine/formats/cfb/CompoundReader.h"
#include "engine/formats/xls/BiffRecords.h"
#include "engine/formats/xls/DateFormats.h"
#include "engine/formats/xls/XlsSheetReader.h"
#include "engine/formats/xls/XlsSource.h"
#include "platform/FileBytes.h"

namespace sheetrun::engine {
namespace {

using test::tBiffBuilder;
using test::tBytes;

// Builds the six bytes that open a BIFF8 cell record: row, column and XF index, each 16 bits. The
// caller appends what its record kind needs, so `Cell(0, 0, 15).F64(1)` is a 14-byte NUMBER body,
// while the bare six bytes serve as a blank cell.
tBytes Cell(unsigned row, unsigned col, unsigned xf) {
    tBytes b;
    b.U16(row).U16(col).U16(xf);
    return b;
}

// Writes the records one after another, each as a 4-byte header (id, then data size) and its data.
// No BOF or EOF is added: the result is either a run of records to hand to `test::Biff8Stream`, or
// a piece of a stream whose caller lists the BOF and EOF itself.
std::string Records(const std::vector<std::pair<std::uint16_t, tBytes>>& records) {
    tBiffBuilder b;
    for (const auto& [id, data] : records) {
        b.Rec(id, data);
    }
    return b.Stream;
}

// Takes the path of a normal .xls file: the stream is stored under the name `Workbook` in a
// compound file and read back through the container. Tests that need a bare stream or a damaged
// container call `ReadWorkbook` themselves.
std::unique_ptr<tWorkbook> ReadInCompoundFile(const std::string& stream) {
    return ReadWorkbook(test::CompoundFile(u"Workbook", stream).Bytes, "book");
}

// A missing cell and a cell of another type both give the marker text, so a wrong read shows up as
// a plain mismatch and not as a null dereference. The marker also keeps "no text cell" apart from
// a text cell that holds the empty string, which the formula test relies on.
std::string TextAt(const tWorkbook& book, const tSheet& sheet, std::uint32_t row,
                   std::uint16_t col) {
    const tCell* cell = sheet.Find(row, col);
    if (cell == nullptr || cell->Type != tCellType::Text) {
        return "<not text>";
    }
    // A text cell holds only an index into the workbook's shared `Strings`; `at` throws when that
    // index is out of range.
    return book.Strings.at(cell->Str);
}

// NaN compares unequal to every number, itself included, so an `EXPECT_EQ` on a missing or
// non-number cell fails whatever value was expected.
double NumberAt(const tSheet& sheet, std::uint32_t row, std::uint16_t col) {
    const tCell* cell = sheet.Find(row, col);
    return cell != nullptr && cell->Type == tCellType::Number ? cell->Number : NAN;
}

// Encodes the integer forms of an RK value: the integer in the upper 30 bits, bit 1 set for
// "integer", bit 0 set for "divide by 100". For example 7 gives 7 << 2 | 2 = 0x1E, and -5 with
// division gives 0xFFFFFFEF, which decodes to -0.05. The cast comes before the shift so that
// negative values shift as plain bits; the two top bits are lost, so the integer must fit in 30
// signed bits.
std::uint32_t Rk(std::int32_t integer, bool div100) {
    return static_cast<std::uint32_t>(integer) << 2 | 2u | (div100 ? 1u : 0u);
}

// Bits 0 and 1 give four forms: integer or double, each either as it stands or divided by 100. In
// 0x3FF80001 only bit 0 is set, so the flags must be cleared before the rest is taken as the top
// half of a double, 1.5, and then divided. The comparison is exact, so a decoder that multiplied
// by 0.01 could miss by the last bit.
TEST(XlsRk, AllFourFormsDecode) {
    struct tCase {
        std::uint32_t Rk;
        double Expected;
    } const cases[] = {
        {Rk(12345, false), 12345},
        {Rk(-1, false), -1},                 // sign-extended from 30 bits
        {Rk(-(1 << 29), false), -536870912}, // the smallest 30-bit integer
        {Rk(-12345, true), -123.45},
        {0x3FF80000u, 1.5}, // top 32 bits of a double
        {0xBFF80000u, -1.5},
        {0x3FF80001u, 0.015}, // the same divided by 100
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RkToDouble(c.Rk), c.Expected) << std::hex << c.Rk;
    }
}

TEST(XlsCells, NumbersRkMulRkAndTheirOrigins) {
    tBytes mulrk = Cell(2, 1, 0);
    mulrk = tBytes();
    // A MULRK body is the row, the first column, one XF and RK pair for each column, and the last
    // column. Here the columns run from 1 to 3, so there are three pairs: 4 + 3 * 6 + 2 = 24
    // bytes. The last column stands at the end, so the number of pairs has to come from the
    // record's size.
    mulrk.U16(2).U16(1);
    mulrk.U16(17).U32(Rk(7, false)).U16(18).U32(Rk(-5, true)).U16(19).U32(0x3FF80000u);
    mulrk.U16(3);
    // The first number is the double next to -0.35, so it comes back equal only if all 64 bits are
    // kept; reading or rounding through 15 digits would lose it.
    const std::string cells = Records({
        {0x0203, Cell(0, 0, 15).F64(-0.35000000000000003)},
        {0x027E, Cell(1, 0, 16).U32(Rk(-42, false))},
        {0x00BD, mulrk},
    });
    const auto book = ReadInCompoundFile(test::Biff8Stream("", {{"Data", cells}}));
    const tSheet& sheet = *book->Sheets.at(0);
    EXPECT_EQ(NumberAt(sheet, 0, 0), -0.35000000000000003);
    EXPECT_EQ(NumberAt(sheet, 1, 0), -42);
    EXPECT_EQ(NumberAt(sheet, 2, 1), 7);
    EXPECT_EQ(NumberAt(sheet, 2, 2), -0.05);
    EXPECT_EQ(NumberAt(sheet, 2, 3), 1.5);
    // Origin is the record's index in the sheet's record list (0 is the BOF).
    EXPECT_EQ(sheet.Find(0, 0)->Origin, 1u);
    EXPECT_EQ(sheet.Find(1, 0)->Origin, 2u);
    // Every cell unpacked from a MULRK has that one record as its origin, so several cells can
    // share an `Origin`. Their XFs still differ, as each pair carries its own.
    EXPECT_EQ(sheet.Find(2, 3)->Origin, 3u);
    EXPECT_EQ(sheet.Find(0, 0)->Xf, 15);
    EXPECT_EQ(sheet.Find(2, 2)->Xf, 18);
    // One NUMBER, one RK and three from the MULRK: 1 + 1 + 3 = 5.
    EXPECT_EQ(sheet.CellCount(), 5u);
}

TEST(XlsCells, BlanksBooleansErrorsAndLabels) {
    tBytes mulblank;
    // Row 1, first column 0, the XFs 20 and 21, last column 1. It is the MULRK layout without the
    // values, and again the XF count follows from the record's size.
    mulblank.U16(1).U16(0).U16(20).U16(21).U16(1);
    tBytes label = Cell(2, 0, 15);
    // A character count of 3, then a flags byte whose bit 0 says the characters are 16 bits wide.
    // The count is in characters, so six bytes follow.
    label.U16(3).U8(1).Utf16(u"\u00e9t\u00e9");
    tBytes rstring = Cell(2, 1, 15);
    // The text is followed by formatting runs: a count of 1 and one run of two 16-bit fields. The
    // reader must take "ab" and leave the runs out of the text.
    rstring.U16(2).U8(0).Latin1("ab").U16(1).U16(0).U16(0);
    // The two 0x0205 records share a layout: a value byte, then a byte that says whether it is a
    // boolean (0) or an error code (1). Reading the value without the second byte would turn the
    // error 0x07 into a boolean.
    const std::string cells = Records({
        {0x0201, Cell(0, 0, 22)},
        {0x00BE, mulblank},
        {0x0205, Cell(0, 1, 15).U8(1).U8(0)},
        {0x0205, Cell(0, 2, 15).U8(0x07).U8(1)},
        {0x0204, label},
        {0x00D6, rstring},
    });
    const auto book = ReadInCompoundFile(test::Biff8Stream("", {{"S", cells}}));
    const tSheet& sheet = *book->Sheets.at(0);
    ASSERT_NE(sheet.Find(0, 0), nullptr);
    EXPECT_EQ(sheet.Find(0, 0)->Type, tCellType::Empty); // a formatted blank keeps its XF
    EXPECT_EQ(sheet.Find(0, 0)->Xf, 22);
    EXPECT_EQ(sheet.Find(0, 0)->Origin, 1u);
    // The second XF of the multiple blank goes to column 1, and both of its cells have record 2 as
    // their origin.
    EXPECT_EQ(sheet.Find(1, 1)->Xf, 21);
    EXPECT_EQ(sheet.Find(1, 1)->Origin, 2u);
    EXPECT_EQ(sheet.Find(0, 1)->Type, tCellType::Boolean);
    EXPECT_EQ(sheet.Find(0, 1)->Code, 1);
    EXPECT_EQ(sheet.Find(0, 2)->Type, tCellType::Error);
    EXPECT_EQ(sheet.Find(0, 2)->Code, 0x07);
    // Strings are held as UTF-8 whatever their width in the file: the two accented letters, 16
    // bits each there, take two bytes each here.
    EXPECT_EQ(TextAt(*book, sheet, 2, 0), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(TextAt(*book, sheet, 2, 1), "ab");
}

TEST(XlsCells, FormulaResultsOfEveryKind) {
    // Builds a FORMULA body: the cell's six bytes, the cached result, flags, a 4-byte field, and
    // the token length with its tokens. `result` must be exactly 8 bytes, as the fields after it
    // are found by position. The same tokens serve each row, since the test looks at the cached
    // result and not at what the formula computes.
    const auto formula = [](unsigned row, tBytes result) {
        tBytes f = Cell(row, 0, 15);
        f.Raw(result.Data).U16(0).U32(0).U16(3).U8(0x1E).U16(1); // tokens: =1
        return f;
    };
    // A result that is not a number uses the same 8 bytes: the kind in byte 0, the value in byte
    // 2, and 0xFFFF in the last two, a pattern that as a double would be a NaN. `special(1, 1)`
    // gives 01 00 01 00 00 00 FF FF, the boolean true. The kinds used below are 0 for text held in
    // a STRING record, 1 for a boolean, 2 for an error and 3 for empty text.
    const auto special = [](unsigned kind, unsigned value) {
        tBytes r;
        r.U8(kind).U8(0).U8(value).U8(0).U16(0).U16(0xFFFF);
        return r;
    };
    tBytes number;
    number.F64(2.5);
    tBytes text; // a STRING whose characters switch to 16 bits in a CONTINUE
    text.U16(4).U8(0).Latin1("ab");
    // The count of 4 in the STRING covers both records. The CONTINUE starts with a flags byte of
    // its own, here for 16-bit characters, and gives the last two.
    tBytes cont;
    cont.U8(1).Utf16(u"cd");
    // This record comes between row 1's FORMULA and the STRING with its result, so the reader must
    // keep waiting for the text across it and still put it in row 1.
    tBytes shrfmla;
    shrfmla.Raw(std::string(10, '\0'));
    const std::string cells = Records({
        {0x0006, formula(0, number)},
        {0x0006, formula(1, special(0, 0))},
        {0x04BC, shrfmla},
        {0x0207, text},
        {0x003C, cont},
        {0x0006, formula(2, special(1, 1))},
        {0x0006, formula(3, special(2, 0x2A))},
        {0x0006, formula(4, special(3, 0))},
    });
    const auto book = ReadInCompoundFile(test::Biff8Stream("", {{"F", cells}}));
    const tSheet& sheet = *book->Sheets.at(0);
    EXPECT_EQ(NumberAt(sheet, 0, 0), 2.5);
    EXPECT_EQ(TextAt(*book, sheet, 1, 0), "abcd");
    EXPECT_EQ(sheet.Find(1, 0)->Origin, 2u); // the FORMULA, not its STRING
    EXPECT_EQ(sheet.Find(2, 0)->Type, tCellType::Boolean);
    EXPECT_EQ(sheet.Find(2, 0)->Code, 1);
    EXPECT_EQ(sheet.Find(3, 0)->Type, tCellType::Error);
    EXPECT_EQ(sheet.Find(3, 0)->Code, 0x2A);
    // Kind 3 has no STRING after it. The cell must be a text cell holding an empty string; a
    // missing or empty cell would give `TextAt`'s marker.
    EXPECT_EQ(TextAt(*book, sheet, 4, 0), "");
    for (std::uint32_t row = 0; row < 5; ++row) {
        EXPECT_TRUE(sheet.Find(row, 0)->Formula) << row;
    }
}

// SST strings across CONTINUE: a string cut inside its characters (the CONTINUE starts with a
// flags byte that switches to 16-bit characters), a string starting right at the boundary (no
// flags byte), rich-text runs and a phonetic block cut by a boundary, and a surrogate pair cut
// between its two halves.
TEST(XlsSst, StringsAcrossContinueRecords) {
    tBytes sst;
    // Two counts open the SST: the uses of strings in the workbook and the strings stored. Both
    // are 6 here.
    sst.U32(6).U32(6);
    sst.U16(3).U8(0).Latin1("abc");   // 0: whole
    sst.U16(8).U8(0).Latin1("Hello"); // 1: cut after 5 of 8 characters
    tBytes c1;
    // The first byte is the new flags byte, needed because the cut fell inside the characters.
    // "Hello" gave 5 of the 8 characters at 8 bits; the last 3 follow at 16 bits, so the width can
    // change within one string.
    c1.U8(1).Utf16(u" w\u00f6");            // rest in 16 bits
    // Flag 0x08 puts a run count, here 2, between the flags byte and the characters. The runs come
    // after the text, 4 bytes each; the first ends this record and the second opens the next.
    // Taking the next record's first byte for flags would shift everything after it.
    c1.U16(2).U8(0x08).U16(2).Latin1("rt"); // 2: rich text, runs cut after the first
    c1.U16(0).U16(1);
    tBytes c2;
    c2.U16(1).U16(2); // second run, no flags byte
    tBytes c3;
    // This record opens with a new string, so its first two bytes are the character count. Flags
    // 0x05 combine 16-bit characters (1) with a phonetic block (4), and the block's size, 6, is
    // stated before the characters: the length of "PHONET".
    c3.U16(2).U8(0x05).U32(6).Utf16(u"\u3042"); // 3: phonetic, 16-bit, cut in the characters
    tBytes c4;
    c4.U8(1).Utf16(u"\u3044").Raw("PHONET"); // phonetic block after the characters
    c4.U16(2).U8(1).U16(0xD83C);             // 4: surrogate pair cut in half
    tBytes c5;
    // The halves are 0xD83C and 0xDF63, which join to 0x10000 + 0x3C * 0x400 + 0x363 = 0x1F363.
    // Turning each record's characters into UTF-8 on its own would leave two unpaired halves, so
    // the conversion has to wait until the whole string is gathered.
    c5.U8(1).U16(0xDF63);
    c5.U16(2).U8(0).Latin1("ok"); // 5: after all that, still in step
    std::string globals = Records(
        {{0x00FC, sst}, {0x003C, c1}, {0x003C, c2}, {0x003C, c3}, {0x003C, c4}, {0x003C, c5}});
    std::string cells;
    // Row i shows string i, so a string lost or split in two would shift the rows after it.
    for (unsigned i = 0; i < 6; ++i) {
        cells += Records({{0x00FD, Cell(i, 0, 15).U32(i)}});
    }
    const auto book = ReadInCompoundFile(test::Biff8Stream(globals, {{"T", cells}}));
    const tSheet& sheet = *book->Sheets.at(0);
    EXPECT_EQ(TextAt(*book, sheet, 0, 0), "abc");
    EXPECT_EQ(TextAt(*book, sheet, 1, 0), "Hello w\xc3\xb6");
    EXPECT_EQ(TextAt(*book, sheet, 2, 0), "rt");
    EXPECT_EQ(TextAt(*book, sheet, 3, 0), "\xe3\x81\x82\xe3\x81\x84");
    EXPECT_EQ(TextAt(*book, sheet, 4, 0), "\xf0\x9f\x8d\xa3"); // U+1F363 as one character
    EXPECT_EQ(TextAt(*book, sheet, 5, 0), "ok");
    const auto source = std::dynamic_pointer_cast<const tXlsSource>(book->Source);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->SstStrings, 6u);
    // `SstRecord` is an index into the globals' record list and names the SST record itself, not
    // one of its CONTINUEs.
    EXPECT_EQ(source->Globals.at(source->SstRecord).Id, 0x00FC);
}

TEST(XlsDates, DateFormatsAndThe1904Flag) {
    tBytes datemode;
    datemode.U16(1);
    tBytes fmtDate;
    // A FORMAT record holds the format id, a 16-bit character count, a flags byte and the code.
    // The XFs below refer to it by that id.
    fmtDate.U16(164).U16(10).U8(0).Latin1("yyyy-mm-dd");
    tBytes fmtQuoted;
    // The d and m stand inside quotes, so they are literal text and the format is a number format.
    // Looking for date letters without skipping the quotes would give the wrong answer for id 165.
    fmtQuoted.U16(165).U16(8).U8(0).Latin1("0.0 \"dm\"");
    std::string globals = Records({{0x0022, datemode}, {0x041E, fmtDate}, {0x041E, fmtQuoted}});
    // One XF per format, in this order, so `XfIsDate` lines up with the list. Ids 164 and 165 are
    // answered from the FORMAT records above; the others have no FORMAT record and must be known
    // as built-in ids.
    for (unsigned format : {0u, 14u, 164u, 165u, 22u, 47u, 49u}) {
        tBytes xf;
        // The format id is the second 16-bit field of the XF; the 16 bytes after it are zeros that
        // fill the record to 20 bytes.
        xf.U16(0).U16(format).Raw(std::string(16, '\0'));
        globals += Records({{0x00E0, xf}});
    }
    const auto book = ReadInCompoundFile(
        test::Biff8Stream(globals, {{"D", Records({{0x0203, Cell(0, 0, 1).F64(1.0)}})}}));
    EXPECT_TRUE(book->Date1904);
    const std::vector<bool> expected = {false, true, true, false, true, true, false};
    EXPECT_EQ(book->XfIsDate, expected);
    // The cell names XF 1, which names format 14, a built-in date: the path from a cell to whether
    // its number is a date.
    EXPECT_TRUE(book->IsDateXf(book->Sheets[0]->Find(0, 0)->Xf));
}

// Only date letters that are live in the code count. Those in quotes ("days"), after a backslash
// (0\d) or in a colour ([Red]) are skipped, and so is a locale tag such as [$-409]. [h] is also in
// brackets but counts as elapsed hours, so brackets cannot all be dropped alike. The last case is
// the reverse: digits in quotes do not make a date a number format.
TEST(XlsDates, FormatCodes) {
    struct tCase {
        const char* Code;
        bool Date;
    } const cases[] = {
        {"yyyy-mm-dd", true},      {"h:mm AM/PM", true}, {"[h]:mm:ss", true},
        {"[$-409]d-mmm", true},    {"General", false},   {"0.00", false},
        {"#,##0 \"days\"", false}, {"[Red]0.0", false},  {"0\\d", false},
        {"_(* #,##0_)", false},    {"@", false},         {"dd\"0000\"", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDateFormatCode(c.Code), c.Date) << c.Code;
    }
    // 14 and 46 are date or time ids; 23 and 48 are the first ids after the two runs of built-in
    // date formats, so a range that is one too long fails here.
    EXPECT_TRUE(IsBuiltInDateFormat(14));
    EXPECT_TRUE(IsBuiltInDateFormat(46));
    EXPECT_FALSE(IsBuiltInDateFormat(23));
    EXPECT_FALSE(IsBuiltInDateFormat(48));
}

// Builds a NAME body. The name's length is one byte and stands apart from the text, with the
// formula's length, the sheet and four zero length bytes between them; the text then has its own
// flags byte. `sheet` counts from 1, and 0 means the whole workbook. Of the flags, 1 marks a
// hidden name and 0x20 a built-in one.
tBytes Name(unsigned flags, unsigned sheet, const std::string& name, const tBytes& formula) {
    tBytes b;
    b.U16(flags).U8(0).U8(static_cast<unsigned>(name.size()));
    b.U16(static_cast<unsigned>(formula.Data.size())).U16(0).U16(sheet).U32(0);
    b.U8(0).Latin1(name).Raw(formula.Data);
    return b;
}

TEST(XlsNames, ReferencesAreaAndOtherFormulas) {
    tBytes ownBook;
    // The bytes 1 and 4 after the sheet count take the place of a file name and mark the entry as
    // this workbook itself. The next entry has a real name, "x.x", and so stands for another file.
    ownBook.U16(2).U8(1).U8(4);
    tBytes otherBook;
    otherBook.U16(1).U16(3).U8(0).Latin1("x.x").U16(0);
    tBytes extern3;
    // Four entries, each a book index with its first and last sheet. The reference tokens below
    // hold an index into this list, not a sheet number, so resolving one takes two steps: token to
    // entry, then entry to book and sheets.
    extern3.U16(4);
    extern3.U16(0).U16(1).U16(1); // own book, sheet 1
    extern3.U16(0).U16(0).U16(1); // own book, sheets 0-1
    extern3.U16(1).U16(0).U16(0); // another book
    extern3.U16(0).U16(0xFFFE).U16(0xFFFE);
    tBytes ref3d;
    // The token names entry 0, row 4 and column 0xC002. The top two bits of the column are the
    // relative flags; with them masked off it is column 2.
    ref3d.U8(0x3A).U16(0).U16(4).U16(0xC002); // Sheet2!C5 with relative flags set
    tBytes area3d;
    // Entry 0 again, rows 0 to 9, columns 1 to 2: both rows come before both columns.
    area3d.U8(0x3B).U16(0).U16(0).U16(9).U16(1).U16(2);
    tBytes multi;
    // Entry 1 covers sheets 0 to 1. A defined name here holds one sheet and one area, so this one
    // must come out with neither.
    multi.U8(0x3B).U16(1).U16(0).U16(0).U16(0).U16(0);
    tBytes external;
    external.U8(0x3A).U16(2).U16(0).U16(0);
    tBytes localRef;
    // A reference with no sheet in it: row 7, column 3. It can be placed only through the scope of
    // the name that holds it, so the same bytes give sheet 1 for `RefHere` and nothing for the
    // workbook-wide `RefNowhere`.
    localRef.U8(0x24).U16(7).U16(3);
    tBytes globalRef = localRef;
    tBytes constant;
    constant.U8(0x1E).U16(5);
    tBytes badIndex;
    // Index 9 is past the four entries. The name is kept without an area; a bad reference in one
    // name must not make the whole read fail.
    badIndex.U8(0x3A).U16(9).U16(0).U16(0);
    tBytes window1;
    // The sixth field is the active sheet, 1, which is what `ActiveSheet` is checked against.
    window1.U16(0).U16(0).U16(0).U16(0).U16(0).U16(1).U16(0).U16(1).U16(600);
    const std::string globals = Records({
        {0x003D, window1},
        {0x01AE, ownBook},
        {0x01AE, otherBook},
        {0x0017, extern3},
        {0x0018, Name(0, 0, "Single", ref3d)},
        {0x0018, Name(0, 1, "Local", area3d)},
        {0x0018, Name(0x20, 2, "\x06", area3d)},
        {0x0018, Name(1, 0, "TwoSheets", multi)},
        {0x0018, Name(0, 0, "Elsewhere", external)},
        {0x0018, Name(0, 2, "RefHere", localRef)},
        {0x0018, Name(0, 0, "RefNowhere", globalRef)},
        {0x0018, Name(0, 0, "Five", constant)},
        {0x0018, Name(0, 0, "BadIndex", badIndex)},
        {0x0018, Name(0, 7, "NoSuchSheet", ref3d)},
    });
    const auto book = ReadInCompoundFile(test::Biff8Stream(globals, {{"A", ""}, {"B", ""}}));
    EXPECT_EQ(book->ActiveSheet, 1);
    // Ten NAME records give nine names: `NoSuchSheet` has scope 7 in a workbook of two sheets and
    // is left out.
    ASSERT_EQ(book->Names.size(), 9u);
    // `Scope` counts from 0 with -1 for the whole workbook, one less than in the file. `Sheet` has
    // three cases: a sheet index, -1 for a reference into another book, and no value when the
    // formula is not a reference that can be placed. The area's values stand as first row, last
    // row, first column, last column. The built-in name stored as the single character 0x06 comes
    // out as `Print_Area`.
    struct tExpect {
        const char* Name;
        std::int32_t Scope;
        bool BuiltIn, Hidden;
        std::optional<std::int32_t> Sheet;
        tArea Area;
    } const expected[] = {
        {"Single", -1, false, false, 1, {4, 4, 2, 2}},
        {"Local", 0, false, false, 1, {0, 9, 1, 2}},
        {"Print_Area", 1, true, false, 1, {0, 9, 1, 2}},
        {"TwoSheets", -1, false, true, std::nullopt, {}},
        {"Elsewhere", -1, false, false, -1, {0, 0, 0, 0}},
        {"RefHere", 1, false, false, 1, {7, 7, 3, 3}},
        {"RefNowhere", -1, false, false, std::nullopt, {}},
        {"Five", -1, false, false, std::nullopt, {}},
        {"BadIndex", -1, false, false, std::nullopt, {}},
    };
    const auto source = std::dynamic_pointer_cast<const tXlsSource>(book->Source);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const tDefinedName& n = book->Names[i];
        SCOPED_TRACE(e.Name);
        EXPECT_EQ(n.Name, e.Name);
        EXPECT_EQ(n.Scope, e.Scope);
        EXPECT_EQ(n.BuiltIn, e.BuiltIn);
        EXPECT_EQ(n.Hidden, e.Hidden);
        EXPECT_EQ(n.Sheet, e.Sheet);
        // The sheet and the area come together or not at all, so a caller may test either one.
        EXPECT_EQ(n.Area.has_value(), e.Sheet.has_value());
        if (n.Area && e.Sheet) {
            EXPECT_EQ(n.Area->Row1, e.Area.Row1);
            EXPECT_EQ(n.Area->Row2, e.Area.Row2);
            EXPECT_EQ(n.Area->Col1, e.Area.Col1);
            EXPECT_EQ(n.Area->Col2, e.Area.Col2);
        }
        // `NameRecords` runs parallel to `Names`: entry i is the index of name i's record in the
        // globals.
        EXPECT_EQ(source->Globals.at(source->NameRecords.at(i)).Id, 0x0018);
    }
}

TEST(XlsSheets, KindsPaddingAndTheSourceImage) {
    // A chart sheet, a worksheet with an embedded chart substream, and zero padding after the
    // last EOF.
    tBiffBuilder g;
    g.Rec(0x0809, test::Bof(0x0005));
    // The sheet's stream offset is the first field of the BOUNDSHEET data, just past the 4-byte
    // record header. It is written as 0 for now, since the substream's place is known only once
    // the globals are finished, and patched further down.
    const std::size_t b1 = g.Size() + 4;
    g.Rec(0x0085, test::BoundSheet(0, "Cells"));
    const std::size_t b2 = g.Size() + 4;
    g.Rec(0x0085, test::BoundSheet(0, "Chart1", 2));
    g.Rec(0x000A, std::string());
    std::string stream = g.Stream;
    test::PatchU32(stream, b1, static_cast<std::uint32_t>(stream.size()));
    stream += Records({{0x0809, test::Bof(0x0010)},
                       {0x0203, Cell(0, 0, 15).F64(1)},
                       {0x0809, test::Bof(0x0020)},
                       {0x0203, Cell(5, 5, 15).F64(9)}, // inside the chart: not a cell
                       {0x000A, tBytes()},
                       {0x0203, Cell(0, 1, 15).F64(2)},
                       {0x000A, tBytes()}});
    const std::uint32_t chartAt = static_cast<std::uint32_t>(stream.size());
    test::PatchU32(stream, b2, chartAt);
    stream += Records({{0x0809, test::Bof(0x0020)}, {0x000A, tBytes()}});
    const std::uint32_t end = static_cast<std::uint32_t>(stream.size());
    // The zeros lengthen the stream after the last EOF. They are no records, so the reader must
    // stop at `end` and not try to read them as such.
    stream.resize(6000, '\0');

    const auto book = ReadInCompoundFile(stream);
    ASSERT_EQ(book->Sheets.size(), 2u);
    EXPECT_EQ(book->Sheets[0]->Kind, tSheetKind::Worksheet);
    EXPECT_EQ(book->Sheets[1]->Kind, tSheetKind::Chart);
    EXPECT_EQ(book->Sheets[1]->SourceIndex, 1);
    const tSheet& cells = *book->Sheets[0];
    // The embedded chart's cell at (5, 5) is not counted, yet the cell after the chart's EOF is.
    // The reader therefore has to match each inner BOF with its EOF; ending the sheet at the first
    // EOF would lose cell (0, 1).
    EXPECT_EQ(cells.CellCount(), 2u);
    EXPECT_EQ(NumberAt(cells, 0, 1), 2);

    const auto source = std::dynamic_pointer_cast<const tXlsSource>(book->Source);
    ASSERT_NE(source, nullptr);
    // The end of the records and the length of the stream are kept apart: `StreamEnd` leaves the
    // padding out, while the directory entry still holds all 6000 bytes.
    EXPECT_EQ(source->StreamEnd, end);
    EXPECT_EQ(source->Sheets.at(1).Begin, chartAt);
    EXPECT_EQ(source->Sheets.at(1).BofType, 0x0020);
    EXPECT_EQ(source->Globals.at(source->Sheets.at(0).BoundSheetRecord).Id, 0x0085);
    // The records tile each substream byte for byte.
    for (const auto& s : source->Sheets) {
        std::string joined;
        for (const auto& r : source->RecordsOf(s)) {
            joined += source->Raw(r);
        }
        EXPECT_EQ(joined, source->Bytes(s));
    }
    EXPECT_EQ(source->File.Entries.at(source->WorkbookEntry).Data.size(), 6000u);
}

// A file given over whose workbook stream lies in one run of sectors is read where it lies,
// the file kept instead of a copy of the stream; one whose sectors are out of order is copied
// as before. Either way the cells, the stream and a saved workbook are those of a read from
// a copy.
TEST(XlsSheets, AStreamInOneRunOfSectorsIsReadWhereItLies) {
    std::vector<std::pair<std::uint16_t, tBytes>> cells;
    for (unsigned r = 0; r < 300; ++r) { // about 5,400 bytes: past three sectors
        cells.emplace_back(0x0203, Cell(r, r % 7, 15).F64(r * 1.5));
    }
    const test::tCompoundImage image =
        test::CompoundFile(u"Workbook", test::Biff8Stream("", {{"Data", Records(cells)}}));
    // The stream's second and third sectors swapped, their links with them.
    std::string shuffled = image.Bytes;
    // The stream's first sector. Sectors s + 1 and s + 2 trade contents here, and the links below
    // are changed to match, so that following the chain still gives the same stream.
    const std::uint32_t s = image.StreamSector;
    shuffled.replace(image.SectorOffset(s + 1), 512, image.Bytes, image.SectorOffset(s + 2), 512);
    shuffled.replace(image.SectorOffset(s + 2), 512, image.Bytes, image.SectorOffset(s + 1), 512);
    const auto link = [&shuffled, &image](std::uint32_t from, std::uint32_t to) {
        test::PatchU32(shuffled, image.FatEntryOffset(from), to);
    };
    // The chain becomes s, s + 2, s + 1, s + 3. The old second sector now lies at s + 2 and is
    // still reached second, so only the order in the file has changed.
    link(s, s + 2);
    link(s + 2, s + 1);
    link(s + 1, s + 3);

    for (const auto& [bytes, inPlace] : {std::pair{image.Bytes, true}, {shuffled, false}}) {
        SCOPED_TRACE(inPlace ? "one run" : "out of order");
        // The two overloads are what is compared: from a view the reader makes its own copy of the
        // stream, while a shared string can be kept alive by the workbook and read in place.
        const auto copied = ReadWorkbook(std::string_view(bytes), "book");
        const auto given = ReadWorkbook(std::make_shared<const std::string>(bytes), "book");
        const auto source = std::dynamic_pointer_cast<const tXlsSource>(given->Source);
        const auto copiedSource = std::dynamic_pointer_cast<const tXlsSource>(copied->Source);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(copiedSource, nullptr);
        // In place, the source holds the file's bytes and the directory entry's `Data` stays
        // empty; otherwise it is the other way round. Code that needs the stream must go through
        // `Stream()`, which gives the same bytes in both cases.
        EXPECT_EQ(source->FileBytes != nullptr, inPlace);
        EXPECT_EQ(source->File.Entries.at(source->WorkbookEntry).Data.empty(), inPlace);
        EXPECT_EQ(source->Stream(), copiedSource->Stream());
        const tSheet& sheet = *given->Sheets.at(0);
        EXPECT_EQ(sheet.CellCount(), 300u);
        for (unsigned r = 0; r < 300; ++r) {
            EXPECT_EQ(NumberAt(sheet, r, static_cast<std::uint16_t>(r % 7)), r * 1.5);
        }
    }
}

// A sheet past a megabyte, read in parts at once (up to six, as the processors allow) where
// its rows fall apart there: each case's cells against what its records give read one after
// the other, the later record of a cell winning; where a row or a text reaches past the first
// part, the same in one reading.
TEST(XlsSheets, ALargeSheetHoldsWhatItsRecordsGiveInOrder) {
    struct tExpected {
        tCellType Type;
        double Number; // or the text's place among the texts read
        std::uint16_t Xf;
        std::uint32_t Origin;
    };
    struct tCase {
        const char* Name;
        unsigned RowAgain; // a row given one more cell after every other record; 0 none
        int Labels; // text records: 0 none, 1 in the first tenth, 2 on both sides of the middle,
                    // 3 in the last tenth
    };
    for (const tCase& c : {tCase{"rows in order", 0, 0}, tCase{"a row met again at the end", 3, 0},
                           tCase{"a middle row met again at the end", 1700, 0},
                           tCase{"labels in the first tenth", 0, 1},
                           tCase{"labels on both sides of the middle", 0, 2},
                           tCase{"labels in the last tenth", 0, 3}}) {
        SCOPED_TRACE(c.Name);
        // Each row writes 21 records, about 354 bytes, so 3200 rows make some 1.13 million bytes,
        // just past the megabyte. Fewer rows or smaller records would trip the size check below.
        constexpr unsigned kRows = 3200;
        std::vector<std::pair<std::uint16_t, tBytes>> records;
        std::map<std::pair<unsigned, unsigned>, tExpected> expected;
        std::vector<std::string> texts;
        // Records are numbered from the sheet's BOF, 0.
        const auto add = [&](std::uint16_t id, tBytes data, unsigned row, unsigned col,
                             tExpected cell) {
            // Taken before the record is appended: the first one is added to an empty list and
            // gets 1, as the BOF is 0. The `Origin` passed in is overwritten, which is why the
            // callers give 0.
            cell.Origin = static_cast<std::uint32_t>(records.size() + 1);
            records.emplace_back(id, std::move(data));
            // Assignment replaces an earlier entry for the same cell, so the map follows the rule
            // that the later record wins.
            expected[{row, col}] = cell;
        };
        for (unsigned r = 0; r < kRows; ++r) {
            for (unsigned col = 0; col < 20; ++col) {
                const auto xf = static_cast<std::uint16_t>(15 + col % 3);
                // The bands are rows 0 to 319, 1281 to 1919 and 2881 to 3199. Column 19 is an RK
                // cell elsewhere, so a label takes the place of a cell and adds none.
                if (col == 19 && ((c.Labels == 1 && r < kRows / 10) ||
                                  (c.Labels == 2 && r > kRows * 2 / 5 && r < kRows * 3 / 5) ||
                                  (c.Labels == 3 && r > kRows * 9 / 10))) {
                    const std::string text = "t" + std::to_string(r);
                    texts.push_back(text);
                    // `Number` carries the text's index here. Texts are numbered in record order,
                    // so labels read in different parts must still get the numbers that one
                    // reading would give them.
                    add(0x0204,
                        Cell(r, col, xf).U16(static_cast<unsigned>(text.size())).U8(0).Latin1(text),
                        r, col, {tCellType::Text, static_cast<double>(texts.size() - 1), xf, 0});
                } else if (col % 5 == 4) {
                    add(0x027E, Cell(r, col, xf).U32(Rk(static_cast<std::int32_t>(r * col), false)),
                        r, col, {tCellType::Number, static_cast<double>(r * col), xf, 0});
                } else if (col == 7) {
                    add(0x0201, Cell(r, col, xf), r, col, {tCellType::Empty, 0, xf, 0});
                } else {
                    add(0x0203, Cell(r, col, xf).F64(r + col / 8.0), r, col,
                        {tCellType::Number, r + col / 8.0, xf, 0});
                }
            }
            // The same cell twice: the later one stands.
            add(0x0203, Cell(r, 2, 15).F64(-1.0 * r), r, 2, {tCellType::Number, -1.0 * r, 15, 0});
        }
        // The extra cell is the last record of the sheet but belongs to a row near the start or
        // the middle, so the rows do not fall apart cleanly between the first parts and the last.
        // Column 30 is used by no other cell, so it must be added to the row without disturbing
        // what is there.
        if (c.RowAgain != 0) {
            add(0x0203, Cell(c.RowAgain, 30, 15).F64(0.5), c.RowAgain, 30,
                {tCellType::Number, 0.5, 15, 0});
        }
        const std::string cells = Records(records);
        // Guards the test itself: a smaller sheet would not be read in parts, and the cases would
        // pass without reaching that code.
        ASSERT_GT(cells.size(), std::size_t{1} << 20);
        const auto book = ReadInCompoundFile(test::Biff8Stream("", {{"Big", cells}}));
        const tSheet& sheet = *book->Sheets.at(0);
        EXPECT_EQ(sheet.CellCount(), expected.size());
        // The whole list is compared, so texts must be neither missing, repeated nor out of order.
        EXPECT_EQ(book->Strings, texts);
        std::size_t wrong = 0;
        for (const auto& [at, e] : expected) {
            const tCell* cell = sheet.Find(at.first, static_cast<std::uint16_t>(at.second));
            const bool same = cell != nullptr && cell->Type == e.Type && cell->Xf == e.Xf &&
                              cell->Origin == e.Origin &&
                              (e.Type != tCellType::Number || cell->Number == e.Number) &&
                              (e.Type != tCellType::Text || cell->Str == e.Number);
            // Counts every wrong cell but reports only the first four, so that a general failure
            // does not print tens of thousands of lines.
            if (!same && ++wrong < 5) {
                ADD_FAILURE() << "cell " << at.first << "," << at.second;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A large sheet broken in any of its parts, or in several: the failure is the first one met
// in the records' order, as one reading meets it.
TEST(XlsSheets, ALargeSheetBrokenInAnyPartFailsAtTheFirstBreak) {
    // Each list holds record indexes out of 60,000. The order within a list does not matter: for
    // {59990, 35000, 11000} the failure must name record 11000. Pairs such as {49000, 50000} and
    // {29999, 30000} put two breaks close together, others far apart.
    for (const auto& breaks : std::vector<std::vector<unsigned>>{{100},
                                                                 {50000},
                                                                 {100, 50000},
                                                                 {49000, 50000},
                                                                 {21000},
                                                                 {35000, 59990},
                                                                 {59990, 35000, 11000},
                                                                 {29999, 30000, 45000}}) {
        std::vector<std::pair<std::uint16_t, tBytes>> records;
        std::uint32_t firstOffset = 0;
        std::size_t offset = 20; // the sheet's BOF (4 + 16) comes first
        for (unsigned i = 0; i < 60000; ++i) {
            const unsigned row = i / 20;
            const bool broken = std::find(breaks.begin(), breaks.end(), i) != breaks.end();
            // 0 can stand for "none yet" because offsets start at 20, after the BOF. For a break
            // at record 100 the offset is 20 + 100 * 18 = 1820; 18 is the 4-byte header with the
            // 14 bytes of a NUMBER.
            if (broken && firstOffset == 0) {
                firstOffset = static_cast<std::uint32_t>(offset);
            }
            // A broken record names a column past 255.
            records.emplace_back(0x0203, Cell(row, broken ? 300 : i % 20, 15).F64(i));
            offset += 18;
        }
        const std::string stream = test::Biff8Stream("", {{"Big", Records(records)}});
        // Finds the sheet's BOF by its first bytes: id 0x0809, size 16, version 0x0600, type
        // 0x0010. The globals' BOF has type 0x0005 and does not match. The length is given because
        // the bytes include zeros, at which a plain C string would end.
        const std::uint32_t sheetAt = static_cast<std::uint32_t>(
            stream.find(std::string("\x09\x08\x10\x00\x00\x06\x10\x00", 8), 8));
        try {
            ReadInCompoundFile(stream);
            ADD_FAILURE() << "nothing thrown";
        } catch (const tFormatError& e) {
            // The space after the number is part of the search, so that offset 1820 is not found
            // inside 18205. The offset in the message counts from the start of the stream, hence
            // the sum.
            EXPECT_NE(std::string(e.what()).find("at offset " +
                                                 std::to_string(sheetAt + firstOffset) + " "),
                      std::string::npos)
                << e.what();
        }
    }
}

// What a workbook read gives, cell by cell with the room its sheets took, or what it threw.
std::string ReadDump(const std::string& stream) {
    std::string out;
    try {
        const auto book = ReadInCompoundFile(stream);
        for (const auto& sheet : book->Sheets) {
            out += sheet->Name + " room " + std::to_string(sheet->StoreBytes()) + "\n";
            for (std::uint32_t row = 0; row < sheet->RowCount(); ++row) {
                for (const auto& e : sheet->Row(row)) {
                    std::uint64_t bits = 0;
                    if (e.Cell.Type == tCellType::Number) {
                        // The bits and not the printed value: decimal text could round away a
                        // small difference, and 0.0 and -0.0 would count as equal in a plain
                        // comparison.
                        bits = std::bit_cast<std::uint64_t>(e.Cell.Number);
                    } else if (e.Cell.Type == tCellType::Text) {
                        bits = e.Cell.Str;
                    } else if (e.Cell.Type != tCellType::Empty) {
                        bits = e.Cell.Code;
                    }
                    out += std::to_string(row) + "," + std::to_string(e.Col) + " " +
                           std::to_string(static_cast<int>(e.Cell.Type)) + " " +
                           std::to_string(bits) + " " + std::to_string(e.Cell.Xf) + " " +
                           std::to_string(e.Cell.Origin) + (e.Cell.Formula ? " f\n" : "\n");
                }
            }
        }
        for (const std::string& text : book->Strings) {
            out += "text " + text + "\n";
        }
        // Each sheet's record list as the rewriter takes it (made in parts where the sheet
        // was walked in parts): the records must tile the substream, in order.
        const auto source = std::dynamic_pointer_cast<const tXlsSource>(book->Source);
        const std::string_view bytes = source->Stream();
        for (const auto& s : source->Sheets) {
            std::uint32_t at = s.Begin;
            std::size_t count = 0;
            bool tiles = true;
            for (const tBiffRecord& r : source->RecordsOf(s)) {
                // A record counts only if it starts where the one before it ended and its id
                // matches the two bytes there, low byte first. Once `tiles` is false it stays
                // false, and the check against `s.End` catches a list that stops short or runs on.
                tiles = tiles && r.Offset == at &&
                        r.Id == (static_cast<unsigned char>(bytes[r.Offset]) |
                                 static_cast<unsigned char>(bytes[r.Offset + 1]) << 8);
                at = r.Offset + 4u + r.Size;
                ++count;
            }
            out += "records " + std::to_string(count) + (tiles && at == s.End ? " tile\n" : "\n");
        }
    } catch (const tFormatError& e) {
        out = std::string("failed: ") + e.what();
    }
    return out;
}

// A large sheet with an INDEX naming its row blocks' DBCELLs is walked in parts from them:
// whatever the offsets say, true or not, and whatever lies between them, the sheet read is
// the one a single walk gives (the same offsets zeroed, which names no part), or its failure.
TEST(XlsSheets, ALargeSheetWalkedInPartsFromItsIndexReadsAsOneWalk) {
    // The bodies are the sheets that are hard to split: a chart in the middle, an EOF at three
    // quarters with records after it, an early row met again at the end, two broken cells, a first
    // text late in the sheet, and a last record that claims more bytes than are left.
    enum class tBody { Plain, Chart, EarlyEof, RowAgain, Broken, TextLate, RunsPast };
    // What the INDEX says about the blocks: the truth, places two bytes inside a record, places 16
    // MB further on, the true ones in reverse, and the records after the DBCELLs. The last are
    // real record starts and still not the records an INDEX should name.
    enum class tOffsets { True, IntoRecords, PastTheEnd, Reversed, NextRecords };
    constexpr unsigned kRows = 3600;
    constexpr unsigned kCols = 20;
    constexpr unsigned kBlockRows = 32;
    for (const tBody body : {tBody::Plain, tBody::Chart, tBody::EarlyEof, tBody::RowAgain,
                             tBody::Broken, tBody::TextLate, tBody::RunsPast}) {
        SCOPED_TRACE(static_cast<int>(body));
        const unsigned blocks = (kRows + kBlockRows - 1) / kBlockRows;
        tBiffBuilder cells;
        // The INDEX comes first in the sheet: 16 fixed bytes and one 4-byte offset per block, zero
        // until `withOffsets` fills them in. With 3600 rows in blocks of 32 there are 113 blocks,
        // the last with 16 rows.
        cells.Rec(0x020B, std::string(16 + 4 * blocks, '\0'));
        std::vector<std::uint32_t> dbcells; // offsets in the sheet's records
        for (unsigned block = 0; block < blocks; ++block) {
            for (unsigned r = block * kBlockRows; r < std::min(kRows, (block + 1) * kBlockRows);
                 ++r) {
                if (body == tBody::Chart && r == kRows / 2) {
                    cells.Rec(0x0809, test::Bof(0x0020));
                    cells.Rec(0x0203, Cell(1, 1, 15).F64(99.0));
                    cells.Rec(0x000A, std::string());
                }
                if (body == tBody::EarlyEof && r == kRows * 3 / 4) {
                    cells.Rec(0x000A, std::string());
                }
                if (body == tBody::TextLate && r == kRows * 4 / 5) {
                    cells.Rec(0x0204, Cell(r, kCols, 15).U16(4).U8(0).Latin1("late"));
                }
                for (unsigned col = 0; col < kCols; ++col) {
                    const bool broken =
                        body == tBody::Broken && col == 3 && (r == kRows * 2 / 3 || r == kRows - 2);
                    if (col % 4 == 1) {
                        cells.Rec(0x027E,
                                  Cell(r, col, 15).U32(Rk(static_cast<std::int32_t>(r), false)));
                    } else {
                        cells.Rec(0x0203, Cell(r, broken ? 300 : col, 15).F64(r + col / 4.0));
                    }
                }
            }
            // Taken before the DBCELL is written, so it is the place of its header, counted from
            // the first record after the sheet's BOF.
            dbcells.push_back(static_cast<std::uint32_t>(cells.Size()));
            cells.Rec(0x00D7, tBytes().U32(0).U16(0).U16(0));
        }
        if (body == tBody::RowAgain) {
            cells.Rec(0x0203, Cell(5, kCols + 1, 15).F64(0.25));
        }
        if (body == tBody::RunsPast) {
            // A NUMBER header with a size of 0xFFFF and no data. It is appended by hand because
            // `Rec` writes the size of the data it is given.
            cells.Stream += std::string("\x03\x02\xff\xff", 4);
        }
        ASSERT_GT(cells.Size(), std::size_t{1} << 20);
        const std::string stream = test::Biff8Stream("", {{"Big", cells.Stream}});
        const auto sheetAt = static_cast<std::uint32_t>(
            stream.find(std::string("\x09\x08\x10\x00\x00\x06\x10\x00", 8), 8));
        const std::uint32_t records = sheetAt + 20; // after the sheet's BOF
        const auto withOffsets = [&](const std::vector<std::uint32_t>& offsets) {
            std::string s = stream;
            for (std::size_t i = 0; i < offsets.size(); ++i) {
                // Skips the INDEX's own 4-byte header and its 16 fixed bytes; entry i then lies 4
                // * i further on. Only these four bytes change, so the variants have the same
                // length and differ in nothing but the offsets.
                test::PatchU32(s, records + 4 + 16 + 4 * i, offsets[i]);
            }
            return s;
        };
        // The reference result. It comes from the same stream with all offsets zero, so any
        // difference below is due to the offsets alone.
        const std::string oneWalk = ReadDump(withOffsets(std::vector<std::uint32_t>(blocks, 0)));
        ASSERT_FALSE(oneWalk.empty());
        for (const tOffsets kind : {tOffsets::True, tOffsets::IntoRecords, tOffsets::PastTheEnd,
                                    tOffsets::Reversed, tOffsets::NextRecords}) {
            std::vector<std::uint32_t> offsets;
            for (const std::uint32_t at : dbcells) {
                const std::uint32_t offset = records + at;
                // The file's offsets count from the start of the stream. For `NextRecords`, 4 + 8
                // steps over the DBCELL's header and its 8 bytes of data.
                offsets.push_back(kind == tOffsets::IntoRecords   ? offset + 2
                                  : kind == tOffsets::PastTheEnd  ? offset + (1u << 24)
                                  : kind == tOffsets::NextRecords ? offset + 4 + 8
                                                                  : offset);
            }
            if (kind == tOffsets::Reversed) {
                std::reverse(offsets.begin(), offsets.end());
            }
            // Compared whole, shown from the first difference: a diff of the whole would be
            // too large to make.
            const std::string read = ReadDump(withOffsets(offsets));
            const auto differ =
                std::mismatch(read.begin(), read.end(), oneWalk.begin(), oneWalk.end());
            EXPECT_TRUE(read == oneWalk)
                << static_cast<int>(kind) << ": from byte " << (differ.first - read.begin()) << ", "
                << std::string(differ.first, std::min(differ.first + 60, read.end())) << " for "
                << std::string(differ.second, std::min(differ.second + 60, oneWalk.end()));
        }
    }
}

// The record list made in parts from parts an earlier walk found is the one walk's list; parts
// that do not meet (a count too small or too large, a start that is no record's, a first part
// not at the BOF) give the one walk's list too, and bytes that fail give its failure.
TEST(XlsSheets, ARecordListMadeInPartsIsTheOneWalksWhateverThePartsSay) {
    tBiffBuilder body;
    body.Rec(0x0809, test::Bof(0x0010));
    std::vector<std::uint32_t> starts;
    for (unsigned r = 0; r < 3000; ++r) {
        if (r % 1000 == 0) {
            // Noted before the row's record is written, so the starts are the offsets of cells 0,
            // 1000 and 2000.
            starts.push_back(static_cast<std::uint32_t>(body.Size()));
        }
        body.Rec(0x0203, Cell(r, 0, 15).F64(r));
        if (r == 1500) {
            body.Rec(0x0809, test::Bof(0x0020)); // a chart inside, with its own EOF
            body.Rec(0x000A, std::string());
        }
    }
    body.Rec(0x000A, std::string());
    const std::string& stream = body.Stream;
    const auto end = static_cast<std::uint32_t>(stream.size());
    const tRecordList one = biff::ScanSubstream(stream, 0, end, "sheet");
    // 1 BOF, 3000 cells, the chart's BOF and EOF, and the sheet's EOF: 3004 records.
    ASSERT_EQ(one.size(), 3004u);
    const auto same = [&](const tRecordList& list) {
        return list.size() == one.size() &&
               std::equal(list.begin(), list.end(), one.begin(), [](const auto& a, const auto& b) {
                   return a.Offset == b.Offset && a.Id == b.Id && a.Size == b.Size;
               });
    };
    // The true parts: the BOF and the first thousand cells, the next thousand with the chart,
    // the last thousand with the EOF.
    const std::vector<tSubstreamPart> truth = {{0, 1001}, {starts[1], 1002}, {starts[2], 1001}};
    EXPECT_TRUE(same(biff::ScanSubstreamParts(stream, 0, end, truth, "sheet")));
    auto fewer = truth;
    // Each variant breaks one condition: a part that ends a record before the next begins, a last
    // part that counts past the EOF, a start two bytes inside a record, and a first part that
    // leaves out the BOF. With the empty list they must all lead back to the single walk.
    fewer[1].Records -= 1;
    auto more = truth;
    more[2].Records += 1;
    auto between = truth;
    between[1].Offset += 2;
    auto late = truth;
    late[0].Offset = starts[0];
    for (const auto& parts : {fewer, more, between, late, std::vector<tSubstreamPart>{}}) {
        EXPECT_TRUE(same(biff::ScanSubstreamParts(stream, 0, end, parts, "sheet")));
    }
    // The EOF has no data, so its header is the last four bytes. The parts are still the true ones
    // for the full stream; a list that looks right must not hide that the end is missing.
    std::string cut = stream.substr(0, stream.size() - 4); // no EOF
    EXPECT_THROW(
        biff::ScanSubstreamParts(cut, 0, static_cast<std::uint32_t>(cut.size()), truth, "sheet"),
        tFormatError);
}

// Over the corpus: a workbook read where it lies (in a string given over, or in a block the
// file was read into) saves to the same bytes as one read from a copy, a cell written or not.
TEST(XlsSheets, ACorpusWorkbookReadWhereItLiesSavesAsACopiedOne) {
    const std::filesystem::path folder = std::string(SHEETRUN_TEST_DATA) + "/corpus/xls/biff8";
    std::size_t inPlace = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(file.path().filename().string());
        std::ifstream in(file.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        std::unique_ptr<tWorkbook> copied;
        // A corpus file may be one the reader refuses. Then it must be refused in the other two
        // forms as well, and there is nothing to save.
        try {
            copied = ReadWorkbook(std::string_view(bytes), "book");
        } catch (const tFormatError&) {
            EXPECT_THROW(ReadWorkbook(std::make_shared<const std::string>(bytes), "book"),
                         tFormatError);
            EXPECT_THROW(ReadWorkbook(std::make_shared<const tFileBytes>(bytes), "book"),
                         tFormatError);
            continue;
        }
        const auto given = ReadWorkbook(std::make_shared<const std::string>(bytes), "book");
        const auto source = std::dynamic_pointer_cast<const tXlsSource>(given->Source);
        // Not every corpus file has its stream in one run of sectors. The count lets the check
        // after the loop fail if none had, since the test would then have compared copies only.
        inPlace += source != nullptr && source->FileBytes != nullptr ? 1 : 0;
        const auto block = ReadWorkbook(std::make_shared<const tFileBytes>(bytes), "book");
        const auto blockSource = std::dynamic_pointer_cast<const tXlsSource>(block->Source);
        // Whether the stream is read in place depends on the file's layout and not on the kind of
        // block that holds it, so both forms must choose alike.
        EXPECT_EQ(blockSource != nullptr && blockSource->FileBytes != nullptr,
                  source != nullptr && source->FileBytes != nullptr);
        // The same cell is written to the active sheet of all three workbooks. Saving then has to
        // combine new records with the source stream, which for two of them may lie in the file's
        // own bytes.
        for (const auto* book : {copied.get(), given.get(), block.get()}) {
            tSheet& sheet = *book->Sheets.at(static_cast<std::size_t>(book->ActiveSheet));
            tCell cell;
            cell.Type = tCellType::Number;
            cell.Number = 42;
            sheet.Put(3, 2, cell);
            sheet.Modified = true;
        }
        const std::string saved = WriteXls(*copied);
        EXPECT_EQ(WriteXls(*given), saved);
        EXPECT_EQ(WriteXls(*block), saved);
    }
    EXPECT_GT(inPlace, 0u);
}

TEST(XlsSheets, ABareBiff8StreamGetsAMadeUpContainer) {
    const std::string stream =
        test::Biff8Stream("", {{"Bare", Records({{0x0203, Cell(0, 0, 15).F64(3)}})}});
    // The bytes are passed without a compound file around them and are taken as the workbook
    // stream itself. The source still gets a `File` whose entry 0 is a root, so code that works on
    // the container finds one here too.
    const auto book = ReadWorkbook(stream, "bare");
    EXPECT_EQ(book->Sheets.at(0)->Name, "Bare");
    const auto source = std::dynamic_pointer_cast<const tXlsSource>(book->Source);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Stream(), stream);
    EXPECT_EQ(source->File.Entries.at(0).Type, tCfbObjectType::Root);
}

TEST(XlsSheets, StreamNameIsMatchedIgnoringCase) {
    const std::string stream =
        test::Biff8Stream("", {{"Up", Records({{0x0203, Cell(0, 0, 15).F64(4)}})}});
    // Only the case of the stream's name differs from the other tests; compound file names are
    // compared without regard to case.
    const auto book = ReadWorkbook(test::CompoundFile(u"WORKBOOK", stream).Bytes, "up");
    EXPECT_EQ(NumberAt(*book->Sheets.at(0), 0, 0), 4);
}

// Each a workbook stream broken in one way; every one must fail with tFormatError.
TEST(XlsMalformed, BrokenStreamsFailCleanly) {
    tBytes filepass;
    // The record that marks an encrypted workbook. Its presence in the globals is enough for a
    // failure; the reader must not go on and take encrypted bytes for cells.
    filepass.U16(0).U16(0x1234).U16(0x5678);
    tBytes shortSst;
    // Three strings are announced and one is given, and no CONTINUE follows that could hold the
    // rest.
    shortSst.U32(3).U32(3).U16(2).U8(0).Latin1("a");
    tBytes mulrkMismatch;
    // Columns 1 to 5 would need five pairs, and the record holds one. Trusting the last column
    // would read past the record's end.
    mulrkMismatch.U16(0).U16(1).U16(15).U32(Rk(1, false)).U16(5);
    tBytes sst1;
    // One string, so index 0 is the only valid one; the cell that uses it asks for index 1, the
    // first that is out of range.
    sst1.U32(1).U32(1).U16(1).U8(0).Latin1("a");
    struct tCase {
        const char* What;
        std::string Stream;
    } const cases[] = {
        {"encrypted", test::Biff8Stream(Records({{0x002F, filepass}}), {{"S", ""}})},
        {"SST shorter than its count",
         test::Biff8Stream(Records({{0x00FC, shortSst}}), {{"S", ""}})},
        {"LABELSST index past the SST",
         test::Biff8Stream(Records({{0x00FC, sst1}}),
                           {{"S", Records({{0x00FD, Cell(0, 0, 15).U32(1)}})}})},
        {"column past 255",
         test::Biff8Stream("", {{"S", Records({{0x0203, Cell(0, 256, 15).F64(1)}})}})},
        {"short NUMBER", test::Biff8Stream("", {{"S", Records({{0x0203, Cell(0, 0, 15)}})}})},
        {"MULRK columns against size",
         test::Biff8Stream("", {{"S", Records({{0x00BD, mulrkMismatch}})}})},
        {"string longer than its record",
         test::Biff8Stream(
             "", {{"S", Records({{0x0204, Cell(0, 0, 15).U16(50).U8(0).Latin1("abc")}})}})},
    };
    // Each stream goes through an intact container, so the failure comes from the records. Another
    // exception type fails the test as much as none at all.
    for (const auto& c : cases) {
        EXPECT_THROW(ReadInCompoundFile(c.Stream), tFormatError) << c.What;
    }

    // The unbroken stream is read first, to show that the failures below come from the change made
    // to it.
    std::string good = test::Biff8Stream("", {{"S", Records({{0x0203, Cell(0, 0, 15).F64(1)}})}});
    EXPECT_NO_THROW(ReadInCompoundFile(good));
    // Six bytes are the 4-byte EOF and the last two bytes of the NUMBER, whose header still says
    // 14 while 12 are left.
    std::string truncated = good.substr(0, good.size() - 6); // last record runs past the end
    EXPECT_THROW(ReadInCompoundFile(truncated), tFormatError);
    // Here only the EOF is gone: every record left is whole, and the sheet simply does not end. It
    // is read as a bare stream, so that nothing follows the cut.
    std::string noEof = good.substr(0, good.size() - 4);
    EXPECT_THROW(ReadWorkbook(noEof, "x"), tFormatError);
    std::string badOffset = good;
    test::PatchU32(badOffset, 20 + 4 + 4, 0x7FFFFFFF); // BOUNDSHEET offset outside
    EXPECT_THROW(ReadInCompoundFile(badOffset), tFormatError);
    std::string notBof = good;
    // Changes the low byte of the first record's id, so the stream no longer opens with a BOF.
    notBof[0] = 0x10;
    EXPECT_THROW(ReadWorkbook(test::CompoundFile(u"Workbook", notBof).Bytes, "x"), tFormatError);
}

// The container broken in one way each: loops in the FAT and the directory, links out of
// range, sizes the chains cannot hold.
TEST(XlsMalformed, BrokenCompoundFilesFailCleanly) {
    const std::string stream =
        test::Biff8Stream("", {{"S", Records({{0x0203, Cell(0, 0, 15).F64(1)}})}});
    const test::tCompoundImage good = test::CompoundFile(u"Workbook", stream);
    // An assertion, because the cases below prove nothing if the container fails before it is
    // patched.
    ASSERT_NO_THROW(ReadWorkbook(good.Bytes, "x"));
    // Directory entries are 128 bytes long: the root is at `dir` and the stream's entry at `dir +
    // 128`. Within an entry the left sibling link is at 68, the child link at 76 and the stream
    // size at 120.
    const std::size_t dir = good.SectorOffset(good.DirectorySector);
    // Patches a copy, so each case differs from the good file in one 32-bit field.
    const auto patched = [&](std::size_t at, std::uint32_t v) {
        std::string b = good.Bytes;
        test::PatchU32(b, at, v);
        return b;
    };
    // In the file header, offset 44 holds the number of FAT sectors and offset 76 the first FAT
    // sector's number. The looping cases matter because a reader that followed links without a
    // limit would not return; the others would send it outside the file or give one sector two
    // owners. A sector is 512 bytes, as is the header, so the truncated file keeps the header and
    // three sectors.
    struct tCase {
        const char* What;
        std::string Bytes;
    } const cases[] = {
        {"stream chain loops back",
         patched(good.FatEntryOffset(good.StreamSector + 3), good.StreamSector)},
        {"stream chain leaves the FAT", patched(good.FatEntryOffset(good.StreamSector + 1), 50000)},
        {"directory chain loops",
         patched(good.FatEntryOffset(good.DirectorySector), good.DirectorySector)},
        {"root child is the root", patched(dir + 76, 0)},
        {"entry is its own sibling", patched(dir + 128 + 68, 1)},
        {"child link out of range", patched(dir + 76, 4000)},
        {"stream size beyond its chain", patched(dir + 128 + 120, 1 << 20)},
        {"FAT sector outside the file", patched(76, 9999)},
        {"FAT sector count beyond the file", patched(44, 100000)},
        {"two chains share a sector",
         patched(good.FatEntryOffset(good.DirectorySector), good.StreamSector)},
        {"truncated file", good.Bytes.substr(0, 512 * 4)},
        {"header only", good.Bytes.substr(0, 512)},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(ReadWorkbook(c.Bytes, "x"), tFormatError) << c.What;
    }
}

TEST(XlsMalformed, ACompoundFileWithoutAWorkbookStreamFails) {
    const std::string stream = test::Biff8Stream("", {{"S", ""}});
    // The same stream is read under its right name first, so the name alone explains the failure
    // after it. `Workbook2` begins with the right name, which shows that the whole name must
    // match.
    EXPECT_NO_THROW(ReadWorkbook(test::CompoundFile(u"Workbook", stream).Bytes, "x"));
    EXPECT_THROW(ReadWorkbook(test::CompoundFile(u"Workbook2", stream).Bytes, "x"), tFormatError);
}

} // namespace
} // namespace sheetrun::engine
