// Letter case by the system's own mapping (LCMapStringEx, invariant locale, lower case), the
// mapping CompareStringOrdinal ignores case with.
#include <windows.h>

#include "platform/Utf8.h"

namespace sheetrun {

namespace {

// A run of well-formed UTF-8 mapped in one call; the mapping keeps one unit for one.
void AppendLower(std::string& out, std::string_view run) {
    if (run.empty()) {
        return;
    }
    const std::u16string wide = Utf8ToUtf16(run);
    std::u16string lower(wide.size(), u'\0');
    const int n = ::LCMapStringEx(
        LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, reinterpret_cast<LPCWSTR>(wide.data()),
        static_cast<int>(wide.size()), reinterpret_cast<LPWSTR>(lower.data()),
        static_cast<int>(lower.size()), nullptr, nullptr, 0);
    if (n != static_cast<int>(wide.size())) {
        out += run; // the system refused: the text stays as it is
        return;
    }
    out += Utf16ToUtf8(lower);
}

} // namespace

std::string FoldCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t runStart = 0;
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(utf8, pos, cp);
        if (len != 0) {
            pos += len;
            continue;
        }
        // A byte that is not UTF-8 ends the run and passes unchanged.
        AppendLower(out, utf8.substr(runStart, pos - runStart));
        out += utf8[pos++];
        runStart = pos;
    }
    AppendLower(out, utf8.substr(runStart));
    return out;
}

} // namespace sheetrun
