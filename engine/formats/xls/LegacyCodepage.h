// Text of BIFF2-5 files: byte strings in the code page the CODEPAGE record names, as UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sheetrun {
class tCodePageConverter;
}

namespace sheetrun::engine {

// Converts through the system's conversion (iconv, or Windows' own), opened once per code
// page. A code page that neither we nor the system know is read as Windows-1252 (the common case,
// also meant by 32769); a byte the code page leaves undefined becomes U+FFFD and the rest of the
// text is kept.
class tCodepageDecoder {
public:
    explicit tCodepageDecoder(std::uint16_t codepage);
    ~tCodepageDecoder();
    tCodepageDecoder(const tCodepageDecoder&) = delete;
    tCodepageDecoder& operator=(const tCodepageDecoder&) = delete;

    std::string ToUtf8(std::string_view bytes) const;
    // The iconv name used for the code page; empty when Windows-1252 is used directly.
    const std::string& Charset() const { return Charset_; }

private:
    std::string Charset_;
    std::unique_ptr<tCodePageConverter> Converter_;
};

// Windows-1252, where iconv is not used or refuses the bytes.
std::string Cp1252ToUtf8(std::string_view bytes);

// The iconv name of a BIFF code page number; empty for one read as Windows-1252 directly.
std::string CodepageCharset(std::uint16_t codepage);

} // namespace sheetrun::engine
