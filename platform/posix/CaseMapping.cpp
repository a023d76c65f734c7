// Letter case by the C library's Unicode tables (towlower_l in a UTF-8 locale), whatever
// locale the user runs under: names in a workbook match the same way everywhere.
#include <locale.h>
#include <mutex>
#include <wctype.h>

#include "platform/Utf8.h"

namespace sheetrun {

namespace {

// The UTF-8 character classes of the C library, opened once and kept for the process: it is
// a read-only table of the platform, like the one the standard towlower reads. Opened at the
// first letter past ASCII, which most names never have: loading it costs a run more than the
// rest of its folding.
class tCaseTables {
public:
    tCaseTables() = default;
    ~tCaseTables() {
        if (Locale_ != static_cast<locale_t>(nullptr)) {
            ::freelocale(Locale_);
        }
    }
    tCaseTables(const tCaseTables&) = delete;
    tCaseTables& operator=(const tCaseTables&) = delete;

    char32_t Lower(char32_t cp) const {
        if (cp < 0x80) {
            return cp >= U'A' && cp <= U'Z' ? cp + 0x20 : cp;
        }
        const locale_t loc = Locale();
        if (loc == static_cast<locale_t>(nullptr)) {
            return cp; // no UTF-8 locale on this system: ASCII only
        }
        const auto lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
        // One code point for one, never into the surrogates or beyond Unicode.
        return lower > 0x10FFFF || (lower >= 0xD800 && lower <= 0xDFFF) ? cp : lower;
    }

private:
    locale_t Locale() const {
        std::call_once(Once_, [this] {
            for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
                Locale_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
                if (Locale_ != static_cast<locale_t>(nullptr)) {
                    break;
                }
            }
        });
        return Locale_;
    }

    mutable std::once_flag Once_;
    mutable locale_t Locale_ = static_cast<locale_t>(nullptr);
};

const tCaseTables& CaseTables() {
    static const tCaseTables tables;
    return tables;
}

} // namespace

std::string FoldCase(std::string_view utf8) {
    const tCaseTables& tables = CaseTables();
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(utf8, pos, cp);
        if (len == 0) {
            out += utf8[pos++];
            continue;
        }
        AppendUtf8(out, tables.Lower(cp));
        pos += len;
    }
    return out;
}

} // namespace sheetrun
