// Loaded before the C library into the program under test (LD_PRELOAD), this makes one call
// of the file layer fail: the SHEETRUN_FAIL_AT-th call (1-based) of the function named by
// SHEETRUN_FAIL_CALL (write, pwrite, pread, fsync, fdatasync, rename, linkat or flock) fails with
// EIO, and the file named by SHEETRUN_FAIL_MARK is created so that the test knows the failure
// happened. Every other call goes through unchanged. SHEETRUN_FAIL_COUNT makes that many calls fail
// from there on, SHEETRUN_FAIL_ERRNO (a number) gives another error than EIO.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::atomic<int> gCalls{0}; // calls may come from several threads

template <class tFn> tFn Next(const char* name) {
    return reinterpret_cast<tFn>(::dlsym(RTLD_NEXT, name));
}

// Counts this call of name and decides whether it fails.
bool Fails(const char* name) {
    const char* which = std::getenv("SHEETRUN_FAIL_CALL");
    const char* at = std::getenv("SHEETRUN_FAIL_AT");
    if (which == nullptr || at == nullptr || std::strcmp(which, name) != 0) {
        return false;
    }
    const char* count = std::getenv("SHEETRUN_FAIL_COUNT");
    const int first = std::atoi(at);
    const int last = first + (count != nullptr ? std::atoi(count) : 1) - 1;
    const int call = ++gCalls;
    if (call < first || call > last) {
        return false;
    }
    if (const char* mark = std::getenv("SHEETRUN_FAIL_MARK")) {
        using tOpen = int (*)(const char*, int, ...);
        static const auto realOpen = Next<tOpen>("open");
        const int fd = realOpen(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    const char* code = std::getenv("SHEETRUN_FAIL_ERRNO");
    errno = code != nullptr ? std::atoi(code) : EIO;
    return true;
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    return Fails("write") ? -1 : real(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return Fails("pwrite") ? -1 : real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    return Fails("pwrite") ? -1 : real(fd, buffer, size, offset);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    static const auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return Fails("pread") ? -1 : real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
    static const auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    return Fails("pread") ? -1 : real(fd, buffer, size, offset);
}

int fsync(int fd) {
    static const auto real = Next<int (*)(int)>("fsync");
    return Fails("fsync") ? -1 : real(fd);
}

int fdatasync(int fd) {
    static const auto real = Next<int (*)(int)>("fdatasync");
    return Fails("fdatasync") ? -1 : real(fd);
}

int rename(const char* from, const char* to) {
    static const auto real = Next<int (*)(const char*, const char*)>("rename");
    return Fails("rename") ? -1 : real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    static const auto real = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return Fails("linkat") ? -1 : real(fromDir, from, toDir, to, flags);
}

int flock(int fd, int operation) {
    static const auto real = Next<int (*)(int, int)>("flock");
    return Fails("flock") ? -1 : real(fd, operation);
}

} // extern "C"
