// What the program does with the files around a transfer when they are not what a caller
// expects: FIFOs, device nodes, read-only files, a memory limit, locks held by others. Every
// run goes through the real binary, under a time limit so that a hang fails instead of
// blocking the suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

#include "Sanitizers.h"
#include "TestFiles.h"
#include "platform/Files.h"
#include "run/Report.h"

namespace sheetrun {
namespace {

using test::Quote;
using test::ReadBytes;
using test::RunShell;
using test::tRunResult;
using test::tTempDir;
using test::WriteBytes;

// AddressSanitizer reserves terabytes of address space: a limit on it means nothing there.
#ifdef SHEETRUN_TEST_ASAN
#define SKIP_UNDER_ADDRESS_LIMIT_IF_SANITIZED() GTEST_SKIP() << "address space limits and ASan"
#else
#define SKIP_UNDER_ADDRESS_LIMIT_IF_SANITIZED() (void)0
#endif

const char* const kUsageFirstLine = "Invalid call format or report file specification\n";

// The program with task.txt and the report, under the C locale, given 30 s at most (a run
// that hangs ends with status 124). prefix goes before the program (ulimit, environment).
tRunResult RunTask(const tTempDir& dir, const std::string& report = "report.txt",
                   const std::string& prefix = "", const std::string& locale = "C") {
    return RunShell(dir.Path(), prefix + " exec timeout -s KILL 30 env -u LANG -u LC_NUMERIC " +
                                    "LC_ALL=" + locale + " " + Quote(SHEETRUN_BINARY) +
                                    " task.txt " + Quote(report));
}

std::string Report(const tTempDir& dir) {
    return ReadBytes(dir / "report.txt");
}

std::string ErrorReport(std::int32_t code) {
    return ErrorLine(static_cast<tErrorCode>(code)) + "\r\n";
}

// A workbook with "a" over "1" in A1:A2 of Sheet1, made by an export.
void MakeBook(const tTempDir& dir, const std::string& name) {
    WriteBytes(dir / "seed.txt", "a       1\r\n");
    WriteBytes(dir / "task.txt", "seed.txt\r\n" + name + "\r\n1\r\n\r\n1,1\r\n");
    ASSERT_EQ(RunTask(dir, "seed-report.txt").Status, 0);
    ASSERT_EQ(ReadBytes(dir / "seed-report.txt"), "All Done\r\n");
}

bool IsCharDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool IsFifo(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The kinds of path a task names, with the code a refused file of that kind gives.
struct tPathCase {
    const char* What;
    const char* Task;           // "NODE" stands for the special file
    std::string ExpectedReport; // empty: the usage text instead of a line
};

std::vector<tPathCase> SpecialPathCases() {
    return {
        {"task file", nullptr, ErrorReport(2)},
        {"report file", "", ""},
        {"export source", "NODE\r\nbook.xls\r\n1\r\n\r\n1,1\r\n", ErrorReport(14)},
        {"import destination", "book.xls\r\nNODE\r\n1\r\n\r\nA1:A2\r\n", ErrorReport(11)},
        {"import workbook", "NODE.xls\r\nout.txt\r\n1\r\n\r\nA1:A2\r\n", ErrorReport(8)},
        {"export workbook", "seed.txt\r\nNODE.xls\r\n1\r\n\r\n1,1\r\n", ErrorReport(8)},
    };
}

std::string WithNode(std::string text, const std::string& node) {
    for (auto at = text.find("NODE"); at != std::string::npos; at = text.find("NODE")) {
        text.replace(at, 4, node);
    }
    return text;
}

// Runs each case with the special file made by make at the path the case names, and checks
// that the run ends with the case's code and the special file is still what it was.
template <class tMake, class tCheck>
void RunSpecialPathCases(tMake make, tCheck stillSpecial, const std::string& kind) {
    for (const tPathCase& c : SpecialPathCases()) {
        SCOPED_TRACE(kind + " as " + c.What);
        tTempDir dir;
        MakeBook(dir, "book.xls");
        std::string node = "node";
        std::string report = "report.txt";
        if (c.Task == nullptr) {
            node = "task.txt";
            std::filesystem::remove(dir / "task.txt");
        } else if (*c.Task == '\0') {
            node = "report.txt";
            WriteBytes(dir / "task.txt", "a.txt\r\nb.txt\r\n1\r\n\r\n\r\n");
        } else {
            WriteBytes(dir / "task.txt", WithNode(c.Task, node));
            if (std::string(c.Task).find("NODE.xls") != std::string::npos) {
                node += ".xls";
            }
        }
        if (!make(dir / node)) {
            GTEST_SKIP() << "cannot make a " << kind << " here";
        }
        const auto bookBefore = ReadBytes(dir / "book.xls");
        const auto result = RunTask(dir, report);
        ASSERT_EQ(result.Status, 0) << "the run hung or failed: " << result.Out;
        EXPECT_TRUE(stillSpecial(dir / node));
        EXPECT_FALSE(std::filesystem::exists(dir / (node + ".lock")));
        if (c.ExpectedReport.empty()) {
            EXPECT_EQ(result.Out.substr(0, 49), kUsageFirstLine);
        } else {
            EXPECT_EQ(result.Out, "");
            EXPECT_EQ(Report(dir), c.ExpectedReport);
        }
        EXPECT_EQ(ReadBytes(dir / "book.xls"), bookBefore);
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            EXPECT_EQ(entry.path().filename().string().rfind(".sheetrun-", 0), std::string::npos)
                << entry.path();
        }
    }
}

// A FIFO at any of the paths is refused with that file's code, without waiting for a writer
// or reader at its other end.
TEST(SpecialFiles, FifoAtEveryPathIsRefusedWithoutHanging) {
    RunSpecialPathCases([](const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; },
                        IsFifo, "FIFO");
}

// A device node (the null device, made in a private folder) is never read as a file nor
// replaced by one: the superuser would otherwise turn it into a regular file.
TEST(SpecialFiles, DeviceNodeAtEveryPathIsRefusedAndStaysADevice) {
    RunSpecialPathCases(
        [](const std::string& path) {
            return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        },
        IsCharDevice, "device node");
}

TEST(SpecialFiles, SymbolicLinkToADeviceIsRefusedAsTheDeviceIs) {
    tTempDir dir;
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "mknod is not permitted here";
    }
    std::filesystem::create_symlink(dir / "null", dir / "report.txt");
    MakeBook(dir, "book.xls");
    WriteBytes(dir / "task.txt", "book.xls\r\nout.txt\r\n1\r\n\r\nA1:A2\r\n");
    std::filesystem::create_symlink(dir / "null", dir / "out.txt");
    const auto result = RunTask(dir);
    EXPECT_EQ(result.Out.substr(0, 49), kUsageFirstLine);
    EXPECT_TRUE(IsCharDevice(dir / "null"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "report.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.txt"));
}

// A read-only file (no write permission bit, which even the superuser is held to) is
// refused with its step's code, as the platform's spreadsheet application refuses to save
// over a read-only workbook, and stays as it was.
TEST(ReadOnlyFiles, RefusedWithTheStepsCodeAndLeftAsTheyWere) {
    struct tCase {
        const char* What;
        const char* Task;
        const char* ReadOnly;
        const char* Locale;
        std::string ExpectedReport; // empty: the usage text
    };
    const tCase cases[] = {
        {"workbook of an export", "seed.txt\r\nbook.xls\r\n1\r\nNew\r\n1,1\r\n", "book.xls", "C",
         ErrorReport(16)},
        {"workbook of a merge", "seed.txt\r\nbook.xls\r\n1\r\n\r\n1,1,1,2\r\n/m\r\n", "book.xls",
         "C", ErrorReport(16)},
        {"data file of an import", "book.xls\r\nout.txt\r\n1\r\n\r\nA1:A2\r\n", "out.txt", "C",
         ErrorReport(11)},
        {"export source under a comma locale", "seed.txt\r\nbook.xls\r\n1\r\n\r\n1,1\r\n",
         "seed.txt", "de_DE.UTF-8", ErrorReport(12)},
        {"report", "seed.txt\r\nbook.xls\r\n1\r\n\r\n1,1\r\n", "report.txt", "C", ""},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.What);
        tTempDir dir;
        MakeBook(dir, "book.xls");
        WriteBytes(dir / "task.txt", c.Task);
        WriteBytes(dir / "out.txt", "old       1\r\n");
        WriteBytes(dir / "seed.txt", "a       1.5\r\n");
        if (std::string(c.ReadOnly) == "report.txt") {
            WriteBytes(dir / "report.txt", "All Done\r\n");
        }
        ::chmod((dir / c.ReadOnly).c_str(), 0444);
        const auto before = ReadBytes(dir / c.ReadOnly);
        const auto result = RunTask(dir, "report.txt", "", c.Locale);
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(ReadBytes(dir / c.ReadOnly), before);
        EXPECT_EQ(std::filesystem::status(dir / c.ReadOnly).permissions(),
                  std::filesystem::perms(0444));
        if (c.ExpectedReport.empty()) {
            EXPECT_EQ(result.Out.substr(0, 49), kUsageFirstLine);
        } else {
            EXPECT_EQ(Report(dir), c.ExpectedReport);
        }
    }
}

