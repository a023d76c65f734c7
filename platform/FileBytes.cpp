#include "platform/FileBytes.h"

#include "platform/Files.h"
#include "platform/SideBySide.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sheetrun {

tFileBytes::tFileBytes(std::string_view bytes) : Block_(bytes.size()), Size_(bytes.size()) {
    if (!bytes.empty()) {
        std::memcpy(Block_.Data(), bytes.data(), bytes.size());
    }
}

namespace {

// A file this large is read as two halves at once, one on a second thread: most of a read
// into fresh memory is the system clearing its pages, which two processors do in half the time.
constexpr std::size_t kHalvesFrom = std::size_t{4} << 20;
// The halves meet at a multiple of this, so that no huge page is cleared by both threads.
constexpr std::size_t kHalfAlign = std::size_t{2} << 20;

// Reads up to size bytes from the offset, stopping early only at the end of the file.
std::size_t ReadFull(tInputFile& file, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = file.ReadAt(buffer + got, size - got, offset + got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

} // namespace

tFileBytes ReadFileBytes(const std::string& path) {
    tInputFile file(path);
    tFileBytes bytes;
    // Room for the size the file has now, and one byte more to see its end without a second
    // block when it has not grown.
    const auto size = static_cast<std::size_t>(file.Size());
    bytes.Block_ = tPageBlock(size + 1);
    auto* data = reinterpret_cast<char*>(bytes.Block_.Data());
    if (size >= kHalvesFrom && SecondProcessor()) {
        const std::size_t half = size / 2 / kHalfAlign * kHalfAlign;
        std::size_t first = 0;
        std::size_t second = 0;
        RunSideBySide([&] { first = ReadFull(file, data, half, 0); },
                      [&] { second = ReadFull(file, data + half, size - half, half); });
        // A file cut short while it was read keeps what came before the gap; the rest is read
        // again below, as one read after the other would have found it.
        bytes.Size_ = first < half ? first : half + second;
    }
    for (;;) {
        if (bytes.Size_ == bytes.Block_.Size()) {
            // It grew while we read: a larger block, the bytes so far moved over.
            tPageBlock larger(std::max<std::size_t>(bytes.Block_.Size() * 2, 4096));
            std::memcpy(larger.Data(), bytes.Block_.Data(), bytes.Size_);
            bytes.Block_ = std::move(larger);
        }
        const std::size_t n =
            file.ReadAt(reinterpret_cast<char*>(bytes.Block_.Data()) + bytes.Size_,
                        bytes.Block_.Size() - bytes.Size_, bytes.Size_);
        if (n == 0) {
            return bytes;
        }
        bytes.Size_ += n;
    }
}

} // namespace sheetrun
