#include "engine/formats/lotus/LotusDialect.h"

#include <string>

#include "engine/formats/FormatError.h"

namespace sheetrun::engine {

namespace {

// ---- 1-2-3 ----

// Text up to the first NUL (or the end of the body when a writer left the NUL out).
std::string_view Terminated(std::string_view bytes) {
    const auto nul = bytes.find('\0');
    return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

// The alignment prefix belongs to the cell's display, not its text.
std::string_view WithoutPrefix(std::string_view text) {
    if (!text.empty() && (text[0] == '\'' || text[0] == '"' || text[0] == '^' || text[0] == '\\' ||
                          text[0] == '|')) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view LotusLabel(tByteCursor& body) {
    return WithoutPrefix(Terminated(body.Rest()));
}

std::string_view LotusText(tByteCursor& body) {
    return Terminated(body.Rest());
}

std::string_view LotusName(std::string_view field) {
    return Terminated(field);
}

// ---- Quattro Pro ----

// u8 format, u8 column, u8 sheet (always 0 in a one-sheet file), u16 row.
tLotusCellAt QuattroAddress(std::string_view body) {
    tByteCursor cur(body, "cell record");
    tLotusCellAt at;
    at.Format = cur.U8();
    at.Col = cur.U8();
    const std::uint8_t sheet = cur.U8();
    at.Row = cur.U16();
    if (sheet != 0) {
        throw tFormatError("a cell on sheet " + std::to_string(sheet) + " of a one-sheet file");
    }
    return at;
}

// A length byte and that many bytes.
std::string_view Counted(tByteCursor& cur) {
    const std::uint8_t length = cur.U8();
    return cur.Bytes(length);
}

std::string_view QuattroLabel(tByteCursor& body) {
    body.U8(); // the alignment prefix
    return Counted(body);
}

// Writers fill the field in two ways, told apart by its first byte: a length byte (below a
// space) and that many characters, or the 1-2-3 layout, the text ended by a NUL.
std::string_view QuattroName(std::string_view field) {
    if (!field.empty() && static_cast<std::uint8_t>(field[0]) >= 0x20) {
        return Terminated(field);
    }
    tByteCursor cur(field, "NAME");
    return Counted(cur);
}

} // namespace

const tLotusDialect kWks = {0x0404,    ".wks", ReadLotusCellAt, LotusLabel, LotusText,
                            LotusName, true};
const tLotusDialect kWk1 = {0x0406,    ".wk1", ReadLotusCellAt, LotusLabel, LotusText,
                            LotusName, true};
const tLotusDialect kWq1 = {0x5120,  ".wq1",      QuattroAddress, QuattroLabel,
                            Counted, QuattroName, false};

} // namespace sheetrun::engine
