#include "platform/SideBySide.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace sheetrun {
namespace {

TEST(SideBySide, BothRunAndTheSecondOnAnotherThread) {
    const auto here = std::this_thread::get_id();
    std::thread::id firstOn, secondOn;
    RunSideBySide([&] { firstOn = std::this_thread::get_id(); },
                  [&] { secondOn = std::this_thread::get_id(); });
    EXPECT_EQ(firstOn, here);
    EXPECT_NE(secondOn, std::thread::id());
    EXPECT_NE(secondOn, here);
}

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
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

} // namespace
} // namespace sheetrun
