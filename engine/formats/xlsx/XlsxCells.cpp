#include "engine/formats/xlsx/XlsxCells.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/formats/xml/XmlReader.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

#if defined(__SIZEOF_INT128__)
__extension__ using tWide = unsigned __int128; // GCC and Clang on 64-bit targets

// 1 / 5^s as a 64-bit fraction R, a little low: R = floor((2^(63 + Bits) - 1) / 5^s), where
// 5^s has Bits bits, so that 2^63 - 1 <= R < 2^64 and R is within 2^-63 of its value.
struct tReciprocal {
    std::uint64_t R;
    int Bits;
};
constexpr std::array<tReciprocal, 28> kReciprocals = [] { // 5^27 < 2^64
    std::array<tReciprocal, 28> t{};
    std::uint64_t power = 1;
    for (std::size_t s = 0; s < t.size(); ++s, power *= 5) {
        const int bits = 64 - std::countl_zero(power);
        t[s] = {static_cast<std::uint64_t>(((tWide{1} << (63 + bits)) - 1) / power), bits};
    }
    return t;
}();

// digits (at most 19 of them; more: nonzero digits past them were left out) divided by
// 10^scale as a double, where 64 bits of the quotient settle the rounding; false elsewhere.
bool WideQuotient(std::uint64_t digits, bool more, std::size_t scale, double& value) {
    if (digits == 0 || scale >= kReciprocals.size()) {
        return false;
    }
    // digits / 10^scale = (digits << shift) * R * 2^-(63 + Bits + shift + scale), near enough
    const int shift = std::countl_zero(digits);
    const auto [r, bits] = kReciprocals[scale];
    const tWide product = static_cast<tWide>(digits << shift) * r; // 2^126 and up
    const int dropped = 64 - std::countl_zero(static_cast<std::uint64_t>(product >> 64));
    const auto m = static_cast<std::uint64_t>(product >> dropped); // the leading 64 bits
    // The quotient lies in [m, m + 5) units of m's last bit (R is low by under 2^-63 of
    // itself, the bits below m are dropped); the digits left out add less than 10^-18 of it,
    // under 19 units more.
    const std::uint64_t reach = more ? 25 : 5;
    if (m > std::numeric_limits<std::uint64_t>::max() - reach) {
        return false; // it may reach the next power of two
    }
    // A double has the leading 53 bits; halfway between two, the 11 below are 0x400. The
    // rounding is settled when no halfway point lies in [m, m + reach].
    const std::uint64_t low = m & 0x7FF;
    if (low <= 0x400 ? low + reach >= 0x400 : low + reach >= 0xC00) {
        return false;
    }
    std::uint64_t mantissa = (m >> 11) + (low > 0x400 ? 1 : 0);
    int exponent = 11 + dropped - 63 - bits - shift - static_cast<int>(scale);
    if (mantissa == std::uint64_t{1} << 53) {
        mantissa >>= 1;
        ++exponent;
    }
    const int biased = exponent + 52 + 1023;
    if (biased < 1 || biased > 2046) {
        return false;
    }
    value = std::bit_cast<double>(static_cast<std::uint64_t>(biased) << 52 |
                                  (mantissa & ((std::uint64_t{1} << 52) - 1)));
    return true;
}
#else
bool WideQuotient(std::uint64_t, bool, std::size_t, double&) {
    return false;
}
#endif

bool IsDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// The eight bytes at p when all are digits, as a number: eight at a step, not one by one.
bool EightDigits(const char* p, std::uint64_t& value) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    constexpr std::uint64_t kZeros = 0x3030303030303030;
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
    if ((v & kHigh) != kZeros || ((v + 0x0606060606060606) & kHigh) != kZeros) {
        return false;
    }
    v -= kZeros;
    v = v * 10 + (v >> 8); // pairs of digits in every other byte
    constexpr std::uint64_t kPairs = 0x000000FF000000FF;
    constexpr std::uint64_t kMul1 = 100 + (std::uint64_t{1000000} << 32);
    constexpr std::uint64_t kMul2 = 1 + (std::uint64_t{10000} << 32);
    value = ((v & kPairs) * kMul1 + ((v >> 16) & kPairs) * kMul2) >> 32;
    return true;
}

