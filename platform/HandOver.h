// A bounded hand-over of items from a filling side to a using side, for work split over two
// threads (RunSideBySide): the filler fills a small ring of reused items in order, the user
// takes them in that order. The fill runs on one side at a time: on the filler's thread, or on
// the user's own when nothing is ready and no one is filling (the filler's thread has not
// started, or never will), so the user never waits on a thread that does not run.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

namespace sheetrun {

// fill(item) fills the item and returns true, or returns false when there is nothing more (the
// item then unused). What the fill throws reaches the user in order, after the items filled
// before it. kSlots items are made once and reused.
template <class tItem, std::size_t kSlots> class tHandOver {
    static_assert(kSlots >= 2);

public:
    explicit tHandOver(std::function<bool(tItem&)> fill) : Fill_(std::move(fill)) {}
    tHandOver(const tHandOver&) = delete;
    tHandOver& operator=(const tHandOver&) = delete;

    // The filler's side: fills items while there is room, until the fill is done or fails or
    // the user stops. Never throws what the fill throws (the user gets it).
    void Produce() {
        std::unique_lock lock(Mutex_);
        for (;;) {
            Changed_.wait(lock, [&] {
                return Stopped_ || Ended_ || (!Filling_ && Filled_ - Released_ < kSlots);
            });
            if (Stopped_ || Ended_) {
                return;
            }
            FillOne(lock);
        }
    }

    // The user's side: the next item in order, or nullptr once there is no more. The item is
    // the user's until the next call. Throws what the fill threw, once the items before it are
    // taken.
    tItem* Next() {
        std::unique_lock lock(Mutex_);
        if (Released_ < Taken_) {
            Released_ = Taken_; // the item lent last time goes back to be filled again
            Changed_.notify_all();
        }
        for (;;) {
            if (Stopped_) {
                return nullptr;
            }
            if (Taken_ < Filled_) {
                return &Items_[Taken_++ % kSlots];
            }
            if (Failure_) {
                std::rethrow_exception(Failure_);
            }
            if (Ended_) {
                return nullptr;
            }
            if (!Filling_) {
                FillOne(lock); // the ring is empty and nobody fills it: fill it here
            } else {
                Changed_.wait(lock);
            }
        }
    }

    // The user ends the hand-over: the filler returns after the fill at hand, Next gives
    // nothing more.
    void Stop() {
        const std::lock_guard lock(Mutex_);
        Stopped_ = true;
        Changed_.notify_all();
    }

private:
    // Called with the lock held and room for an item; fills it with the lock released.
    void FillOne(std::unique_lock<std::mutex>& lock) {
        Filling_ = true;
        tItem& item = Items_[Filled_ % kSlots];
        lock.unlock();
        bool filled = false;
        std::exception_ptr failure;
        try {
            filled = Fill_(item);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        Filling_ = false;
        if (filled) {
            ++Filled_;
        } else {
            Ended_ = true;
            Failure_ = failure;
        }
        Changed_.notify_all();
    }

    std::function<bool(tItem&)> Fill_;
    std::array<tItem, kSlots> Items_{};
    std::mutex Mutex_;
    std::condition_variable Changed_;
    std::size_t Filled_ = 0;   // items filled so far
    std::size_t Taken_ = 0;    // of them, lent to the user
    std::size_t Released_ = 0; // of them, given back
    bool Filling_ = false;     // a fill is under way on one side
    bool Ended_ = false;       // the fill said there is no more, or failed
    bool Stopped_ = false;
    std::exception_ptr Failure_;
};

} // namespace sheetrun
