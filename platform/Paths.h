// Paths as the program takes them: made absolute against the current directory by the
// platform's rule, and nothing folded.
#pragma once

#include <string>
#include <string_view>

namespace sheetrun {

enum class tPathRule {
    Posix,   // a path starting with "/" is absolute; the current directory ends with "/"
    Windows, // a path whose second character is ":" is absolute; the directory ends with "\"
};

#ifdef _WIN32
inline constexpr tPathRule kNativePathRule = tPathRule::Windows;
#else
inline constexpr tPathRule kNativePathRule = tPathRule::Posix;
#endif

// The process's current directory, ending in the path separator.
std::string CurrentDir(tPathRule rule = kNativePathRule);

// The path made absolute: an absolute path is used unchanged, any other is put behind
// currentDir. Nothing is folded.
std::string ResolvePath(std::string_view currentDir, std::string_view path,
                        tPathRule rule = kNativePathRule);

} // namespace sheetrun
