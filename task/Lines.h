// Text files as lists of lines: read whole, written whole with CR LF after every line.
#pragma once

#include <cstddef>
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

// The lines ForEachLine gives for the whole text, from a text read in pieces of pieceSize
// bytes so that it is never held whole: read(buffer, size) puts up to size bytes into buffer
// and gives their count, 0 at the end. A piece ending in CR waits for the next one, which may
// start with the LF of a CR LF.
template <class Read, class F>
void ForEachLineRead(Read&& read, F&& line, std::size_t pieceSize = std::size_t{1} << 20) {
    std::string pending;
    for (;;) {
        const std::size_t old = pending.size();
        pending.resize(old + pieceSize);
        const std::size_t got = read(pending.data() + old, pieceSize);
        pending.resize(old + got);
        const auto nul = pending.find('\0', old);
        if (got == 0 || nul != std::string::npos) {
            ForEachLine(pending, line); // a NUL ends the text
            return;
        }
        std::string_view whole(pending);
        if (whole.back() == '\r') {
            whole.remove_suffix(1);
        }
        const auto last = whole.find_last_of("\r\n");
        if (last != std::string_view::npos) {
            ForEachLine(whole.substr(0, last + 1), line);
            pending.erase(0, last + 1);
        }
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
