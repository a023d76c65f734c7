#include "platform/PageBlock.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace sheetrun {

namespace {

#ifdef MADV_HUGEPAGE
constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;
#endif

std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

// The length of the system's block for `bytes` bytes: whole pages, and whole huge pages once it
// is as large as one, so that its last part is not faulted in 4 KiB at a time. UnmapPages
// works it out again from any size the block was asked for.
std::size_t BlockLength(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t length = RoundUp(bytes, page > 0 ? page : 4096);
#ifdef MADV_HUGEPAGE
    if (length >= kHugePage) {
        return RoundUp(length, kHugePage);
    }
#endif
    return length;
}

} // namespace

std::byte* MapPages(std::size_t bytes, void** mapped, std::size_t* mappedSize) noexcept {
    if (bytes > SIZE_MAX / 2) {
        return nullptr; // no system has it, and the rounding below must not wrap
    }
    const std::size_t length = BlockLength(bytes);
    std::size_t extra = 0;
#ifdef MADV_HUGEPAGE
    // Huge pages are only used for the whole, aligned ones inside the block: ask for one more
    // and trim the ends, so that the block starts on one.
    if (length >= kHugePage) {
        extra = kHugePage;
    }
#endif
    if (length + extra < length) {
        return nullptr;
    }
    void* p =
        mmap(nullptr, length + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    auto* start = static_cast<std::byte*>(p);
#ifdef MADV_HUGEPAGE
    if (extra != 0) {
        const auto address = reinterpret_cast<std::uintptr_t>(start);
        const std::size_t head = RoundUp(address, kHugePage) - address;
        if (head != 0) {
            munmap(start, head);
        }
        const std::size_t tail = extra - head;
        if (tail != 0) {
            munmap(start + head + length, tail);
        }
        start += head;
        // Only advice: a system without huge pages for this block still has the block.
        madvise(start, length, MADV_HUGEPAGE);
    }
#endif
    *mapped = start;
    *mappedSize = length;
    return start;
}

void UnmapPages(void* mapped, std::size_t mappedSize) noexcept {
    munmap(mapped, BlockLength(mappedSize));
}

void AdviseHugePages(void* start, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    if (bytes < kHugePage || first > UINTPTR_MAX - bytes) {
        return;
    }
    const std::uintptr_t from = RoundUp(first, kHugePage);
    const std::uintptr_t to = (first + bytes) / kHugePage * kHugePage;
    if (from < to) {
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
#else
    (void)start;
    (void)bytes;
#endif
}

} // namespace sheetrun
