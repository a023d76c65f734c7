// Synthetic legacy workbooks of any size, for the tests and the benchmarks: a Lotus 1-2-3
// release 2 worksheet and a bare BIFF5 workbook stream. Cell (r, c) holds a label in column 0
// ("row r"), else the number r * 100 + c + 0.25 (an integer in even columns).
#pragma once

#include <cstdint>
#include <string>

#include "XlsBuild.h"

namespace sheetrun::test {

inline double GridValue(unsigned row, unsigned col) {
    return col % 2 == 0 ? row * 100.0 + col : row * 100.0 + col + 0.25;
}

// rows x cols cells, starting at A1.
inline std::string MakeWk1(unsigned rows, unsigned cols) {
    tBiffBuilder out; // 1-2-3 records have the same header: type and length
    out.Rec(0x0000, tBytes().U16(0x0406));
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            tBytes body;
            body.U8(0xFF).U16(c).U16(r);
            if (c == 0) {
                body.Raw("'row " + std::to_string(r)).U8(0);
                out.Rec(0x000F, body);
            } else if (c % 2 == 0 && GridValue(r, c) < 32768) {
                out.Rec(0x000D, body.U16(static_cast<unsigned>(GridValue(r, c))));
            } else {
                out.Rec(0x000E, body.F64(GridValue(r, c)));
            }
        }
    }
    out.Rec(0x0001, std::string());
    return out.Stream;
}

// A bare BIFF5 workbook stream (globals and one sheet "Data"); each cell is its own LABEL, RK
// or NUMBER record, the costliest way to store them.
inline std::string MakeBiff5(unsigned rows, unsigned cols) {
    tBiffBuilder globals;
    globals.Rec(0x0809, tBytes().U16(0x0500).U16(0x0005).U32(0));
    globals.Rec(0x0042, tBytes().U16(1252));
    const std::string name = "Data";
    const std::size_t sheetOffset = globals.Size() + 4 + 7 + name.size() + 4;
    globals.Rec(0x0085, tBytes()
                            .U32(static_cast<std::uint32_t>(sheetOffset))
                            .U8(0)
                            .U8(0)
                            .U8(static_cast<unsigned>(name.size()))
                            .Raw(name));
    globals.Rec(0x000A, std::string());

    tBiffBuilder out = globals;
    out.Rec(0x0809, tBytes().U16(0x0500).U16(0x0010).U32(0));
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            tBytes body;
            body.U16(r).U16(c).U16(15);
            if (c == 0) {
                const std::string text = "row " + std::to_string(r);
                out.Rec(0x0204, body.U16(static_cast<unsigned>(text.size())).Raw(text));
            } else if (c % 2 == 0) {
                out.Rec(0x027E, body.U32((static_cast<std::uint32_t>(GridValue(r, c)) << 2) | 2u));
            } else {
                out.Rec(0x0203, body.F64(GridValue(r, c)));
            }
        }
    }
    out.Rec(0x000A, std::string());
    return out.Stream;
}

} // namespace sheetrun::test
