// Pieces of work at once, where the machine has processors for them. Large transfers split
// their CPU work this way; everything else stays on one thread.
#pragma once

#include <cstddef>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace sheetrun {

// How many threads a large piece of work may be spread over: the processors this process may
// run on, at most `most`, at least one. The system answers by reading a file or asking the
// kernel: ask once per piece of work.
std::size_t ProcessorsFor(std::size_t most);

// True when a second thread can run beside this one rather than take turns with it.
inline bool SecondProcessor() {
    return ProcessorsFor(2) > 1;
}

// Where part i of n items cut into k parts as even as they go starts (i = k gives n).
constexpr std::size_t PartStart(std::size_t n, std::size_t k, std::size_t i) {
    return n / k * i + (i < n % k ? i : n % k);
}

// Runs work(0) on this thread and work(1) .. work(count - 1) on threads of their own, and
// returns when all have ended. The failure of the lowest-numbered work that failed is thrown
// once all have ended. A work whose thread cannot be started runs here, after work(0).
template <class tWork> void RunOnThreads(std::size_t count, tWork&& work) {
    std::vector<std::exception_ptr> failed(count);
    const auto run = [&](std::size_t i) noexcept {
        try {
            work(i);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count);
    std::size_t started = 1;
    for (; started < count; ++started) {
        try {
            threads.emplace_back(run, started);
        } catch (...) {
            break; // the rest run here
        }
    }
    run(0);
    for (std::size_t i = started; i < count; ++i) {
        run(i);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const std::exception_ptr& e : failed) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

// Runs first() on this thread and second() on a thread of its own, and returns when both have
// ended. An exception from either is thrown here once both have ended, first()'s before
// second()'s. Where no thread can be started, second() runs here after first().
template <class tFirst, class tSecond> void RunSideBySide(tFirst&& first, tSecond&& second) {
    RunOnThreads(2, [&](std::size_t i) {
        if (i == 0) {
            std::forward<tFirst>(first)();
        } else {
            std::forward<tSecond>(second)();
        }
    });
}

} // namespace sheetrun
