// Most numbers a data file holds lie between 10^-4 and 10^15, where "%.15G" writes them in
// plain notation. There the 15 digits are the value scaled to 15 whole digits and rounded,
// and the scaling is one multiplication by an exact power of ten in extended precision (64-bit
// mantissa): off by less than 2^-14 from the true product, which can only matter when the
// fraction lies that close to one half. Such values, and everything outside the range, take
// the library's exact way.
#include "platform/NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace sheetrun {

namespace {

// The digits of a number (no leading or trailing zeros) and the power of ten of the first.
struct tDecimal {
    std::array<char, 20> Digits{};
    int Count = 0;
    int Exponent = 0;
};

// The library's own text at precision 15, for what the shortcuts leave.
std::size_t Precise(double value, char* out) {
    const auto result =
        std::to_chars(out, out + kNumberTextMax, value, std::chars_format::general, 15);
    for (char* p = out; p != result.ptr; ++p) {
        if (*p == 'e') {
            *p = 'E';
        }
    }
    return static_cast<std::size_t>(result.ptr - out);
}

// 10^0 to 10^27, all exact in a 64-bit mantissa (5^27 < 2^63).
constexpr std::array<long double, 28> kScale = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                                1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                                1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L,
                                                1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

// The decades of the plain range: kDecade[i] is the double nearest 10^(i - 4).
constexpr std::array<double, 19> kDecade = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2,
                                            1e3,  1e4,  1e5,  1e6,  1e7, 1e8, 1e9,
                                            1e10, 1e11, 1e12, 1e13, 1e14};

// Whether long double arithmetic here carries the 64-bit mantissa the bound above needs
// (not so where long double is a double, or where the FPU is set to 53 bits).
bool ExtendedPrecision() {
    volatile long double one = 1.0L;
    volatile long double tiny = 0x1p-63L;
    return std::numeric_limits<long double>::digits >= 64 && one + tiny != one;
}

// The 15 rounded digits of a positive value in [10^-4, 10^15); false when the rounding is
// too close to call this way.
bool ScaledDigits(double magnitude, tDecimal& d) {
    int exponent = static_cast<int>(std::upper_bound(kDecade.begin(), kDecade.end(), magnitude) -
                                    kDecade.begin()) -
                   5;
    long double scaled = static_cast<long double>(magnitude) * kScale[14 - exponent];
    if (scaled < 1e14L) { // a decade's double lies above its power of ten: one step down
        if (exponent == -4) {
            return false;
        }
        --exponent;
        scaled = static_cast<long double>(magnitude) * kScale[14 - exponent];
    }
    // Whole part and fraction in doubles: the x87 conversion to an integer would cost more than
    // everything else here. high is scaled rounded to a double (below 2^50, so within 2^-4),
    // low what that rounding left, so the fraction lies between -2^-4 and 1 + 2^-4.
    const auto high = static_cast<double>(scaled);
    const auto low = static_cast<double>(scaled - static_cast<long double>(high));
    const auto whole = static_cast<std::int64_t>(high);
    const double fraction = (high - static_cast<double>(whole)) + low;
    if (std::fabs(fraction - 0.5) <= 0x1p-13) {
        return false;
    }
    auto digits = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
    if (digits == 1000000000000000ULL) { // 999...95 and up round into the next decade
        digits /= 10;
        ++exponent;
    }
    std::to_chars(d.Digits.data(), d.Digits.data() + d.Digits.size(), digits);
    d.Count = 15;
    d.Exponent = exponent;
    while (d.Count > 1 && d.Digits[static_cast<std::size_t>(d.Count - 1)] == '0') {
        --d.Count;
    }
    return true;
}

// The digits in "%G" form: plain for exponents -4 to 14, else d.dddE+XX.
char* Layout(const tDecimal& d, char* out) {
    const char* digits = d.Digits.data();
    const int count = d.Count;
    const int exponent = d.Exponent;
    if (exponent >= 15 || exponent < -4) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, static_cast<std::size_t>(count - 1));
            out += count - 1;
        }
        *out++ = 'E';
        *out++ = exponent < 0 ? '-' : '+';
        const int e = exponent < 0 ? -exponent : exponent;
        if (e < 10) {
            *out++ = '0';
        }
        return std::to_chars(out, out + 4, e).ptr;
    }
    if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = -1; i > exponent; --i) {
            *out++ = '0';
        }
        std::memcpy(out, digits, static_cast<std::size_t>(count));
        return out + count;
    }
    const int whole = exponent + 1;
    if (count <= whole) {
        std::memcpy(out, digits, static_cast<std::size_t>(count));
        out += count;
        for (int i = count; i < whole; ++i) {
            *out++ = '0';
        }
        return out;
    }
    std::memcpy(out, digits, static_cast<std::size_t>(whole));
    out += whole;
    *out++ = '.';
    std::memcpy(out, digits + whole, static_cast<std::size_t>(count - whole));
    return out + (count - whole);
}

} // namespace

std::optional<long double> ScaledDecimal(std::uint64_t digits, int scale) {
    static const bool extended = ExtendedPrecision();
    if (!extended || scale > 27 || scale < -27) {
        return std::nullopt;
    }
    // Both operands are exact, so the one operation rounds once, as a correct strtold does.
    const auto whole = static_cast<long double>(digits);
    return scale >= 0 ? whole * kScale.at(static_cast<std::size_t>(scale))
                      : whole / kScale.at(static_cast<std::size_t>(-scale));
}

std::size_t Significant15Text(double value, char* out) {
    if (!std::isfinite(value)) {
        return Precise(value, out);
    }
    char* p = out;
    double magnitude = value;
    if (std::signbit(value)) {
        *p++ = '-';
        magnitude = -value;
    }
    if (magnitude == 0.0) {
        *p++ = '0';
        return static_cast<std::size_t>(p - out);
    }
    if (magnitude < 1e15 && magnitude == std::floor(magnitude)) {
        p = std::to_chars(p, out + kNumberTextMax, static_cast<std::uint64_t>(magnitude)).ptr;
        return static_cast<std::size_t>(p - out);
    }
    static const bool extended = ExtendedPrecision();
    tDecimal d;
    if (!extended || magnitude < kDecade.front() || magnitude >= 1e15 ||
        !ScaledDigits(magnitude, d)) {
        return Precise(value, out);
    }
    return static_cast<std::size_t>(Layout(d, p) - out);
}

} // namespace sheetrun
