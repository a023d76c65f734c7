#include "platform/FileBytes.h"

#include "platform/Files.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sheetrun {

tFileBytes::tFileBytes(std::string_view bytes) : Block_(bytes.size()), Size_(bytes.size()) {
    if (!bytes.empty()) {
        std::memcpy(Block_.Data(), bytes.data(), bytes.size());
    }
}

tFileBytes ReadFileBytes(const std::string& path) {
    tInputFile file(path);
    tFileBytes bytes;
    // Room for the size the file has now, and one byte more to see its end without a second
    // block when it has not grown.
    bytes.Block_ = tPageBlock(static_cast<std::size_t>(file.Size()) + 1);
    for (;;) {
        if (bytes.Size_ == bytes.Block_.Size()) {
            // It grew while we read: a larger block, the bytes so far moved over.
            tPageBlock larger(std::max<std::size_t>(bytes.Block_.Size() * 2, 4096));
            std::memcpy(larger.Data(), bytes.Block_.Data(), bytes.Size_);
            bytes.Block_ = std::move(larger);
        }
        const std::size_t n = file.Read(reinterpret_cast<char*>(bytes.Block_.Data()) + bytes.Size_,
                                        bytes.Block_.Size() - bytes.Size_);
        if (n == 0) {
            return bytes;
        }
        bytes.Size_ += n;
    }
}

} // namespace sheetrun
