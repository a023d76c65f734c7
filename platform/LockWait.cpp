#include <cerrno>
#include <cstdlib>

#include "platform/Files.h"

namespace sheetrun {

std::chrono::milliseconds LockWaitFromEnvironment() {
    const char* text = std::getenv("SHEETRUN_LOCK_WAIT");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        errno = 0;
        const long seconds = std::strtol(text, &end, 10);
        if (*end == '\0' && errno == 0 && seconds >= 0 && seconds <= 24L * 3600) {
            return std::chrono::seconds(seconds);
        }
    }
    return std::chrono::seconds(60);
}

} // namespace sheetrun
