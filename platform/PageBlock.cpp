#include "platform/PageBlock.h"

#include <utility>

namespace sheetrun {

tPageBlock::tPageBlock(std::size_t bytes) : Size_(bytes) {
    if (bytes >= kSystemMin) {
        Data_ = MapPages(bytes, &Mapped_, &MappedSize_);
    }
    if (Data_ == nullptr && bytes > 0) {
        // Small, or the system said no: the heap's block serves just as well, page by page.
        Heap_ = std::make_unique_for_overwrite<std::byte[]>(bytes);
        Data_ = Heap_.get();
    }
}

tPageBlock::~tPageBlock() {
    Release();
}

tPageBlock::tPageBlock(tPageBlock&& other) noexcept
    : Data_(std::exchange(other.Data_, nullptr)), Size_(std::exchange(other.Size_, 0)),
      Heap_(std::move(other.Heap_)), Mapped_(std::exchange(other.Mapped_, nullptr)),
      MappedSize_(std::exchange(other.MappedSize_, 0)) {}

tPageBlock& tPageBlock::operator=(tPageBlock&& other) noexcept {
    if (this != &other) {
        Release();
        Data_ = std::exchange(other.Data_, nullptr);
        Size_ = std::exchange(other.Size_, 0);
        Heap_ = std::move(other.Heap_);
        Mapped_ = std::exchange(other.Mapped_, nullptr);
        MappedSize_ = std::exchange(other.MappedSize_, 0);
    }
    return *this;
}

void tPageBlock::Release() noexcept {
    if (Mapped_ != nullptr) {
        UnmapPages(Mapped_, MappedSize_);
        Mapped_ = nullptr;
        MappedSize_ = 0;
    }
    Heap_.reset();
    Data_ = nullptr;
    Size_ = 0;
}

} // namespace sheetrun
