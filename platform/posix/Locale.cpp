// The locale on POSIX: a locale_t per object, so that several locales can live side by side.
#include "platform/Locale.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// What the environment names for a category, read as newlocale(mask, "", ...) reads it:
// LC_ALL, then the category's own variable, then LANG; "C" when none is set.
std::string SettingOf(const char* variable) {
    for (const char* name : {"LC_ALL", variable, "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return value;
        }
    }
    return "C";
}

// The C locale with UTF-8 characters, as the C library defines it.
bool IsCUtf8(const std::string& setting) {
    return setting == "C.UTF-8" || setting == "C.utf8";
}

// The C library's own C.UTF-8 (since 2.35) collates in strict code point order: its transform
// of a text is the text itself.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
constexpr bool kCUtf8CollatesByCodePoint = true;
#else
constexpr bool kCUtf8CollatesByCodePoint = false;
#endif

// Whether the environment asks for C.UTF-8's characters and for the C locale's (or C.UTF-8's,
// which are the same) separator and messages. What the start reads of such a locale is known
// without loading it: UTF-8, '.', and for the C library the byte classes and the untranslated
// messages of C. LOCPATH may hold another definition and LANGUAGE asks for translated
// messages: with either set, the locale is loaded as any other.
bool AsksForCUtf8() {
    for (const char* name : {"LOCPATH", "LANGUAGE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return false;
        }
    }
    if (!IsCUtf8(SettingOf("LC_CTYPE"))) {
        return false;
    }
    for (const char* variable : {"LC_NUMERIC", "LC_MESSAGES"}) {
        const std::string setting = SettingOf(variable);
        if (setting != "C" && setting != "POSIX" && !IsCUtf8(setting)) {
            return false;
        }
    }
    return true;
}

// The base's locale with one more category, from the setting given; the base's alone when that
// setting is not known. Takes the locale out of base: on success newlocale takes it into what
// it returns, on failure it leaves it as it was.
locale_t WithCategory(tLocaleHandle& base, int mask, const char* setting) {
    locale_t next = ::newlocale(mask, setting, base.Get());
    if (next == static_cast<locale_t>(0)) {
        return base.Release();
    }
    base.Release();
    return next;
}

} // namespace

struct tLocale::tImpl {
    // The character set and the separator, which every run reads; from a name, every category.
    tLocaleHandle Loc;
    // From the environment: the settings of LC_TIME and LC_COLLATE, which only dates and
    // collation read, kept from the start and loaded when first needed. Empty from a name.
    std::string TimeSetting;
    std::string CollateSetting;
    // The setting of LC_CTYPE when Loc's characters were not loaded at the start, their
    // character set being known (C.UTF-8); loaded with the dates or the collation.
    std::string CtypeSetting;
    std::string Codeset; // the 8-bit code page; "UTF-8" for C and POSIX
    bool Ascii = false;  // the locale's own character set is ASCII
    // Folding and collation are C.UTF-8's, known without loading them: an ASCII letter folds
    // to its small letter, and the collation is code point order, its weights the characters.
    bool CodePointText = false;
    bool Utf8 = true;
    char Decimal = '.';
    // By ToCodePage and FromCodePage, which may run on two threads at once.
    std::atomic<std::size_t> ReplacedTo{0};
    std::atomic<std::size_t> ReplacedFrom{0};

    // Made on first use (by any thread, once).
    std::once_flag TimeOnce;
    tLocaleHandle TimeLoc; // dates
    std::once_flag TextOnce;
    tLocaleHandle TextLoc; // case folding and collation: UTF-8 aware even for "C"