// A long report that needs a rewrite (its lines end in LF) is read whole; when that fails for
// lack of memory the history stays and no line is written, where it used to be replaced by
// the one new line.
TEST(MemoryLimit, ReportThatCannotBeReadForMemoryKeepsItsHistory) {
    SKIP_UNDER_ADDRESS_LIMIT_IF_SANITIZED();
    tTempDir dir;
    std::string history;
    for (int i = 0; i < 2000000; ++i) {
        history += "All Done\n";
    }
    WriteBytes(dir / "report.txt", history);
    const auto result = RunTask(dir, "report.txt", "ulimit -v 60000;");
    EXPECT_EQ(result.Status, 0) << result.Out;
    EXPECT_EQ(result.Out.substr(0, 49), kUsageFirstLine);
    EXPECT_EQ(Report(dir), history);
}

// The same report under no limit: the rewrite gives CR LF everywhere and the new line.
TEST(MemoryLimit, TheSameReportWithoutALimitIsRewrittenWithTheLine) {
    tTempDir dir;
    std::string history;
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        history += "All Done\n";
        expected += "All Done\r\n";
    }
    WriteBytes(dir / "report.txt", history);
    RunTask(dir);
    EXPECT_EQ(Report(dir), expected + ErrorReport(2));
}

// A positional export whose grid takes the whole sheet (255 column labels, 65,535 row labels)
// from a small data file: the step runs out of memory building it, and reports the write's
// code instead of ending the program without a report line.
TEST(MemoryLimit, ExportThatRunsOutOfMemoryReportsItsCode) {
    SKIP_UNDER_ADDRESS_LIMIT_IF_SANITIZED();
    tTempDir dir;
    std::string source;
    for (int i = 0; i < 65535; ++i) {
        source += "r" + std::to_string(i) + ".c" + std::to_string(i % 255) + "       1\r\n";
    }
    WriteBytes(dir / "in.txt", source);
    WriteBytes(dir / "task.txt", "in.txt\r\nbook.xls\r\n2\r\n\r\n1,1\r\n");
    const auto result = RunTask(dir, "report.txt", "ulimit -v 200000;");
    EXPECT_EQ(result.Status, 0) << result.Out;
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(Report(dir), ErrorReport(13));
    EXPECT_FALSE(std::filesystem::exists(dir / "book.xls"));
    EXPECT_EQ(ReadBytes(dir / "in.txt"), source);
}

