// Text files as lists of lines: read whole, written whole with CR LF after every line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sheetrun {

using tLines = std::vector<std::string>;

// Cuts text into lines: a line ends at CR LF, a lone LF or a lone CR; a NUL ends the text; a
// break at the very end starts no further line; an empty line between two breaks counts.
tLines SplitLines(std::string_view text);

// Every line followed by CR LF, the last one included; no lines give no bytes.
std::string JoinLines(const tLines& lines);

// Reads the whole file as lines. Throws on any failure to open or read.
tLines LoadLines(const std::string& path);

// Creates or replaces the file, atomically: a failed write leaves the old file as it was.
// Throws on any failure.
void SaveLines(const std::string& path, const tLines& lines);

} // namespace sheetrun
