// The positional export's grid, built from data lines in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "transfer/ExportGrid.h"

namespace sheetrun {
namespace {

using enum tErrorCode;

// One text per row, cells joined by "|": "" empty, 't:x' a text, a number as %.15g. The
// grid's array is 0-based and of the grid's size.
std::vector<std::string> Show(const tExportGrid& grid) {
    std::vector<std::string> rows;
    if (grid.Cols == 0) {
        EXPECT_TRUE(grid.Cells.IsEmpty());
        return rows;
    }
    const auto array = grid.Cells.Arr();
    EXPECT_NE(array, nullptr);
    if (!array) {
        return rows;
    }
    EXPECT_EQ(array->Lower(1), 0);
    EXPECT_EQ(array->Lower(2), 0);
    EXPECT_EQ(array->Count(1), static_cast<std::int64_t>(grid.Rows));
    EXPECT_EQ(array->Count(2), static_cast<std::int64_t>(grid.Cols));
    for (std::size_t r = 0; r < grid.Rows; ++r) {
        std::ostringstream row;
        for (std::size_t c = 0; c < grid.Cols; ++c) {
            const tVariant& cell = std::as_const(*array).At(static_cast<std::int32_t>(r),
                                                            static_cast<std::int32_t>(c));
            row << (c ? "|" : "");
            if (cell.Kind() == tVarKind::Text) {
                row << "t:" << cell.Str();
            } else if (cell.Kind() == tVarKind::Double) {
                row.precision(15);
                row << cell.Number();
            } else {
                EXPECT_TRUE(cell.IsEmpty()) << "cell " << c << "," << r;
            }
        }
        rows.push_back(row.str());
    }
    return rows;
}

struct tGridCase {
    const char* Name;
    std::int32_t Dimensions;
    tLines Lines;
    std::vector<std::string> Expected; // rows of Show()
};

TEST(ExportGridBuild, LayoutsOfTheLabels) {
    const tLocale locale = tLocale::Named("C");
    const tGridCase cases[] = {
        {"three components, rows for every combination",
         3,
         {"north.2019.sales       10", "north.2020.sales       11", "south.2019.cost       5"},
         {"||t:cost|t:sales", "t:north|t:2019||10", "t:north|t:2020||11", "t:south|t:2019|5|",
          "t:south|t:2020||"}},
        {"four components: second, first, second lands in row 6",
         4,
         {"a.x.p.v       1", "b.y.q.v       2", "b.x.q.v       3"},
         {"|||t:v", "t:a|t:x|t:p|1", "t:a|t:x|t:q|", "t:a|t:y|t:p|", "t:a|t:y|t:q|", "t:b|t:x|t:p|",
          "t:b|t:x|t:q|3", "t:b|t:y|t:p|", "t:b|t:y|t:q|2"}},
        {"labels differing in case are one, shown as the first line wrote it",
         2,
         {"North.q1       1", "NORTH.Q1       2", "north.Q2       3"},
         {"|t:q1|t:Q2", "t:North|2|3"}},
        {"collation, not numbers: 10 sorts before 9",
         2,
         {"9.b       1", "10.a       2", "9.a       3"},
         {"|t:a|t:b", "t:10|2|", "t:9|3|1"}},
        {"the later of two equal lines wins", 2, {"r.c       1", "r.c       2"}, {"|t:c", "t:r|2"}},
        {"one component: labels over texts as cut, the last line's text of a label",
         1,
         {"b       x1", "a       2.50", "B       3"},
         {"t:a|t:B", "t:2.50|t:3"}},
        {"one component in collation order",
         1,
         {"9       1", "10       2"},
         {"t:10|t:9", "t:2|t:1"}},
        {"zero: the first line whole is the number", 0, {"  12.5  ", "x"}, {"12.5"}},
        {"spaces inside the value are dropped by the cut",
         2,
         {"a.b       1 2"},
         {"|t:b", "t:a|12"}},
        {"empty components are labels too",
         2,
         {".b       1", "a.       2"},
         {"|t:|t:b", "t:||1", "t:a|2|"}},
        {"column labels in another order on each row, some in another case",
         2,
         {"r1.a       1", "r1.b       2", "r1.c       3", "r2.a       4", "r2.c       5",
          "r2.B       6", "r3.b       7", "r3.a       8", "r3.C       9"},
         {"|t:a|t:b|t:c", "t:r1|1|2|3", "t:r2|4|6|5", "t:r3|8|7|9"}},
        {"no lines: nothing to write", 2, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        tRunStatus status;
        const tExportGrid grid = BuildGrid(c.Lines, c.Dimensions, locale, status);
        EXPECT_FALSE(status.Failed) << static_cast<int>(status.ErrorCode);
        EXPECT_FALSE(grid.Oversized);
        EXPECT_EQ(Show(grid), c.Expected);
    }
}

struct tFailCase {
    const char* Name;
    std::int32_t Dimensions;
    tLines Lines;
    tErrorCode Code;
};

TEST(ExportGridBuild, FailuresRecordTheirCodeAndBuildNothing) {
    const tLocale locale = tLocale::Named("C");
    const tFailCase cases[] = {
        {"zero: no line", 0, {}, CannotSaveExcelFile},
        {"zero: a label before the value", 0, {"a       12.5"}, CannotSaveExcelFile},
        {"zero: beyond a double", 0, {"1E400"}, CannotSaveExcelFile},
        {"too many components", 2, {"a.b       1", "a.b.c       2"}, InvalidSourceFile},
        {"too few components", 3, {"a.b       1"}, InvalidSourceFile},
        {"no space: one component", 2, {"abc"}, InvalidSourceFile},
        {"no space: all label, empty value", 2, {"a.b"}, NonNumericData},
        {"the collection pass fails before values are read",
         2,
         {"a.b       x", "a       1"},
         InvalidSourceFile},
        {"not a number", 2, {"a.b       1", "a.c       x"}, NonNumericData},
        {"empty value text", 2, {"a.b "}, NonNumericData},
        {"beyond a double", 2, {"a.b       1E400"}, NonNumericData},
        {"thousands separator", 3, {"a.b.c       1,234.5"}, NonNumericData},
        {"oversized grids still check their values",
         2,
         {"a.b       x", "c.d       1"},
         NonNumericData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        tRunStatus status;
        const tExportGrid grid = BuildGrid(c.Lines, c.Dimensions, locale, status);
        EXPECT_TRUE(status.Failed);
        EXPECT_EQ(status.ErrorCode, c.Code);
        EXPECT_TRUE(grid.Cells.IsEmpty());
        EXPECT_FALSE(grid.Oversized);
    }
}

TEST(ExportGridBuild, GridsLargerThanASheetAreNeverBuilt) {
    const tLocale locale = tLocale::Named("C");
    tLines wide;   // 300 columns
    tLines tall;   // 300 x 300 row combinations
    tLines single; // 300 labels of one component
    for (int i = 0; i < 300; ++i) {
        wide.push_back("r.c" + std::to_string(i) + "       1");
        tall.push_back("a" + std::to_string(i) + ".b" + std::to_string(i) + ".c       1");
        single.push_back("c" + std::to_string(i) + "       1");
    }
    // Every line has 1000 components: accepted, but its grid cannot fit.
    std::string deep;
    for (int i = 0; i < 999; ++i) {
        deep += "x.";
    }
    const struct {
        const char* Name;
        std::int32_t Dimensions;
        tLines Lines;
    } cases[] = {
        {"columns", 2, wide},
        {"row combinations", 3, tall},
        {"one component", 1, single},
        {"components", 1000, {deep + "x       1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        tRunStatus status;
        const tExportGrid grid = BuildGrid(c.Lines, c.Dimensions, locale, status);
        EXPECT_FALSE(status.Failed);
        EXPECT_TRUE(grid.Oversized);
        EXPECT_TRUE(grid.Cells.IsEmpty());
    }
    tRunStatus status;
    EXPECT_TRUE(BuildGrid(tLines{deep + "x       y"}, 1000, locale, status).Cells.IsEmpty());
    EXPECT_EQ(status.ErrorCode, NonNumericData);
}

// The data file's text is cut where its lines end, as the file's lines would be: every kind of
// line end, empty lines passed over (and not counted), nothing after a NUL.
TEST(ExportGridBuild, TheTextIsCutAtEveryKindOfLineEnd) {
    const tLocale locale = tLocale::Named("C");
    const struct {
        const char* Name;
        std::string Text;
        std::int32_t Dimensions;
        std::vector<std::string> Expected;
        std::size_t Lines;
    } cases[] = {
        {"CR LF, lone LF, lone CR, no break at the end",
         "a.x       1\r\nb.x       2\nc.x       3\rc.y       4",
         2,
         {"|t:x|t:y", "t:a|1|", "t:b|2|", "t:c|3|4"},
         4},
        {"empty lines between and after",
         "\r\n\r\na.x       1\r\n\n\rb.x       2\r\n\r\n",
         2,
         {"|t:x", "t:a|1", "t:b|2"},
         2},
        {"a NUL ends the text",
         std::string("a.x       1\r\nb.x       2\0c.x       x\r\n", 38),
         2,
         {"|t:x", "t:a|1", "t:b|2"},
         2},
        {"zero: the first non-empty line", "\r\n\n  7.5\r\n8\r\n", 0, {"7.5"}, 2},
        {"only line ends: nothing to write", "\r\n\n\r", 2, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        tRunStatus status;
        const tExportGrid grid = BuildGrid(c.Text, c.Dimensions, locale, status);
        EXPECT_FALSE(status.Failed) << static_cast<int>(status.ErrorCode);
        EXPECT_EQ(Show(grid), c.Expected);
        EXPECT_EQ(grid.Lines, c.Lines);
    }
}

// The grid one pass over the lines gives, made the plain way: labels by their lower-case text
// (the "C" locale's order), each shown as its first line wrote it, the last value of a cell.
struct tModelGrid {
    std::map<std::string, std::string> Rows, Cols; // lower case -> first text
    std::map<std::pair<std::string, std::string>, double> Values;
};

std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The first line of each run a text is cut into for that many threads: three runs a thread,
// each starting at the line after the first line feed from its share's end on (the cut's own
// rule; were it to change, the lines below would only stop falling right on the runs' edges).
std::vector<std::size_t> RunFirstLines(const std::vector<std::string>& lines, std::size_t threads) {
    const std::size_t runs = threads * 3;
    std::size_t size = 0;
    for (const auto& line : lines) {
        size += line.size() + 2;
    }
    std::vector<std::size_t> firsts{0};
    std::size_t start = 0;
    std::size_t share = 1;
    for (std::size_t i = 0; i < lines.size() && share < runs; ++i) {
        const std::size_t next = start + lines[i].size() + 2;
        // The share's end falls inside line i or on its break: the run starts after it.
        while (share < runs && size / runs * share < next) {
            if (firsts.back() != i + 1) {
                firsts.push_back(i + 1);
            }
            ++share;
        }
        start = next;
    }
    return firsts;
}

// A text of about 1.5 MB, cut into runs of lines on 1 to 8 threads (as many as asked, whatever
// the machine has): the grid and the failure are the ones of the lines in file order, whichever
// run a label, a label in another case, a cell's last value or a bad line falls in, a bad line
// on either side of where a run starts among them.
TEST(ExportGridBuild, ALargeTextGivesTheGridAndFailureOfItsLinesInOrder) {
    const tLocale locale = tLocale::Named("C");
    constexpr int kLines = 60000;
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) {
        const bool late = i >= kLines / 2;
        // Rows come back in every run; later runs bring rows of their own, an upper-case form
        // of earlier rows, and a column first written "B9" and later "b9".
        std::string row = late && i % 5 == 0 ? "s" + std::to_string(i % 40)
                                             : "r" + std::to_string((i * 7919) % 3000);
        if (late && i % 3 == 0) {
            row = "R" + row.substr(1);
        }
        if (i >= kLines / 8 && i < kLines / 4 && i % 4 == 1) {
            row = "q" + std::to_string(i % 17);
        }
        if (i >= kLines * 5 / 8 && i < kLines * 3 / 4 && i % 4 == 1) {
            row = "Q" + std::to_string(i % 19);
        }
        std::string col = "c" + std::to_string(i % 7);
        if (late && i % 11 == 0) {
            col = i < kLines * 3 / 4 ? "B9" : "b9";
        }
        lines.push_back(row + "." + col + "       " + std::to_string(i));
    }
    // Where a bad line goes: inside the first run or the last, or around a run's start in the
    // middle of the text (its first line, the line before it, a line further in). A bad line
    // keeps its line's length, so that the runs start where they did.
    enum class tAt { InFirst, InLast, RunStart, BeforeRun, InMiddle };
    const auto lineAt = [&](tAt at, std::size_t threads) {
        const std::vector<std::size_t> firsts = RunFirstLines(lines, threads);
        const std::size_t start = firsts.size() > 1 ? firsts[firsts.size() / 2] : lines.size() / 2;
        switch (at) {
        case tAt::InFirst:
            return std::size_t{100};
        case tAt::InLast:
            return lines.size() - 100;
        case tAt::RunStart:
            return start;
        case tAt::BeforeRun:
            return start - 1;
        case tAt::InMiddle:
            return start + 500;
        }
        return std::size_t{0};
    };
    const auto padded = [&](std::size_t line, std::string text) {
        text.insert(text.find(' '), lines[line].size() - text.size(), ' ');
        return text;
    };
    const std::string badCut = "a.b.c 1";
    const std::string badValue = "a.b x";
    const std::string nul = std::string(1, '\0') + " 0";
    const struct {
        const char* Name;
        std::vector<std::pair<tAt, std::string>> Changes; // where, the line's new text
        std::optional<tErrorCode> Code;
    } cases[] = {
        {"every line good", {}, std::nullopt},
        {"a bad cut in the last run", {{tAt::InLast, badCut}}, InvalidSourceFile},
        {"a bad cut in the first run", {{tAt::InFirst, "a 1"}}, InvalidSourceFile},
        {"a bad cut inside a middle run", {{tAt::InMiddle, badCut}}, InvalidSourceFile},
        {"a bad cut on a run's first line", {{tAt::RunStart, badCut}}, InvalidSourceFile},
        {"a bad cut on the line before a run", {{tAt::BeforeRun, badCut}}, InvalidSourceFile},
        {"a bad value in the first run, a bad cut in the last",
         {{tAt::InFirst, badValue}, {tAt::InLast, badCut}},
         InvalidSourceFile},
        {"a bad cut in the first run, a bad value in the last",
         {{tAt::InFirst, badCut}, {tAt::InLast, badValue}},
         InvalidSourceFile},
        {"a bad value in the last run", {{tAt::InLast, badValue}}, NonNumericData},
        {"a bad value on a run's first line", {{tAt::RunStart, badValue}}, NonNumericData},
        {"a NUL in the first run: the bad lines after it are not read",
         {{tAt::InFirst, nul}, {tAt::InMiddle, badCut}, {tAt::InLast, badValue}},
         std::nullopt},
        {"a NUL in a middle run, a bad line before it",
         {{tAt::RunStart, badCut}, {tAt::InMiddle, nul}},
         InvalidSourceFile},
        {"a NUL on the line before a run: the runs after it are not read",
         {{tAt::BeforeRun, nul}, {tAt::InLast, badCut}},
         std::nullopt},
    };
    for (const std::size_t threads : {1, 2, 3, 5, 8}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + ", threads " + std::to_string(threads));
            std::vector<std::string> changed = lines;
            std::size_t used = changed.size(); // the lines before a NUL
            for (const auto& [at, text] : c.Changes) {
                const std::size_t line = lineAt(at, threads);
                changed[line] = padded(line, text);
                ASSERT_EQ(changed[line].size(), lines[line].size());
                if (text == nul) {
                    used = std::min(used, line);
                }
            }
            std::string text;
            tModelGrid model;
            for (std::size_t i = 0; i < changed.size(); ++i) {
                text += changed[i] + "\r\n";
                if (i >= used || c.Code) {
                    continue;
                }
                const auto dot = changed[i].find('.');
                const auto space = changed[i].find(' ');
                const std::string row = changed[i].substr(0, dot);
                const std::string col = changed[i].substr(dot + 1, space - dot - 1);
                model.Rows.emplace(Lower(row), row);
                model.Cols.emplace(Lower(col), col);
                model.Values[{Lower(row), Lower(col)}] = std::stod(changed[i].substr(space));
            }
            ASSERT_GT(text.size(), std::size_t{1} << 20);
            tRunStatus status;
            const tExportGrid grid = BuildGridOnThreads(text, 2, locale, status, threads);
            if (c.Code) {
                EXPECT_TRUE(status.Failed);
                EXPECT_EQ(status.ErrorCode, *c.Code);
                EXPECT_TRUE(grid.Cells.IsEmpty());
                continue;
            }
            ASSERT_FALSE(status.Failed) << static_cast<int>(status.ErrorCode);
            EXPECT_EQ(grid.Lines, used);
            ASSERT_EQ(grid.Rows, 1 + model.Rows.size());
            ASSERT_EQ(grid.Cols, 1 + model.Cols.size());
            const tSafeArray& cells = *grid.Cells.Arr();
            std::size_t j = 1;
            for (const auto& [key, shown] : model.Cols) {
                EXPECT_EQ(cells.At(0, static_cast<std::int32_t>(j++)).Str(), shown);
            }
            std::size_t r = 1;
            std::size_t wrong = 0;
            for (const auto& [rowKey, rowShown] : model.Rows) {
                const auto at = static_cast<std::int32_t>(r++);
                EXPECT_EQ(cells.At(at, 0).Str(), rowShown);
                std::int32_t col = 1;
                for (const auto& entry : model.Cols) {
                    const tVariant& cell = cells.At(at, col++);
                    const auto value = model.Values.find({rowKey, entry.first});
                    const bool right =
                        value == model.Values.end()
                            ? cell.IsEmpty()
                            : cell.Kind() == tVarKind::Double && cell.Number() == value->second;
                    wrong += right ? 0 : 1;
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
    // The default, as many threads as the processors allow, gives the same grid.
    tRunStatus status;
    std::string text;
    for (const auto& line : lines) {
        text += line + "\r\n";
    }
    const tExportGrid asked = BuildGrid(text, 2, locale, status);
    const tExportGrid one = BuildGridOnThreads(text, 2, locale, status, 1);
    EXPECT_EQ(Show(asked), Show(one));
}

TEST(ExportGridBuild, CommaLocaleReadsDecimalCommas) {
    const tLocale comma = tLocale::Named("de_DE.UTF-8");
    tRunStatus status;
    EXPECT_EQ(Show(BuildGrid(tLines{"a.b       1,5"}, 2, comma, status)),
              (std::vector<std::string>{"|t:b", "t:a|1.5"}));
    EXPECT_EQ(Show(BuildGrid(tLines{"2,25"}, 0, comma, status)),
              (std::vector<std::string>{"2.25"}));
    EXPECT_FALSE(status.Failed);
    BuildGrid(tLines{"a.b       1.5"}, 2, comma, status);
    EXPECT_EQ(status.ErrorCode, NonNumericData);
}

} // namespace
} // namespace sheetrun