// Under a comma locale the export's source is rewritten first; a rewrite that fails for lack
// of memory is that pass's failure (12) and leaves the file whole, never shortened.
TEST(MemoryLimit, DecimalPassThatRunsOutOfMemoryLeavesTheSourceWhole) {
    SKIP_UNDER_ADDRESS_LIMIT_IF_SANITIZED();
    tTempDir dir;
    std::string source;
    for (int i = 0; i < 2000000; ++i) {
        source += "a       1.5\n";
    }
    WriteBytes(dir / "in.txt", source);
    WriteBytes(dir / "task.txt", "in.txt\r\nbook.xls\r\n1\r\n\r\n1,1\r\n");
    const auto result = RunTask(dir, "report.txt", "ulimit -v 60000;", "de_DE.UTF-8");
    EXPECT_EQ(result.Status, 0) << result.Out;
    EXPECT_EQ(Report(dir), ErrorReport(12));
    EXPECT_EQ(ReadBytes(dir / "in.txt"), source);
}

// A task file is five to seven lines: a long one is refused for its length (1) or its range
// (6) without being read or cut whole, so a memory limit far below its split size is enough.
TEST(MemoryLimit, LongTaskFilesAreRefusedWithTheirOwnCodes) {
    SKIP_UNDER_ADDRESS_LIMIT_IF_SANITIZED();
    struct tCase {
        const char* What;
        std::string Task;
        std::int32_t Code;
    };
    const std::string head = "in.txt\r\nbook.xls\r\n1\r\n\r\n";
    const tCase cases[] = {
        {"ten million line breaks", std::string(10000000, '\n'), 1},
        {"ten million lone CRs after seven lines",
         head + "1,1\r\n\r\n" + std::string(10000000, '\r'), 1},
        {"ten million commas as the range", head + std::string(10000000, ',') + "\r\n", 6},
        {"ten million commas after a coordinate", head + "1" + std::string(10000000, ',') + "\r\n",
         6},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.What);
        tTempDir dir;
        WriteBytes(dir / "task.txt", c.Task);
        const auto result = RunTask(dir, "report.txt", "ulimit -v 80000;");
        EXPECT_EQ(result.Status, 0) << result.Out;
        EXPECT_EQ(Report(dir), ErrorReport(c.Code));
        EXPECT_FALSE(std::filesystem::exists(dir / "book.xls"));
    }
}

