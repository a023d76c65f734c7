// Two pieces of work at once, where the machine has a second processor for the other one.
// Large transfers split their CPU work in two this way; everything else stays on one thread.
#pragma once

#include <exception>
#include <thread>
#include <utility>

namespace sheetrun {

// True when a second thread can run beside this one rather than take turns with it.
inline bool SecondProcessor() {
    return std::thread::hardware_concurrency() > 1;
}

// Runs first() on this thread and second() on a thread of its own, and returns when both have
// ended. An exception from either is thrown here once both have ended, first()'s before
// second()'s. Where no thread can be started, second() runs here after first().
template <class tFirst, class tSecond> void RunSideBySide(tFirst&& first, tSecond&& second) {
    std::exception_ptr secondFailed;
    auto runSecond = [&]() noexcept {
        try {
            std::forward<tSecond>(second)();
        } catch (...) {
            secondFailed = std::current_exception();
        }
    };
    std::thread other;
    try {
        other = std::thread(runSecond);
    } catch (...) {
        // No thread to be had: the same work, one after the other.
        std::forward<tFirst>(first)();
        runSecond();
        if (secondFailed) {
            std::rethrow_exception(secondFailed);
        }
        return;
    }
    std::exception_ptr firstFailed;
    try {
        std::forward<tFirst>(first)();
    } catch (...) {
        firstFailed = std::current_exception();
    }
    other.join();
    if (firstFailed) {
        std::rethrow_exception(firstFailed);
    }
    if (secondFailed) {
        std::rethrow_exception(secondFailed);
    }
}

} // namespace sheetrun
