// Blocks of pages for large buffers, and the allocator that gives large arrays their own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/PageAllocator.h"
#include "platform/PageBlock.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace sheetrun {
namespace {

constexpr std::size_t kMiB = std::size_t{1024} * 1024;

// Every byte of the block holds what was written there, first to last.
void ExpectWholeBlockUsable(const tPageBlock& block, std::size_t size) {
    ASSERT_EQ(block.Size(), size);
    if (size == 0) {
        return;
    }
    ASSERT_NE(block.Data(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.Data()) % alignof(std::max_align_t), 0u);
    for (std::size_t i = 0; i < size; ++i) {
        block.Data()[i] = static_cast<std::byte>(i * 7 + 3);
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (block.Data()[i] != static_cast<std::byte>(i * 7 + 3)) {
            FAIL() << "byte " << i << " of " << size;
        }
    }
}

TEST(PageBlock, SmallBlocksStayOnTheHeapLargeOnesComeFromTheSystem) {
    const struct {
        std::size_t Size;
        bool Mapped;
    } cases[] = {
        {0, false},
        {1, false},
        {4095, false},
        {tPageBlock::kSystemMin - 1, false},
        {tPageBlock::kSystemMin, true},
        {tPageBlock::kSystemMin + 1, true},
        {3 * kMiB + 5, true}, // huge-page sized, not a whole number of pages
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Size);
        const tPageBlock block(c.Size);
        EXPECT_EQ(block.Mapped(), c.Mapped);
        ExpectWholeBlockUsable(block, c.Size);
    }
}

#ifdef __linux__
TEST(PageBlock, AHugePageSizedBlockStartsOnAHugePage) {
    // Huge pages only serve whole aligned 2 MiB pieces: a block that did not start on one
    // would lose one at each end.
    for (const std::size_t size : {2 * kMiB, 5 * kMiB + 4096}) {
        const tPageBlock block(size);
        ASSERT_TRUE(block.Mapped());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.Data()) % (2 * kMiB), 0u) << size;
        ExpectWholeBlockUsable(block, size);
    }
}

// A block past a huge page is mapped to its next whole huge page; giving it back with the size
// it was asked for, as an allocator does, still gives back all of it.
TEST(PageAllocator, AnArrayGivenBackLeavesNoneOfItsPagesMapped) {
    for (const std::size_t size : {2 * kMiB + 4096, 5 * kMiB + 1}) {
        SCOPED_TRACE(size);
        tPageAllocator<char> pages;
        char* p = pages.allocate(size);
        ASSERT_NE(p, nullptr);
        p[size - 1] = 'x';
        const std::size_t page = 4096;
        const std::size_t ends[] = {size - 1, (size + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB) - 1};
        unsigned char resident = 0;
        for (const std::size_t end : ends) {
            void* at = p + end / page * page;
            EXPECT_EQ(mincore(at, page, &resident), 0) << "byte " << end << " is mapped";
        }
        pages.deallocate(p, size);
        for (const std::size_t end : ends) {
            void* at = p + end / page * page;
            errno = 0;
            EXPECT_EQ(mincore(at, page, &resident), -1) << "byte " << end << " stayed mapped";
            EXPECT_EQ(errno, ENOMEM);
        }
    }
}
#endif

TEST(PageBlock, MovingHandsTheBlockOverAndLeavesTheSourceEmpty) {
    for (const std::size_t size : {std::size_t{100}, tPageBlock::kSystemMin * 2}) {
        SCOPED_TRACE(size);
        tPageBlock a(size);
        a.Data()[size - 1] = std::byte{42};
        std::byte* data = a.Data();

        tPageBlock b(std::move(a));
        EXPECT_EQ(a.Data(), nullptr); // NOLINT(bugprone-use-after-move): checked on purpose
        EXPECT_EQ(a.Size(), 0u);
        EXPECT_EQ(b.Data(), data);
        EXPECT_EQ(b.Data()[size - 1], std::byte{42});

        tPageBlock c(tPageBlock::kSystemMin * 3); // its own block is given back on assignment
        c = std::move(b);
        EXPECT_EQ(c.Data(), data);
        EXPECT_EQ(c.Size(), size);
        EXPECT_EQ(b.Data(), nullptr); // NOLINT(bugprone-use-after-move): checked on purpose
    }
}

TEST(PageAllocator, AnArrayGrowingPastTheSystemSizeKeepsItsValues) {
    // Grown one value at a time, the array moves from the heap to the system's pages and on
    // through larger blocks of them; reserved at once, it starts there.
    constexpr std::size_t kCount = 3 * tPageBlock::kSystemMin / sizeof(double) + 17;
    std::vector<double, tPageAllocator<double>> grown;
    for (std::size_t i = 0; i < kCount; ++i) {
        grown.push_back(static_cast<double>(i) * 0.5);
    }
    std::vector<double, tPageAllocator<double>> reserved;
    reserved.reserve(kCount);
    reserved.assign(grown.begin(), grown.end());
    for (const auto* v : {&grown, &reserved}) {
        ASSERT_EQ(v->size(), kCount);
        for (std::size_t i = 0; i < kCount; ++i) {
            ASSERT_EQ((*v)[i], static_cast<double>(i) * 0.5) << i;
        }
    }
    grown.resize(10);
    grown.shrink_to_fit(); // back onto the heap, the pages given back
    EXPECT_EQ(grown.back(), 4.5);
    std::vector<double, tPageAllocator<double>> swapped;
    swapped.swap(reserved);
    EXPECT_EQ(swapped.size(), kCount);
}

} // namespace
} // namespace sheetrun
