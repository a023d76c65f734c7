// Numbers to text and back at the speed of a data file that holds a million of them: the text
// of a number at 15 significant digits as printf's "%.15G" writes it in the C locale, and a
// decimal's value rounded as strtold rounds it, each without the library's general cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sheetrun {

// Room for the longest text: sign, 15 digits, point, "0.000" before them or an exponent.
inline constexpr std::size_t kNumberTextMax = 32;

// Writes the finite value to out (kNumberTextMax bytes) and gives the length: at most 15
// significant digits without trailing zeros, plain notation for exponents -4 to 14 and
// "1.5E+20" otherwise, '.' as the decimal point. Negative zero gives "-0".
std::size_t Significant15Text(double value, char* out);

// digits x 10^scale rounded once to long double, as strtold rounds the same text; nullopt
// where one exact step cannot give it (scale beyond +-27, or long double arithmetic here
// without a 64-bit mantissa), and the caller takes the long way.
std::optional<long double> ScaledDecimal(std::uint64_t digits, int scale);

} // namespace sheetrun
