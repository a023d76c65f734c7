#include "platform/CodePage.h"

#include <windows.h>

namespace sheetrun {

// Windows knows every code page by its number; the iconv name is not needed.
tCodePageConverter::tCodePageConverter(const std::string& /*charset*/, std::uint32_t number) {
    if (IsValidCodePage(number)) {
        Number_ = number;
    }
}

tCodePageConverter::~tCodePageConverter() = default;

std::optional<std::string> tCodePageConverter::ToUtf8(std::string_view bytes) const {
    if (Number_ == 0 || bytes.size() > 0x3FFFFFFF) {
        return std::nullopt;
    }
    const int inLen = static_cast<int>(bytes.size());
    const int wideLen = MultiByteToWideChar(Number_, 0, bytes.data(), inLen, nullptr, 0);
    if (wideLen <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(wideLen), L'\0');
    MultiByteToWideChar(Number_, 0, bytes.data(), inLen, wide.data(), wideLen);
    const int outLen =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLen, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(outLen > 0 ? outLen : 0), '\0');
    if (outLen > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLen, out.data(), outLen, nullptr, nullptr);
    }
    return out;
}

} // namespace sheetrun
