#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "XlsTestSupport.h"
#include "engine/formats/cfb/CompoundWriter.h"
#include "platform/Files.h"

namespace sheetrun {
namespace {

using engine::cfb::AsciiName;
using engine::cfb::CompareEntryNames;
using engine::cfb::tCfbNode;
using engine::cfb::WriteCompoundFile;
using test::RunCommand;
using test::tTempDir;

std::uint32_t Le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
    }
    return v;
}

std::string Pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 9)) & 0xFF);
    }
    return s;
}

std::uint32_t Checksum(std::string_view data) {
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        total += static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]) * (i + 1));
    }
    return total;
}

std::string GuidText(const engine::cfb::tClsid& c) {
    if (std::all_of(c.begin(), c.end(), [](std::uint8_t b) { return b == 0; })) {
        return std::string(32, '0');
    }
    static const int order[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string out;
    char hex[3];
    for (int i : order) {
        std::snprintf(hex, sizeof hex, "%02x", c[static_cast<std::size_t>(i)]);
        out += hex;
    }
    return out;
}

tCfbNode Stream(const char* name, std::string_view data) {
    tCfbNode n;
    n.Name = AsciiName(name);
    n.Data = data;
    return n;
}

std::string OleDump(const std::string& path) {
    const auto r = RunCommand("/usr/bin/python3 " + std::string(SHEETRUN_SOURCE_DIR) +
                              "/tests/tools/cfb_dump.py " + test::Quote(path));
    EXPECT_EQ(r.Status, 0) << "olefile refused " << path;
    return r.Out;
}

// The expected olefile listing of a tree.
std::string ExpectedListing(const tCfbNode& root) {
    std::map<std::string, std::string> lines;
    std::function<void(const tCfbNode&, const std::string&)> walk = [&](const tCfbNode& n,
                                                                        const std::string& at) {
        for (const auto& c : n.Children) {
            std::string name(c.Name.begin(), c.Name.end());
            const std::string path = at.empty() ? name : at + "/" + name;
            lines[path] = "entry " + path + (c.IsStorage ? " storage 0 " : " stream ") +
                          (c.IsStorage ? "" : std::to_string(c.Data.size()) + " ") +
                          GuidText(c.IsStorage ? c.Clsid : engine::cfb::tClsid{}) + " " +
                          std::to_string(c.IsStorage ? c.StateBits : 0) + " " +
                          std::to_string(c.IsStorage ? c.Created : 0) + " " +
                          std::to_string(c.IsStorage ? c.Modified : 0) + " " +
                          std::to_string(c.IsStorage ? 0 : Checksum(c.Data));
            walk(c, path);
        }
    };
    walk(root, "");
    std::string out = "root " + GuidText(root.Clsid) + " " + std::to_string(root.StateBits) + "\n";
    for (const auto& [path, line] : lines) {
        out += line + "\n";
    }
    return out;
}

// Reads the directory back and checks what olefile does not: each storage's children form a
// binary search tree in the sibling order, with red-black colouring (black root, no red node
// with a red child, the same number of black nodes on every path).
void CheckDirectoryTrees(const std::string& file) {
    const auto sector = [](std::uint32_t s) { return (static_cast<std::size_t>(s) + 1) * 512; };
    const std::uint32_t fatSectors = Le32(file, 0x2C);
    std::vector<std::uint32_t> fatSectorList;
    for (std::uint32_t i = 0; i < fatSectors && i < 109; ++i) {
        fatSectorList.push_back(Le32(file, 0x4C + 4 * i));
    }
    for (std::uint32_t d = Le32(file, 0x44); fatSectorList.size() < fatSectors;) {
        for (std::uint32_t k = 0; k < 127 && fatSectorList.size() < fatSectors; ++k) {
            fatSectorList.push_back(Le32(file, sector(d) + 4 * k));
        }
        d = Le32(file, sector(d) + 508);
    }
    const auto next = [&](std::uint32_t s) {
        return Le32(file, sector(fatSectorList.at(s / 128)) + 4 * (s % 128));
    };
    std::string dir;
    for (std::uint32_t s = Le32(file, 0x30); s != 0xFFFFFFFE; s = next(s)) {
        dir += file.substr(sector(s), 512);
    }
    struct tNode {
        std::u16string Name;
        std::uint8_t Type, Colour;
        std::uint32_t Left, Right, Child;
    };
    std::vector<tNode> nodes;
    for (std::size_t at = 0; at + 128 <= dir.size(); at += 128) {
        tNode n;
        const std::size_t len = static_cast<unsigned char>(dir[at + 0x40]) / 2;
        for (std::size_t i = 0; i + 1 < len; ++i) {
            n.Name.push_back(
                static_cast<char16_t>(static_cast<unsigned char>(dir[at + 2 * i]) |
                                      static_cast<unsigned char>(dir[at + 2 * i + 1]) << 8));
        }
        n.Type = static_cast<std::uint8_t>(dir[at + 0x42]);
        n.Colour = static_cast<std::uint8_t>(dir[at + 0x43]);
        n.Left = Le32(dir, at + 0x44);
        n.Right = Le32(dir, at + 0x48);
        n.Child = Le32(dir, at + 0x4C);
        nodes.push_back(n);
    }
    // Returns the black height; checks order between lo and hi (exclusive bounds).
    std::function<int(std::uint32_t, const std::u16string*, const std::u16string*, bool)> check =
        [&](std::uint32_t id, const std::u16string* lo, const std::u16string* hi,
            bool parentRed) -> int {
        if (id == 0xFFFFFFFF) {
            return 0;
        }
        const tNode& n = nodes.at(id);
        if (lo) {
            EXPECT_LT(CompareEntryNames(*lo, n.Name), 0);
        }
        if (hi) {
            EXPECT_LT(CompareEntryNames(n.Name, *hi), 0);
        }
        const bool red = n.Colour == 0;
        EXPECT_FALSE(red && parentRed) << "red node with a red parent";
        const int l = check(n.Left, lo, &n.Name, red);
        const int r = check(n.Right, &n.Name, hi, red);
        EXPECT_EQ(l, r) << "black heights differ below entry " << id;
        if (n.Child != 0xFFFFFFFF) {
            EXPECT_EQ(nodes.at(n.Child).Colour, 1) << "tree root must be black";
            check(n.Child, nullptr, nullptr, false);
        }
        return l + (red ? 0 : 1);
    };
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes[0].Type, 5);
    if (nodes[0].Child != 0xFFFFFFFF) {
        EXPECT_EQ(nodes.at(nodes[0].Child).Colour, 1);
        check(nodes[0].Child, nullptr, nullptr, false);
    }
}

