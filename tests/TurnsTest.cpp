#include "platform/Turns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SideBySide.h"

namespace sheetrun {
namespace {

// Two threads taking pieces and handing them on in turn, the pieces made at uneven speeds,
// optionally stopping at one piece: what is handed on is every piece before the stop, in order.
std::vector<std::size_t> HandedOn(std::size_t count, std::size_t stopAt) {
    tTurns turns(count);
    std::vector<std::size_t> handed;
    const auto work = [&](int thread) {
        for (std::size_t piece = turns.Take(); piece < turns.Count(); piece = turns.Take()) {
            // Odd pieces on one thread, or the first thread, take longer than the rest.
            if ((piece + static_cast<std::size_t>(thread)) % 3 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!turns.Await(piece)) {
                return;
            }
            if (piece == stopAt) {
                turns.Pass(piece, true);
                return;
            }
            handed.push_back(piece); // only the turn's holder touches it
            turns.Pass(piece);
        }
    };
    RunSideBySide([&] { work(0); }, [&] { work(1); });
    return handed;
}

TEST(Turns, PiecesAreHandedOnInTheirOrderUpToAStop) {
    struct tCase {
        std::size_t Count, StopAt;
    };
    for (const tCase c : {tCase{0, 99}, tCase{1, 99}, tCase{2, 99}, tCase{57, 99}, tCase{57, 0},
                          tCase{57, 1}, tCase{57, 30}, tCase{57, 56}}) {
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < c.Count && i < c.StopAt; ++i) {
            expected.push_back(i);
        }
        EXPECT_EQ(HandedOn(c.Count, c.StopAt), expected)
            << c.Count << " pieces, stopping at " << c.StopAt;
    }
}

TEST(Turns, AfterAStopNothingIsTakenAndNoLaterTurnComes) {
    tTurns turns(4);
    EXPECT_EQ(turns.Take(), 0u);
    EXPECT_EQ(turns.Take(), 1u);
    EXPECT_TRUE(turns.Await(0));
    turns.Pass(0, true);
    EXPECT_FALSE(turns.Await(1));
    EXPECT_EQ(turns.Take(), 4u);
    // A pass by a piece that does not hold the turn changes nothing.
    tTurns other(3);
    other.Pass(1);
    EXPECT_TRUE(other.Await(0));
    other.Pass(0);
    EXPECT_TRUE(other.Await(1));
}

TEST(Turns, OneThreadAloneTakesEveryTurnWithoutWaiting) {
    // Where no second thread can be had, the first one makes every piece in order.
    tTurns turns(5);
    for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(turns.Take(), i);
        ASSERT_TRUE(turns.Await(i));
        turns.Pass(i);
    }
    EXPECT_EQ(turns.Take(), 5u);
}

} // namespace
} // namespace sheetrun
