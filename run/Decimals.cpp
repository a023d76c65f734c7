#include "run/Decimals.h"

#include <algorithm>

#include "platform/Files.h"
#include "transfer/DataFile.h"

namespace sheetrun {

bool LocaleUsesDecimalComma(const tLocale& locale) {
    try {
        (void)TextToNumber("1,1", locale);
        return true;
    } catch (const tConversionError&) {
        return false;
    }
}

tLines NormaliseDecimalLines(const tLines& lines, char from, char to) {
    tLines kept;
    kept.reserve(lines.size());
    for (const auto& line : lines) {
        if (line.empty()) {
            continue;
        }
        std::string& out = kept.emplace_back(line);
        const auto space = out.rfind(' ');
        const std::size_t start = space == std::string::npos ? 0 : space + 1;
        for (std::size_t i = start; i < out.size(); ++i) {
            if (out[i] == from) {
                out[i] = to;
            }
        }
    }
    return kept;
}

namespace {

// True when the text is lines that each end in CR LF, none of them empty, without NUL: then
// splitting and joining give the text back, and the pass only changes characters in place.
bool JoinedAsIs(std::string_view text) {
    if (text.empty()) {
        return true;
    }
    if (text.size() < 3 || text[0] == '\r' || text[0] == '\n' ||
        text.substr(text.size() - 2) != "\r\n" || text.find('\0') != std::string_view::npos) {
        return false;
    }
    // Each CR is a CR LF that ends a line, followed by a line that is not empty; then every LF
    // is one of them when there are as many LFs as CRs.
    std::size_t breaks = 0;
    for (std::size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', i + 2)) {
        if (i + 1 >= text.size() || text[i + 1] != '\n' ||
            (i + 2 < text.size() && (text[i + 2] == '\r' || text[i + 2] == '\n'))) {
            return false;
        }
        ++breaks;
    }
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) == breaks;
}

} // namespace

std::string NormaliseDecimalText(std::string&& text, char from, char to) {
    if (!JoinedAsIs(text)) {
        return NormaliseDecimalText(std::string_view(text), from, to);
    }
    if (text.find(from) == std::string::npos) {
        return text; // nothing to change
    }
    // Every line ends at its CR: the value text is what follows its last space.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\r', start);
        const std::size_t space = text.rfind(' ', end - 1);
        std::size_t i = space == std::string::npos || space < start ? start : space + 1;
        for (; i < end; ++i) {
            if (text[i] == from) {
                text[i] = to;
            }
        }
        start = end + 2;
    }
    return text;
}

std::string NormaliseDecimalText(std::string_view text, char from, char to) {
    text = text.substr(0, text.find('\0'));
    std::string out;
    out.reserve(text.size() + 2);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') {
            ++end;
        }
        const std::string_view line = text.substr(start, end - start);
        if (!line.empty()) {
            const auto space = line.rfind(' ');
            const std::size_t cut = space == std::string_view::npos ? 0 : space + 1;
            out += line.substr(0, cut);
            for (const char c : line.substr(cut)) {
                out += c == from ? to : c;
            }
            out += "\r\n";
        }
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
    return out;
}

void tDecimalPass::operator()(std::string& piece) {
    if (Cut_) {
        piece.clear();
        return;
    }
    Cut_ = piece.find('\0') != std::string::npos;
    piece = NormaliseDecimalText(std::move(piece), From_, To_);
}

void NormaliseDecimals(const std::string& path, char from, char to) {
    WriteFileAtomic(path, NormaliseDecimalText(ReadWholeFile(path), from, to));
}

} // namespace sheetrun
