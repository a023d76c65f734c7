// A new file's data flushed to the disk on a thread of its own while its writer goes on
// making the rest, so that the flush which makes the whole file durable waits for the last
// piece only. Starting the write-out alone does not do this where a flush costs by the bytes
// it carries whenever they were written (a virtual disk empties its host's cache on a flush).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace sheetrun {

class tFlushAhead {
public:
    explicit tFlushAhead(int fd) noexcept : Fd_(fd) {}
    // Waits for a flush under way; the descriptor must still be open.
    ~tFlushAhead();
    tFlushAhead(const tFlushAhead&) = delete;
    tFlushAhead& operator=(const tFlushAhead&) = delete;

    // Asks for what has been written so far to be flushed, and returns at once. The first call
    // starts the thread; where none can be started, nothing is flushed ahead.
    void Ask();

    // Waits for the flush under way and ends the thread. Returns the errno of the first flush
    // that failed, 0 when none did: the system reports a write-back failure to one flush of a
    // descriptor only, so a later flush of the file may succeed where this one failed.
    int Finish();

private:
    void Serve();

    int Fd_;
    std::mutex Mutex_;
    std::condition_variable Wake_;
    bool Asked_ = false;
    bool Stop_ = false;
    int Error_ = 0;
    std::thread Thread_;
};

} // namespace sheetrun
