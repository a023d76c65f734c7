// The zip container: round trips through the writer, entries copied byte for byte, and every
// kind of hostile archive refused with a format error.
#include <gtest/gtest.h>

#include <string>

#include "engine/formats/Formats.h"
#include "engine/formats/zip/ZipArchive.h"
#include "engine/formats/zip/ZipWriter.h"

namespace sheetrun::engine {
namespace {

std::string Repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string TwoEntries() {
    tZipWriter w;
    w.Add("xl/a.xml", Repeat("<row>12.5</row>", 5000));
    w.AddStored("b.bin", std::string("\0\1\2 stored", 10));
    return w.Finish();
}

void Patch32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
    }
}

// Offset of the n-th central directory record.
std::size_t CentralRecord(const std::string& bytes, int n) {
    std::size_t pos = 0;
    for (int i = 0; i <= n; ++i) {
        pos = bytes.find("PK\x01\x02", i == 0 ? 0 : pos + 1);
    }
    return pos;
}

TEST(ZipArchive, WrittenEntriesReadBackWithTheirContent) {
    const std::string bytes = TwoEntries();
    const tZipArchive zip(bytes);
    ASSERT_EQ(zip.Entries().size(), 2u);
    const tZipEntry* a = zip.Find("xl/a.xml");
    const tZipEntry* b = zip.Find("b.bin");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->Method, 8);
    EXPECT_LT(a->CompressedSize, a->Size / 10);
    EXPECT_EQ(b->Method, 0);
    EXPECT_EQ(zip.Read(*a), Repeat("<row>12.5</row>", 5000));
    EXPECT_EQ(zip.Read(*b), std::string("\0\1\2 stored", 10));
    EXPECT_EQ(zip.Find("xl/a.xm"), nullptr);

    // Inflated in pieces, none larger than 64 KiB.
    std::size_t pieces = 0, total = 0;
    zip.Inflate(*a, [&](std::string_view piece) {
        EXPECT_LE(piece.size(), 65536u);
        ++pieces;
        total += piece.size();
    });
    EXPECT_EQ(total, a->Size);
    EXPECT_GE(pieces, 2u);
}

TEST(ZipArchive, CopiedEntriesKeepTheirBytesIncludingCompressedData) {
    const std::string original = TwoEntries();
    const tZipArchive zip(original);
    tZipWriter w;
    w.Add("new.xml", "<new/>");
    for (const auto& e : zip.Entries()) {
        w.Copy(e);
    }
    const std::string copied = w.Finish();
    const tZipArchive again(copied);
    ASSERT_EQ(again.Entries().size(), 3u);
    for (const auto& e : zip.Entries()) {
        const tZipEntry* c = again.Find(e.Name);
        ASSERT_NE(c, nullptr) << e.Name;
        EXPECT_EQ(c->Local, e.Local) << e.Name;
        EXPECT_EQ(again.Read(*c), zip.Read(e)) << e.Name;
    }
}

TEST(ZipArchive, HostileArchivesAreFormatErrors) {
    struct tCase {
        const char* What;
        std::string Bytes;
    };
    std::vector<tCase> cases;
    const std::string good = TwoEntries();
    const auto writerWith = [](std::string_view name) {
        tZipWriter w;
        w.Add(name, "data");
        return w.Finish();
    };
    cases.push_back({"parent name", writerWith("../evil.xml")});
    cases.push_back({"inner parent name", writerWith("xl/../../evil.xml")});
    cases.push_back({"absolute name", writerWith("/etc/passwd")});
    cases.push_back({"backslash name", writerWith("xl\\..\\evil")});
    {
        tZipWriter w;
        w.Add("twice.xml", "one");
        w.Add("twice.xml", "two");
        cases.push_back({"duplicate", w.Finish()});
    }
    {
        // Declared size smaller than what the data inflates to.
        std::string b = good;
        Patch32(b, CentralRecord(b, 0) + 24, 100);
        cases.push_back({"size too small", b});
    }
    {
        // Declared size larger than the data inflates to.
        std::string b = good;
        Patch32(b, CentralRecord(b, 0) + 24, 5000 * 15 + 1);
        cases.push_back({"size too large", b});
    }
    {
        std::string b = good;
        Patch32(b, CentralRecord(b, 0) + 20, 1u << 30); // compressed size beyond the file
        cases.push_back({"compressed size outside", b});
    }
    {
        std::string b = good;
        Patch32(b, CentralRecord(b, 0) + 16, 0x12345678); // CRC
        cases.push_back({"crc", b});
    }
    {
        std::string b = good;
        Patch32(b, CentralRecord(b, 1) + 42, 0); // second entry's header is the first one's
        cases.push_back({"shared local header", b});
    }
    {
        // A bomb: 64 MiB of zeros claim far more than 200 times the archive.
        tZipWriter w;
        w.Add("bomb.xml", std::string(std::size_t{64} << 20, '0'));
        cases.push_back({"ratio", w.Finish()});
    }
    cases.push_back({"truncated", good.substr(0, good.size() - 30)});
    cases.push_back({"no end record", good.substr(0, good.size() - 22)});
    cases.push_back({"empty", ""});
    {
        std::string b = good;
        b[CentralRecord(b, 0) + 8] = 0x01; // encrypted flag
        cases.push_back({"encrypted", b});
    }
    {
        std::string b = good;
        b[CentralRecord(b, 0) + 10] = 12; // bzip2
        cases.push_back({"method", b});
    }
    for (const auto& c : cases) {
        EXPECT_THROW(
            {
                const tZipArchive zip(c.Bytes);
                for (const auto& e : zip.Entries()) {
                    zip.Read(e);
                }
            },
            tFormatError)
            << c.What;
    }
}

