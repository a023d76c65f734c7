// Text files as lists of lines: read whole, written whole with CR LF after every line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sheetrun {

using tLines = std::vector<std::string>;

// Calls line(view) for each line of the text, in order, the views pointing into the text: a
// line ends at CR LF, a lone LF or a lone CR; a NUL ends the text; a break at the very end
// starts no further line; an empty line between two breaks counts.
template <class F> void ForEachLine(std::string_view text, F&& line) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            line(text.substr(start, i - start));
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) {
        line(text.substr(start));
    }
}

// The lines ForEachLine gives, as a list.
tLines SplitLines(std::string_view text);

// Every line followed by CR LF, the last one included; no lines give no bytes.
std::string JoinLines(const tLines& lines);

// Reads the whole file as lines. Throws on any failure to open or read.
tLines LoadLines(const std::string& path);

// Creates or replaces the file, atomically: a failed write leaves the old file as it was.
// Throws on any failure.
void SaveLines(const std::string& path, const tLines& lines);

} // namespace sheetrun
