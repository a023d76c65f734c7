// The locale on POSIX: a locale_t per object, so that several locales can live side by side.
#include "platform/Locale.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <wchar.h>
#include <wctype.h>

#include "platform/NumberText.h"
#include "platform/Utf8.h"

namespace sheetrun {

namespace {

// Owns one locale_t.
class tLocaleHandle {
public:
    explicit tLocaleHandle(locale_t loc = static_cast<locale_t>(0)) : Loc_(loc) {}
    ~tLocaleHandle() { Reset(); }
    tLocaleHandle(const tLocaleHandle&) = delete;
    tLocaleHandle& operator=(const tLocaleHandle&) = delete;
    locale_t Get() const { return Loc_; }
    locale_t Release() {
        locale_t loc = Loc_;
        Loc_ = static_cast<locale_t>(0);
        return loc;
    }
    void Reset(locale_t loc = static_cast<locale_t>(0)) {
        if (Loc_ != static_cast<locale_t>(0)) {
            ::freelocale(Loc_);
        }
        Loc_ = loc;
    }

private:
    locale_t Loc_;
};

locale_t Duplicate(locale_t loc) {
    locale_t copy = ::duplocale(loc);
    if (copy == static_cast<locale_t>(0)) {
        throw std::system_error(errno, std::generic_category(), "cannot copy the locale");
    }
    return copy;
}

// Closes an iconv descriptor on every path.
class tIconv {
public:
    tIconv(const std::string& to, const std::string& from)
        : Cd_(::iconv_open(to.c_str(), from.c_str())) {}
    ~tIconv() {
        if (Ok()) {
            ::iconv_close(Cd_);
        }
    }
    tIconv(const tIconv&) = delete;
    tIconv& operator=(const tIconv&) = delete;
    bool Ok() const { return Cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return Cd_; }

private:
    iconv_t Cd_;
};

// The length of the well-formed UTF-8 sequence at the start of text, or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text) {
    char32_t cp = 0;
    return text.empty() ? 0 : DecodeUtf8(text, 0, cp);
}

// Wide text of UTF-8; a byte that starts no well-formed sequence stands for itself in the
// range U+DC80..U+DCFF, so distinct byte strings stay distinct.
std::wstring WideOfUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            out += static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += len;
    }
    return out;
}

// Converts between character sets; a character the target lacks, or an input byte that is
// not valid in the source, becomes '?', and each one adds to replaced.
std::string Convert(std::string_view text, const std::string& to, const std::string& from,
                    bool fromUtf8, std::size_t& replaced) {
    tIconv cd(to, from);
    if (!cd.Ok()) {
        // No converter: keep ASCII, mark the rest.
        std::string out(text);
        for (char& c : out) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                c = '?';
                ++replaced;
            }
        }
        return out;
    }
    std::string out;
    std::string buffer(4096, '\0');
    char* in = const_cast<char*>(text.data()); // iconv's signature; the input is not changed
    std::size_t inLeft = text.size();
    bool flushed = false;
    while (!flushed) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        std::size_t r = 0;
        if (inLeft > 0) {
            r = ::iconv(cd.Get(), &in, &inLeft, &outPtr, &outLeft);
        } else {
            // Input used up: flush any shift state.
            r = ::iconv(cd.Get(), nullptr, nullptr, &outPtr, &outLeft);
            flushed = true;
        }
        const int err = r == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer.data(), static_cast<std::size_t>(outPtr - buffer.data()));
        if (err == 0) {
            continue;
        }
        if (err == E2BIG) {
            flushed = false; // the buffer went into out; go on where iconv stopped
            continue;
        }
        if (inLeft == 0) {
            break;
        }
        out += '?';
        ++replaced;
        if (err == EILSEQ) {
            std::size_t skip = 1;
            if (fromUtf8) {
                const std::size_t len = Utf8SequenceLength(std::string_view(in, inLeft));
                skip = len == 0 ? 1 : len;
            }
            in += skip;
            inLeft -= skip;
        } else {
            inLeft = 0; // an incomplete character at the end
        }
    }
    return out;
}

bool IsAsciiCodeset(const std::string& codeset) {
    return codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII" ||
           codeset.empty();
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) {
        ++y;
    }
}

std::string Strftime(const std::string& format, const std::tm& tm, locale_t loc) {
    if (format.empty()) {
        return {};
    }
    std::string buffer(256, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::size_t n = ::strftime_l(buffer.data(), buffer.size(), format.c_str(), &tm, loc);
        if (n > 0) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 4);
    }
    return {};
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

} // namespace

