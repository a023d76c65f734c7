// The bounded hand-over: every item in order, never more filled ahead than there are slots,
// the fill on one side at a time, a failure after the items before it, and no wait on a
// filler that does not run.
#include "platform/HandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/SideBySide.h"

namespace sheetrun {
namespace {

constexpr std::size_t kSlots = 3;
constexpr int kItems = 500;

struct tCounter {
    std::atomic<int> Filled{0};
    std::atomic<int> Used{0};
    std::atomic<int> Filling{0};
    std::atomic<bool> Overlapped{false};
    std::atomic<bool> TooFarAhead{false};
};

// Fills the numbers 0, 1, ... up to items (exclusive), failing at failAt; checks the bounds.
auto Filler(tCounter& c, int items, int failAt = -1) {
    return [&c, items, failAt](int& item) {
        if (c.Filling.fetch_add(1) != 0) {
            c.Overlapped = true;
        }
        const int n = c.Filled.load();
        if (n >= c.Used.load() + static_cast<int>(kSlots)) {
            c.TooFarAhead = true;
        }
        // Now and then slower than the user, now and then faster.
        if (n % 7 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        c.Filling.fetch_sub(1);
        if (n == failAt) {
            throw std::runtime_error("fill failed");
        }
        if (n == items) {
            return false;
        }
        item = n;
        c.Filled = n + 1;
        return true;
    };
}

// Takes every item, checking their order; returns how many came.
int TakeAll(tHandOver<int, kSlots>& handOver, tCounter& c) {
    int expected = 0;
    while (const int* item = handOver.Next()) {
        EXPECT_EQ(*item, expected);
        if (expected % 11 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        ++expected;
        c.Used = expected;
    }
    return expected;
}

TEST(HandOver, EveryItemArrivesInOrderWithinTheRing) {
    for (const bool threaded : {true, false}) {
        tCounter c;
        tHandOver<int, kSlots> handOver(Filler(c, kItems));
        int taken = 0;
        if (threaded) {
            RunSideBySide(
                [&] {
                    taken = TakeAll(handOver, c);
                    handOver.Stop();
                },
                [&] { handOver.Produce(); });
        } else {
            // No filler thread: the user's side fills, and a filler started late finds the
            // work done.
            taken = TakeAll(handOver, c);
            handOver.Produce();
        }
        EXPECT_EQ(taken, kItems) << threaded;
        EXPECT_FALSE(c.Overlapped) << threaded;
        EXPECT_FALSE(c.TooFarAhead) << threaded;
    }
}

TEST(HandOver, AFailedFillReachesTheUserAfterTheItemsBeforeIt) {
    for (const bool threaded : {true, false}) {
        tCounter c;
        tHandOver<int, kSlots> handOver(Filler(c, kItems, 40));
        int taken = 0;
        const auto use = [&] {
            try {
                TakeAll(handOver, c);
                ADD_FAILURE() << "no failure came";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "fill failed");
            }
            taken = c.Used;
            handOver.Stop();
        };
        if (threaded) {
            RunSideBySide(use, [&] { handOver.Produce(); });
        } else {
            use();
            handOver.Produce();
        }
        EXPECT_EQ(taken, 40) << threaded;
    }
}

TEST(HandOver, AUserThatStopsEndsTheFiller) {
    tCounter c;
    tHandOver<int, kSlots> handOver(Filler(c, 1 << 30));
    RunSideBySide(
        [&] {
            for (int i = 0; i < 5; ++i) {
                ASSERT_NE(handOver.Next(), nullptr);
                c.Used = i + 1;
            }
            // Give the filler time to fill the ring and wait for room.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            handOver.Stop();
        },
        [&] { handOver.Produce(); });
    EXPECT_EQ(handOver.Next(), nullptr);
    EXPECT_LE(c.Filled.load(), 5 + static_cast<int>(kSlots));
    EXPECT_FALSE(c.TooFarAhead);
}

} // namespace
} // namespace sheetrun
