// The file layer and the report append on real files: which writes go in place, what stale
// temporaries are taken away, what the locks wait for.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestFiles.h"
#include "platform/Files.h"
#include "run/Report.h"
#include "task/Lines.h"

namespace sheetrun {
namespace {

using test::ReadBytes;
using test::tTempDir;
using test::WriteBytes;

ino_t Inode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Whatever the report holds, the append gives exactly the bytes of a whole rewrite: its lines
// as read, then the new one, each with CR LF. It goes in place (the same file) exactly when
// the report already has that form, and replaces the file otherwise.
TEST(ReportAppend, InPlaceExactlyWhenARewriteWouldNotChangeTheFile) {
    struct tCase {
        const char* What;
        std::string Text;
        bool InPlace;
    };
    const tCase cases[] = {
        {"empty", "", true},
        {"lines with CR LF", "All Done\r\nError       Cannot launch Excel\r\n", true},
        {"empty lines with CR LF", "\r\n\r\nAll Done\r\n", true},
        {"no break after the last line", "All Done\r\nAll Done", false},
        {"lone LF", "All Done\nAll Done\r\n", false},
        {"lone CR", "All Done\rAll Done\r\n", false},
        {"CR CR LF", "All Done\r\r\n", false},
        {"LF CR", "All Done\n\r", false},
        {"ends in a lone CR", "All Done\r", false},
        {"NUL before the end", std::string("All\0Done\r\n", 10), false},
        {"NUL as the last byte", std::string("All Done\r\n\0", 11), false},
        {"line of blanks", "   \r\n", true},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.What);
        tTempDir dir;
        const std::string report = dir / "report.txt";
        WriteBytes(report, c.Text);
        const ino_t before = Inode(report);
        tStringOut out;
        ASSERT_TRUE(WriteReport(report, "Error       Non-numeric data", out));
        tLines expected = SplitLines(c.Text);
        expected.push_back("Error       Non-numeric data");
        EXPECT_EQ(ReadBytes(report), JoinLines(expected));
        EXPECT_EQ(Inode(report) == before, c.InPlace);
        EXPECT_EQ(out.Text(), "");
    }
}

// A report in its written form longer than any read buffer: the scan runs over many pieces,
// and a CR LF split across two pieces still counts as one break.
TEST(ReportAppend, LongReportIsAppendedInPlace) {
    tTempDir dir;
    const std::string report = dir / "report.txt";
    std::string text;
    while (text.size() < 200000) {
        text += "All Done\r\n"; // 10 bytes: some CR LF pairs straddle a 65,536-byte boundary
    }
    WriteBytes(report, text);
    const ino_t before = Inode(report);
    tStringOut out;
    ASSERT_TRUE(WriteReport(report, "All Done", out));
    EXPECT_EQ(Inode(report), before);
    EXPECT_EQ(ReadBytes(report), text + "All Done\r\n");
}

// The scan looks at many bytes at a time: a lone CR, a lone LF or a NUL anywhere (at every
// place within a block of bytes, at the end, across the boundary of two read pieces) still
// sends the report to a rewrite, and nothing else does.
TEST(ReportAppend, EveryFaultWhereverItStandsSendsTheReportToARewrite) {
    std::string text;
    for (int i = 0; text.size() < 66000; ++i) {
        text += std::string(static_cast<std::size_t>(i % 23), 'a') + "\r\n"; // breaks everywhere
    }
    std::vector<std::size_t> places;
    for (std::size_t at = 0; at < 70; ++at) {
        places.push_back(at);
    }
    for (std::size_t at = 65520; at < 65552; ++at) {
        places.push_back(at);
    }
    places.push_back(text.size() - 2);
    places.push_back(text.size() - 1);
    for (const std::size_t at : places) {
        for (const char fault : {'\0', '\r', '\n', 'x'}) {
            std::string faulty = text;
            faulty[at] = fault;
            // The same byte, or one that keeps every CR before an LF and every LF after a CR.
            const bool kept =
                faulty[at] == text[at] || (fault == 'x' && text[at] != '\r' && text[at] != '\n');
            SCOPED_TRACE("byte " + std::to_string(at) + " made " + std::to_string(fault));
            tTempDir dir;
            const std::string report = dir / "report.txt";
            WriteBytes(report, faulty);
            const ino_t before = Inode(report);
            tStringOut out;
            ASSERT_TRUE(WriteReport(report, "All Done", out));
            EXPECT_EQ(Inode(report) == before, kept);
            tLines expected = SplitLines(faulty);
            expected.push_back("All Done");
            ASSERT_EQ(ReadBytes(report), JoinLines(expected));
        }
    }
}

// A pid that no process has any more: a child that has already ended.
pid_t EndedPid() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A save leaves nothing behind, and takes away what a killed writer left in the folder: a
// temporary named by a process that has ended. One named by a live process, one that is not
// ours by its name, and other files stay.
TEST(AtomicWrite, RemovesStaleTemporariesOfEndedWritersOnly) {
    tTempDir dir;
    const std::string stale = dir / (".sheetrun-" + std::to_string(EndedPid()) + "-abcdefgh");
    const std::string live = dir / (".sheetrun-" + std::to_string(::getpid()) + "-abcdefgh");
    const std::string foreign = dir / ".sheetrun-XYZ123";
    const std::string other = dir / "data.txt";
    for (const auto& path : {stale, live, foreign, other}) {
        WriteBytes(path, "left behind");
    }
    WriteFileAtomic(dir / "book.xls", "new");
    EXPECT_EQ(ReadBytes(dir / "book.xls"), "new");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(foreign));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              4);
}

