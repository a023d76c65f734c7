// Preloaded into a measured process: counts heap allocations and times fsync, fdatasync and
// the locale setup calls, then writes "allocations= fsyncs= fsync_us= locale_us=" and each of
// the first eight flushes on its own ("fsync1_us=" ...) to the file named by CALLCOUNT_OUT at
// exit. A benchmark tool only; never linked into the program.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

unsigned long long gAllocations = 0;
unsigned long long gFsyncs = 0;
unsigned long long gFsyncNs = 0;
unsigned long long gLocaleNs = 0;
constexpr int kEachFsync = 8;
unsigned long long gEachFsyncNs[kEachFsync] = {};

void CountFsync(unsigned long long ns) {
    if (gFsyncs < kEachFsync) {
        gEachFsyncNs[gFsyncs] = ns;
    }
    gFsyncNs += ns;
    ++gFsyncs;
}

unsigned long long Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull +
           static_cast<unsigned long long>(ts.tv_nsec);
}

template <class tFn> tFn Next(const char* name) {
    return reinterpret_cast<tFn>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void Report() {
    const char* path = getenv("CALLCOUNT_OUT");
    if (path == nullptr) {
        return;
    }
    char text[512];
    int n = snprintf(text, sizeof text, "allocations=%llu fsyncs=%llu fsync_us=%llu locale_us=%llu",
                     gAllocations, gFsyncs, gFsyncNs / 1000, gLocaleNs / 1000);
    for (int i = 0; i < kEachFsync && i < static_cast<int>(gFsyncs) && n > 0; ++i) {
        n += snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " fsync%d_us=%llu",
                      i + 1, gEachFsyncNs[i] / 1000);
    }
    if (n > 0 && n < static_cast<int>(sizeof text) - 1) {
        text[n++] = '\n';
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && n > 0) {
        (void)!write(fd, text, static_cast<std::size_t>(n));
        close(fd);
    }
}

} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    ++gAllocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) noexcept {
    ++gAllocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) noexcept {
    ++gAllocations;
    return __libc_realloc(p, size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) noexcept {
    ++gAllocations;
    *out = __libc_memalign(align, size);
    return *out != nullptr ? 0 : 12;
}
void* aligned_alloc(std::size_t align, std::size_t size) noexcept {
    ++gAllocations;
    return __libc_memalign(align, size);
}
void free(void* p) noexcept {
    __libc_free(p);
}

int fsync(int fd) {
    static auto real = Next<int (*)(int)>("fsync");
    const auto t0 = Now();
    const int r = real(fd);
    CountFsync(Now() - t0);
    return r;
}
int fdatasync(int fd) {
    static auto real = Next<int (*)(int)>("fdatasync");
    const auto t0 = Now();
    const int r = real(fd);
    CountFsync(Now() - t0);
    return r;
}
char* setlocale(int category, const char* name) noexcept {
    static auto real = Next<char* (*)(int, const char*)>("setlocale");
    const auto t0 = Now();
    char* r = real(category, name);
    gLocaleNs += Now() - t0;
    return r;
}
locale_t newlocale(int mask, const char* name, locale_t base) noexcept {
    static auto real = Next<locale_t (*)(int, const char*, locale_t)>("newlocale");
    const auto t0 = Now();
    locale_t r = real(mask, name, base);
    gLocaleNs += Now() - t0;
    return r;
}
}
