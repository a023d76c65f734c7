// Most numbers a data file holds lie between 10^-4 and 10^15, where "%.15G" writes them in
// plain notation. There the 15 digits are the value scaled to 15 whole digits and rounded,
// and the scaling is one exact integer multiplication of the value's mantissa by a power of
// ten. Exact ties, and everything outside the range, take the library's exact way.
// Reading a decimal back (ScaledDecimal) scales in extended precision (64-bit mantissa).
#include "platform/NumberText.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace sheetrun {

namespace {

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

// The decades of the plain range and the one above: kDecade[i] is the double nearest
// 10^(i - 4).
constexpr std::array<double, 20> kDecade = {1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1, 1e2,
                                            1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                            1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Whether long double arithmetic here carries a 64-bit mantissa (not so where long double is
// a double, or where the FPU is set to 53 bits).
bool ExtendedPrecision() {
    volatile long double one = 1.0L;
    volatile long double tiny = 0x1p-63L;
    return std::numeric_limits<long double>::digits >= 64 && one + tiny != one;
}

// "00" to "99", two characters each.
constexpr std::array<char, 200> kPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The two characters of a value below 100.
const char* Pair(std::uint32_t value) {
    return kPairs.data() + 2 * std::size_t{value};
}

// Eight digits of a value below 10^8, leading zeros included.
void WriteEight(std::uint32_t value, char* out) {
    const std::uint32_t high = value / 10000;
    const std::uint32_t low = value % 10000;
    std::memcpy(out, Pair(high / 100), 2);
    std::memcpy(out + 2, Pair(high % 100), 2);
    std::memcpy(out + 4, Pair(low / 100), 2);
    std::memcpy(out + 6, Pair(low % 100), 2);
}

// "0." and the zeros that may follow it before the first digit.
constexpr std::array<char, 8> kZeroPoint = {'0', '.', '0', '0', '0', '0', '0', '0'};

// How many of the eight characters at text end in '0's.
int TrailingZeros(const char* text) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t word = 0;
        std::memcpy(&word, text, 8);
        // The last character is the top byte: the zero bytes above the highest set bit.
        return std::countl_zero(word ^ 0x3030303030303030ULL) / 8;
    } else {
        int zeros = 0;
        while (zeros < 8 && text[7 - zeros] == '0') {
            ++zeros;
        }
        return zeros;
    }
}

// 10^0 to 10^18, the scales that bring [10^-4, 10^15) to 15 whole digits.
constexpr std::array<std::uint64_t, 19> kPowers = [] {
    std::array<std::uint64_t, 19> powers{};
    std::uint64_t power = 1;
    for (auto& p : powers) {
        p = power;
        power *= 10;
    }
    return powers;
}();

// Writes the text of a positive value in [10^-4, 10^15) that is no whole number; nullptr
// when its rounding is an exact tie or carries it into 10^15, which the library's way writes.
// The value is mantissa x 2^-shift; times a power of ten (below 2^60) the product is exact in
// 128 bits, so the 15 whole digits and the fraction dropped from them come out exact.
// The 15 digits are written in full (a zero before them: two 8-digit halves) to a buffer
// with room to copy 16 characters from any of them, so that each piece of the text is one
// fixed-size copy.
char* ScaledText(double magnitude, char* out) {
#if defined(__SIZEOF_INT128__)
    __extension__ using tWide = unsigned __int128; // GCC and Clang on 64-bit targets
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const int biased = static_cast<int>(bits >> 52);
    const std::uint64_t mantissa = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
    const int shift = 1075 - biased; // 3 to 66 over the range
    // The decade: the binary exponent gives it or the one below, one comparison picks.
    const int below = ((biased - 1023) * 1233) >> 12; // floor(x * log10(2)) over this range
    const int next = below + 5;                       // kDecade's index of 10^(below + 1)
    int exponent = below + (magnitude >= kDecade[static_cast<std::size_t>(next)] ? 1 : 0);
    int scale = 14 - exponent;
    tWide product = tWide{mantissa} * kPowers[static_cast<std::size_t>(scale)];
    auto whole = static_cast<std::uint64_t>(product >> shift);
    if (whole < 100000000000000ULL) { // a decade's double lies above its power of ten
        if (exponent == -4) {
            return nullptr;
        }
        --exponent;
        ++scale;
        product = tWide{mantissa} * kPowers[static_cast<std::size_t>(scale)];
        whole = static_cast<std::uint64_t>(product >> shift);
    }
    const tWide rest = product - (tWide{whole} << shift);
    const tWide half = tWide{1} << (shift - 1);
    if (rest == half) {
        return nullptr;
    }
    std::uint64_t digits = whole + (rest > half ? 1 : 0);
    if (digits == 1000000000000000ULL) { // 999...95 and up round into the next decade
        if (exponent == 14) {
            return nullptr; // 1E+15: exponent form
        }
        digits /= 10;
        ++exponent;
    }
    std::array<char, 32> buffer{};
    WriteEight(static_cast<std::uint32_t>(digits / 100000000), buffer.data());
    WriteEight(static_cast<std::uint32_t>(digits % 100000000), buffer.data() + 8);
    const char* first = buffer.data() + 1;
    const int zeros = TrailingZeros(buffer.data() + 8);
    const int count = 15 - (zeros < 8 ? zeros : 8 + TrailingZeros(buffer.data()));
    if (exponent < 0) { // "0.", the zeros after the point, the digits
        std::memcpy(out, kZeroPoint.data(), kZeroPoint.size());
        out += 1 - exponent;
        std::memcpy(out, first, 16);
        return out + count;
    }
    const int wholeDigits = exponent + 1;
    std::memcpy(out, first, 16);
    if (count <= wholeDigits) { // the rounding left no fraction: the digits and their zeros
        return out + wholeDigits;
    }
    out += wholeDigits;
    *out = '.';
    std::memcpy(out + 1, first + wholeDigits, 16);
    return out + 1 + (count - wholeDigits);
#else
    (void)magnitude;
    (void)out;
    return nullptr;
#endif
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
    if (magnitude >= kDecade.front() && magnitude < 1e15) {
        if (char* end = ScaledText(magnitude, p)) {
            return static_cast<std::size_t>(end - out);
        }
    }
    return Precise(value, out);
}

} // namespace sheetrun
