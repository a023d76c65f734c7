#include "run/Decimals.h"

#include <algorithm>

#include "platform/Blocks16.h"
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

// What one look over a text tells the pass: whether it is lines that each end in CR LF, none
// of them empty, without NUL (then splitting and joining give the text back, and the pass only
// changes characters in place), and whether `from` occurs at all.
struct tShape {
    bool JoinedAsIs = false;
    bool HasFrom = false;
};

// The shape from the text's ends; false when they already show the text is not joined as is.
bool EndsJoinedAsIs(std::string_view text) {
    return text.size() >= 3 && text[0] != '\r' && text[0] != '\n' &&
           text.substr(text.size() - 2) == "\r\n";
}

#if defined(__SSE2__)

// Sixteen bytes at a time: a bit for each CR, LF, NUL and `from`. Every LF must be the byte
// after a CR and every CR the byte before an LF, and no CR may follow an LF (an empty line);
// the bits of the last byte carry into the next block. The last block is copied out and its
// bytes past the end left out of every mask.
tShape ShapeOf(std::string_view text, char from) {
    if (!EndsJoinedAsIs(text)) {
        return {};
    }
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    const __m128i sep = _mm_set1_epi8(from);
    unsigned bad = 0;
    unsigned seen = 0;
    unsigned crCarry = 0;
    unsigned lfCarry = 0;
    ForEachBlock16(text.data(), text.size(), [&](__m128i bytes, unsigned valid) {
        const unsigned crs = Matches16(bytes, cr, valid);
        const unsigned lfs = Matches16(bytes, lf, valid);
        bad |= Matches16(bytes, nul, valid) | (lfs ^ (((crs << 1) | crCarry) & 0xFFFFU)) |
               (((lfs << 1) | lfCarry) & crs);
        seen |= Matches16(bytes, sep, valid);
        crCarry = crs >> 15;
        lfCarry = lfs >> 15;
    });
    return {bad == 0, seen != 0};
}

#else

tShape ShapeOf(std::string_view text, char from) {
    if (!EndsJoinedAsIs(text) || text.find('\0') != std::string_view::npos) {
        return {};
    }
    // Each CR is a CR LF that ends a line, followed by a line that is not empty; then every LF
    // is one of them when there are as many LFs as CRs.
    std::size_t breaks = 0;
    for (std::size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', i + 2)) {
        if (i + 1 >= text.size() || text[i + 1] != '\n' ||
            (i + 2 < text.size() && (text[i + 2] == '\r' || text[i + 2] == '\n'))) {
            return {};
        }
        ++breaks;
    }
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) != breaks) {
        return {};
    }
    return {true, text.find(from) != std::string_view::npos};
}

#endif

} // namespace

std::string NormaliseDecimalText(std::string&& text, char from, char to) {
    if (text.empty()) {
        return text;
    }
    const tShape shape = ShapeOf(text, from);
    if (!shape.JoinedAsIs) {
        return NormaliseDecimalText(std::string_view(text), from, to);
    }
    if (!shape.HasFrom) {
        return text; // nothing to change
    }
    // Every line ends at its CR: the value text is what follows its last space.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\r', start), text.size());
        std::size_t i = end; // back to the line's last space, not past the line's start
        while (i > start && text[i - 1] != ' ') {
            --i;
        }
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

bool tDecimalPass::operator()(std::string& piece) const {
    const bool cut = piece.find('\0') != std::string::npos;
    piece = NormaliseDecimalText(std::move(piece), From_, To_);
    return cut;
}

void NormaliseDecimals(const std::string& path, char from, char to) {
    WriteFileAtomic(path, NormaliseDecimalText(ReadWholeFile(path), from, to));
}

} // namespace sheetrun
