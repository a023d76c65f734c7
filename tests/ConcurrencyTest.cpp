// Many runs on one workbook at once, and runs killed in the middle of a save: through the real
// binary, with the workbook read back after each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TestFiles.h"
#include "engine/formats/Formats.h"
#include "platform/Files.h"

namespace sheetrun {
namespace {

using test::Quote;
using test::ReadBytes;
using test::RunShell;
using test::tTempDir;
using test::WriteBytes;

std::set<std::string> SheetNames(const std::string& path) {
    const auto book = engine::ReadWorkbook(ReadWholeFile(path), "book");
    std::set<std::string> names;
    for (const auto& sheet : book->Sheets) {
        names.insert(sheet->Name);
    }
    return names;
}

std::vector<std::string> Leftovers(const std::string& dir, const std::set<std::string>& expected) {
    std::vector<std::string> extra;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (expected.count(name) == 0) {
            extra.push_back(name);
        }
    }
    return extra;
}

// Eight runs at once, each adding its own sheet to one workbook, ten rounds: every sheet of
// every run is in the workbook afterwards, and every run reported "All Done".
TEST(ConcurrentExports, EightRunsIntoOneWorkbookKeepEverySheet) {
    constexpr int kRuns = 8;
    constexpr int kRounds = 10;
    int kept = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        tTempDir dir;
        std::string command;
        std::set<std::string> expected = {"Sheet1"};
        for (int k = 0; k < kRuns; ++k) {
            const std::string id = std::to_string(k);
            WriteBytes(dir / ("in" + id + ".txt"), "x" + id + "       " + id + "\r\n");
            WriteBytes(dir / ("task" + id + ".txt"),
                       "in" + id + ".txt\r\nbook.xls\r\n1\r\nRun" + id + "\r\n1,1\r\n");
            command += Quote(SHEETRUN_BINARY) + " task" + id + ".txt report.txt & ";
            expected.insert("Run" + id);
        }
        const auto result = RunShell(dir.Path(), "( " + command + "wait )");
        ASSERT_EQ(result.Status, 0) << result.Out;
        std::string done;
        for (int k = 0; k < kRuns; ++k) {
            done += "All Done\r\n";
        }
        EXPECT_EQ(ReadBytes(dir / "report.txt"), done);
        const auto names = SheetNames(dir / "book.xls");
        for (const auto& name : expected) {
            kept += names.count(name) != 0 && name != "Sheet1" ? 1 : 0;
        }
        EXPECT_EQ(names, expected);
    }
    std::printf("sheets kept: %d of %d\n", kept, kRuns * kRounds);
}

// A long export killed at sixteen moments of its run: every time the workbook is either the
// old one, byte for byte, or the complete new one, and nothing else is left in the folder
// once the next run has written there.
TEST(KilledSaves, OldWorkbookStaysWholeAndNothingIsLeftBehind) {
    tTempDir dir;
    std::string source;
    for (int r = 0; r < 2000; ++r) {
        for (int c = 0; c < 50; ++c) {
            source += "r" + std::to_string(r) + ".c" + std::to_string(c) + "       " +
                      std::to_string(r * 50 + c) + ".25\r\n";
        }
    }
    WriteBytes(dir / "in.txt", source);
    WriteBytes(dir / "seed.txt", "a       1\r\n");
    WriteBytes(dir / "seed-task.txt", "seed.txt\r\nbook.xls\r\n1\r\n\r\n1,1\r\n");
    WriteBytes(dir / "task.txt", "in.txt\r\nbook.xls\r\n2\r\nBig\r\n1,1\r\n");
    ASSERT_EQ(RunShell(dir.Path(), Quote(SHEETRUN_BINARY) + " seed-task.txt seed.log").Status, 0);
    const std::string old = ReadBytes(dir / "book.xls");

    // How long a whole run takes here, to spread the kills over it: the shorter of two runs,
    // so that a first run slowed by a busy machine does not push the kills past the end.
    auto whole = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 2; ++i) {
        WriteBytes(dir / "book.xls", old);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(RunShell(dir.Path(), Quote(SHEETRUN_BINARY) + " task.txt done.log").Status, 0);
        whole = std::min(whole, std::chrono::steady_clock::now() - start);
    }
    const std::string complete = ReadBytes(dir / "book.xls");
    ASSERT_NE(complete, old);

    const std::set<std::string> files = {"in.txt",          "seed.txt",      "seed-task.txt",
                                         "task.txt",        "seed.log",      "done.log",
                                         "book.xls",        "report.txt",    "book.xls.lock",
                                         "report.txt.lock", "seed.log.lock", "done.log.lock"};
    constexpr int kKills = 16;
    int killed = 0;
    int intact = 0;
    for (int i = 0; i < kKills; ++i) {
        WriteBytes(dir / "book.xls", old);
        const pid_t child = ::fork();
        if (child == 0) {
            ::chdir(dir.Path().c_str());
            ::execl(SHEETRUN_BINARY, SHEETRUN_BINARY, "task.txt", "report.txt",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(whole * (i + 1) / (kKills + 2));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        killed += WIFSIGNALED(status) ? 1 : 0; // not ended on its own before the kill
        const std::string now = ReadBytes(dir / "book.xls");
        EXPECT_TRUE(now == old || now == complete) << "kill " << i << " left a damaged workbook";
        intact += now == old || now == complete ? 1 : 0;
    }
    // The next run into the folder takes away whatever a kill left.
    WriteBytes(dir / "book.xls", old);
    ASSERT_EQ(RunShell(dir.Path(), Quote(SHEETRUN_BINARY) + " task.txt done.log").Status, 0);
    EXPECT_EQ(ReadBytes(dir / "book.xls"), complete);
    const auto extra = Leftovers(dir.Path(), files);
    EXPECT_TRUE(extra.empty()) << extra.size() << " left, first " << extra.front();
    EXPECT_GT(killed, kKills / 2) << "most kills should land during the run";
    std::printf(
        "kills during the run: %d of %d, workbook old or complete after %d, left behind: %zu\n",
        killed, kKills, intact, extra.size());
}

} // namespace
} // namespace sheetrun
