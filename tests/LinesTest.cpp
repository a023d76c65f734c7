// Line files and the decimal passes over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "TestFiles.h"
#include "run/Decimals.h"
#include "task/Lines.h"

namespace sheetrun {
namespace {

using test::ReadBytes;
using test::tTempDir;
using test::WriteBytes;

// Checks how line files are read, written and rewritten, mostly by holding two routes to the same
// result. Tests that need files work in a tTempDir of their own and compare raw bytes, so that
// every break counts. SplitLines is the reference for the piecewise reader; SplitLines,
// NormaliseDecimalLines and JoinLines chained together are the reference for NormaliseDecimalText.
// The tables of cases fix what SplitLines and NormaliseDecimalLines themselves must give.
TEST(LoadLines, LineBreaksAndNul) {
    struct tCase {
        std::string Bytes;
        tLines Lines;
    };
    // CR LF, a lone LF and a lone CR each end one line, so "a\r\r\nb" is a CR and then a CR LF
    // with an empty line between them. A break at the very end opens no further line. A NUL ends
    // the whole text, not just its line: "ab\0cd\r\nef" gives only "ab". Texts with a NUL are
    // built with their length, as the literal would otherwise be cut there.
    const tCase cases[] = {
        {"", {}},
        {"\r\n", {""}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}}, // LF CR: two breaks around an empty line
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\n\n", {"", ""}},
        {std::string("ab\0cd\r\nef", 9), {"ab"}},
        {std::string("\0abc", 4), {}},
        {"  \r\n", {"  "}},
        {"\xFF\xFE\x80\r\n", {"\xFF\xFE\x80"}},
    };
    for (const auto& c : cases) {
        tTempDir dir;
        WriteBytes(dir / "f.txt", c.Bytes);
        EXPECT_EQ(LoadLines(dir / "f.txt"), c.Lines) << c.Bytes;
        // The same bytes without a file: both routes must follow the same rules.
        EXPECT_EQ(SplitLines(c.Bytes), c.Lines) << c.Bytes;
    }
}

// Read in pieces of any size, a text gives the lines it gives whole: breaks and NULs that
// fall on a piece's edge, a CR LF cut between two pieces, lines longer than a piece.
TEST(ForEachLineRead, GivesTheLinesOfTheWholeText) {
    std::vector<std::string> texts = {"",
                                      "\r\n",
                                      "a\r\nb\r\n",
                                      "a\rb\r",
                                      "a\n\rb",
                                      "a\r\r\nb",
                                      "\n\n",
                                      "\r\r\r",
                                      std::string("ab\0cd\r\nef", 9),
                                      std::string("\0abc", 4),
                                      std::string("abc\r\0\n", 6),
                                      "a line longer than any piece\r\nshort\r"};
    // Every mix of the characters that matter, in one long text.
    std::string mixed;
    // The fixed start gives the same text on every run. The index is taken from bit 16 upwards
    // because the low bits of such a generator repeat after a few steps.
    std::uint32_t state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        // The literal has eight characters, six of them breaks, so % 8 never picks its closing
        // NUL.
        mixed += "ab\r\n\r\n\n\r"[(state >> 16) % 8];
    }
    texts.push_back(mixed);
    // The second half lies behind a NUL and must not appear, though the reader may already hold
    // part of it in its buffer.
    texts.push_back(mixed + std::string(1, '\0') + mixed);
    for (const auto& text : texts) {
        // Pieces of 1 cut every CR LF in two; 1000 takes each crafted text whole and cuts only the
        // mixed ones.
        for (std::size_t piece : {1u, 2u, 3u, 5u, 8u, 1000u}) {
            std::size_t at = 0;
            tLines lines;
            ForEachLineRead(
                [&](char* buffer, std::size_t size) {
                    // Hands out at most size bytes and moves on by as many. Once at has reached
                    // the end n is 0, and stays 0 if asked again.
                    const std::size_t n = std::min(size, text.size() - at);
                    std::copy_n(text.data() + at, n, buffer);
                    at += n;
                    return n;
                },
                [&](std::string_view line) { lines.emplace_back(line); }, piece);
            EXPECT_EQ(lines, SplitLines(text)) << "piece " << piece << ": " << test::Escape(text);
        }
    }
}

TEST(LoadLines, FailsOnMissingFilesAndFolders) {
    tTempDir dir;
    EXPECT_ANY_THROW(LoadLines(dir / "missing.txt"));
    // On POSIX systems a folder can be opened for reading and fails only at the read itself, so it
    // takes another path than the missing file.
    EXPECT_ANY_THROW(LoadLines(dir.Path()));
}

