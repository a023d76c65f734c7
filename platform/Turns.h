// Numbered pieces of work made by whichever thread asks next, their results passed on in the
// pieces' order: a thread makes its piece, waits for the piece's turn, hands it on and ends
// the turn. Each thread holds one piece at a time, so no more pieces are out than threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace sheetrun {

class tTurns {
public:
    explicit tTurns(std::size_t count) : Count_(count) {}

    // The next piece not yet taken, in order from 0; Count() once all are taken or the turns
    // have stopped.
    std::size_t Take() {
        const std::lock_guard lock(Mutex_);
        return Stopped_ || Taken_ == Count_ ? Count_ : Taken_++;
    }

    // Waits until every piece before this one has ended its turn. False when the turns
    // stopped before reaching it: its result is not wanted.
    bool Await(std::size_t piece) {
        std::unique_lock lock(Mutex_);
        Changed_.wait(lock, [&] { return Stopped_ || Turn_ == piece; });
        return Turn_ == piece && !Stopped_;
    }

    // Ends the turn of the piece that holds it; with stop, no piece after it gets one.
    void Pass(std::size_t piece, bool stop = false) {
        {
            const std::lock_guard lock(Mutex_);
            if (Turn_ != piece || Stopped_) {
                return;
            }
            ++Turn_;
            Stopped_ = stop;
        }
        Changed_.notify_all();
    }

    std::size_t Count() const { return Count_; }

private:
    const std::size_t Count_;
    std::mutex Mutex_;
    std::condition_variable Changed_;
    std::size_t Taken_ = 0;
    std::size_t Turn_ = 0;
    bool Stopped_ = false;
};

} // namespace sheetrun
