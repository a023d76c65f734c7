#include "engine/formats/xls/LegacyCodepage.h"

#include <array>

#include "engine/formats/lotus/Lics.h"
#include "platform/CodePage.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, // 88-8F
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178, // 98-9F
};

bool IsAscii(std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b < 0xA0) {
            AppendUtf8(out, kCp1252High[b - 0x80]);
        } else {
            AppendUtf8(out, b);
        }
    }
    return out;
}

std::string CodepageCharset(std::uint16_t codepage) {
    switch (codepage) {
    case 367:
        return "ASCII";
    case 437:
    case 720:
    case 737:
    case 775:
    case 850:
    case 852:
    case 855:
    case 857:
    case 858:
    case 860:
    case 861:
    case 862:
    case 863:
    case 864:
    case 865:
    case 866:
    case 869:
    case 874:
    case 932:
    case 936:
    case 949:
    case 950:
    case 1250:
    case 1251:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
    case 1258:
        return "CP" + std::to_string(codepage);
    case 1361:
        return "JOHAB";
    case 10000:
    case 32768: // Apple Roman, as older Mac versions wrote it
        return "MACINTOSH";
    case 10006:
        return "MACGREEK";
    case 10007:
        return "MACCYRILLIC";
    case 10029:
        return "MACCENTRALEUROPE";
    case 10079:
        return "MACICELAND";
    case 10081:
        return "MACTURKISH";
    case 65001:
        return "UTF-8";
    default:
        return {}; // 1252, 32769 (Windows 1252 in old files), and anything unknown
    }
}

tCodepageDecoder::tCodepageDecoder(std::uint16_t codepage) : Charset_(CodepageCharset(codepage)) {
    if (Charset_.empty()) {
        return;
    }
    // The Windows numbers of the two that BIFF numbers its own way.
    const std::uint32_t number = codepage == 32768 ? 10000u : codepage == 367 ? 20127u : codepage;
    Converter_ = std::make_unique<tCodePageConverter>(Charset_, number);
    if (!Converter_->Opened()) {
        Converter_.reset();
        Charset_.clear(); // the system lacks it: read as Windows-1252
    }
}

tCodepageDecoder::~tCodepageDecoder() = default;

std::string tCodepageDecoder::ToUtf8(std::string_view bytes) const {
    if (IsAscii(bytes) && Charset_ != "CP932") {
        return std::string(bytes); // every code page here is ASCII below 0x80 but Shift-JIS' 0x5C
    }
    if (!Converter_) {
        return Cp1252ToUtf8(bytes);
    }
    if (auto text = Converter_->ToUtf8(bytes)) {
        return std::move(*text);
    }
    return Cp1252ToUtf8(bytes);
}

} // namespace sheetrun::engine