TEST(SaveLines, EveryLineEndsWithCrLf) {
    tTempDir dir;
    SaveLines(dir / "f.txt", {});
    EXPECT_EQ(ReadBytes(dir / "f.txt"), "");
    // Three lines give three breaks, the empty line being a bare CR LF. As a final break opens no
    // line when read, the file loads back as the same three.
    SaveLines(dir / "f.txt", {"a", "", "b c"});
    EXPECT_EQ(ReadBytes(dir / "f.txt"), "a\r\n\r\nb c\r\n");
    EXPECT_EQ(LoadLines(dir / "f.txt"), (tLines{"a", "", "b c"}));
}

TEST(SaveLines, FailedWriteLeavesTheOldFile) {
    tTempDir dir;
    WriteBytes(dir / "f.txt", "old\r\n");
    EXPECT_ANY_THROW(SaveLines(dir / "missing-folder/f.txt", {"x"}));
    std::filesystem::create_directory(dir / "sub");
    // A folder stands where the file should go; it must neither be replaced nor removed.
    EXPECT_ANY_THROW(SaveLines(dir / "sub", {"x"}));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
    EXPECT_EQ(ReadBytes(dir / "f.txt"), "old\r\n");
    // Nothing is left behind beside the target.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
    }
    // The two are f.txt and sub; a third would be something a failed save had left, such as a
    // temporary file.
    EXPECT_EQ(entries, 2u);
}

TEST(SaveLines, WritesThroughASymbolicLinkAndKeepsPermissions) {
    tTempDir dir;
    WriteBytes(dir / "target.txt", "old\r\n");
    ::chmod((dir / "target.txt").c_str(), 0640);
    // The link's text is relative, so it resolves against the link's own folder and not the
    // working directory.
    std::filesystem::create_symlink("target.txt", dir / "link.txt");
    SaveLines(dir / "link.txt", {"new"});
    // A save that renamed a new file over the given path would replace the link and leave
    // target.txt with its old text.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(ReadBytes(dir / "target.txt"), "new\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "target.txt").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. 0640 differs from the 0644 a new
    // file commonly gets, so a lost mode shows.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(NormaliseDecimals, ReplacesOnlyAfterTheLastSpace) {
    struct tCase {
        tLines In;
        char From;
        char To;
        tLines Out;
    };
    // After the last space every separator changes, number or not: 1.234.5 becomes 1,234,5 and x,y
    // becomes x.y. A trailing space leaves nothing behind it to change, and a line without a space
    // counts as a whole. Empty lines are dropped, but a line of spaces stays.
    const tCase cases[] = {
        {{"a.b       1.5"}, '.', ',', {"a.b       1,5"}},
        {{"1.5"}, '.', ',', {"1,5"}},
        {{"2.5"}, '.', ',', {"2,5"}},
        {{"a.b       1.5 "}, '.', ',', {"a.b       1.5 "}},
        {{"a.b       1.234.5"}, '.', ',', {"a.b       1,234,5"}},
        {{"a       3,25"}, ',', '.', {"a       3.25"}},
        {{"a       x,y"}, ',', '.', {"a       x.y"}},
        {{"a       p, q"}, ',', '.', {"a       p, q"}},
        {{"a,b       1,5"}, ',', '.', {"a,b       1.5"}},
        {{""}, ',', '.', {}},
        {{"a 1", "", "   ", "", "b 2,5"}, ',', '.', {"a 1", "   ", "b 2.5"}},
    };
    for (const auto& c : cases) {
        // The message takes the first input line, so each case needs at least one.
        EXPECT_EQ(NormaliseDecimalLines(c.In, c.From, c.To), c.Out) << c.In.front();
    }
}

TEST(NormaliseDecimals, RewritesTheFileEvenWithoutChange) {
    tTempDir dir;
    // No comma occurs here, yet the bytes change: LF becomes CR LF, the empty line goes and the
    // text from the NUL on is cut.
    WriteBytes(dir / "d.txt", std::string("a 1\n\nb 2\0c 3\n", 13));
    NormaliseDecimals(dir / "d.txt", ',', '.');
    EXPECT_EQ(ReadBytes(dir / "d.txt"), "a 1\r\nb 2\r\n");
    // An import of N = 0 with an empty cell: the one empty line goes, the file is empty.
    WriteBytes(dir / "e.txt", "\r\n");
    NormaliseDecimals(dir / "e.txt", ',', '.');
    EXPECT_EQ(ReadBytes(dir / "e.txt"), "");
    EXPECT_ANY_THROW(NormaliseDecimals(dir / "missing.txt", '.', ','));
}

