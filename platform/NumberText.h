// The text of a number at 15 significant digits, as printf's "%.15G" writes it in the C
// locale, without printf's cost: the program writes one such text for every number it
// exports to a data file.
#pragma once

#include <cstddef>

namespace sheetrun {

// Room for the longest text: sign, 15 digits, point, "0.000" before them or an exponent.
inline constexpr std::size_t kNumberTextMax = 32;

// Writes the finite value to out (kNumberTextMax bytes) and gives the length: at most 15
// significant digits without trailing zeros, plain notation for exponents -4 to 14 and
// "1.5E+20" otherwise, '.' as the decimal point. Negative zero gives "-0".
std::size_t Significant15Text(double value, char* out);

} // namespace sheetrun
