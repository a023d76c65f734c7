// A bounded hand-over of batches from one thread to another, in order: the giver waits while
// the bound's worth of batches wait to be taken, the taker while none does. Either side can
// end it: the giver by closing (the taker takes what is left, then hears of the end), the
// taker by giving up (a giver waiting or giving later hears of it and stops).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace sheetrun {

template <class T> class tHandOver {
public:
    explicit tHandOver(std::size_t most) : Most_(most > 0 ? most : 1) {}

    // Hands the batch over; false when the taker has given up (the batch is dropped).
    bool Give(T batch) {
        std::unique_lock lock(Mutex_);
        Room_.wait(lock, [&] { return Waiting_.size() < Most_ || GivenUp_; });
        if (GivenUp_) {
            return false;
        }
        Waiting_.push_back(std::move(batch));
        Ready_.notify_one();
        return true;
    }

    // No more batches come.
    void Close() {
        const std::lock_guard lock(Mutex_);
        Closed_ = true;
        Ready_.notify_all();
    }

    // The next batch into batch; false once the hand-over is closed and nothing is left.
    bool Take(T& batch) {
        std::unique_lock lock(Mutex_);
        Ready_.wait(lock, [&] { return !Waiting_.empty() || Closed_; });
        if (Waiting_.empty()) {
            return false;
        }
        batch = std::move(Waiting_.front());
        Waiting_.pop_front();
        Room_.notify_one();
        return true;
    }

    // The taker takes no more: what waits is dropped and the giver is let go.
    void GiveUp() {
        const std::lock_guard lock(Mutex_);
        GivenUp_ = true;
        Waiting_.clear();
        Room_.notify_all();
    }

private:
    const std::size_t Most_;
    std::mutex Mutex_;
    std::condition_variable Room_;  // the giver waits on it
    std::condition_variable Ready_; // the taker waits on it
    std::deque<T> Waiting_;
    bool Closed_ = false;
    bool GivenUp_ = false;
};

} // namespace sheetrun
