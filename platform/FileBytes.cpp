#include "platform/FileBytes.h"

#include "platform/Files.h"
#include "platform/SideBySide.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace sheetrun {

tFileBytes::tFileBytes(std::string_view bytes) : Block_(bytes.size()), Size_(bytes.size()) {
    if (!bytes.empty()) {
        std::memcpy(Block_.Data(), bytes.data(), bytes.size());
    }
}

namespace {

// A file this large is read in parts at once, each on a thread of its own: most of a read
// into fresh memory is the system clearing its pages, which several processors do sooner.
constexpr std::size_t kPartsFrom = std::size_t{4} << 20;
// The most parts: past this the threads' start costs more than the clearing they share.
constexpr std::size_t kMostParts = 4;
// The parts meet at multiples of this, so that no huge page is cleared by two threads.
constexpr std::size_t kPartAlign = std::size_t{2} << 20;

} // namespace

tFileBytes ReadFileBytes(const std::string& path) {
    tInputFile file(path);
    tFileBytes bytes;
    // Room for the size the file has now, and one byte more to see its end without a second
    // block when it has not grown.
    const auto size = static_cast<std::size_t>(file.Size());
    bytes.Block_ = tPageBlock(size + 1);
    auto* data = reinterpret_cast<char*>(bytes.Block_.Data());
    const std::size_t parts = size >= kPartsFrom ? ProcessorsFor(kMostParts) : 1;
    if (parts > 1) {
        // Parts of whole huge pages, as few as that many threads need; the last takes the rest.
        const std::size_t part = (size / parts + kPartAlign - 1) / kPartAlign * kPartAlign;
        const std::size_t count = (size + part - 1) / part;
        std::vector<std::size_t> got(count);
        RunOnThreads(count, [&](std::size_t i) {
            const std::size_t from = i * part;
            got[i] = ReadFullAt([&file](char* buffer, std::size_t n,
                                        std::uint64_t at) { return file.ReadAt(buffer, n, at); },
                                data + from, std::min(part, size - from), from);
        });
        // A file cut short while it was read keeps what came before the first gap; the rest is
        // read again below, as one read after the other would have found it.
        bytes.Size_ = 0;
        for (std::size_t i = 0; i < count; ++i) {
            bytes.Size_ += got[i];
            if (got[i] < std::min(part, size - i * part)) {
                break;
            }
        }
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
