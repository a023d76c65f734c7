// A block of memory for large buffers: whole pages taken from the system and given back to
// it at once, so that a buffer of many megabytes costs a few page faults (huge pages where the
// system has them) instead of one per 4 KiB, and leaves no holes in the heap when it goes.
// Small blocks stay on the heap, where they cost nothing more than any allocation.
#pragma once

#include <cstddef>
#include <memory>

namespace sheetrun {

class tPageBlock {
public:
    // Blocks at least this large come from the system; smaller ones from the heap.
    static constexpr std::size_t kSystemMin = std::size_t{256} * 1024;
    // System blocks at least this large are served in huge pages where the system has them.
    static constexpr std::size_t kHugeMin = std::size_t{2} * 1024 * 1024;

    tPageBlock() = default;
    // Room for at least `bytes` bytes, not cleared. Throws std::bad_alloc when neither the
    // system nor the heap has it.
    explicit tPageBlock(std::size_t bytes);
    ~tPageBlock();
    tPageBlock(tPageBlock&& other) noexcept;
    tPageBlock& operator=(tPageBlock&& other) noexcept;
    tPageBlock(const tPageBlock&) = delete;
    tPageBlock& operator=(const tPageBlock&) = delete;

    std::byte* Data() const { return Data_; }
    std::size_t Size() const { return Size_; }
    // The block came from the system rather than the heap.
    bool Mapped() const { return Mapped_ != nullptr; }

private:
    void Release() noexcept;

    std::byte* Data_ = nullptr;
    std::size_t Size_ = 0;
    std::unique_ptr<std::byte[]> Heap_;
    void* Mapped_ = nullptr; // the system's block, as the system handed it out
    std::size_t MappedSize_ = 0;
};

// The system's side, one implementation per platform: a block of at least `bytes` bytes (its
// start and length in *mapped and *mappedSize, to give back with UnmapPages), or nullptr when
// the system refuses it. The block starts at the address returned, and UnmapPages gives it
// back whole given that address and any size from `bytes` to *mappedSize.
std::byte* MapPages(std::size_t bytes, void** mapped, std::size_t* mappedSize) noexcept;
void UnmapPages(void* mapped, std::size_t mappedSize) noexcept;
// Asks the system to serve the whole huge pages inside [start, start + bytes), memory of
// ours not yet touched (a large array just reserved on the heap), as huge pages when it first
// touches them. Only advice: nothing changes where the system has no huge pages.
void AdviseHugePages(void* start, std::size_t bytes) noexcept;

} // namespace sheetrun
