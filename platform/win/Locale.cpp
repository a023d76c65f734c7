#include "platform/Locale.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

namespace sheetrun {

namespace {

std::wstring Widen(std::string_view text, UINT codePage) {
    if (text.empty()) {
        return {};
    }
    const int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        throw std::runtime_error("text cannot be converted to wide characters");
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Characters the ANSI code page lacks become '?'; UTF-8 has no default character.
std::string Narrow(const wchar_t* text, std::size_t length, UINT codePage) {
    if (length == 0) {
        return {};
    }
    const char* fallback = codePage == CP_UTF8 ? nullptr : "?";
    const int n = WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), nullptr, 0,
                                      fallback, nullptr);
    if (n <= 0) {
        throw std::runtime_error("wide text cannot be converted to the code page");
    }
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), narrow.data(), n, fallback,
                        nullptr);
    return narrow;
}

// Owns the VARIANTs of one conversion.
class tVariantHolder {
public:
    tVariantHolder() { VariantInit(&V_); }
    ~tVariantHolder() { VariantClear(&V_); }
    tVariantHolder(const tVariantHolder&) = delete;
    tVariantHolder& operator=(const tVariantHolder&) = delete;
    VARIANT* Get() { return &V_; }

private:
    VARIANT V_;
};

} // namespace

struct tLocale::tImpl {
    LCID Lcid = LOCALE_USER_DEFAULT;
    char Separator = '.';
    // By ToCodePage and FromCodePage, which may run on two threads at once.
    std::atomic<std::size_t> ReplacedTo{0};
    std::atomic<std::size_t> ReplacedFrom{0};

    // The same locale; a copy counts its replacements from none.
    std::unique_ptr<tImpl> Copy() const {
        auto copy = std::make_unique<tImpl>();
        copy->Lcid = Lcid;
        copy->Separator = Separator;
        return copy;
    }

    // The operating system's conversion of a number or date to text.
    std::string ValueText(VARTYPE vt, double value) const {
        tVariantHolder in;
        tVariantHolder out;
        in.Get()->vt = vt;
        if (vt == VT_DATE) {
            in.Get()->date = value;
        } else {
            in.Get()->dblVal = value;
        }
        const HRESULT hr = VariantChangeTypeEx(out.Get(), in.Get(), Lcid, 0, VT_BSTR);
        if (FAILED(hr) || out.Get()->vt != VT_BSTR) {
            throw std::runtime_error("the value cannot be converted to text");
        }
        const BSTR b = out.Get()->bstrVal;
        return Narrow(b, b ? SysStringLen(b) : 0, CP_ACP);
    }
};

namespace {

char SeparatorOf(LCID lcid) {
    wchar_t buf[8] = {};
    const int n = GetLocaleInfoW(lcid, LOCALE_SDECIMAL, buf, 8);
    // n counts the terminating NUL: exactly one character, and one the code page holds as one
    // byte, or the program falls back to '.'.
    if (n != 2) {
        return '.';
    }
    const std::string narrow = Narrow(buf, 1, CP_ACP);
    return narrow.size() == 1 && narrow[0] != '?' ? narrow[0] : '.';
}

} // namespace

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
    auto impl = std::make_unique<tImpl>();
    impl->Lcid = LOCALE_USER_DEFAULT;
    impl->Separator = SeparatorOf(impl->Lcid);
    return tLocale(std::move(impl));
}

// Accepts Windows names ("de-DE") and the POSIX spelling the tests use ("de_DE.UTF-8"); "C"
// and "POSIX" are the invariant locale.
tLocale tLocale::Named(const std::string& name) {
    auto impl = std::make_unique<tImpl>();
    if (name == "C" || name == "POSIX") {
        impl->Lcid = LOCALE_INVARIANT;
    } else {
        std::string tag = name.substr(0, name.find_first_of(".@"));
        for (char& c : tag) {
            if (c == '_') {
                c = '-';
            }
        }
        const std::wstring wide = Widen(tag, CP_ACP);
        const LCID lcid = LocaleNameToLCID(wide.c_str(), 0);
        if (lcid == 0) {
            throw std::runtime_error("unknown locale " + name);
        }
        impl->Lcid = lcid;
    }
    impl->Separator = SeparatorOf(impl->Lcid);
    return tLocale(std::move(impl));
}

char tLocale::DecimalSeparator() const {
    return Impl_->Separator;
}

std::string tLocale::NumberText(double value) const {
    return Impl_->ValueText(VT_R8, value);
}

void tLocale::AppendNumberText(std::string& out, double value) const {
    out += NumberText(value);
}

std::string tLocale::DateText(double serial) const {
    return Impl_->ValueText(VT_DATE, serial);
}

int tLocale::CompareNoCase(std::string_view a, std::string_view b) const {
    const std::wstring wa = Widen(a, CP_ACP);
    const std::wstring wb = Widen(b, CP_ACP);
    const int r =
        CompareStringW(Impl_->Lcid, NORM_IGNORECASE, wa.data(), static_cast<int>(wa.size()),
                       wb.data(), static_cast<int>(wb.size()));
    if (r == 0) {
        throw std::runtime_error("texts cannot be compared");
    }
    return r - CSTR_EQUAL;
}

std::string tLocale::SortKey(std::string_view text) const {
    // The system's own sort key for the comparison CompareNoCase makes: its bytes compare as
    // the texts do.
    const std::wstring wide = Widen(text, CP_ACP);
    const DWORD flags = LCMAP_SORTKEY | NORM_IGNORECASE;
    // The system takes no empty text by its length; the terminated empty text is the same.
    const int length = wide.empty() ? -1 : static_cast<int>(wide.size());
    const int size = LCMapStringW(Impl_->Lcid, flags, wide.c_str(), length, nullptr, 0);
    if (size <= 0) {
        throw std::runtime_error("text has no sort key");
    }
    std::string key(static_cast<std::size_t>(size), '\0');
    if (LCMapStringW(Impl_->Lcid, flags, wide.c_str(), length, reinterpret_cast<LPWSTR>(key.data()),
                     size) != size) {
        throw std::runtime_error("text has no sort key");
    }
    return key;
}

namespace {

// The system says only whether it used its default character, not how often: the '?' it
// added are those of the result beyond the input's own.
std::size_t Added(std::size_t after, std::size_t before) {
    return after > before ? after - before : 0;
}

} // namespace

std::string tLocale::ToCodePage(std::string_view utf8) const {
    const std::wstring wide = Widen(utf8, CP_UTF8);
    std::string narrow = Narrow(wide.data(), wide.size(), CP_ACP);
    Impl_->ReplacedTo +=
        Added(static_cast<std::size_t>(std::count(narrow.begin(), narrow.end(), '?')),
              static_cast<std::size_t>(std::count(utf8.begin(), utf8.end(), '?')));
    return narrow;
}

std::string tLocale::FromCodePage(std::string_view text) const {
    const std::wstring wide = Widen(text, CP_ACP);
    Impl_->ReplacedFrom +=
        Added(static_cast<std::size_t>(std::count_if(
                  wide.begin(), wide.end(), [](wchar_t c) { return c == L'?' || c == 0xFFFD; })),
              static_cast<std::size_t>(std::count(text.begin(), text.end(), '?')));
    return Narrow(wide.data(), wide.size(), CP_UTF8);
}

tLocale::tReplaced tLocale::Replaced() const {
    return {Impl_->ReplacedTo.load(), Impl_->ReplacedFrom.load()};
}

std::string tLocale::CodePageName() const {
    return "ANSI code page " + std::to_string(GetACP());
}

} // namespace sheetrun