TEST(NormaliseDecimals, TextPassIsTheLinePassOverTheSplitText) {
    // Crafted texts, then every text of up to five characters over the characters that matter.
    std::vector<std::string> texts = {
        "",
        "\r\n",
        "a 1,5\r\nb 2,5\r\n",
        "a 1,5\nb 2,5",
        "a 1,5\rb 2,5\r",
        "a 1,5\r\r\nb\n\n,\r\n",
        std::string("a 1,5\0b 2,5\r\n", 14),
        std::string("\0a 1,5", 7),
        "x,y z,w",
        "no space,here",
        "trailing space, ",
    };
    const char alphabet[] = {'a', ',', '.', ' ', '\r', '\n', '\0'};
    std::vector<std::string> level = {""};
    // Each round appends all seven characters to every text of the round before: 7 + 49 + 343 +
    // 2401 + 16807 = 19607 texts.
    for (int length = 1; length <= 5; ++length) {
        std::vector<std::string> next;
        for (const auto& t : level) {
            for (const char c : alphabet) {
                next.push_back(t + c);
            }
        }
        texts.insert(texts.end(), next.begin(), next.end());
        // The new texts are already copied into texts, so next can be moved from.
        level = std::move(next);
    }
    for (const auto& text : texts) {
        for (const auto& [from, to] : {std::pair{',', '.'}, std::pair{'.', ','}}) {
            const std::string expected =
                JoinLines(NormaliseDecimalLines(SplitLines(text), from, to));
            EXPECT_EQ(NormaliseDecimalText(std::string_view(text), from, to), expected)
                << testing::PrintToString(text);
            // The text given over, changed in place where it is already joined as lines.
            EXPECT_EQ(NormaliseDecimalText(std::string(text), from, to), expected)
                << testing::PrintToString(text);
        }
    }
}

// Longer texts read in blocks of 16 bytes: each character that matters, and an empty line, put
// at every place of texts of whole lines, so that a break, a NUL or a separator lands on each
// side of every block edge and a CR LF straddles each.
TEST(NormaliseDecimals, TextPassAgreesAcrossBlockEdges) {
    // Lines of 8 bytes put every second line's end exactly on a block edge; lines of 10 bytes let
    // the edges drift, to offsets 6, 2 and 8 of a line. The third text has points before the last
    // space, which must stay.
    const std::string bases[] = {"ab 1,5\r\nab 1,5\r\nab 1,5\r\nab 1,5\r\nab 1,5\r\nab 1,5\r\n",
                                 "abc 1,25\r\nabc 1,25\r\nabc 1,25\r\nabc 1,25\r\nabc 1,25\r\n",
                                 "r0.c1       0.01\r\nr0.c10       0.1\r\nr0.c11 7.5\r\nx y\r\n"};
    std::vector<std::string> texts;
    for (const auto& base : bases) {
        texts.push_back(base);
        // The last place is the end of the text, where a character can be inserted but none
        // replaced.
        for (std::size_t i = 0; i <= base.size(); ++i) {
            for (const char c : {'\r', '\n', '\0', ',', '.', ' ', 'x'}) {
                if (i < base.size()) {
                    std::string changed = base;
                    // Replacing leaves all later characters in place, while the insertions below
                    // shift them by one or two bytes against the block edges.
                    changed[i] = c;
                    texts.push_back(changed);
                }
                texts.push_back(base.substr(0, i) + c + base.substr(i));
            }
            texts.push_back(base.substr(0, i) + "\r\n" + base.substr(i));
            // Cut at i, the text may end inside a line or between a CR and its LF.
            texts.push_back(base.substr(0, i));
        }
    }
    for (const auto& text : texts) {
        for (const auto& [from, to] : {std::pair{',', '.'}, std::pair{'.', ','}}) {
            const std::string expected =
                JoinLines(NormaliseDecimalLines(SplitLines(text), from, to));
            EXPECT_EQ(NormaliseDecimalText(std::string(text), from, to), expected)
                << testing::PrintToString(text);
        }
    }
}

TEST(LocaleUsesDecimalComma, FollowsTheLocaleSeparator) {
    EXPECT_TRUE(LocaleUsesDecimalComma(tLocale::Named("de_DE.UTF-8")));
    EXPECT_FALSE(LocaleUsesDecimalComma(tLocale::Named("en_US.UTF-8")));
    EXPECT_FALSE(LocaleUsesDecimalComma(tLocale::Named("C")));
}

} // namespace
} // namespace sheetrun