// A temporary of an ended writer that a live process still holds locked (it inherited the
// descriptor) is not taken away.
TEST(AtomicWrite, KeepsALockedTemporary) {
    tTempDir dir;
    const std::string held = dir / (".sheetrun-" + std::to_string(EndedPid()) + "-abcdefgh");
    WriteBytes(held, "in use");
    const tFileLock lock(held, tLockKind::Exclusive, std::chrono::milliseconds(0));
    WriteFileAtomic(dir / "book.xls", "new");
    EXPECT_TRUE(std::filesystem::exists(held));
}

TEST(AtomicWrite, KeepsPermissionsAndRefusesReadOnlyAndSpecialTargets) {
    tTempDir dir;
    const std::string path = dir / "data.txt";
    WriteBytes(path, "old");
    ::chmod(path.c_str(), 0640);
    WriteFileAtomic(path, "new");
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));

    ::chmod(path.c_str(), 0444);
    EXPECT_THROW(WriteFileAtomic(path, "newer"), std::system_error);
    EXPECT_THROW(AppendToFile(path, "more"), std::system_error);
    EXPECT_EQ(ReadBytes(path), "new");

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    EXPECT_THROW(WriteFileAtomic(dir / "fifo", "x"), std::system_error);
    EXPECT_THROW(ReadWholeFile(dir / "fifo"), std::system_error);
    EXPECT_THROW(WriteFileAtomic(dir.Path(), "x"), std::system_error);
    EXPECT_TRUE(IsSpecialFile(dir / "fifo"));
    EXPECT_TRUE(IsSpecialFile(dir.Path()));
    EXPECT_FALSE(IsSpecialFile(path));
    EXPECT_FALSE(IsSpecialFile(dir / "missing"));
}

// A file written in pieces replaces the target only at Commit: until then readers see the old
// bytes, and one given up (a failure while its pieces are made) leaves nothing in the folder.
TEST(AtomicWrite, PiecesReplaceTheTargetOnlyAtCommit) {
    tTempDir dir;
    const std::string path = dir / "data.txt";
    WriteBytes(path, "old");
    {
        tAtomicFile file(path);
        file.Write("first ");
        file.Write("");
        EXPECT_EQ(ReadBytes(path), "old");
        file.Write("second");
        file.Commit();
    }
    EXPECT_EQ(ReadBytes(path), "first second");
    {
        tAtomicFile file(path);
        file.Write("given up");
    }
    EXPECT_EQ(ReadBytes(path), "first second");
    { tAtomicFile file(dir / "new.txt"); }
    EXPECT_FALSE(std::filesystem::exists(dir / "new.txt"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Only a file that cannot be opened is an open failure: a caller counts only that as absent.
TEST(InputFile, OpenFailureIsToldApartFromOtherFailures) {
    tTempDir dir;
    EXPECT_THROW(tInputFile(dir / "missing"), tOpenError);
    try {
        tInputFile folder(dir.Path());
        ADD_FAILURE() << "a folder was read";
    } catch (const tOpenError&) {
        ADD_FAILURE() << "a folder counted as missing";
    } catch (const std::system_error&) {
    }
}

TEST(FileLock, SharedLocksMeetExclusiveOnesWaitAndTimeOut) {
    tTempDir dir;
    const std::string path = dir / "book.xls.lock";
    const auto none = std::chrono::milliseconds(0);
    EXPECT_THROW(tFileLock(path, tLockKind::Shared, none), tOpenError); // no writer yet
    {
        const tFileLock writer(path, tLockKind::Exclusive, none);
        EXPECT_THROW(tFileLock(path, tLockKind::Exclusive, none), tLockTimeout);
        EXPECT_THROW(tFileLock(path, tLockKind::Shared, std::chrono::milliseconds(30)),
                     tLockTimeout);
    }
    {
        const tFileLock reader(path, tLockKind::Shared, none);
        const tFileLock another(path, tLockKind::Shared, none);
        EXPECT_THROW(tFileLock(path, tLockKind::Exclusive, none), tLockTimeout);
    }
    EXPECT_NO_THROW(tFileLock(path, tLockKind::Exclusive, none));
}

TEST(FileLock, WaitComesFromTheEnvironment) {
    const char* saved = std::getenv("SHEETRUN_LOCK_WAIT");
    const std::string keep = saved ? saved : "";
    struct tCase {
        const char* Text;
        long Millis;
    };
    const tCase cases[] = {{"", 60000},  {"0", 0},      {"5", 5000},
                           {"x", 60000}, {"-3", 60000}, {"2s", 60000}};
    for (const tCase& c : cases) {
        ::setenv("SHEETRUN_LOCK_WAIT", c.Text, 1);
        EXPECT_EQ(LockWaitFromEnvironment().count(), c.Millis) << c.Text;
    }
    ::unsetenv("SHEETRUN_LOCK_WAIT");
    EXPECT_EQ(LockWaitFromEnvironment().count(), 60000);
    if (saved != nullptr) {
        ::setenv("SHEETRUN_LOCK_WAIT", keep.c_str(), 1);
    }
}

} // namespace
} // namespace sheetrun
