#include "platform/Paths.h"

#if defined(_WIN32)
#include <filesystem>
#else
#include <cerrno>
#include <system_error>
#include <unistd.h>
#endif

namespace sheetrun {

namespace {

#if defined(_WIN32)
std::string WorkingFolder() {
    return std::filesystem::current_path().string();
}
#else
// getcwd rather than std::filesystem: that one brings the C++ runtime's streams and locales
// into the program, and with them pages that each start relocates.
std::string WorkingFolder() {
    std::string dir(256, '\0');
    while (::getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot get the current folder");
        }
        dir.resize(dir.size() * 2);
    }
    dir.resize(std::char_traits<char>::length(dir.c_str()));
    return dir;
}
#endif

} // namespace

std::string CurrentDir(tPathRule rule) {
    std::string dir = WorkingFolder();
    const char separator = rule == tPathRule::Windows ? '\\' : '/';
    if (dir.empty() || dir.back() != separator) {
        dir += separator;
    }
    return dir;
}

std::string ResolvePath(std::string_view currentDir, std::string_view path, tPathRule rule) {
    const bool absolute = rule == tPathRule::Windows ? (path.size() >= 2 && path[1] == ':')
                                                     : (!path.empty() && path[0] == '/');
    if (absolute) {
        return std::string(path);
    }
    std::string resolved(currentDir);
    resolved += path;
    return resolved;
}

} // namespace sheetrun
