/*
 * Pins down how cell positions become address text and how values change shape between a
 * two-dimensional array and nested vectors. GridFromValue reads an array into columns of rows,
 * counting from index 1 to the upper bounds; Transpose turns columns into rows; ValueFromRows
 * builds a new array from rows, counting from 0. Chained in that order they turn a block that was
 * read into one that can be written, as the last test does. The helper ArrayOf numbers its
 * elements row by row, so a swapped or shifted index shows up in the result.
 */
#include <gtest/gtest.h>

#include <memory>

#include "OfficeCtrl/ExcelBook.h"
#include "OfficeCtrl/Grid.h"

namespace sheetrun {
namespace {

tVariant Num(double d) {
    return tVariant::Double(d);
}

// There is no zero digit, so z is followed by aa, and a multiple of 26 ends in z: 52 = 1 * 26 + 26
// gives az. The cases sit on both sides of the steps to two, three and four letters (26/27,
// 702/703, 18278/18279).
TEST(ColumnLetters, BijectiveBase26) {
    const struct {
        std::int32_t N;
        const char* Letters;
    } cases[] = {{1, "a"},     {2, "b"},       {26, "z"},      {27, "aa"},
                 {52, "az"},   {53, "ba"},     {256, "iv"},    {702, "zz"},
                 {703, "aaa"}, {16384, "xfd"}, {18278, "zzz"}, {18279, "aaaa"}};
    for (const auto& c : cases) {
        EXPECT_EQ(tExcelBook::ColumnLetters(c.N), c.Letters) << c.N;
    }
}

// -97 gives 96 - 97 = -1, stored as 0xFF; INT32_MIN is a multiple of 256, so it gives 96 again.
// The NUL for -96 must still count as one character, which a result built as a C string would
// lose.
TEST(ColumnLetters, BelowOneGivesOneCharacterOf96PlusNModulo256) {
    const struct {
        std::int32_t N;
        unsigned char Code;
    } cases[] = {{0, 0x60},    {-1, 0x5F},
                 {-96, 0x00},  {-97, 0xFF},
                 {-160, 0xC0}, {INT32_MIN, static_cast<unsigned char>((96 + 0) % 256)}};
    for (const auto& c : cases) {
        const std::string letters = tExcelBook::ColumnLetters(c.N);
        ASSERT_EQ(letters.size(), 1u) << c.N;
        EXPECT_EQ(static_cast<unsigned char>(letters[0]), c.Code) << c.N;
    }
    EXPECT_EQ(tExcelBook::ColumnLetters(0), "`");
}

// At this value any addition made before dividing would leave the 32-bit range.
TEST(ColumnLetters, LargestNumberDoesNotOverflow) {
    EXPECT_EQ(tExcelBook::ColumnLetters(INT32_MAX), "fxshrxw");
}

// Corners are written in the order given, not sorted, and a single cell is repeated. Rows are
// printed as plain signed numbers, and column 0 takes its character from ColumnLetters.
TEST(RangeAddress, BothCornersAlwaysGiven) {
    const struct {
        std::int32_t C1, R1, C2, R2;
        const char* Address;
    } cases[] = {
        {1, 1, 3, 4, "a1:c4"},
        {27, 10, 27, 10, "aa10:aa10"},
        {1, 1, 1, 1, "a1:a1"},
        {3, 4, 1, 1, "c4:a1"},
        {256, 65536, 256, 65536, "iv65536:iv65536"},
        {1, -5, 2, 0, "a-5:b0"},
        {0, 1, 1, 1, "`1:a1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RangeAddress(c.C1, c.R1, c.C2, c.R2), c.Address);
    }
}

TEST(Transpose, ColumnsBecomeRows) {
    const trange grid = {{Num(1), Num(2)}, {Num(3), Num(4)}, {Num(5), Num(6)}};
    const trange rows = {{Num(1), Num(3), Num(5)}, {Num(2), Num(4), Num(6)}};
    EXPECT_EQ(tExcelBook::Transpose(grid), rows);
    const trange one = {{tVariant::Text("x")}};
    EXPECT_EQ(tExcelBook::Transpose(one), one);
}

TEST(Transpose, CopiesAreIndependentAndOddShapesAreSafe) {
    auto array = std::make_shared<tSafeArray>(0, 0, 0, 0);
    const trange grid = {{tVariant::Array(array)}};
    const trange rows = tExcelBook::Transpose(grid);
    // Changing the source after the call shows whether the nested array was shared; the transposed
    // cell must still hold the empty value.
    array->At(0, 0) = Num(9);
    EXPECT_EQ(rows[0][0].Arr()->At(0, 0), tVariant());

    EXPECT_TRUE(tExcelBook::Transpose({}).empty());
    // Two columns without rows leave no row to make, so the outer vector is empty too.
    EXPECT_TRUE(tExcelBook::Transpose({{}, {}}).empty());
    // Columns of different lengths would be read outside the shorter one.
    EXPECT_THROW(tExcelBook::Transpose({{Num(1), Num(2)}, {Num(3)}}), std::invalid_argument);
    EXPECT_THROW(tExcelBook::Transpose({{Num(1)}, {Num(3), Num(4)}}), std::invalid_argument);
}

// Fills an array with 1, 2, 3 ... with the second index running fastest, whatever the lower bounds
// are.
tVariant ArrayOf(std::int32_t l1, std::int32_t u1, std::int32_t l2, std::int32_t u2) {
    auto array = std::make_shared<tSafeArray>(l1, u1, l2, u2);
    double n = 0;
    // 64-bit counters: bounds may reach the largest 32-bit index.
    for (std::int64_t i1 = l1; i1 <= u1; ++i1) {
        for (std::int64_t i2 = l2; i2 <= u2; ++i2) {
            array->At(static_cast<std::int32_t>(i1), static_cast<std::int32_t>(i2)) = Num(++n);
        }
    }
    return tVariant::Array(array);
}

TEST(GridFromValue, SingleValueIsOneCell) {
    EXPECT_EQ(GridFromValue(tVariant::UText("abc")), (trange{{tVariant::UText("abc")}}));
    EXPECT_EQ(GridFromValue(tVariant()), (trange{{tVariant()}}));
}

TEST(GridFromValue, OneBasedArrayGivesColumnsOfRows) {
    // Elements numbered row by row: (1,1)=1 (1,2)=2 (1,3)=3 (2,1)=4 ...
    const trange grid = GridFromValue(ArrayOf(1, 2, 1, 3));
    // The outer entry follows the second index: the first one collects (1,1)=1 and (2,1)=4.
    EXPECT_EQ(grid, (trange{{Num(1), Num(4)}, {Num(2), Num(5)}, {Num(3), Num(6)}}));
}

TEST(GridFromValue, ATemporaryArrayGivesTheSameGridAndASharedOneStaysIntact) {
    tVariant value = ArrayOf(1, 2, 1, 3);
    // A text shows whether an element was moved out of the array; a number would look the same
    // after a move.
    value.Arr()->At(1, 1) = tVariant::UText("text");
    const trange copied = GridFromValue(value);
    EXPECT_EQ(GridFromValue(value.Clone()), copied);

    const tVariant holder = value; // someone else holds the same array
    // Passing an rvalue does not make the array free to empty: holder still refers to it, so its
    // elements have to be copied.
    EXPECT_EQ(GridFromValue(std::move(value)), copied);
    EXPECT_EQ(holder.Arr()->At(1, 1), tVariant::UText("text"));
}

// Element (i1,i2) holds 3 * i1 + i2 + 1, so the first column kept is (1,1)=5 and (2,1)=8. Row 0
// and column 0 are skipped.
TEST(GridFromValue, LowerBoundZeroLosesFirstRowAndColumn) {
    // 3 x 3 from 0: upper bounds 2 give two rows and two columns from (1,1).
    const trange grid = GridFromValue(ArrayOf(0, 2, 0, 2));
    EXPECT_EQ(grid, (trange{{Num(5), Num(8)}, {Num(6), Num(9)}}));
}

// Reading starts at index 1 in both dimensions, so a lower bound of 2 in either one puts the first
// element outside the array.
TEST(GridFromValue, LowerBoundAboveOneFails) {
    EXPECT_THROW(GridFromValue(ArrayOf(2, 3, 1, 2)), std::out_of_range);
    EXPECT_THROW(GridFromValue(ArrayOf(1, 3, 2, 2)), std::out_of_range);
    // Huge bounds must fail before anything is allocated for them.
    EXPECT_THROW(GridFromValue(ArrayOf(INT32_MAX - 1, INT32_MAX, 1, 1)), std::out_of_range);
}

TEST(GridFromValue, OneDimensionalArrayGivesNoColumn) {
    auto array = std::make_shared<tSafeArray>(1, 3);
    EXPECT_TRUE(GridFromValue(tVariant::Array(array)).empty());
    EXPECT_THROW(GridFromValue(tVariant::Array(nullptr)), std::invalid_argument);
}

TEST(ValueFromRows, ZeroBasedBoundsAndTextsAsAutomationTexts) {
    const trange rows = {{tVariant::Text("a"), Num(2), tVariant()},
                         {tVariant::UText("b"), tVariant::Text(""), Num(6)}};
    const tVariant v = ValueFromRows(rows);
    ASSERT_EQ(v.Kind(), tVarKind::Array);
    const auto a = v.Arr();
    EXPECT_EQ(a->Dims(), 2);
    EXPECT_EQ(a->Lower(1), 0);
    EXPECT_EQ(a->Upper(1), 1);
    EXPECT_EQ(a->Lower(2), 0);
    EXPECT_EQ(a->Upper(2), 2);
    EXPECT_EQ(a->At(0, 0), tVariant::UText("a"));
    EXPECT_EQ(a->At(0, 1), Num(2));
    EXPECT_EQ(a->At(0, 2), tVariant());
    EXPECT_EQ(a->At(1, 0), tVariant::UText("b"));
    EXPECT_EQ(a->At(1, 1), tVariant::UText("")); // an empty text stays a text
    EXPECT_EQ(a->At(1, 2), Num(6));
}

TEST(ValueFromRows, TextsGoThroughTheCodePageConversion) {
    const tTextConversion latin1 = [](std::string_view s) {
        std::string out;
        for (unsigned char c : s) {
            // The loop variable must be unsigned: as a signed char 0xF6 would be negative and pass
            // as ASCII. Here it becomes 0xC0 | 3 and 0x80 | 0x36, the bytes C3 B6.
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    const tVariant v =
        ValueFromRows({{tVariant::Text("K\xF6ln"), tVariant::UText("\xC3\xA4")}}, latin1);
    EXPECT_EQ(v.Arr()->At(0, 0), tVariant::UText("K\xC3\xB6ln"));
    EXPECT_EQ(v.Arr()->At(0, 1), tVariant::UText("\xC3\xA4")); // already automation text
}

TEST(ValueFromRows, RefusesGridsOutsideItsContract) {
    EXPECT_THROW(ValueFromRows({}), std::invalid_argument);
    EXPECT_THROW(ValueFromRows({{}}), std::invalid_argument);
    EXPECT_THROW(ValueFromRows({{Num(1), Num(2)}, {Num(3)}}), std::invalid_argument);
    EXPECT_THROW(ValueFromRows({{Num(1)}, {Num(3), Num(4)}}), std::invalid_argument);
}

TEST(GridConversions, WriteOfAReadGridPutsEveryElementBack) {
    const tVariant a = ArrayOf(1, 4, 1, 3);
    // Transpose is needed between the two because one yields columns and the other takes rows. The
    // bases differ as well, hence the + 1 on the source indices below.
    const tVariant b = ValueFromRows(tExcelBook::Transpose(GridFromValue(a)));
    for (std::int32_t row = 0; row < 4; ++row) {
        for (std::int32_t col = 0; col < 3; ++col) {
            EXPECT_EQ(b.Arr()->At(row, col), a.Arr()->At(row + 1, col + 1));
        }
    }
    EXPECT_EQ(b.Arr()->Upper(1), 3);
    EXPECT_EQ(b.Arr()->Upper(2), 2);
}

} // namespace
} // namespace sheetrun
