// The fast 15-digit text against the library's own "%.15G"-style text, over the doubles where
// a shortcut could go wrong: rounding midpoints, carries into a new power of ten, the edges of
// plain notation, whole numbers around 10^15, subnormals and random bit patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/NumberText.h"

namespace sheetrun {
namespace {

std::string Reference(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, result.ptr);
    for (char& c : text) {
        c = c == 'e' ? 'E' : c;
    }
    return text;
}

std::string Fast(double value) {
    char buffer[kNumberTextMax];
    return {buffer, Significant15Text(value, buffer)};
}

// Checks the value, its neighbours one and two steps away, and the negatives of all.
void ExpectSameAround(double value, std::size_t& checked) {
    double below = value;
    double above = value;
    for (int i = 0; i < 3; ++i) {
        for (const double v : {below, above}) {
            for (const double s : {v, -v}) {
                ASSERT_EQ(Fast(s), Reference(s)) << std::hexfloat << s;
                ++checked;
            }
        }
        below = std::nextafter(below, -HUGE_VAL);
        above = std::nextafter(above, HUGE_VAL);
    }
}

TEST(NumberText, WritesWhatPrintfWritesAtFifteenDigits) {
    struct tCase {
        double Value;
        const char* Text;
    };
    const tCase cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {-42.0, "-42"},
        {0.1, "0.1"},
        {1.5e-5, "1.5E-05"},
        {0.0001, "0.0001"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},
        {1234567890123456.0, "1.23456789012346E+15"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {0.9999999999999999, "1"},
        {99999999999999.99, "100000000000000"},
        {9.999999999999999e-5, "0.0001"},
        {1e100, "1E+100"},
        {DBL_MAX, "1.79769313486232E+308"},
        {DBL_MIN, "2.2250738585072E-308"},
        {DBL_TRUE_MIN, "4.94065645841247E-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fast(c.Value), c.Text) << c.Text;
        EXPECT_EQ(Reference(c.Value), c.Text) << c.Text;
    }
}

TEST(NumberText, AgreesAtTheEdgesOfEveryShortcut) {
    std::size_t checked = 0;
    // Powers of ten and the values just short of them, which round up into a new power.
    for (int e = -320; e <= 308; ++e) {
        const double p = std::pow(10.0, e);
        ExpectSameAround(p, checked);
        ExpectSameAround(p * (1 - 1e-15), checked);
        ExpectSameAround(p * (1 - 5e-16), checked);
    }
    // Sixteen-digit texts ending in 5, the rounding midpoints themselves, at many scales; and
    // seventeen-digit texts ending in 50..59 around them.
    std::mt19937_64 rng(15);
    std::uniform_int_distribution<std::uint64_t> mantissa(100000000000000ULL, 999999999999999ULL);
    std::uniform_int_distribution<int> scale(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t m = mantissa(rng);
        const int s = scale(rng);
        for (const std::string& digits :
             {std::to_string(m) + "5", std::to_string(m) + "50" + std::to_string(i % 10),
              std::to_string(m) + "49" + std::to_string(i % 10)}) {
            const std::string text = digits + "e" + std::to_string(s);
            double v = 0;
            std::from_chars(text.data(), text.data() + text.size(), v);
            ExpectSameAround(v, checked);
        }
    }
    // Whole numbers below and above 10^15, and short decimals as data files hold them.
    for (double v = 1e15 - 50; v < 1e15 + 50; v += 1) {
        ExpectSameAround(v, checked);
    }
    for (int i = -20000; i <= 20000; ++i) {
        ExpectSameAround(i / 100.0, checked);
        ExpectSameAround(i / 7.0, checked);
    }
    // Subnormals and the edge of the normal range.
    for (double v = DBL_TRUE_MIN; v < 1e-300; v *= 3.7) {
        ExpectSameAround(v, checked);
    }
    ExpectSameAround(DBL_MIN, checked);
    EXPECT_GT(checked, 1000000U);
}

// Doubles whose exact decimal text has 16 significant digits ending in 5: the 15-digit text
// is an exact tie, which the library rounds to even. A whole number with 16 - j digits plus an
// odd multiple of 2^-j is one (its j decimals end in 5), and so is an odd multiple of 2^-16
// in [0.1, 1).
TEST(NumberText, RoundsExactTiesAsTheLibraryDoes) {
    std::mt19937_64 rng(16);
    std::size_t checked = 0;
    for (int j = 1; j <= 15; ++j) {
        std::uint64_t low = 1;
        for (int d = 1; d < 16 - j; ++d) {
            low *= 10;
        }
        std::uniform_int_distribution<std::uint64_t> whole(low, low * 10 - 1);
        std::uniform_int_distribution<std::uint64_t> odd(0, (1ULL << (j - 1)) - 1);
        for (int i = 0; i < 2000; ++i) {
            const double fraction = std::ldexp(static_cast<double>(2 * odd(rng) + 1), -j);
            ExpectSameAround(static_cast<double>(whole(rng)) + fraction, checked);
        }
    }
    std::uniform_int_distribution<std::uint64_t> odd(6554 / 2, (1ULL << 15) - 1);
    for (int i = 0; i < 20000; ++i) {
        ExpectSameAround(std::ldexp(static_cast<double>(2 * odd(rng) + 1), -16), checked);
    }
    EXPECT_EQ(Fast(12345678901234.25), "12345678901234.2");
    EXPECT_EQ(Fast(12345678901234.75), "12345678901234.8");
    EXPECT_EQ(Fast(-100000000000000.5), "-100000000000000");
    EXPECT_EQ(Fast(0.0001220703125 * 3), "0.0003662109375");
}

TEST(NumberText, AgreesOnRandomDoubles) {
    std::mt19937_64 rng(20261216);
    for (int i = 0; i < 500000; ++i) {
        const double v = std::bit_cast<double>(rng());
        if (!std::isfinite(v)) {
            continue;
        }
        ASSERT_EQ(Fast(v), Reference(v)) << std::hexfloat << v;
    }
    // Values in the range data files mostly hold, where the bit patterns above are thin.
    std::uniform_real_distribution<double> unit(-1e6, 1e6);
    for (int i = 0; i < 500000; ++i) {
        const double v = unit(rng);
        ASSERT_EQ(Fast(v), Reference(v)) << std::hexfloat << v;
    }
}

TEST(NumberText, NonFiniteValuesGetTheLibraryText) {
    EXPECT_EQ(Fast(HUGE_VAL), Reference(HUGE_VAL));
    EXPECT_EQ(Fast(-HUGE_VAL), Reference(-HUGE_VAL));
    EXPECT_EQ(Fast(std::nan("")), Reference(std::nan("")));
}

} // namespace
} // namespace sheetrun
