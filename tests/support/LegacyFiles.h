// Synthetic legacy workbooks of any size, for the tests and the benchmarks: a Lotus 1-2-3
// release 2 worksheet and a bare BIFF5 workbook stream. Cell (r, c) holds a label in column 0
// ("row r"), else the number r * 100 + c + 0.25 (an integer in even columns).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace sheetrun::test {

inline void PutU16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void PutU32(std::string& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}
inline void PutF64(std::string& out, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutU32(out, static_cast<std::uint32_t>(bits));
    PutU32(out, static_cast<std::uint32_t>(bits >> 32));
}
inline void PutRecord(std::string& out, unsigned id, const std::string& body) {
    PutU16(out, id);
    PutU16(out, static_cast<unsigned>(body.size()));
    out += body;
}

inline double GridValue(unsigned row, unsigned col) {
    return col % 2 == 0 ? row * 100.0 + col : row * 100.0 + col + 0.25;
}

// rows x cols cells, starting at A1.
inline std::string MakeWk1(unsigned rows, unsigned cols) {
    std::string out;
    std::string body;
    PutU16(body, 0x0406);
    PutRecord(out, 0x0000, body);
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            body.clear();
            body.push_back(static_cast<char>(0xFF));
            PutU16(body, c);
            PutU16(body, r);
            if (c == 0) {
                body += "'row " + std::to_string(r);
                body.push_back('\0');
                PutRecord(out, 0x000F, body);
            } else if (c % 2 == 0 && GridValue(r, c) < 32768) {
                PutU16(body, static_cast<unsigned>(GridValue(r, c)));
                PutRecord(out, 0x000D, body);
            } else {
                PutF64(body, GridValue(r, c));
                PutRecord(out, 0x000E, body);
            }
        }
    }
    PutRecord(out, 0x0001, "");
    return out;
}

// A bare BIFF5 workbook stream (globals and one sheet "Data"); each cell is its own LABEL, RK
// or NUMBER record, the costliest way to store them.
inline std::string MakeBiff5(unsigned rows, unsigned cols) {
    std::string bof;
    PutU16(bof, 0x0500);
    PutU16(bof, 0x0005);
    PutU32(bof, 0);
    std::string globals;
    PutRecord(globals, 0x0809, bof);
    std::string cp;
    PutU16(cp, 1252);
    PutRecord(globals, 0x0042, cp);
    const std::string name = "Data";
    const std::size_t sheetOffset = globals.size() + 4 + 7 + name.size() + 4;
    std::string bound;
    PutU32(bound, static_cast<std::uint32_t>(sheetOffset));
    bound.push_back(0);
    bound.push_back(0);
    bound.push_back(static_cast<char>(name.size()));
    bound += name;
    PutRecord(globals, 0x0085, bound);
    PutRecord(globals, 0x000A, "");

    std::string out = globals;
    bof.clear();
    PutU16(bof, 0x0500);
    PutU16(bof, 0x0010);
    PutU32(bof, 0);
    PutRecord(out, 0x0809, bof);
    std::string body;
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            body.clear();
            PutU16(body, r);
            PutU16(body, c);
            PutU16(body, 15);
            if (c == 0) {
                const std::string text = "row " + std::to_string(r);
                PutU16(body, static_cast<unsigned>(text.size()));
                body += text;
                PutRecord(out, 0x0204, body);
            } else if (c % 2 == 0) {
                PutU32(body, (static_cast<std::uint32_t>(GridValue(r, c)) << 2) | 2u);
                PutRecord(out, 0x027E, body);
            } else {
                PutF64(body, GridValue(r, c));
                PutRecord(out, 0x0203, body);
            }
        }
    }
    PutRecord(out, 0x000A, "");
    return out;
}

} // namespace sheetrun::test
