// The import's text made in one buffer from the range's value in place, and the post-import
// pass made on that text in memory: both against the two-step way they stand for (a grid
// made of the value, its lines saved, the file read back and rewritten).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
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
                ImportPieces(
                    tGridView(c.Value), n, locale, pieceBytes,
                    [&](std::string& piece) { pieces += piece; }, tDecimalPass(',', '.'));
                EXPECT_EQ(pieces, reread)
                    << c.Name << ", N = " << n << ", pieces of " << pieceBytes;
            }
        }
    }
}

// A table of many rows, as the import makes on two threads: numbers, texts, rows never made.
// bad lists the cells (row, column) that have no text: a date out of range or an object.
tVariant ManyRows(std::size_t rows, std::size_t cols,
                  const std::vector<std::pair<std::size_t, std::size_t>>& bad = {}) {
    Rows grid(rows);
    grid[0].push_back(E);
    for (std::size_t c = 1; c < cols; ++c) {
        grid[0].push_back(T("c" + std::to_string(c)));
    }
    for (std::size_t r = 1; r < rows; ++r) {
        if (r % 17 == 5) {
            continue; // never made
        }
        grid[r].push_back(T("r" + std::to_string(r)));
        for (std::size_t c = 1; c < cols; ++c) {
            grid[r].push_back((r + c) % 7 == 0   ? E
                              : (r * c) % 5 == 0 ? T("t" + std::to_string(r * c))
                                                 : D(static_cast<double>(r * 1000 + c) / 7.0));
        }
    }
    for (std::size_t i = 0; i < bad.size(); ++i) {
        const auto [r, c] = bad[i];
        grid[r].resize(cols);
        grid[r][c] = i % 2 == 0 ? tVariant::Date(1e12) : tVariant::Object(nullptr);
    }
    return ArrayValue(grid, 1, 1, cols);
}

std::string Joined(const tVariant& value, std::size_t pieceBytes, const tLocale& locale) {
    std::string text;
    ImportPieces(tGridView(value), 2, locale, pieceBytes, [&](std::string& piece) {
        EXPECT_TRUE(piece.size() >= 2 && piece.substr(piece.size() - 2) == "\r\n");
        text += piece;
    });
    return text;
}

// What a failing import threw: its message, or "" when it threw nothing.
template <class tMake> std::string Thrown(tMake&& make) {
    try {
        make();
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    }
    return {};
}

TEST(ImportPieces, RowsInBlocksGiveTheBytesOfOneBuffer) {
    const tLocale locale = tLocale::Named("C");
    for (const std::size_t rows : {std::size_t{2}, std::size_t{3}, std::size_t{400}}) {
        const tVariant value = ManyRows(rows, 6);
        const std::string whole = ImportText(tGridView(value), 2, locale);
        for (const std::size_t pieceBytes :
             {std::size_t{1}, std::size_t{300}, std::size_t{5000}, std::size_t{1} << 18}) {
            EXPECT_EQ(Joined(value, pieceBytes, locale), whole)
                << rows << " rows, pieces of " << pieceBytes;
        }
    }
}

TEST(ImportPieces, TheFirstCellWithoutATextEndsItAsOneBufferWould) {
    const tLocale locale = tLocale::Named("C");
    using tCells = std::vector<std::pair<std::size_t, std::size_t>>;
    for (const tCells& bad :
         {tCells{{1, 1}}, tCells{{200, 3}}, tCells{{399, 5}}, tCells{{40, 2}, {300, 1}},
          tCells{{300, 1}, {40, 2}}, tCells{{150, 0}}, tCells{{90, 4}, {91, 4}}}) {
        const tVariant value = ManyRows(400, 6, bad);
        const std::string expected = Thrown([&] { ImportText(tGridView(value), 2, locale); });
        ASSERT_FALSE(expected.empty());
        // The lines handed on before the failure are at most those before the first bad cell.
        auto first = bad[0];
        for (const auto& cell : bad) {
            first = std::min(first, cell);
        }
        const std::string good = ImportText(tGridView(ManyRows(400, 6)), 2, locale);
        std::size_t before = 0;
        while (before < good.size()) {
            std::size_t row = 0, col = 0;
            ASSERT_EQ(std::sscanf(good.c_str() + before, "r%zu.c%zu", &row, &col), 2);
            if (std::make_pair(row, col) >= first) {
                break;
            }
            before = good.find("\r\n", before) + 2;
        }
        const std::size_t firstBad = first.first;
        for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{300}, std::size_t{5000}}) {
            std::string handed;
            EXPECT_EQ(Thrown([&] {
                          ImportPieces(tGridView(value), 2, locale, pieceBytes,
                                       [&](std::string& piece) { handed += piece; });
                      }),
                      expected)
                << "bad row " << firstBad << ", pieces of " << pieceBytes;
            EXPECT_LE(handed.size(), before) << "bad row " << firstBad;
            EXPECT_EQ(handed, good.substr(0, handed.size())) << "bad row " << firstBad;
        }
    }
}

// The pass made on the threads that make the pieces, before their turns, against the two-step
// way: commas after and before a line's last space, and a NUL that ends the text early, late
// or not at all, with the pieces after it still made but not written.
TEST(ImportPieces, ThePassOnTheMakingThreadsGivesTheBytesOfTheReread) {
    const tLocale locale = tLocale::Named("C");
    test::tTempDir dir;
    const std::string nul("x\0,5", 4);
    for (const std::size_t nulRow :
         {std::size_t{0}, std::size_t{2}, std::size_t{211}, std::size_t{399}}) {
        Rows grid(400);
        grid[0] = {E, T("c1"), T("c,2"), T("c 3")};
        for (std::size_t r = 1; r < grid.size(); ++r) {
            grid[r] = {T("r" + std::to_string(r)), D(static_cast<double>(r) / 8),
                       T(std::to_string(r) + ",5"), T("a,b " + std::to_string(r) + ",25")};
        }
        if (nulRow != 0) {
            grid[nulRow][2] = T(nul);
        }
        const tVariant value = ArrayValue(grid);
        const std::string path = dir / "two-step.txt";
        SaveLines(path, ImportLines(GridFromValue(value), 2, locale));
        NormaliseDecimals(path, ',', '.');
        const std::string reread = ReadWholeFile(path);
        for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{300}, std::size_t{5000}}) {
            std::string pieces;
            std::size_t sunk = 0;
            ImportPieces(
                tGridView(value), 2, locale, pieceBytes,
                [&](std::string& piece) {
                    pieces += piece;
                    ++sunk;
                },
                tDecimalPass(',', '.'));
            EXPECT_EQ(pieces, reread) << "NUL in row " << nulRow << ", pieces of " << pieceBytes;
            if (nulRow == 2 && pieceBytes == 1) {
                EXPECT_LT(sunk, 10U) << "pieces after the end of the text were written";
            }
        }
    }
}

TEST(ImportPieces, AFailingSinkEndsItAndGetsNoMorePieces) {
    const tLocale locale = tLocale::Named("C");
    const tVariant value = ManyRows(400, 6);
    for (const std::size_t failAt : {std::size_t{0}, std::size_t{1}, std::size_t{30}}) {
        std::size_t calls = 0;
        EXPECT_THROW(ImportPieces(tGridView(value), 2, locale, 300,
                                  [&](std::string&) {
                                      if (calls++ == failAt) {
                                          throw std::runtime_error("write");
                                      }
                                  }),
                     std::runtime_error);
        EXPECT_EQ(calls, failAt + 1);
    }
}

} // namespace
} // namespace sheetrun
