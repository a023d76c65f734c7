#include "engine/formats/xls/FormulaReach.h"

#include "engine/formats/ByteCursor.h"

namespace sheetrun::engine {

namespace {

constexpr std::uint16_t kIndirect = 148; // the function's number

// Size of a BIFF8 class token (0x20-0x7F) after its id, by its id without the class bits.
int ClassTokenSize(std::uint8_t base) {
    switch (base) {
    case 0x00: // tArray
        return 7;
    case 0x01: // tFunc
        return 2;
    case 0x02: // tFuncVar
        return 3;
    case 0x03: // tName
    case 0x04: // tRef
    case 0x0A: // tRefErr
    case 0x0C: // tRefN
        return 4;
    case 0x05: // tArea
    case 0x0B: // tAreaErr
    case 0x0D: // tAreaN
        return 8;
    case 0x06: // tMemArea
    case 0x07: // tMemErr
    case 0x08: // tMemNoMem
        return 6;
    case 0x09: // tMemFunc
    case 0x0E: // tMemAreaN
    case 0x0F: // tMemNoMemN
        return 2;
    case 0x19: // tNameX
    case 0x1A: // tRef3d
    case 0x1C: // tRefErr3d
        return 6;
    case 0x1B: // tArea3d
    case 0x1D: // tAreaErr3d
        return 10;
    default:
        return -1;
    }
}

} // namespace

tFormulaRefs ScanBiff8Formula(std::string_view tokens) {
    tFormulaRefs refs;
    tByteCursor cur(tokens, "formula");
    try {
        while (!cur.AtEnd()) {
            const std::uint8_t op = cur.U8();
            if (op >= 0x20) {
                const std::uint8_t base = op & 0x1F;
                const int size = ClassTokenSize(base);
                if (size < 0) {
                    refs.Complete = false;
                    return refs;
                }
                if (base == 0x03) {
                    refs.Names.push_back(cur.U16());
                    cur.Skip(2);
                } else if (base == 0x19) {
                    const std::uint16_t book = cur.U16();
                    refs.ExternNames.emplace_back(book, cur.U16());
                    cur.Skip(2);
                } else if (base == 0x01 || base == 0x02) {
                    if (base == 0x02) {
                        cur.Skip(1);
                    }
                    refs.Indirect = refs.Indirect || (cur.U16() & 0x7FFF) == kIndirect;
                } else if (base >= 0x1A) {
                    refs.Externs.push_back(cur.U16());
                    cur.Skip(static_cast<std::size_t>(size - 2));
                } else {
                    cur.Skip(static_cast<std::size_t>(size));
                }
                continue;
            }
            switch (op) {
            case 0x01: // tExp
            case 0x02: // tTbl
                cur.Skip(4);
                break;
            case 0x17: { // tStr
                const std::uint8_t length = cur.U8();
                const std::uint8_t flags = cur.U8();
                cur.Skip(static_cast<std::size_t>(length) * ((flags & 1) ? 2 : 1));
                break;
            }
            case 0x19: { // tAttr
                const std::uint8_t type = cur.U8();
                const std::uint16_t data = cur.U16();
                if (type & 0x04) {
                    cur.Skip(std::size_t{2} * (data + 1u)); // tAttrChoose's jump table
                }
                break;
            }
            case 0x1C: // tErr
            case 0x1D: // tBool
                cur.Skip(1);
                break;
            case 0x1E: // tInt
                cur.Skip(2);
                break;
            case 0x1F: // tNum
                cur.Skip(8);
                break;
            default:
                if (op < 0x03 || op > 0x16) {
                    refs.Complete = false; // tNlr and unknown ids
                    return refs;
                }
                break;
            }
        }
    } catch (const tFormatError&) {
        refs.Complete = false;
    }
    return refs;
}

} // namespace sheetrun::engine
