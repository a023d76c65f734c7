#include "platform/SideBySide.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace sheetrun {

std::size_t ProcessorsFor(std::size_t most) {
    std::size_t have = std::thread::hardware_concurrency();
#if defined(__linux__)
    // The processors this process is allowed onto (taskset, a container's cpuset), which may
    // be fewer than the machine's.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        have = static_cast<std::size_t>(CPU_COUNT(&allowed));
    }
#endif
    return std::max<std::size_t>(1, std::min(have, most));
}

} // namespace sheetrun
