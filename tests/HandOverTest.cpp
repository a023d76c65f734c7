/*
 * Runs a giver and a taker side by side on a bounded hand-over and checks how the exchange ends.
 * The giver either closes it, after which Take returns false once nothing is left, or is refused
 * by Give after the taker gives up.
 */
#include "platform/HandOver.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/SideBySide.h"

namespace sheetrun {
namespace {

TEST(HandOver, BatchesArriveInOrderThroughASmallBound) {
    for (const std::size_t bound : {std::size_t{1}, std::size_t{3}}) {
        tHandOver<std::vector<int>> hand(bound);
        std::vector<int> taken;
        RunSideBySide(
            [&] {
                std::vector<int> batch;
                while (hand.Take(batch)) {
                    taken.insert(taken.end(), batch.begin(), batch.end());
                }
            },
            [&] {
                // Makes 100 batches of ten, far more than either bound; i = 20 gives 20 to 29.
                for (int i = 0; i < 1000; i += 10) {
                    std::vector<int> batch;
                    for (int k = i; k < i + 10; ++k) {
                        batch.push_back(k);
                    }
                    EXPECT_TRUE(hand.Give(std::move(batch)));
                }
                // Without this the taker's loop would have no end to see.
                hand.Close();
            });
        // Stops here on a short result, so the loop below cannot index past its end.
        ASSERT_EQ(taken.size(), 1000u) << "bound " << bound;
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(taken[static_cast<std::size_t>(i)], i) << "bound " << bound;
        }
    }
}

TEST(HandOver, ClosedWithNothingGivenEndsAtOnce) {
    tHandOver<int> hand(2);
    hand.Close();
    int batch = 0;
    EXPECT_FALSE(hand.Take(batch));
}

TEST(HandOver, GivingUpLetsAWaitingGiverGo) {
    tHandOver<int> hand(1);
    bool refused = false;
    RunSideBySide(
        [&] {
            int batch = 0;
            EXPECT_TRUE(hand.Take(batch));
            EXPECT_EQ(batch, 0);
            hand.GiveUp(); // the giver is waiting for room, or about to
        },
        [&] {
            // Numbers may still be accepted before GiveUp runs, so the loop goes on until the
            // first refusal.
            for (int i = 0; !refused && i < 100; ++i) {
                refused = !hand.Give(i);
            }
        });
    EXPECT_TRUE(refused);
}

} // namespace
} // namespace sheetrun
