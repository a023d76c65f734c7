/*
 * Ask sets a flag under the mutex and wakes Serve, which runs fdatasync with the mutex released.
 * Asks made during one flush merge into a single further flush. Finish stops and joins the thread,
 * then reports the first error.
 */
#include "platform/posix/FlushAhead.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace sheetrun {

tFlushAhead::~tFlushAhead() {
    (void)Finish();
}

void tFlushAhead::Ask() {
    if (!Thread_.joinable()) {
        try {
            Thread_ = std::thread([this] { Serve(); });
        } catch (const std::system_error&) {
            return; // the final flush carries the whole file instead
        }
    }
    {
        const std::lock_guard<std::mutex> lock(Mutex_);
        Asked_ = true;
    }
    Wake_.notify_one();
}

int tFlushAhead::Finish() {
    if (Thread_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(Mutex_);
            Stop_ = true;
        }
        Wake_.notify_one();
        Thread_.join();
    }
    // Needs no lock: the thread has been joined or was never started.
    return Error_;
}

void tFlushAhead::Serve() {
    std::unique_lock<std::mutex> lock(Mutex_);
    for (;;) {
        Wake_.wait(lock, [this] { return Asked_ || Stop_; });
        if (Stop_) {
            return; // what is asked now is the final flush's to carry
        }
        // Cleared before the flush, so an Ask arriving meanwhile causes another.
        Asked_ = false;
        lock.unlock();
        const int failed = ::fdatasync(Fd_) == 0 ? 0 : errno;
        lock.lock();
        if (failed != 0 && Error_ == 0) {
            Error_ = failed;
        }
    }
}

} // namespace sheetrun
