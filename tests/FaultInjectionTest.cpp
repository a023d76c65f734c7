// Each write, flush, rename, link and lock of the program fails in turn (a shim loaded into
// the real binary makes the n-th call of one kind fail): every run still ends with the code of
// the step whose file failed, and every file is either as it was or completely what a run
// without the failure gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "Sanitizers.h"
#include "TestFiles.h"
#include "run/Report.h"

namespace sheetrun {
namespace {

using test::Quote;
using test::ReadBytes;
using test::RunShell;
using test::tTempDir;
using test::WriteBytes;

const char* const kUsageFirstLine = "Invalid call format or report file specification\n";
const std::string kHistory = "All Done\r\nError       Cannot launch Excel\r\n";

struct tScenario {
    const char* What;
    const char* Task;
    const char* Locale;
    const char* Written;    // the file the step writes
    std::int32_t WriteCode; // the code when writing it fails
    const char* Source;     // a file the step reads and must never change ("" for none)
    bool PostImportPass;    // the run rewrites the data file once more after the step
};

// The files of a scenario before the run.
void Prepare(const tTempDir& dir, const tScenario& s) {
    WriteBytes(dir / "in.txt", "a.x       1.5\r\na.y       2\r\nb.x       -3\r\n");
    WriteBytes(dir / "seed.txt", "a       1\r\n");
    WriteBytes(dir / "m.txt", "a       7\r\n");
    WriteBytes(dir / "seed-task.txt", "seed.txt\r\nbook.xls\r\n1\r\n\r\n1,1\r\n");
    const auto made = RunShell(dir.Path(), Quote(SHEETRUN_BINARY) + " seed-task.txt seed.log");
    ASSERT_EQ(made.Status, 0);
    std::filesystem::remove(dir / "seed.log");
    std::filesystem::remove(dir / "seed.log.lock");
    WriteBytes(dir / "out.txt", "old       1\r\n");
    WriteBytes(dir / "report.txt", kHistory);
    WriteBytes(dir / "task.txt", s.Task);
}

// The program run on task.txt with the shim failing the at-th call of the kind named.
test::tRunResult RunFailing(const tTempDir& dir, const std::string& call, int at) {
    const std::string env = "LD_PRELOAD=" + Quote(SHEETRUN_FAIL_SHIM) +
                            " SHEETRUN_FAIL_CALL=" + call +
                            " SHEETRUN_FAIL_AT=" + std::to_string(at) +
                            " SHEETRUN_FAIL_MARK=" + Quote(dir / "injected");
    return RunShell(dir.Path(), env + " " + Quote(SHEETRUN_BINARY) + " task.txt report.txt");
}

// A data file of rows x cols lines "r<row>.c<col>" whose values value(row, col) gives, and a
// workbook book.xls made from it by the program (N = 2, sheet Data).
template <class tValue>
void LargeBookAndData(const tTempDir& dir, int rows, int cols, tValue&& value) {
    std::string lines;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            lines += "r" + std::to_string(r) + ".c" + std::to_string(c) + "       " + value(r, c) +
                     "\r\n";
        }
    }
    WriteBytes(dir / "big.txt", lines);
    WriteBytes(dir / "seed-task.txt", "big.txt\r\nbook.xls\r\n2\r\nData\r\n1,1\r\n");
    ASSERT_EQ(RunShell(dir.Path(), Quote(SHEETRUN_BINARY) + " seed-task.txt seed.log").Status, 0);
}

// extra: more settings of the shim ("SHEETRUN_FAIL_COUNT=2 ...").
test::tRunResult RunWith(const tTempDir& dir, const tScenario& s, const std::string& call, int at,
                         const std::string& extra = "") {
    std::string env = "env -u LANG -u LC_NUMERIC LC_ALL=" + std::string(s.Locale);
    if (!call.empty()) {
        env += " LD_PRELOAD=" + Quote(SHEETRUN_FAIL_SHIM) + " SHEETRUN_FAIL_CALL=" + call +
               " SHEETRUN_FAIL_AT=" + std::to_string(at) +
               " SHEETRUN_FAIL_MARK=" + Quote(dir / "injected") + " " + extra;
    }
    return RunShell(dir.Path(), env + " " + Quote(SHEETRUN_BINARY) + " task.txt report.txt");
}