// A workbook another run holds locked: the wait ends (here at once) in the step's code for
// the workbook it could not open, and the workbook is untouched.
TEST(WorkbookLock, HeldLockEndsTheWaitWithTheOpenCode) {
    struct tCase {
        const char* What;
        const char* Task;
        bool BookExists;
        std::int32_t Code;
    };
    const tCase cases[] = {
        {"export into an existing workbook", "seed.txt\r\nbook.xls\r\n1\r\nNew\r\n1,1\r\n", true,
         8},
        {"export into a new workbook", "seed.txt\r\nnew.xls\r\n1\r\n\r\n1,1\r\n", false, 15},
        {"merge", "seed.txt\r\nbook.xls\r\n1\r\n\r\n1,1,1,2\r\n/m\r\n", true, 8},
        {"import", "book.xls\r\nout.txt\r\n1\r\n\r\nA1:A2\r\n", true, 8},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.What);
        tTempDir dir;
        MakeBook(dir, "book.xls");
        WriteBytes(dir / "task.txt", c.Task);
        const std::string book = c.BookExists ? "book.xls" : "new.xls";
        const auto before = c.BookExists ? ReadBytes(dir / book) : std::string();
        {
            const tFileLock held(dir / (book + ".lock"), tLockKind::Exclusive,
                                 std::chrono::milliseconds(0));
            const auto result = RunTask(dir, "report.txt", "SHEETRUN_LOCK_WAIT=0");
            EXPECT_EQ(result.Status, 0) << result.Out;
        }
        EXPECT_EQ(Report(dir), ErrorReport(c.Code));
        EXPECT_EQ(std::filesystem::exists(dir / book), c.BookExists);
        if (c.BookExists) {
            EXPECT_EQ(ReadBytes(dir / book), before);
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
    }
}

// Imports only share the lock: one held shared by another reader does not stop them.
TEST(WorkbookLock, ImportsShareTheLock) {
    tTempDir dir;
    MakeBook(dir, "book.xls");
    WriteBytes(dir / "task.txt", "book.xls\r\nout.txt\r\n1\r\n\r\nA1:A2\r\n");
    const tFileLock reader(dir / "book.xls.lock", tLockKind::Shared, std::chrono::milliseconds(0));
    RunTask(dir, "report.txt", "SHEETRUN_LOCK_WAIT=0");
    EXPECT_EQ(Report(dir), "All Done\r\n");
    EXPECT_EQ(ReadBytes(dir / "out.txt"), "a       1\r\n");
}

} // namespace
} // namespace sheetrun
