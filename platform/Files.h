// File access as the program needs it: files read whole or in pieces, writes made atomic,
// appends in place, advisory locks with a bounded wait.
//
// Only regular files are ever read or replaced (after following symbolic links): a FIFO, a
// device node or a folder at a path is refused without waiting on it, and never replaced.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace sheetrun {

// The file could not be opened at all (missing, no permission): a caller may count it as
// absent. Every other failure of a read is a plain std::system_error (or std::bad_alloc).
class tOpenError : public std::system_error {
public:
    using std::system_error::system_error;
};

// A regular file read from start to end. Readers are allowed beside us, writers are not.
class tInputFile {
public:
    // Throws tOpenError when the file cannot be opened, std::system_error when it is not a
    // regular file; a FIFO is refused at once instead of waiting for a writer.
    explicit tInputFile(const std::string& path);
    ~tInputFile();
    tInputFile(const tInputFile&) = delete;
    tInputFile& operator=(const tInputFile&) = delete;

    // Up to size bytes into buffer; 0 at the end of the file. Throws on a failed read.
    std::size_t Read(char* buffer, std::size_t size);
    // Up to size bytes from the offset, the place Read goes on from left alone (it may be
    // called from two threads at once); 0 at or past the end.
    std::size_t ReadAt(char* buffer, std::size_t size, std::uint64_t offset);
    std::uint64_t Size() const { return Size_; }

private:
    std::intptr_t Handle_ = -1;
    std::uint64_t Size_ = 0;
    std::string Path_;
};

// Up to size bytes from the offset through readAt(buffer, size, offset), which gives fewer than
// asked when it likes and 0 at the end: as many as there are, stopping early only at the end.
template <class tReadAt>
std::size_t ReadFullAt(tReadAt&& readAt, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = readAt(buffer + got, size - got, offset + got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

// Reads the whole file (see tInputFile for what throws what).
std::string ReadWholeFile(const std::string& path);

// Writes the bytes to a new file beside the target and renames it over the target, so a
// failed or interrupted write leaves the old file as it was; the folder is flushed after the
// rename so that the replacement itself is durable (a folder that cannot be flushed is not
// a failure: the new file is in place by then). The new file takes the target's
// permissions; a target that is a symbolic link is written through to the file it names. A
// target that is not a regular file, or that is read-only (no write permission for us, or no
// write permission bit at all, which even the superuser respects here), is refused and left
// alone. Throws on any failure; nothing new is left behind in the folder.
void WriteFileAtomic(const std::string& path, std::string_view bytes);

// The same write made in pieces, so that a large file need not be held whole: the pieces go
// to the new file as they come, and Commit flushes it and renames it over the target under
// the rules above. Until Commit the target is as it was; an object destroyed without it
// takes its new file away. The constructor makes the checks and the new file, and throws as
// WriteFileAtomic does.
class tAtomicFile {
public:
    explicit tAtomicFile(const std::string& path);
    ~tAtomicFile();
    tAtomicFile(const tAtomicFile&) = delete;
    tAtomicFile& operator=(const tAtomicFile&) = delete;

    // Appends at the file's position, which only Write moves.
    void Write(std::string_view bytes);
    // Writes at a given offset, for a file whose parts are made out of order; a gap left
    // before the end reads as zeros.
    void WriteAt(std::uint64_t offset, std::string_view bytes);
    // Flushes, renames and flushes the folder; Write and Commit are not called after it.
    void Commit();

private:
    void Wrote(std::size_t bytes);

    struct tState;
    std::unique_ptr<tState> State_;
};

// Appends the bytes at the end of an existing regular, writable file, in place, and flushes
// it. On any failure the file is cut back to its old length before this throws.
void AppendToFile(const std::string& path, std::string_view bytes);

bool FileExists(const std::string& path);

// Something exists at the path (after following links) that is not a regular file: a folder,
// FIFO, socket or device node. Nothing the program reads or writes may be one.
bool IsSpecialFile(const std::string& path);

enum class tLockKind { Shared, Exclusive };

// How long a lock is waited for: SHEETRUN_LOCK_WAIT seconds (a whole number, 0 for one try),
// 60 seconds when unset or not a number.
std::chrono::milliseconds LockWaitFromEnvironment();

// The lock could not be had within the wait.
class tLockTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An advisory lock on a lock file, held while the object lives. An exclusive lock creates the
// file when missing; a shared one only opens an existing file, and throws tOpenError when
// there is none (nobody who writes has ever locked it). Throws tLockTimeout when the lock is
// not had within wait, std::system_error on other failures.
class tFileLock {
public:
    explicit tFileLock(const std::string& path, tLockKind kind = tLockKind::Exclusive,
                       std::chrono::milliseconds wait = LockWaitFromEnvironment());
    ~tFileLock();
    tFileLock(const tFileLock&) = delete;
    tFileLock& operator=(const tFileLock&) = delete;

private:
    std::intptr_t Handle_ = -1;
};

} // namespace sheetrun
