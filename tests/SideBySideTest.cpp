/*
 * Runs small works through RunSideBySide and RunOnThreads and checks which thread each ran on,
 * that the call waits for them all, and which exception reaches the caller when several are
 * thrown. The works record what they did in locals captured by reference, and the test reads these
 * only after the call has returned or thrown. The last test bounds ProcessorsFor and, on Linux,
 * narrows the calling thread's processor mask for a moment.
 */
#include "platform/SideBySide.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sheetrun {
namespace {

TEST(SideBySide, BothRunAndTheSecondOnAnotherThread) {
    const auto here = std::this_thread::get_id();
    std::thread::id firstOn, secondOn;
    RunSideBySide([&] { firstOn = std::this_thread::get_id(); },
                  [&] { secondOn = std::this_thread::get_id(); });
    EXPECT_EQ(firstOn, here);
    // A default id stands for no thread, so this shows the second piece ran at all; an unset
    // secondOn would also differ from here.
    EXPECT_NE(secondOn, std::thread::id());
    EXPECT_NE(secondOn, here);
}

// When both pieces throw, the first one's exception is the one passed on and the second's is
// dropped.
TEST(SideBySide, AFailureIsThrownOnceBothHaveEnded) {
    struct tCase {
        bool FirstThrows, SecondThrows;
        const char* Expected;
    };
    for (const tCase& c :
         {tCase{true, false, "first"}, tCase{false, true, "second"}, tCase{true, true, "first"}}) {
        std::atomic<bool> secondEnded{false};
        try {
            RunSideBySide(
                [&] {
                    if (c.FirstThrows) {
                        throw std::runtime_error("first");
                    }
                },
                [&] {
                    // Makes the second piece outlast the first, which throws at once in two of the
                    // cases; a call that did not wait would leave secondEnded false at the check
                    // below.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    // Set before the throw, so the flag also holds when this piece fails.
                    secondEnded = true;
                    if (c.SecondThrows) {
                        throw std::runtime_error("second");
                    }
                });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.Expected);
        }
        EXPECT_TRUE(secondEnded) << "returned before the second piece had ended";
    }
}

TEST(SideBySide, ManyWorksEachRunOnceAndTheLowestFailureIsThrownAfterAll) {
    struct tCase {
        std::size_t Count;
        std::vector<std::size_t> Failing;
        const char* Expected; // "" for none
    };
    const tCase cases[] = {
        {1, {}, ""}, {4, {}, ""}, {4, {2}, "2"}, {5, {4, 1, 3}, "1"}, {3, {0, 2}, "0"},
    };
    for (const tCase& c : cases) {
        // Sized once here, because atomics can be neither copied nor moved; the counts start at
        // zero.
        std::vector<std::atomic<int>> runs(c.Count);
        std::vector<std::thread::id> on(c.Count);
        std::string thrown;
        try {
            RunOnThreads(c.Count, [&](std::size_t i) {
                // Each work writes only the element of its own index, so on needs no lock.
                on[i] = std::this_thread::get_id();
                // The later works take longer: the call must still wait for all of them.
                std::this_thread::sleep_for(std::chrono::milliseconds(5 * i));
                // Counted before the throw, so failing works show one run too. With 5 works and 4,
                // 1 and 3 failing, all five counts must be 1 and the text thrown "1".
                ++runs[i];
                if (std::find(c.Failing.begin(), c.Failing.end(), i) != c.Failing.end()) {
                    throw std::runtime_error(std::to_string(i));
                }
            });
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.Expected) << c.Count << " works";
        for (std::size_t i = 0; i < c.Count; ++i) {
            EXPECT_EQ(runs[i], 1) << "work " << i << " of " << c.Count;
        }
        EXPECT_EQ(on[0], std::this_thread::get_id());
        for (std::size_t i = 1; i < c.Count; ++i) {
            EXPECT_NE(on[i], on[0]) << "work " << i << " ran on the calling thread";
        }
    }
}

TEST(SideBySide, ProcessorsForIsWithinItsBounds) {
    EXPECT_EQ(ProcessorsFor(1), 1u);
    EXPECT_GE(ProcessorsFor(64), 1u);
    EXPECT_LE(ProcessorsFor(3), 3u);
    // hardware_concurrency may return 0 when the number is unknown; the max keeps the bound in
    // line with a result of at least 1.
    EXPECT_LE(ProcessorsFor(4096), std::max(1u, std::thread::hardware_concurrency()));
#if defined(__linux__)
    // Held to one processor (as under taskset), the work is not spread.
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first processor the thread is already allowed, not simply number 0, which a
    // container or taskset may have excluded; setting a mask with no permitted processor fails.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const std::size_t held = ProcessorsFor(64);
    // Restored before held is checked, since threads started later inherit the mask and would all
    // share one processor.
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(held, 1u);
#endif
}

} // namespace
} // namespace sheetrun
