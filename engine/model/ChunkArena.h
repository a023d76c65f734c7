// Storage for many small arrays that grow and shrink, such as the rows of a sheet: each array
// lies in one chunk of room for 1 to MaxCount values, carved from page blocks one after the
// other. A chunk given back waits on a list for its capacity and is handed out again first,
// so that a row grown cell by cell leaves its outgrown chunks to the next row instead of
// holes. Everything is given back to the system at once when the arena goes.
#pragma once

#include "platform/PageBlock.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace sheetrun::engine {

template <class T, std::size_t MaxCount> class tChunkArena {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= alignof(std::max_align_t));
    static_assert(MaxCount > 0);

public:
    // The first block is small enough for a small sheet; each next one twice the last, up to
    // a size where the system's huge pages serve it.
    static constexpr std::size_t kFirstBlock = std::size_t{16} * 1024;
    static constexpr std::size_t kLargestBlock = std::size_t{32} * 1024 * 1024;

    tChunkArena() = default;
    tChunkArena(tChunkArena&&) noexcept = default;
    tChunkArena& operator=(tChunkArena&&) noexcept = default;
    tChunkArena(const tChunkArena&) = delete;
    tChunkArena& operator=(const tChunkArena&) = delete;
    ~tChunkArena() = default;

    // Room for `count` values (1 to MaxCount), not initialised.
    T* Take(std::size_t count) {
        if (count == 0 || count > MaxCount) {
            throw std::bad_alloc();
        }
        if (tFree* chunk = Free_[count]) {
            Free_[count] = chunk->Next;
            return reinterpret_cast<T*>(chunk);
        }
        const std::size_t bytes = Bytes(count);
        if (Left_ < bytes) {
            NextBlock(bytes);
        }
        std::byte* at = Next_;
        Next_ += bytes;
        Left_ -= bytes;
        return reinterpret_cast<T*>(at);
    }

    // The chunks Take will hand out next, `bytes` of them (Bytes(count) each), come from one
    // block: a reader that knows its sizes ahead gets its room in one piece (huge pages where
    // the system has them) rather than in doubling blocks of small pages.
    void Reserve(std::size_t bytes) {
        if (Left_ < bytes) {
            NextBlock(bytes);
        }
    }

    // Gives back a chunk Take(count) handed out; its values are no longer read.
    void Give(T* chunk, std::size_t count) noexcept {
        if (chunk == nullptr || count == 0 || count > MaxCount) {
            return;
        }
        auto* free = ::new (static_cast<void*>(chunk)) tFree{Free_[count]};
        Free_[count] = free;
    }

    // Bytes of the blocks taken so far.
    std::size_t BlockBytes() const {
        std::size_t total = 0;
        for (const auto& b : Blocks_) {
            total += b.Size();
        }
        return total;
    }

private:
    // A chunk on its free list holds the link to the next one; every chunk has room for it.
    struct tFree {
        tFree* Next;
    };
    static constexpr std::size_t kAlign = std::max(alignof(T), alignof(tFree));

public:
    // The room a chunk for `count` values takes.
    static constexpr std::size_t Bytes(std::size_t count) {
        const std::size_t bytes = std::max(count * sizeof(T), sizeof(tFree));
        return (bytes + kAlign - 1) / kAlign * kAlign;
    }

private:
    void NextBlock(std::size_t atLeast) {
        std::size_t size =
            Blocks_.empty() ? kFirstBlock : std::min(Blocks_.back().Size() * 2, kLargestBlock);
        size = std::max(size, atLeast);
        Blocks_.emplace_back(size);
        // The end of the last block is too short for this chunk; it stays unused.
        Next_ = Blocks_.back().Data();
        Left_ = Blocks_.back().Size();
    }

    std::vector<tPageBlock> Blocks_;
    std::byte* Next_ = nullptr;
    std::size_t Left_ = 0;
    std::array<tFree*, MaxCount + 1> Free_{};
};

} // namespace sheetrun::engine
