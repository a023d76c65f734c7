// An allocator for standard containers whose arrays grow large (a value per line of a data
// file): an array of tPageBlock::kSystemMin bytes or more gets pages of its own from the
// system, huge pages where it has them, as a tPageBlock does; smaller ones come from the heap.
#pragma once

#include "platform/PageBlock.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

namespace sheetrun {

template <class T> class tPageAllocator {
public:
    using value_type = T;

    tPageAllocator() = default;
    template <class U> tPageAllocator(const tPageAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        if (!FromSystem(n)) {
            return std::allocator<T>().allocate(n);
        }
        void* mapped = nullptr;
        std::size_t mappedSize = 0;
        std::byte* p = MapPages(n * sizeof(T), &mapped, &mappedSize);
        if (p == nullptr) {
            // The heap would have to ask the system for a block this large too.
            throw std::bad_alloc();
        }
        return reinterpret_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (FromSystem(n)) {
            // The system's block starts where the array does.
            UnmapPages(p, n * sizeof(T));
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }

    template <class U> bool operator==(const tPageAllocator<U>& /*other*/) const noexcept {
        return true;
    }

private:
    static bool FromSystem(std::size_t n) { return n * sizeof(T) >= tPageBlock::kSystemMin; }
};

} // namespace sheetrun
