#include "platform/CodePage.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace sheetrun {

namespace {

iconv_t AsIconv(void* handle) {
    return static_cast<iconv_t>(handle);
}

} // namespace

tCodePageConverter::tCodePageConverter(const std::string& charset, std::uint32_t /*number*/) {
    const iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        Handle_ = cd;
    }
}

tCodePageConverter::~tCodePageConverter() {
    if (Handle_ != nullptr) {
        iconv_close(AsIconv(Handle_));
    }
}

std::optional<std::string> tCodePageConverter::ToUtf8(std::string_view bytes) const {
    if (Handle_ == nullptr) {
        return std::nullopt;
    }
    iconv(AsIconv(Handle_), nullptr, nullptr, nullptr, nullptr); // reset the shift state
    std::vector<char> in(bytes.begin(), bytes.end());
    std::string out(bytes.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        const std::size_t done = iconv(AsIconv(Handle_), &inPtr, &inLeft, &outPtr, &outLeft);
        if (done != static_cast<std::size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            const std::size_t used = static_cast<std::size_t>(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // A byte the code page does not define (or a cut multibyte character): show U+FFFD
        // for it and go on with the next byte.
        if (outLeft < 3) {
            const std::size_t used = static_cast<std::size_t>(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
        }
        *outPtr++ = static_cast<char>(0xEF);
        *outPtr++ = static_cast<char>(0xBF);
        *outPtr++ = static_cast<char>(0xBD);
        outLeft -= 3;
        ++inPtr;
        --inLeft;
        iconv(AsIconv(Handle_), nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(static_cast<std::size_t>(outPtr - out.data()));
    return out;
}

} // namespace sheetrun
