// The import's text made in one buffer from the range's value in place, and the post-import
// pass made on that text in memory: both against the two-step way they stand for (a grid
// made of the value, its lines saved, the file read back and rewritten).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "platform/Files.h"
#include "run/Decimals.h"
#include "task/Lines.h"
#include "transfer/Import.h"

namespace sheetrun {
namespace {

using Rows = std::vector<std::vector<tVariant>>;

// An array with the given lower bounds; a row of the list left empty is never made.
tVariant ArrayValue(const Rows& rows, std::int32_t lower1 = 1, std::int32_t lower2 = 1,
                    std::size_t width = 0) {
    std::size_t cols = width;
    for (const auto& row : rows) {
        cols = std::max(cols, row.size());
    }
    auto array =
        std::make_shared<tSafeArray>(lower1, lower1 + static_cast<std::int32_t>(rows.size()) - 1,
                                     lower2, lower2 + static_cast<std::int32_t>(cols) - 1);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            array->At(lower1 + static_cast<std::int32_t>(r),
                      lower2 + static_cast<std::int32_t>(c)) = rows[r][c];
        }
    }
    return tVariant::Array(array);
}

tVariant T(const std::string& text) {
    return tVariant::UText(text);
}
tVariant D(double number) {
    return tVariant::Double(number);
}
const tVariant E;

struct tValueCase {
    const char* Name;
    tVariant Value;
};

// Values whose cells hold what the line pass and the decimal pass must treat alike: line
// breaks of every kind and NUL inside texts, empty texts, commas after and before the last
// space, rows never made, arrays not based at 1.
std::vector<tValueCase> Cases() {
    const std::string nul("a\0b", 3);
    return {
        {"single number", D(12.5)},
        {"single text with a comma", T("1,5")},
        {"single empty", E},
        {"single text with a NUL", T(nul)},
        {"table of numbers",
         ArrayValue(
             {{E, T("Q1"), T("Q2")}, {T("North"), D(10), D(-0.25)}, {T("South"), D(1e20), D(3)}})},
        {"texts holding line breaks and NUL",
         ArrayValue({{E, T("c\r1"), T("c\n2"), T("c\r\n3")},
                     {T("r\n"), T("x\ry"), T("x\ny"), T(nul)},
                     {T("\r\n"), T("\r"), T("\n"), T("\r\n\r\n")}})},
        {"empty texts and commas", ArrayValue({{E, T(""), T("h,1"), T("h 2")},
                                               {T(""), T(""), T("1,5"), T("a, b")},
                                               {T("r,1"), T("1,2,3"), T(" ,"), T(", ")},
                                               {T("last,"), T("x , y"), T("p ,q,"), T("  ")}})},
        {"rows never made", ArrayValue({{E, T("Q1"), T("Q2")}, {}, {T("r"), D(2), E}, {}, {}})},
        {"far cell of a wide empty range",
         ArrayValue({{}, {}, {}, {E, E, E, E, E, E, D(7)}}, 1, 1, 7)},
        {"zero-based array loses its first row and column",
         ArrayValue({{D(1), D(2), D(3)}, {D(4), T("h"), T("i")}, {D(7), T("r"), D(9)}}, 0, 0)},
        {"booleans and errors",
         ArrayValue(
             {{E, T("b"), T("e")}, {T("r"), tVariant::Boolean(true), tVariant::Error(0x07)}})},
    };
}

TEST(ImportText, IsTheJoinedLinesOfTheGridItStandsFor) {
    const tLocale locale = tLocale::Named("C");
    for (const auto& c : Cases()) {
        for (std::int32_t n = 0; n <= 3; ++n) {
            const std::string expected = JoinLines(ImportLines(GridFromValue(c.Value), n, locale));
            EXPECT_EQ(ImportText(tGridView(c.Value), n, locale), expected)
                << c.Name << ", N = " << n;
        }
    }
}

TEST(ImportText, TheViewRefusesWhatTheGridRefuses) {
    const tVariant above = ArrayValue({{D(1), D(2)}, {D(3), D(4)}}, 2, 1);
    EXPECT_THROW(GridFromValue(above), std::out_of_range);
    EXPECT_THROW(tGridView{above}, std::out_of_range);
    const tVariant none = tVariant::Array(nullptr);
    EXPECT_THROW(GridFromValue(none), std::invalid_argument);
    EXPECT_THROW(tGridView{none}, std::invalid_argument);
}

TEST(ImportText, PostImportPassInMemoryGivesTheBytesOfTheReread) {
    const tLocale locale = tLocale::Named("C");
    test::tTempDir dir;
    for (const auto& c : Cases()) {
        for (std::int32_t n = 0; n <= 3; ++n) {
            // The two-step way: the lines saved, then read back and rewritten.
            const std::string path = dir / "two-step.txt";
            SaveLines(path, ImportLines(GridFromValue(c.Value), n, locale));
            NormaliseDecimals(path, ',', '.');
            const std::string reread = ReadWholeFile(path);
            const std::string inMemory =
                NormaliseDecimalText(ImportText(tGridView(c.Value), n, locale), ',', '.');
            EXPECT_EQ(inMemory, reread) << c.Name << ", N = " << n;
            // The same pass on the text in pieces of whole lines, as the file is written: one
            // line a piece, a few lines, and all of them.
            for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{40}, reread.size()}) {
                std::string pieces;
                tDecimalPass pass(',', '.');
                ImportPieces(tGridView(c.Value), n, locale, pieceBytes, [&](std::string& piece) {
                    EXPECT_TRUE(piece.size() >= 2 && piece.substr(piece.size() - 2) == "\r\n")
                        << c.Name << ", N = " << n << ", pieces of " << pieceBytes;
                    pass(piece);
                    pieces += piece;
                });
                EXPECT_EQ(pieces, reread)
                    << c.Name << ", N = " << n << ", pieces of " << pieceBytes;
            }
        }
    }
}

} // namespace
} // namespace sheetrun
