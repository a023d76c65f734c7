// What tells the members of the 1-2-3 family apart, in one place per member: the version its
// BOF carries, and how a cell address, a label, a formula's text and a range name are
// decoded. The one reader (LotusReader.cpp) does the rest.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/lotus/LotusBook.h"

namespace sheetrun::engine {

struct tLotusDialect {
    std::uint16_t Version; // the BOF's version field
    const char* Extension; // ".wk1"
    // The cell header at the start of a cell record's body. Throws tFormatError for a cell
    // the dialect cannot place.
    tLotusCellAt (*Address)(std::string_view body);
    // The text of a LABEL and of a formula's STRING, the cursor after the cell header.
    std::string_view (*Label)(tByteCursor& body);
    std::string_view (*FormulaText)(tByteCursor& body);
    // The name in a NAME record's 16-byte name field. Throws tFormatError for a field that
    // holds no name the dialect knows.
    std::string_view (*Name)(std::string_view field);
    // Microsoft Works wrote .wks files with a 1-2-3 BOF and records of its own (0x54xx).
    bool RefusesWorksRecords;
};

// 1-2-3 release 1 (.wks) and release 2 (.wk1): texts end at a NUL, labels start with an
// alignment prefix, columns take 16 bits.
extern const tLotusDialect kWks;
extern const tLotusDialect kWk1;
// Quattro Pro for DOS (.wq1): the WK1 record numbers, texts with a length byte instead of a
// NUL, and a sheet byte where WK1 has the column's high byte. Names come in either layout.
extern const tLotusDialect kWq1;

} // namespace sheetrun::engine