struct tLocale::tImpl {
    tLocaleHandle Loc;     // the locale itself
    tLocaleHandle TextLoc; // case folding and collation: UTF-8 aware even for "C"
    std::string Codeset;   // the 8-bit code page; "UTF-8" for C and POSIX
    bool Utf8 = true;
    char Decimal = '.';
    // By ToCodePage and FromCodePage, which may run on two threads at once.
    std::atomic<std::size_t> ReplacedTo{0};
    std::atomic<std::size_t> ReplacedFrom{0};

    explicit tImpl(locale_t loc) : Loc(loc) {
        const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
        Decimal = (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : '.';
        const char* codeset = ::nl_langinfo_l(CODESET, loc);
        Codeset = codeset != nullptr ? codeset : "";
        if (IsAsciiCodeset(Codeset)) {
            Codeset = "UTF-8";
            // Fold and collate as C.UTF-8 does: code point order, all letters folded.
            tLocaleHandle base(Duplicate(loc));
            locale_t text = ::newlocale(LC_CTYPE_MASK | LC_COLLATE_MASK, "C.UTF-8", base.Get());
            if (text != static_cast<locale_t>(0)) {
                base.Release();
                TextLoc.Reset(text);
            } else {
                TextLoc.Reset(base.Release());
            }
        } else {
            TextLoc.Reset(Duplicate(loc));
        }
        Utf8 = Codeset == "UTF-8" || Codeset == "utf8";
    }

    std::unique_ptr<tImpl> Copy() const { return std::make_unique<tImpl>(Duplicate(Loc.Get())); }

    std::wstring Folded(std::string_view text) const {
        std::size_t unused = 0; // collation keys are no output
        std::wstring wide =
            WideOfUtf8(Utf8 ? std::string(text) : Convert(text, "UTF-8", Codeset, false, unused));
        for (wchar_t& c : wide) {
            c = static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), TextLoc.Get()));
        }
        return wide;
    }
};

tLocale::tLocale(std::unique_ptr<tImpl> impl) : Impl_(std::move(impl)) {}
tLocale::tLocale(const tLocale& other) : Impl_(other.Impl_->Copy()) {}
tLocale& tLocale::operator=(const tLocale& other) {
    if (this != &other) {
        Impl_ = other.Impl_->Copy();
    }
    return *this;
}
tLocale::tLocale(tLocale&&) noexcept = default;
tLocale& tLocale::operator=(tLocale&&) noexcept = default;
tLocale::~tLocale() = default;

tLocale tLocale::FromEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only the categories the program reads: LC_ALL would also load paper sizes,
        // addresses, telephone and measurement data from disk on every run. Our own number
        // texts use the object's separator; library code that formats or parses numbers
        // (printf, strtod) keeps the "." of the C locale it was written for.
        for (const int category : {LC_CTYPE, LC_COLLATE, LC_TIME, LC_MONETARY, LC_MESSAGES}) {
            std::setlocale(category, "");
        }
    });
    // Category by category, so one unknown setting (say LC_MESSAGES) does not lose the others.
    tLocaleHandle loc(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0)));
    if (loc.Get() == static_cast<locale_t>(0)) {
        throw std::system_error(errno, std::generic_category(), "cannot create the C locale");
    }
    static constexpr int kMasks[] = {LC_CTYPE_MASK,   LC_NUMERIC_MASK,  LC_TIME_MASK,
                                     LC_COLLATE_MASK, LC_MONETARY_MASK, LC_MESSAGES_MASK};
    for (const int mask : kMasks) {
        tLocaleHandle copy(Duplicate(loc.Get()));
        locale_t next = ::newlocale(mask, "", copy.Get());
        if (next != static_cast<locale_t>(0)) {
            copy.Release(); // now owned by next
            loc.Reset(next);
        }
    }
    return tLocale(std::make_unique<tImpl>(loc.Release()));
}

tLocale tLocale::Named(const std::string& name) {
    locale_t loc = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) {
        throw std::runtime_error("locale not available: " + name);
    }
    return tLocale(std::make_unique<tImpl>(loc));
}

char tLocale::DecimalSeparator() const {
    return Impl_->Decimal;
}

std::string tLocale::NumberText(double value) const {
    std::string text;
    AppendNumberText(text, value);
    return text;
}

void tLocale::AppendNumberText(std::string& out, double value) const {
    if (!std::isfinite(value)) {
        out += "#NUM!"; // what the spreadsheet shows for a number it cannot hold
        return;
    }
    if (value == 0.0) {
        out += '0'; // negative zero too
        return;
    }
    char buffer[kNumberTextMax];
    const std::size_t length = Significant15Text(value, buffer);
    if (Impl_->Decimal != '.') {
        std::replace(buffer, buffer + length, '.', Impl_->Decimal);
    }
    out.append(buffer, length);
}

