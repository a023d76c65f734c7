// Formula token arrays of BIFF2-5 files in their BIFF8 form: what a workbook converted on save
// keeps of its cell formulas, shared formulas and defined names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sheetrun::engine {

class tCodepageDecoder;

struct tLegacyTokenContext {
    int Version = 5; // BIFF version of the tokens: 2, 3, 4 or 5
    const tCodepageDecoder* Text = nullptr;
    // The BIFF8 EXTERNSHEET entry for a 3-D reference to sheets first..last of this workbook
    // (legacy sheet indexes; 0xFFFF for a deleted sheet). nullopt: the reference cannot be kept.
    std::function<std::optional<std::uint16_t>(std::uint16_t first, std::uint16_t last)> Internal;
    // The BIFF8 EXTERNSHEET entry for a name of this workbook given with a sheet (tNameX).
    std::function<std::optional<std::uint16_t>()> OwnBook;
    // The same for an external name (tNameX) listed under the legacy EXTERNSHEET record of that
    // one-based index: add-in functions.
    std::function<std::optional<std::uint16_t>(std::uint16_t externSheet)> ExternalName;
    // Set for a shared formula expanded into one cell: its relative references (tRefN, tAreaN)
    // become plain ones at this cell's position.
    std::optional<std::uint16_t> BaseRow, BaseCol;
    // Tokens of a defined name: BIFF8 names keep relative references (tRefN, tAreaN of
    // BIFF2-4 names) as tRef and tArea with their offsets.
    bool Name = false;
};

struct tBiff8Formula {
    std::string Tokens; // the RPN tokens (their size goes into the record's size field)
    std::string Extra;  // what follows them: constant arrays of tArray, ranges of tMemArea
};

// The BIFF8 form of a token array (tokens) and the data after it (extra). nullopt when a token
// has no BIFF8 form here (a macro command, an external reference of BIFF2-4, an add-in name) or
// the array is malformed; the caller keeps the formula's value instead.
std::optional<tBiff8Formula> ConvertLegacyTokens(std::string_view tokens, std::string_view extra,
                                                 const tLegacyTokenContext& context);

} // namespace sheetrun::engine