// An entry large enough to be inflated on a second thread: the same pieces in order, and the
// same failures, with what came before a failure handed over first.
std::string LargeContent() {
    std::string out;
    for (int i = 0; out.size() < (std::size_t{3} << 20); ++i) {
        out += "<c r=\"A" + std::to_string(i) + "\"><v>" + std::to_string(i * 0.37) + "</v></c>";
    }
    return out;
}

TEST(ZipArchive, LargeEntriesInflateWholeAndInOrder) {
    const std::string content = LargeContent();
    tZipWriter w;
    w.Add("xl/worksheets/sheet1.xml", content);
    const std::string bytes = w.Finish();
    const tZipArchive zip(bytes);
    const tZipEntry& e = zip.Entries().front();
    std::string got;
    zip.Inflate(e, [&](std::string_view piece) {
        EXPECT_LE(piece.size(), 65536u);
        EXPECT_FALSE(piece.empty());
        got.append(piece);
    });
    EXPECT_EQ(got, content);
    EXPECT_EQ(zip.Read(e), content);

    // The sink failing ends the inflating: its failure comes out, and the entry reads again.
    struct tEnough {};
    int pieces = 0;
    EXPECT_THROW(zip.Inflate(e,
                             [&](std::string_view) {
                                 if (++pieces == 3) {
                                     throw tEnough{};
                                 }
                             }),
                 tEnough);
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(zip.Read(e), content);
}

TEST(ZipArchive, LargeEntriesFailAsTheyInflate) {
    const std::string content = LargeContent();
    tZipWriter w;
    w.Add("big.xml", content);
    const std::string good = w.Finish();
    const std::size_t central = CentralRecord(good, 0);
    struct tCase {
        const char* What;
        std::size_t At;
        std::uint32_t Value;
        const char* Message;
        std::size_t MaxHandedOver; // bytes the sink may see before the failure
    };
    const auto size = static_cast<std::uint32_t>(content.size());
    const tCase cases[] = {
        {"crc", central + 16, 0x12345678, "fails its CRC check", content.size()},
        {"size too small", central + 24, size / 2, "inflates beyond its size", size / 2},
        {"size too large", central + 24, size + 1, "is shorter than its size", content.size()},
    };
    for (const auto& c : cases) {
        std::string b = good;
        Patch32(b, c.At, c.Value);
        const tZipArchive zip(b);
        std::size_t handedOver = 0;
        try {
            zip.Inflate(zip.Entries().front(),
                        [&](std::string_view piece) { handedOver += piece.size(); });
            ADD_FAILURE() << c.What << ": no failure";
        } catch (const tFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos)
                << c.What << ": " << e.what();
        }
        EXPECT_LE(handedOver, c.MaxHandedOver) << c.What;
        EXPECT_GT(handedOver, c.MaxHandedOver - 65536) << c.What;
    }
    {
        // Data broken in the middle: what inflated before the break is handed over first.
        std::string b = good;
        const tZipArchive original(good);
        const tZipEntry& e = original.Entries().front();
        for (std::size_t i = 0; i < 64; ++i) {
            b[static_cast<std::size_t>(e.DataOffset + e.CompressedSize / 2) + i] ^= 0x5A;
        }
        const tZipArchive zip(b);
        std::size_t handedOver = 0;
        EXPECT_THROW(zip.Inflate(zip.Entries().front(),
                                 [&](std::string_view piece) { handedOver += piece.size(); }),
                     tFormatError);
        EXPECT_GT(handedOver, content.size() / 4);
    }
}

TEST(ZipArchive, EntryLimitsAreChecked) {
    tZipWriter w;
    w.Add("big.xml", std::string(1000, 'x'));
    const std::string bytes = w.Finish();
    tZipLimits limits;
    limits.MaxEntrySize = 999;
    EXPECT_THROW(tZipArchive(bytes, limits), tFormatError);
    limits.MaxEntrySize = 1000;
    EXPECT_NO_THROW(tZipArchive(bytes, limits));
}

} // namespace
} // namespace sheetrun::engine
