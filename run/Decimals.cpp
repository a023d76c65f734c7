#include "run/Decimals.h"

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

void NormaliseDecimals(const std::string& path, char from, char to) {
    WriteFileAtomic(path, NormaliseDecimalText(ReadWholeFile(path), from, to));
}

} // namespace sheetrun
