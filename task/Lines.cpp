/*
 * Joins line splitting to whole-file access: loading reads and then splits, saving joins and then
 * writes. A file with lone LF breaks therefore comes back with CR LF once loaded and saved.
 */
#include "task/Lines.h"

#include "platform/Files.h"

namespace sheetrun {

tLines SplitLines(std::string_view text) {
    tLines lines;
    ForEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string JoinLines(const tLines& lines) {
    std::size_t size = 0;
    for (const auto& line : lines) {
        // The 2 is for CR LF, so the reserved size is exact.
        size += line.size() + 2;
    }
    std::string text;
    text.reserve(size);
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

tLines LoadLines(const std::string& path) {
    return SplitLines(ReadWholeFile(path));
}

void SaveLines(const std::string& path, const tLines& lines) {
    WriteFileAtomic(path, JoinLines(lines));
}

} // namespace sheetrun