std::string tLocale::DateText(double serial) const {
    // The range the spreadsheet's dates cover: years 100 to 9999.
    if (!std::isfinite(serial) || serial < -657434.0 || serial >= 2958466.0) {
        throw std::out_of_range("date serial out of range");
    }
    auto days = static_cast<std::int64_t>(serial); // toward zero: the time counts forward
    auto seconds = static_cast<std::int64_t>(
        std::llround(std::fabs(serial - static_cast<double>(days)) * 86400.0));
    if (seconds >= 86400) {
        seconds = 0;
        ++days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    const std::int64_t unixDays = days - 25569; // 1899-12-30 to 1970-01-01
    CivilFromDays(unixDays, year, month, day);
    std::tm tm{};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(seconds / 3600);
    tm.tm_min = static_cast<int>(seconds / 60 % 60);
    tm.tm_sec = static_cast<int>(seconds % 60);
    tm.tm_wday = static_cast<int>(((unixDays % 7) + 11) % 7); // 1970-01-01 was a Thursday
    tm.tm_isdst = 0;

    const char* dateFormat = ::nl_langinfo_l(D_FMT, Impl_->Loc.Get());
    std::string format = dateFormat != nullptr ? dateFormat : "%m/%d/%Y";
    format = Replace(Replace(format, "%D", "%m/%d/%Y"), "%y", "%Y");
    std::string text = Strftime(format, tm, Impl_->Loc.Get());
    if (seconds != 0) {
        const char* timeFormat = ::nl_langinfo_l(T_FMT, Impl_->Loc.Get());
        text += ' ';
        text += Strftime(timeFormat != nullptr && timeFormat[0] != '\0' ? timeFormat : "%H:%M:%S",
                         tm, Impl_->Loc.Get());
    }
    return text; // strftime writes the locale's character set, our code page
}

int tLocale::CompareNoCase(std::string_view a, std::string_view b) const {
    const std::wstring fa = Impl_->Folded(a);
    const std::wstring fb = Impl_->Folded(b);
    if (fa == fb) {
        return 0;
    }
    const int collated = ::wcscoll_l(fa.c_str(), fb.c_str(), Impl_->TextLoc.Get());
    if (collated != 0) {
        return collated < 0 ? -1 : 1;
    }
    // The collation ties texts that are not the same letters: keep them apart.
    return fa < fb ? -1 : 1;
}

namespace {

// Wide characters as four big-endian bytes each: bytes then compare as wcscmp compares the
// characters (all of them positive here).
void AppendWide(std::string& key, const wchar_t* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const auto c =
            static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
        key += static_cast<char>(c >> 24);
        key += static_cast<char>(c >> 16);
        key += static_cast<char>(c >> 8);
        key += static_cast<char>(c);
    }
}

} // namespace

std::string tLocale::SortKey(std::string_view text) const {
    // The collation's weights (wcscmp of them is wcscoll of the texts), a zero character, then
    // the folded text that breaks the collation's ties, as CompareNoCase does.
    const std::wstring folded = Impl_->Folded(text);
    std::wstring weights(folded.size() * 4 + 16, L'\0');
    for (;;) {
        const std::size_t need =
            ::wcsxfrm_l(weights.data(), folded.c_str(), weights.size(), Impl_->TextLoc.Get());
        if (need < weights.size()) {
            weights.resize(need);
            break;
        }
        weights.assign(need + 1, L'\0');
    }
    std::string key;
    key.reserve((weights.size() + 1 + folded.size()) * 4);
    AppendWide(key, weights.data(), weights.size());
    key.append(4, '\0');
    AppendWide(key, folded.data(), folded.size());
    return key;
}

std::string tLocale::ToCodePage(std::string_view utf8) const {
    if (Impl_->Utf8) {
        return std::string(utf8);
    }
    std::size_t replaced = 0;
    std::string text = Convert(utf8, Impl_->Codeset, "UTF-8", true, replaced);
    Impl_->ReplacedTo += replaced;
    return text;
}

std::string tLocale::FromCodePage(std::string_view text) const {
    if (Impl_->Utf8) {
        return std::string(text);
    }
    std::size_t replaced = 0;
    std::string utf8 = Convert(text, "UTF-8", Impl_->Codeset, false, replaced);
    Impl_->ReplacedFrom += replaced;
    return utf8;
}

tLocale::tReplaced tLocale::Replaced() const {
    return {Impl_->ReplacedTo.load(), Impl_->ReplacedFrom.load()};
}

std::string tLocale::CodePageName() const {
    return Impl_->Codeset;
}

} // namespace sheetrun