    tImpl(locale_t loc, std::string timeSetting, std::string collateSetting)
        : Loc(loc), TimeSetting(std::move(timeSetting)), CollateSetting(std::move(collateSetting)) {
        const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
        Decimal = (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : '.';
        const char* codeset = ::nl_langinfo_l(CODESET, loc);
        Codeset = codeset != nullptr ? codeset : "";
        Ascii = IsAsciiCodeset(Codeset);
        if (Ascii) {
            Codeset = "UTF-8";
        }
        Utf8 = Codeset == "UTF-8" || Codeset == "utf8";
    }

    std::unique_ptr<tImpl> Copy() const {
        auto copy = std::make_unique<tImpl>(Duplicate(Loc.Get()), TimeSetting, CollateSetting);
        copy->KnownCharacters(CtypeSetting, Ascii);
        return copy;
    }

    // Loc holds the C locale's characters in place of those of the setting, whose character
    // set (Codeset) is known; ascii tells whether it is ASCII.
    void KnownCharacters(std::string ctypeSetting, bool ascii) {
        CtypeSetting = std::move(ctypeSetting);
        Ascii = ascii;
        CodePointText =
            kCUtf8CollatesByCodePoint && IsCUtf8(CtypeSetting) && IsCUtf8(CollateSetting);
    }

    // A copy of Loc with the characters of the setting.
    locale_t WithCharacters() const {
        tLocaleHandle base(Duplicate(Loc.Get()));
        return CtypeSetting.empty() ? base.Release()
                                    : WithCategory(base, LC_CTYPE_MASK, CtypeSetting.c_str());
    }

    locale_t Time() {
        std::call_once(TimeOnce, [this] {
            tLocaleHandle base(WithCharacters());
            TimeLoc.Reset(TimeSetting.empty()
                              ? base.Release()
                              : WithCategory(base, LC_TIME_MASK, TimeSetting.c_str()));
        });
        return TimeLoc.Get();
    }

    locale_t Text() {
        std::call_once(TextOnce, [this] {
            tLocaleHandle base(WithCharacters());
            if (Ascii) {
                // Fold and collate as C.UTF-8 does: code point order, all letters folded.
                locale_t text = ::newlocale(LC_CTYPE_MASK | LC_COLLATE_MASK, "C.UTF-8", base.Get());
                if (text != static_cast<locale_t>(0)) {
                    base.Release();
                    TextLoc.Reset(text);
                    return;
                }
            }
            TextLoc.Reset(CollateSetting.empty()
                              ? base.Release()
                              : WithCategory(base, LC_COLLATE_MASK, CollateSetting.c_str()));
        });
        return TextLoc.Get();
    }

    std::wstring Folded(std::string_view text) {
        std::size_t unused = 0; // collation keys are no output
        std::wstring wide =
            WideOfUtf8(Utf8 ? std::string(text) : Convert(text, "UTF-8", Codeset, false, unused));
        const locale_t loc = Text();
        for (wchar_t& c : wide) {
            c = static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), loc));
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
    if (AsksForCUtf8()) {
        // The process's own locale stays C, which for the C library is the same as C.UTF-8
        // in all the program uses (byte classes, untranslated messages); this object loads
        // C.UTF-8's characters with its dates or collation.
        tLocaleHandle c(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0)));
        if (c.Get() == static_cast<locale_t>(0)) {
            throw std::system_error(errno, std::generic_category(), "cannot create the C locale");
        }
        auto impl =
            std::make_unique<tImpl>(c.Release(), SettingOf("LC_TIME"), SettingOf("LC_COLLATE"));
        impl->KnownCharacters(SettingOf("LC_CTYPE"), false);
        return tLocale(std::move(impl));
    }
    static std::once_flag once;
    std::call_once(once, [] {
        // The process's own locale serves the C library alone: the character classes and the
        // language and character set of its messages (strerror). Everything else reads this
        // object. Library code that formats or parses numbers (printf, strtod) keeps the "."
        // of the C locale it was written for.
        for (const int category : {LC_CTYPE, LC_MESSAGES}) {
            std::setlocale(category, "");
        }
    });
    tLocaleHandle loc(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0)));
    if (loc.Get() == static_cast<locale_t>(0)) {
        throw std::system_error(errno, std::generic_category(), "cannot create the C locale");
    }
    // The character set and the separator at once; when either setting is unknown, category
    // by category, so that it does not lose the other. On success newlocale takes the base
    // into what it returns.
    for (const int mask : {LC_CTYPE_MASK | LC_NUMERIC_MASK, LC_CTYPE_MASK, LC_NUMERIC_MASK}) {
        locale_t next = ::newlocale(mask, "", loc.Get());
        if (next != static_cast<locale_t>(0)) {
            loc.Release();
            loc.Reset(next);
            if (mask == (LC_CTYPE_MASK | LC_NUMERIC_MASK)) {
                break;
            }
        }
    }
    return tLocale(
        std::make_unique<tImpl>(loc.Release(), SettingOf("LC_TIME"), SettingOf("LC_COLLATE")));
}

tLocale tLocale::Named(const std::string& name) {
    locale_t loc = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) {
        throw std::runtime_error("locale not available: " + name);
    }
    return tLocale(std::make_unique<tImpl>(loc, std::string(), std::string()));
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

    const locale_t loc = Impl_->Time();
    const char* dateFormat = ::nl_langinfo_l(D_FMT, loc);
    std::string format = dateFormat != nullptr ? dateFormat : "%m/%d/%Y";
    format = Replace(Replace(format, "%D", "%m/%d/%Y"), "%y", "%Y");
    std::string text = Strftime(format, tm, loc);
    if (seconds != 0) {
        const char* timeFormat = ::nl_langinfo_l(T_FMT, loc);
        text += ' ';
        text += Strftime(timeFormat != nullptr && timeFormat[0] != '\0' ? timeFormat : "%H:%M:%S",
                         tm, loc);
    }
    return text; // strftime writes the locale's character set, our code page
}

int tLocale::CompareNoCase(std::string_view a, std::string_view b) const {
    const std::wstring fa = Impl_->Folded(a);
    const std::wstring fb = Impl_->Folded(b);
    if (fa == fb) {
        return 0;
    }
    const int collated = ::wcscoll_l(fa.c_str(), fb.c_str(), Impl_->Text());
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
    if (Impl_->CodePointText && std::all_of(text.begin(), text.end(),
                                            [](char c) { return c != '\0' && (c & 0x80) == 0; })) {
        // The weights are the folded text: labels of plain ASCII never load the locale (a
        // NUL, where the transform stops, takes the library's way).
        std::string key(text.size() * 8 + 4, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c =
                text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
            key[i * 4 + 3] = c;
            key[(text.size() + 1 + i) * 4 + 3] = c;
        }
        return key;
    }
    const std::wstring folded = Impl_->Folded(text);
    std::wstring weights(folded.size() * 4 + 16, L'\0');
    for (;;) {
        const std::size_t need =
            ::wcsxfrm_l(weights.data(), folded.c_str(), weights.size(), Impl_->Text());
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
