// UTF-8, the program's text inside: decoding, encoding, UTF-16 for the formats that store it,
// and letter case as the platform maps it. The one place that knows the byte patterns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sheetrun {

// The code point of the well-formed sequence at pos into cp; returns the sequence's length, or
// 0 (cp untouched) when the bytes there are not well-formed UTF-8: overlong, a surrogate,
// beyond U+10FFFF, cut short. pos must lie inside text.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& cp);

// cp, at most U+10FFFF and no surrogate, appended as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// UTF-16 of UTF-8 text; each byte that starts no well-formed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-8 of UTF-16 text; a surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Number of UTF-16 code units, the unit of the formats' length limits; a byte that starts no
// well-formed sequence counts as one.
std::size_t Utf16Length(std::string_view utf8);

// The text with every letter in lower case by the platform's Unicode case mapping, one code
// point for one (so lengths in UTF-16 units stay). Bytes that are not UTF-8 pass unchanged.
std::string FoldCase(std::string_view utf8);

// Equal ignoring letter case, as FoldCase sees it.
bool EqualNoCase(std::string_view a, std::string_view b);

} // namespace sheetrun