std::vector<std::string> Temporaries(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".sheetrun-", 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

TEST(FaultInjection, EveryFailingFileCallEndsInItsCodeWithEveryFileWholeOrOld) {
#ifdef SHEETRUN_TEST_ASAN
    GTEST_SKIP() << "the shim and the sanitizer runtime both want to come first";
#endif
    const tScenario scenarios[] = {
        {"export into an existing workbook", "in.txt\r\nbook.xls\r\n2\r\nNew\r\n1,1\r\n", "C",
         "book.xls", 16, "in.txt", false},
        {"merge into an existing table", "m.txt\r\nbook.xls\r\n1\r\n\r\n1,1,1,2\r\n/m\r\n", "C",
         "book.xls", 16, "m.txt", false},
        {"import into an existing data file", "book.xls\r\nout.txt\r\n1\r\n\r\nA1:A2\r\n", "C",
         "out.txt", 11, "book.xls", true},
        {"export under a comma locale", "in.txt\r\nbook.xls\r\n2\r\nNew\r\n1,1\r\n", "de_DE.UTF-8",
         "book.xls", 16, "", false},
    };
    int injected = 0;
    for (const tScenario& s : scenarios) {
        // What the run gives without any failure.
        tTempDir clean;
        Prepare(clean, s);
        const std::string before = ReadBytes(clean / s.Written);
        const std::string source = *s.Source ? ReadBytes(clean / s.Source) : "";
        ASSERT_EQ(RunWith(clean, s, "", 0).Status, 0);
        const std::string after = ReadBytes(clean / s.Written);
        ASSERT_EQ(ReadBytes(clean / "report.txt"), kHistory + "All Done\r\n") << s.What;
        ASSERT_NE(after, before) << s.What;

        for (const std::string call :
             {"write", "pwrite", "fsync", "fdatasync", "rename", "linkat", "flock"}) {
            for (int at = 1; at < 50; ++at) {
                SCOPED_TRACE(std::string(s.What) + ": " + call + " number " + std::to_string(at));
                tTempDir dir;
                Prepare(dir, s);
                const auto result = RunWith(dir, s, call, at);
                if (!std::filesystem::exists(dir / "injected")) {
                    break; // fewer calls than that: every one has failed once
                }
                ++injected;
                std::filesystem::remove(dir / "injected");
                const std::string report = ReadBytes(dir / "report.txt");
                const std::string written = ReadBytes(dir / s.Written);
                if (result.Status != 0) {
                    // The rewrite after an import has no code of its own: a failure there ends
                    // the program with a diagnostic and no report line, the imported file whole.
                    EXPECT_TRUE(s.PostImportPass) << result.Out;
                    EXPECT_EQ(result.Status, 1);
                    EXPECT_EQ(result.Out.rfind("sheetrun: unexpected failure", 0), 0u);
                    EXPECT_EQ(report, kHistory);
                    EXPECT_EQ(written, after);
                } else if (report == kHistory) {
                    // The report append itself failed: the usage text says so, and the step
                    // before it had done its work.
                    EXPECT_EQ(result.Out.substr(0, 49), kUsageFirstLine);
                    EXPECT_EQ(written, after);
                } else if (report == kHistory + "All Done\r\n") {
                    // A failure the program can do without (a lock is advisory; the flush of
                    // the folder comes after the file has been replaced): the whole result.
                    EXPECT_EQ(written, after);
                } else {
                    // The step's file failed: its code, and the file as it was. Under a
                    // comma locale the pass over the source may be what failed (12).
                    const bool pass =
                        std::string(s.Locale) != "C" &&
                        report == kHistory + ErrorLine(tErrorCode::InvalidSourceFile) + "\r\n";
                    if (!pass) {
                        EXPECT_EQ(report, kHistory +
                                              ErrorLine(static_cast<tErrorCode>(s.WriteCode)) +
                                              "\r\n");
                    }
                    EXPECT_EQ(written, before);
                }
                if (*s.Source) {
                    EXPECT_EQ(ReadBytes(dir / s.Source), source);
                }
                const auto left = Temporaries(dir.Path());
                EXPECT_TRUE(left.empty()) << left.front();
            }
        }
    }
    EXPECT_GT(injected, 20);
    std::printf("failures injected: %d\n", injected);
}

// Where an unnamed new file cannot be linked in by either way (every link fails as on a system
// without /proc that refuses links by descriptor), its bytes are copied into a named file: the
// run gives the same files as anywhere else and leaves no temporary behind.
TEST(FaultInjection, AnUnnamedFileThatCannotBeLinkedInIsCopied) {
#ifdef SHEETRUN_TEST_ASAN
    GTEST_SKIP() << "the shim and the sanitizer runtime both want to come first";
#endif
    const tScenario scenarios[] = {
        {"export into an existing workbook", "in.txt\r\nbook.xls\r\n2\r\nNew\r\n1,1\r\n", "C",
         "book.xls", 16, "in.txt", false},
        {"import, the report written new", "book.xls\r\nout.txt\r\n1\r\n\r\nA1:A2\r\n", "C",
         "out.txt", 11, "book.xls", true},
    };
    for (const tScenario& s : scenarios) {
        SCOPED_TRACE(s.What);
        tTempDir clean;
        Prepare(clean, s);
        ASSERT_EQ(RunWith(clean, s, "", 0).Status, 0);

        tTempDir dir;
        Prepare(dir, s);
        std::filesystem::remove(dir / "report.txt"); // written new, through the same path
        const auto result =
            RunWith(dir, s, "linkat", 1,
                    "SHEETRUN_FAIL_COUNT=1000 SHEETRUN_FAIL_ERRNO=" + std::to_string(ENOENT));
        EXPECT_EQ(result.Status, 0) << result.Out;
        ASSERT_TRUE(std::filesystem::exists(dir / "injected"));
        EXPECT_EQ(ReadBytes(dir / s.Written), ReadBytes(clean / s.Written));
        EXPECT_EQ(ReadBytes(dir / "report.txt"), "All Done\r\n");
        EXPECT_EQ(std::filesystem::status(dir / s.Written).permissions(),
                  std::filesystem::status(clean / s.Written).permissions());
        const auto left = Temporaries(dir.Path());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// A large new file goes to the disk while it is made: a new workbook's stream is written
// where it lies in the file as it is made, and every new file is flushed ahead on a thread of
// its own. A failure there ends the step as a failure of the final write or flush would: the
// step's code, the old file kept (or none made), nothing left behind. A failed flush ahead is
// reported to that flush alone (the final flush of the same descriptor may well succeed), so
// it must not be lost.
TEST(FaultInjection, AFailureWhileALargeFileGoesAheadEndsTheStepInItsCode) {
#ifdef SHEETRUN_TEST_ASAN
    GTEST_SKIP() << "the shim and the sanitizer runtime both want to come first";
#endif
    tTempDir dir;
    // 1200 x 250 values that take a NUMBER record each: a workbook and a data file of some
    // megabytes, past the step at which a new file goes ahead.
    LargeBookAndData(dir, 1200, 250,
                     [](int, int c) { return "1.123456789" + std::to_string(c % 10); });
    ASSERT_GT(std::filesystem::file_size(dir / "book.xls"), std::uintmax_t{5} << 20);

    struct tCase {
        const char* What;
        const char* Call; // the call that fails the first time
        const char* Task;
        const char* Written;
        tErrorCode Code;
    };
    const char* const importTask = "book.xls\r\nout.txt\r\n2\r\nData\r\nA1:IQ1201\r\n";
    const char* const existingTask = "big.txt\r\nbook.xls\r\n2\r\nMore\r\n1,1\r\n";
    const char* const newTask = "big.txt\r\nfresh.xls\r\n2\r\nData\r\n1,1\r\n";
    const tCase cases[] = {
        {"import", "fdatasync", importTask, "out.txt", tErrorCode::CannotSaveDestination},
        {"export into the existing workbook", "fdatasync", existingTask, "book.xls",
         tErrorCode::CannotSaveExcelFile},
        {"export into a new workbook", "fdatasync", newTask, "fresh.xls",
         tErrorCode::CannotSaveExcelFile},
        {"export into a new workbook, its stream written ahead", "pwrite", newTask, "fresh.xls",
         tErrorCode::CannotSaveExcelFile},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.What);
        WriteBytes(dir / "out.txt", "old       1\r\n");
        WriteBytes(dir / "report.txt", kHistory);
        WriteBytes(dir / "task.txt", c.Task);
        const bool existed = std::filesystem::exists(dir / c.Written);
        const std::string before = existed ? ReadBytes(dir / c.Written) : "";
        const auto result = RunFailing(dir, c.Call, 1);
        EXPECT_EQ(result.Status, 0) << result.Out;
        ASSERT_TRUE(std::filesystem::exists(dir / "injected")) << "nothing went ahead";
        std::filesystem::remove(dir / "injected");
        EXPECT_EQ(ReadBytes(dir / "report.txt"), kHistory + ErrorLine(c.Code) + "\r\n");
        ASSERT_EQ(std::filesystem::exists(dir / c.Written), existed);
        if (existed) {
            EXPECT_TRUE(ReadBytes(dir / c.Written) == before) << c.Written << " has changed";
        }
        const auto left = Temporaries(dir.Path());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// A read of a large data file failing anywhere in a merge, whose pieces are read on several
// threads: the step ends in the data file's code (or the workbook's, where the failed read
// was the workbook's), the workbook as it was. A thread may read ahead past the text's end
// while the last piece is placed; a failure there loses nothing, and the run is the whole
// one.
TEST(FaultInjection, AFailedReadOfALargeDataFileEndsTheMergeInItsCode) {
#ifdef SHEETRUN_TEST_ASAN
    GTEST_SKIP() << "the shim and the sanitizer runtime both want to come first";
#endif
    tTempDir dir;
    LargeBookAndData(dir, 600, 100, [](int r, int c) { return std::to_string(r * 100 + c); });
    WriteBytes(dir / "task.txt", "big.txt\r\nbook.xls\r\n2\r\nData\r\nA1:CW601\r\n/m\r\n");
    const std::string before = ReadBytes(dir / "book.xls");
    WriteBytes(dir / "report.txt", kHistory);
    ASSERT_EQ(RunShell(dir.Path(), Quote(SHEETRUN_BINARY) + " task.txt report.txt").Status, 0);
    const std::string whole = ReadBytes(dir / "book.xls");
    ASSERT_NE(whole, before);
    WriteBytes(dir / "book.xls", before);
    int sourceFailed = 0;
    for (const int at : {1, 2, 3, 5, 8, 13, 21}) {
        SCOPED_TRACE("pread number " + std::to_string(at));
        WriteBytes(dir / "report.txt", kHistory);
        const auto result = RunFailing(dir, "pread", at);
        EXPECT_EQ(result.Status, 0) << result.Out;
        ASSERT_TRUE(std::filesystem::exists(dir / "injected")) << "fewer reads than that";
        std::filesystem::remove(dir / "injected");
        const std::string report = ReadBytes(dir / "report.txt");
        const bool source =
            report == kHistory + ErrorLine(tErrorCode::CannotOpenSourceFile) + "\r\n";
        if (report == kHistory + "All Done\r\n") {
            EXPECT_TRUE(ReadBytes(dir / "book.xls") == whole) << "not the whole run";
            WriteBytes(dir / "book.xls", before);
        } else {
            EXPECT_TRUE(source ||
                        report == kHistory + ErrorLine(tErrorCode::CannotOpenExcelFile) + "\r\n")
                << report;
            EXPECT_TRUE(ReadBytes(dir / "book.xls") == before) << "the workbook has changed";
        }
        sourceFailed += source ? 1 : 0;
        const auto left = Temporaries(dir.Path());
        EXPECT_TRUE(left.empty()) << left.front();
    }
    EXPECT_GT(sourceFailed, 3);
}

} // namespace
} // namespace sheetrun
