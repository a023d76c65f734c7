#include "platform/Paths.h"

#include <filesystem>

namespace sheetrun {

std::string CurrentDir(tPathRule rule) {
    std::string dir = std::filesystem::current_path().string();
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