TEST(CompoundWriter, SiblingOrderIsLengthThenUpperCase) {
    struct tCase {
        std::u16string A, B;
        int Sign;
    } cases[] = {
        {u"B", u"AA", -1},
        {u"Workbook", u"WORKBOOK", 0},
        {u"abc", u"ABD", -1},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},
        {u"z", u"_", -1}, // upper-cased: Z (0x5A) before _ (0x5F)
        {u"\x05SummaryInformation", u"Workbook", 1},
    };
    for (const auto& c : cases) {
        const int got = CompareEntryNames(c.A, c.B);
        EXPECT_EQ((got > 0) - (got < 0), c.Sign);
    }
}

TEST(CompoundWriter, OleFileReadsEveryStreamStorageAndAttribute) {
    const std::string tiny = "hello", under = Pattern(4095, 1), at = Pattern(4096, 2),
                      big = Pattern(100000, 3), small2 = Pattern(700, 4);
    tCfbNode root;
    root.IsStorage = true;
    root.Clsid = {0x20, 0x08, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    root.Children.push_back(Stream("Workbook", big));
    root.Children.push_back(Stream("\x05SummaryInformation", tiny));
    root.Children.push_back(Stream("Under", under));
    root.Children.push_back(Stream("AtCutoff", at));
    root.Children.push_back(Stream("Empty", {}));
    tCfbNode vba;
    vba.Name = AsciiName("_VBA_PROJECT_CUR");
    vba.IsStorage = true;
    vba.Clsid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    vba.StateBits = 7;
    vba.Created = 0x01D2B3C4D5E6F708ull;
    vba.Modified = 0x01D2B3C4D5E6F709ull;
    tCfbNode inner;
    inner.Name = AsciiName("VBA");
    inner.IsStorage = true;
    inner.Children.push_back(Stream("dir", small2));
    inner.Children.push_back(Stream("Module1", big));
    vba.Children.push_back(std::move(inner));
    vba.Children.push_back(Stream("PROJECT", tiny));
    root.Children.push_back(std::move(vba));

    const std::string bytes = WriteCompoundFile(root);
    EXPECT_EQ(bytes.size() % 512, 0u);
    tTempDir dir;
    WriteFileAtomic((dir / "tree.cfb"), bytes);
    EXPECT_EQ(OleDump((dir / "tree.cfb")), ExpectedListing(root));
    CheckDirectoryTrees(bytes);
    EXPECT_EQ(WriteCompoundFile(root), bytes) << "the same tree must give the same bytes";
}

TEST(CompoundWriter, ManySiblingsStayAValidRedBlackTree) {
    tTempDir dir;
    std::vector<std::string> names;
    for (int n : {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 40}) {
        tCfbNode root;
        root.IsStorage = true;
        names.clear();
        for (int i = 0; i < n; ++i) {
            names.push_back(std::string(static_cast<std::size_t>(1 + i % 5), 'a') +
                            std::to_string(i * 37 % 101));
        }
        for (const auto& name : names) {
            root.Children.push_back(Stream(name.c_str(), name));
        }
        const std::string bytes = WriteCompoundFile(root);
        SCOPED_TRACE(n);
        CheckDirectoryTrees(bytes);
        WriteFileAtomic((dir / "n.cfb"), bytes);
        EXPECT_EQ(OleDump((dir / "n.cfb")), ExpectedListing(root));
    }
}

TEST(CompoundWriter, FatBeyondTheHeaderGoesOnInDifatSectors) {
    // 109 FAT sectors map 109 * 128 sectors of 512 bytes: a larger stream needs the DIFAT.
    const std::string huge = Pattern(109 * 128 * 512 + 300000, 9);
    tCfbNode root;
    root.IsStorage = true;
    root.Children.push_back(Stream("Workbook", huge));
    root.Children.push_back(Stream("small", "x"));
    const std::string bytes = WriteCompoundFile(root);
    EXPECT_GT(Le32(bytes, 0x2C), 109u);
    EXPECT_GE(Le32(bytes, 0x48), 1u);
    tTempDir dir;
    WriteFileAtomic((dir / "huge.cfb"), bytes);
    EXPECT_EQ(OleDump((dir / "huge.cfb")), ExpectedListing(root));
    CheckDirectoryTrees(bytes);
}

TEST(CompoundWriter, RefusesTreesItCannotStore) {
    const auto write = [](std::vector<tCfbNode> kids) {
        tCfbNode root;
        root.IsStorage = true;
        root.Children = std::move(kids);
        return WriteCompoundFile(root);
    };
    EXPECT_THROW(write({Stream("a", "1"), Stream("A", "2")}), std::invalid_argument);
    EXPECT_THROW(write({Stream("0123456789012345678901234567890123", "1")}), std::invalid_argument);
    EXPECT_THROW(write({Stream("a/b", "1")}), std::invalid_argument);
    EXPECT_THROW(write({Stream("", "1")}), std::invalid_argument);
    EXPECT_NO_THROW(write({Stream("0123456789012345678901234567890", "1")})); // 31 characters
}

// A stream made as the file goes out gives the file its bytes as Data would, beside a small
// stream of each kind, on each side of the mini-stream cutoff and of sector ends.
TEST(CompoundWriter, MadeStreamGivesTheFileItsBytesWouldGive) {
    const std::string other = Pattern(700, 9);
    for (std::size_t size : {1u, 63u, 4095u, 4096u, 4097u, 512u * 300u, 512u * 300u + 1u}) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size, 3);
        tCfbNode given;
        given.IsStorage = true;
        given.Children = {Stream("Workbook", bytes), Stream("Other", other)};
        tCfbNode made = given;
        made.Children[0].Data = {};
        made.Children[0].MadeSize = size;
        int calls = 0;
        made.Children[0].Make = [&](const engine::cfb::tByteSink& sink) {
            ++calls;
            for (std::size_t at = 0; at < size; at += 1000) {
                sink(std::string_view(bytes).substr(at, 1000)); // uneven pieces
            }
        };
        EXPECT_EQ(WriteCompoundFile(made), WriteCompoundFile(given));
        EXPECT_EQ(calls, 1);
    }
}

TEST(CompoundWriter, MadeStreamThatSendsOtherThanItsSizeFailsTheWrite) {
    const std::string bytes = Pattern(9000, 1);
    for (std::size_t sent : {8999u, 9001u, 0u}) {
        SCOPED_TRACE(sent);
        tCfbNode root;
        root.IsStorage = true;
        tCfbNode stream;
        stream.Name = AsciiName("Workbook");
        stream.MadeSize = 9000;
        stream.Make = [&](const engine::cfb::tByteSink& sink) {
            sink(std::string_view(bytes).substr(0, std::min<std::size_t>(sent, 9000)));
            if (sent > 9000) {
                sink("x");
            }
        };
        root.Children.push_back(std::move(stream));
        EXPECT_THROW(WriteCompoundFile(root), std::logic_error);
    }
}

} // namespace
} // namespace sheetrun
