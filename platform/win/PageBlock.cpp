#include "platform/PageBlock.h"

#include <windows.h>

namespace sheetrun {

std::byte* MapPages(std::size_t bytes, void** mapped, std::size_t* mappedSize) noexcept {
    // Large pages need a privilege an ordinary user lacks: plain committed pages.
    void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) {
        return nullptr;
    }
    *mapped = p;
    *mappedSize = bytes;
    return static_cast<std::byte*>(p);
}

void UnmapPages(void* mapped, std::size_t /*mappedSize*/) noexcept {
    VirtualFree(mapped, 0, MEM_RELEASE);
}

void AdviseHugePages(void* /*start*/, std::size_t /*bytes*/) noexcept {
    // Large pages need a privilege an ordinary user lacks: nothing to ask for.
}

} // namespace sheetrun
