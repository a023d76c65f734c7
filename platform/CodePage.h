// Text in a code page other than UTF-8, converted by the system: iconv on POSIX, the system's
// own conversion on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sheetrun {

class tCodePageConverter {
public:
    // charset: the iconv name of the code page; number: its Windows code page number.
    tCodePageConverter(const std::string& charset, std::uint32_t number);
    ~tCodePageConverter();
    tCodePageConverter(const tCodePageConverter&) = delete;
    tCodePageConverter& operator=(const tCodePageConverter&) = delete;

    // False when the system does not know the code page.
    bool Opened() const { return Handle_ != nullptr || Number_ != 0; }
    // UTF-8 of bytes; a byte the code page leaves undefined becomes U+FFFD and the rest is
    // kept. nullopt when the system refuses the text as a whole.
    std::optional<std::string> ToUtf8(std::string_view bytes) const;

private:
    void* Handle_ = nullptr;   // iconv_t, on POSIX
    std::uint32_t Number_ = 0; // the code page, on Windows
};

} // namespace sheetrun
