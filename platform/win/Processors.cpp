/*
 * Caps a requested count at the hardware's thread count.
 */
#include "platform/SideBySide.h"

#include <algorithm>
#include <thread>

namespace sheetrun {

std::size_t ProcessorsFor(std::size_t most) {
    const std::size_t have = std::thread::hardware_concurrency();
    // An undeterminable count is 0, which still gives 1.
    return std::max<std::size_t>(1, std::min(have, most));
}

} // namespace sheetrun
