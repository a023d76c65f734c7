// The cell formatting of a BIFF2-5 workbook in BIFF8 form: fonts, number formats, XFs, styles
// and the palette, for a workbook converted on save.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/xls/BiffWriter.h"

namespace sheetrun::engine {

class tCodepageDecoder;

class tLegacyStyles {
public:
    tLegacyStyles(int version, const tCodepageDecoder& text) : Version_(version), Text_(text) {}

    // Takes FONT, FONTCOLOR, FORMAT, XF, STYLE and PALETTE records in file order; others are
    // ignored.
    void Add(std::uint16_t id, std::string_view data);
    // Call once every record was added, before any XF is asked for.
    void Finish();

    // The BIFF8 XF of a legacy XF index; the default cell XF for one the file does not have.
    std::uint16_t Xf(std::uint16_t legacyXf) const;
    // The BIFF8 XF of a BIFF2 cell's three attribute bytes (ixfe: the index the last IXFE
    // record gave). Files without XF records get one XF per distinct set of attributes.
    std::uint16_t Biff2Xf(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, std::uint16_t ixfe);
    static constexpr std::uint16_t kDefaultXf = 15;

    // FONT, FORMAT, XF, STYLE and PALETTE records, in that order.
    void Write(tBiffWriter& out) const;

private:
    struct tFont {
        std::uint16_t Height = 200, Flags = 0, Colour = 0x7FFF, Weight = 400, Escapement = 0;
        std::uint8_t Underline = 0, Family = 0, Charset = 0;
        std::u16string Name = u"Arial";
    };
    void AddRecord(std::uint16_t id, std::string_view data);
    tRecordData Biff8Xf(std::uint16_t id, std::string_view data) const;
    tRecordData AttributeXf(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2) const;
    std::uint16_t FormatId(std::uint16_t legacyKey) const;
    std::u16string Text(std::string_view bytes) const;

    int Version_;
    const tCodepageDecoder& Text_;
    std::vector<tFont> Fonts_;
    std::vector<std::pair<std::uint16_t, std::string>> Formats_;   // legacy key, raw text
    std::map<std::uint16_t, std::uint16_t> FormatIds_;             // legacy key -> BIFF8 id
    std::vector<std::pair<std::uint16_t, std::string>> LegacyXfs_; // record id, data
    std::vector<std::string> Styles_;                              // STYLE bodies as read
    std::string Palette_;
    std::uint16_t XfBase_ = 0; // BIFF8 index of the first legacy XF
    std::vector<tRecordData> Xfs_;
    std::map<std::uint32_t, std::uint16_t> AttributeXfs_;
};

} // namespace sheetrun::engine
