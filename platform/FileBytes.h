// The bytes of a whole file, read straight into a block of their own (tPageBlock): no copy on
// the way and, for a large file, a few page faults instead of one per page. The file is read,
// never mapped: a file cut short by another program while we hold it must not take us down.
#pragma once

#include "platform/PageBlock.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace sheetrun {

class tFileBytes {
public:
    tFileBytes() = default;
    // A copy of bytes already in memory.
    explicit tFileBytes(std::string_view bytes);

    std::string_view View() const { return {reinterpret_cast<const char*>(Block_.Data()), Size_}; }
    const char* data() const { return View().data(); }
    std::size_t size() const { return Size_; }
    bool empty() const { return Size_ == 0; }

private:
    friend tFileBytes ReadFileBytes(const std::string& path);

    tPageBlock Block_;
    std::size_t Size_ = 0;
};

// Reads the whole file, to its end even when it grows while being read (see tInputFile for
// what throws what).
tFileBytes ReadFileBytes(const std::string& path);

} // namespace sheetrun
