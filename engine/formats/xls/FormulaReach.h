// What a BIFF8 formula refers to beyond its own sheet: the EXTERNSHEET entries of its 3-D
// references and the defined names it uses. Recalculation marks go on exactly the formulas
// whose references can reach a changed sheet.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace sheetrun::engine {

struct tFormulaRefs {
    std::vector<std::uint16_t> Externs; // EXTERNSHEET (XTI) indexes of tRef3d, tArea3d, ...
    std::vector<std::uint16_t> Names;   // one-based NAME indexes of tName
    // tNameX: EXTERNSHEET index and one-based name index in the book that entry names
    std::vector<std::pair<std::uint16_t, std::uint16_t>> ExternNames;
    bool Indirect = false; // INDIRECT: refers to whatever its text names
    bool Complete = true;  // false: a token could not be read, so anything may be referred to
};

// tokens: the RPN tokens of a BIFF8 formula (without the size field and the data after them).
tFormulaRefs ScanBiff8Formula(std::string_view tokens);

} // namespace sheetrun::engine
