#include "engine/formats/xls/LegacyStyles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/xls/BiffVocabulary.h"
#include "engine/formats/xls/LegacyCodepage.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

constexpr std::uint16_t kFirstUserFormat = 164;

// The number formats BIFF5 and BIFF8 readers know by id without a FORMAT record (US English).
constexpr std::array<std::pair<std::uint16_t, const char*>, 36> kBuiltInFormats = {{
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);(\"$\"#,##0)"},
    {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
    {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"},
    {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {14, "m/d/yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0_);(#,##0)"},
    {38, "#,##0_);[Red](#,##0)"},
    {39, "#,##0.00_);(#,##0.00)"},
    {40, "#,##0.00_);[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mm:ss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
}};

// Currency and accounting formats: their text follows the writer's locale, so any text is
// still the built-in format of that id.
bool LocaleFormat(std::uint16_t id) {
    return (id >= 5 && id <= 8) || (id >= 41 && id <= 44);
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Colour indexes of BIFF3-4 (5 bits) in BIFF8 terms: 24 and 25 were the system's window
// text and background colours.
std::uint16_t Colour34(std::uint32_t index) {
    return index == 24 ? 0x40 : index == 25 ? 0x41 : static_cast<std::uint16_t>(index);
}

// BIFF8 XF body from its parts.
struct tXfParts {
    std::uint16_t Font = 0, Format = 0, TypeProt = 0x0001; // locked cell XF, parent 0
    std::uint8_t Align = 0x20;                             // bottom-aligned
    std::uint8_t Rotation = 0, Used = 0;
    std::uint8_t Left = 0, Right = 0, Top = 0, Bottom = 0;
    std::uint16_t LeftColour = 0x40, RightColour = 0x40, TopColour = 0x40, BottomColour = 0x40;
    std::uint8_t Pattern = 0;
    std::uint16_t PatternColour = 0x40, PatternBack = 0x41;

    tRecordData Body() const {
        tRecordData d;
        d.U16(Font).U16(Format).U16(TypeProt).U8(Align).U8(Rotation).U8(0).U8(Used);
        d.U32(static_cast<std::uint32_t>(Left & 0xF) |
              static_cast<std::uint32_t>(Right & 0xF) << 4 |
              static_cast<std::uint32_t>(Top & 0xF) << 8 |
              static_cast<std::uint32_t>(Bottom & 0xF) << 12 |
              static_cast<std::uint32_t>(LeftColour & 0x7F) << 16 |
              static_cast<std::uint32_t>(RightColour & 0x7F) << 23);
        d.U32(static_cast<std::uint32_t>(TopColour & 0x7F) |
              static_cast<std::uint32_t>(BottomColour & 0x7F) << 7 |
              static_cast<std::uint32_t>(Pattern & 0x3F) << 26);
        d.U16(static_cast<std::uint16_t>((PatternColour & 0x7F) | (PatternBack & 0x7F) << 7));
        return d;
    }
};

std::uint8_t Rotation(std::uint8_t orientation) {
    constexpr std::uint8_t kRotation[] = {0, 255, 90, 180}; // none, stacked, up, down
    return kRotation[orientation & 3];
}

} // namespace

std::u16string tLegacyStyles::Text(std::string_view bytes) const {
    return Utf8ToUtf16(Text_.ToUtf8(bytes));
}

void tLegacyStyles::Add(std::uint16_t id, std::string_view data) {
    try {
        AddRecord(id, data);
    } catch (const tFormatError&) {
        // A record too short for what it declares is left out; cells of its XF take the
        // default format.
    }
}

void tLegacyStyles::AddRecord(std::uint16_t id, std::string_view data) {
    tByteCursor cur(data, "style record");
    switch (id) {
    case kFont:
    case kFont34: {
        tFont f;
        f.Height = cur.U16();
        f.Flags = cur.U16();
        const bool biff5 = id == kFont && Version_ >= 5;
        if (id == kFont34 || biff5) {
            f.Colour = cur.U16();
        }
        if (biff5) {
            f.Weight = cur.U16();
            f.Escapement = cur.U16();
            f.Underline = cur.U8();
            f.Family = cur.U8();
            f.Charset = cur.U8();
            cur.Skip(1);
        } else {
            f.Weight = (f.Flags & 0x0001) ? 700 : 400;
            f.Underline = (f.Flags & 0x0004) ? 1 : 0;
        }
        const std::uint8_t length = cur.U8();
        f.Name = Text(cur.Bytes(std::min<std::size_t>(length, cur.Left())));
        Fonts_.push_back(std::move(f));
        break;
    }
    case kFontColor:
        if (!Fonts_.empty()) {
            Fonts_.back().Colour = cur.U16();
        }
        break;
    case kFormat23:
    case kFormat: {
        std::uint16_t key = static_cast<std::uint16_t>(Formats_.size());
        if (id == kFormat) {
            const std::uint16_t field = cur.U16();
            if (Version_ >= 5) {
                key = field; // BIFF4 numbers its formats by their order
            }
        }
        const std::uint8_t length = cur.U8();
        Formats_.emplace_back(key,
                              std::string(cur.Bytes(std::min<std::size_t>(length, cur.Left()))));
        break;
    }
    case kXf2:
    case kXf3:
    case kXf4:
    case kXf:
        if (data.size() >= (id == kXf ? 16u : id == kXf2 ? 4u : 12u)) {
            LegacyXfs_.emplace_back(id, data);
        }
        break;
    case kStyle:
        if (data.size() >= 3) {
            Styles_.emplace_back(data);
        }
        break;
    case kPalette:
        Palette_.assign(data);
        break;
    default:
        break;
    }
}

void tLegacyStyles::Finish() {
    // Number formats: BIFF5 ids stay where they name the same built-in format or a
    // user format; BIFF2-4 formats (numbered by position) take the built-in id of their text.
    // Everything else gets a user id, 164 and up.
    std::uint16_t next = kFirstUserFormat;
    std::vector<bool> taken(kFirstUserFormat, false);
    for (const auto& [key, text] : Formats_) {
        if (Version_ >= 5 && key >= kFirstUserFormat) {
            next = std::max<std::uint16_t>(next, static_cast<std::uint16_t>(key + 1));
        }
    }
    for (const auto& [key, text] : Formats_) {
        std::optional<std::uint16_t> id;
        if (Version_ >= 5) {
            if (key >= kFirstUserFormat || LocaleFormat(key)) {
                id = key;
            } else {
                for (const auto& [b, builtIn] : kBuiltInFormats) {
                    if (b == key && SameText(text, builtIn)) {
                        id = key;
                    }
                }
            }
        } else {
            for (const auto& [b, builtIn] : kBuiltInFormats) {
                if (!id && !taken[b] && SameText(text, builtIn)) {
                    id = b;
                }
            }
        }
        if (id && *id < kFirstUserFormat) {
            if (taken[*id]) {
                id.reset();
            } else {
                taken[*id] = true;
            }
        }
        if (!id) {
            id = next++;
        }
        FormatIds_[key] = *id;
    }

    // XFs. BIFF5 keeps its numbering (the first 15 are styles, the 16th the default cell
    // format, as BIFF8 wants them). Older files put their own XFs after such a set.
    Xfs_.clear();
    if (Version_ < 5) {
        tXfParts style;
        style.TypeProt = 0xFFF5;
        style.Used = 0;
        Xfs_.push_back(style.Body());
        style.Used = 0xF4;
        for (int i = 1; i <= 14; ++i) {
            Xfs_.push_back(style.Body());
        }
        Xfs_.push_back(tXfParts{}.Body());
    }
    XfBase_ = static_cast<std::uint16_t>(Xfs_.size());
    for (const auto& [id, data] : LegacyXfs_) {
        try {
            Xfs_.push_back(Biff8Xf(id, data));
        } catch (const tFormatError&) {
            Xfs_.push_back(tXfParts{}.Body());
        }
    }
    while (Xfs_.size() <= kDefaultXf) {
        Xfs_.push_back(tXfParts{}.Body());
    }
    if (Fonts_.empty()) {
        Fonts_.resize(4); // Arial 10, as every XF wants a font
    }
}

std::uint16_t tLegacyStyles::FormatId(std::uint16_t legacyKey) const {
    const auto it = FormatIds_.find(legacyKey);
    if (it != FormatIds_.end()) {
        return it->second;
    }
    // A built-in BIFF5 format the file does not list; BIFF2-4 files list all of theirs.
    return Version_ >= 5 && legacyKey < kFirstUserFormat ? legacyKey : 0;
}

tRecordData tLegacyStyles::Biff8Xf(std::uint16_t id, std::string_view data) const {
    tByteCursor cur(data, "XF");
    tXfParts x;
    x.Used = 0xFC;
    if (id == kXf2) {
        const std::uint8_t font = cur.U8();
        cur.Skip(1);
        const std::uint8_t format = cur.U8();
        const std::uint8_t attr = cur.U8();
        tRecordData d = AttributeXf(static_cast<std::uint8_t>(format & 0xC0), format & 0x3F, attr);
        d.Data[0] = static_cast<char>(font);
        return d;
    }
    std::uint16_t parent = 0xFFF;
    std::uint8_t typeProt = 0;
    std::uint32_t area = 0, border = 0;
    if (id == kXf3 || id == kXf4) {
        x.Font = cur.U8();
        x.Format = FormatId(cur.U8());
        std::uint8_t align = 0;
        if (id == kXf3) {
            typeProt = cur.U8() & 0x07;
            x.Used = cur.U8() & 0xFC;
            const std::uint16_t a = cur.U16();
            align = a & 0x0F;
            parent = a >> 4;
            x.Align = static_cast<std::uint8_t>(align | 0x20);
        } else {
            const std::uint16_t tp = cur.U16();
            typeProt = tp & 0x07;
            parent = tp >> 4;
            const std::uint8_t a = cur.U8();
            x.Align = static_cast<std::uint8_t>((a & 0x0F) | ((a >> 4) & 0x03) << 4);
            x.Rotation = Rotation(static_cast<std::uint8_t>(a >> 6));
            x.Used = cur.U8() & 0xFC;
        }
        area = cur.U16();
        border = cur.U32();
        x.Pattern = area & 0x3F;
        x.PatternColour = Colour34((area >> 6) & 0x1F);
        x.PatternBack = Colour34((area >> 11) & 0x1F);
        x.Top = border & 0x07;
        x.TopColour = Colour34((border >> 3) & 0x1F);
        x.Left = (border >> 8) & 0x07;
        x.LeftColour = Colour34((border >> 11) & 0x1F);
        x.Bottom = (border >> 16) & 0x07;
        x.BottomColour = Colour34((border >> 19) & 0x1F);
        x.Right = (border >> 24) & 0x07;
        x.RightColour = Colour34((border >> 27) & 0x1F);
    } else {
        x.Font = cur.U16();
        x.Format = FormatId(cur.U16());
        const std::uint16_t tp = cur.U16();
        typeProt = tp & 0x07;
        parent = tp >> 4;
        x.Align = cur.U8() & 0x7F;
        const std::uint8_t b7 = cur.U8();
        x.Rotation = Rotation(b7 & 0x03);
        x.Used = b7 & 0xFC;
        area = cur.U32();
        border = cur.U32();
        x.PatternColour = area & 0x7F;
        x.PatternBack = (area >> 7) & 0x7F;
        x.Pattern = (area >> 16) & 0x3F;
        x.Bottom = (area >> 22) & 0x07;
        x.BottomColour = static_cast<std::uint16_t>((area >> 25) & 0x7F);
        x.Top = border & 0x07;
        x.Left = (border >> 3) & 0x07;
        x.Right = (border >> 6) & 0x07;
        x.TopColour = (border >> 9) & 0x7F;
        x.LeftColour = (border >> 16) & 0x7F;
        x.RightColour = (border >> 23) & 0x7F;
    }
    if ((typeProt & 0x04) == 0 && parent != 0xFFF) {
        parent = static_cast<std::uint16_t>(std::min<std::uint32_t>(parent + XfBase_, 0xFFE));
    }
    if (typeProt & 0x04) {
        parent = 0xFFF;
    }
    x.TypeProt = static_cast<std::uint16_t>(typeProt | parent << 4);
    return x.Body();
}

// a0: locked (bit 6) and hidden (bit 7); a1: format (bits 0-5) and font (bits 6-7); a2:
// horizontal alignment, thin black borders left, right, top, bottom, shaded background.
tRecordData tLegacyStyles::AttributeXf(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2) const {
    tXfParts x;
    x.Used = 0xFC;
    x.TypeProt = static_cast<std::uint16_t>(((a0 & 0x40) ? 1 : 0) | ((a0 & 0x80) ? 2 : 0));
    x.Format = FormatId(a1 & 0x3F);
    x.Font = static_cast<std::uint16_t>(a1 >> 6);
    x.Align = static_cast<std::uint8_t>((a2 & 0x07) | 0x20);
    constexpr std::uint8_t kThin = 1;
    constexpr std::uint16_t kBlack = 8;
    if (a2 & 0x08) {
        x.Left = kThin;
        x.LeftColour = kBlack;
    }
    if (a2 & 0x10) {
        x.Right = kThin;
        x.RightColour = kBlack;
    }
    if (a2 & 0x20) {
        x.Top = kThin;
        x.TopColour = kBlack;
    }
    if (a2 & 0x40) {
        x.Bottom = kThin;
        x.BottomColour = kBlack;
    }
    if (a2 & 0x80) {
        x.Pattern = 0x11; // the light grey dots BIFF2 shades with
        x.PatternColour = kBlack;
        x.PatternBack = 9; // white
    }
    return x.Body();
}

std::uint16_t tLegacyStyles::Xf(std::uint16_t legacyXf) const {
    if (legacyXf >= LegacyXfs_.size()) {
        return kDefaultXf;
    }
    return static_cast<std::uint16_t>(XfBase_ + legacyXf);
}

std::uint16_t tLegacyStyles::Biff2Xf(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2,
                                     std::uint16_t ixfe) {
    if (!LegacyXfs_.empty()) {
        const std::uint16_t index = a0 & 0x3F;
        return Xf(index == 63 ? ixfe : index);
    }
    const std::uint32_t key =
        static_cast<std::uint32_t>(a0 & 0xC0) | a1 << 8 | static_cast<std::uint32_t>(a2) << 16;
    const auto it = AttributeXfs_.find(key);
    if (it != AttributeXfs_.end()) {
        return it->second;
    }
    if (Xfs_.size() >= 0xFFE) {
        return kDefaultXf;
    }
    const auto index = static_cast<std::uint16_t>(Xfs_.size());
    Xfs_.push_back(AttributeXf(a0, a1, a2));
    AttributeXfs_.emplace(key, index);
    return index;
}

void tLegacyStyles::Write(tBiffWriter& out) const {
    for (const tFont& f : Fonts_) {
        tRecordData d;
        d.U16(f.Height).U16(f.Flags).U16(f.Colour).U16(f.Weight).U16(f.Escapement);
        d.U8(f.Underline).U8(f.Family).U8(f.Charset).U8(0).String8(f.Name);
        out.Record(kFont, d);
    }
    for (const auto& [key, text] : Formats_) {
        const std::uint16_t id = FormatIds_.at(key);
        if (id == 0) {
            continue; // General is never written
        }
        tRecordData d;
        d.U16(id).String16(Text(text));
        out.Record(kFormat, d);
    }
    for (const auto& xf : Xfs_) {
        out.Record(kXf, xf);
    }
    bool normal = false;
    for (const auto& s : Styles_) {
        tByteCursor cur(s, "STYLE");
        const std::uint16_t field = cur.U16();
        const std::uint16_t xf = Xf(field & 0x0FFF);
        tRecordData d;
        if (field & 0x8000) {
            const std::uint8_t builtIn = cur.U8();
            const std::uint8_t level = cur.Left() > 0 ? cur.U8() : 0xFF;
            normal = normal || builtIn == 0;
            d.U16(static_cast<std::uint16_t>(0x8000 | xf)).U8(builtIn).U8(level);
        } else {
            const std::uint8_t length = cur.U8();
            d.U16(xf).String16(Text(cur.Bytes(std::min<std::size_t>(length, cur.Left()))));
        }
        out.Record(kStyle, d);
    }
    if (!normal) {
        tRecordData d;
        d.U16(0x8000).U8(0).U8(0xFF); // Normal, on XF 0
        out.Record(kStyle, d);
    }
    // BIFF5 palettes have BIFF8's 56 colours; the 16 of BIFF3-4 are left to the default.
    if (Version_ >= 5 && Palette_.size() == 2 + 56 * 4) {
        out.Record(kPalette, Palette_);
    }
}

} // namespace sheetrun::engine