// [-]digits[.digits] and nothing else, read as the library would round it, where that is
// settled without the library.
bool PlainDecimal(std::string_view text, double& value) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    p += negative;
    const char* const whole = p;
    while (p != end && *p == '0') {
        ++p;
    }
    const char* const significant = p;
    std::uint64_t digits = 0;
    std::uint64_t eight = 0;
    while (end - p >= 8 && EightDigits(p, eight)) {
        digits = digits * 100000000 + eight; // wraps only where there are too many digits
        p += 8;
    }
    while (p != end && IsDigit(*p)) {
        digits = digits * 10 + static_cast<std::uint64_t>(*p++ - '0');
    }
    if (p == whole || p - significant > 19) {
        return false; // no digits, or more before the point than are read here
    }
    std::size_t counted = static_cast<std::size_t>(p - significant); // digits taken
    std::size_t scale = 0; // of them, after the point (leading zeros included)
    bool more = false;     // nonzero digits past the 19 taken
    if (p != end) {
        if (*p != '.' || ++p == end) {
            return false;
        }
        const char* const fraction = p;
        if (counted == 0) {
            while (p != end && *p == '0') {
                ++p;
            }
            scale = static_cast<std::size_t>(p - fraction);
        }
        while (counted + 8 <= 19 && end - p >= 8 && EightDigits(p, eight)) {
            digits = digits * 100000000 + eight;
            p += 8;
            counted += 8;
            scale += 8;
        }
        while (p != end && IsDigit(*p) && counted < 19) {
            digits = digits * 10 + static_cast<std::uint64_t>(*p++ - '0');
            ++counted;
            ++scale;
        }
        while (p != end && IsDigit(*p)) {
            more |= *p++ != '0';
        }
        if (p == fraction || p != end) {
            return false; // no digits after the point, an exponent, or anything else
        }
    }
    double v = 0;
    if (!more && digits <= (std::uint64_t{1} << 53) && scale < std::size(kPow10)) {
        // Both exact as doubles: the one division rounds as the library does.
        v = static_cast<double>(digits) / kPow10[scale];
    } else if (!WideQuotient(digits, more, scale, v)) {
        return false;
    }
    value = negative ? -v : v;
    return true;
}

} // namespace

bool ReadCellNumber(std::string_view text, double& value) {
    if (PlainDecimal(text, value)) {
        return true;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

void AppendCellRef(std::string& out, std::uint32_t row, std::uint32_t col) {
    char letters[4];
    int n = 0;
    for (std::uint32_t c = col + 1; c > 0; c = (c - 1) / 26) {
        letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    }
    while (n > 0) {
        out += letters[--n];
    }
    char digits[12];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, row + 1);
    out.append(digits, end);
}

namespace {
struct tErrorText {
    std::uint8_t Code;
    const char* Text;
};
constexpr tErrorText kErrors[] = {{0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"},
                                  {0x17, "#REF!"},  {0x1D, "#NAME?"},  {0x24, "#NUM!"},
                                  {0x2A, "#N/A"}};
} // namespace

std::uint8_t ErrorCodeOf(std::string_view text) {
    for (const auto& e : kErrors) {
        if (text == e.Text) {
            return e.Code;
        }
    }
    return 0x2A;
}

const char* ErrorTextOf(std::uint8_t code) {
    for (const auto& e : kErrors) {
        if (code == e.Code) {
            return e.Text;
        }
    }
    return "#N/A";
}

void AppendShortestNumber(std::string& out, double value) {
    char text[32];
    // to_chars without a format gives the shortest text that reads back exactly.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

std::string DecodeEscapedText(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            std::uint32_t cp = 0;
            bool hex = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const int d = HexDigit(text[i + k]);
                hex = hex && d >= 0;
                cp = cp << 4 | static_cast<std::uint32_t>(d < 0 ? 0 : d);
            }
            if (hex && (cp < 0xD800 || cp > 0xDFFF)) {
                AppendUtf8(out, static_cast<char32_t>(cp));
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void AppendCellText(std::string& out, std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
        const bool looksEscaped = c == '_' && i + 6 < utf8.size() && utf8[i + 1] == 'x' &&
                                  utf8[i + 6] == '_' && HexDigit(utf8[i + 2]) >= 0 &&
                                  HexDigit(utf8[i + 3]) >= 0 && HexDigit(utf8[i + 4]) >= 0 &&
                                  HexDigit(utf8[i + 5]) >= 0;
        if (control || looksEscaped) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "_x%04X_", static_cast<unsigned>(c));
            out += escape;
        } else {
            AppendXmlEscaped(out, utf8.substr(i, 1));
        }
    }
}

} // namespace sheetrun::engine
