#include "engine/formats/xls/LegacyTokens.h"

#include <vector>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/xls/BiffWriter.h"
#include "engine/formats/xls/LegacyCodepage.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

// A field whose value counts bytes of the token array: it is worked out again once every token
// has its new size.
struct tJump {
    enum tKind : std::uint8_t { Forward, ForwardMinusOne, Table } Kind;
    std::size_t Out;      // where the 16-bit field is in the new tokens
    std::size_t OldFrom;  // the old position the distance counts from
    std::size_t NewFrom;  // the same position in the new tokens (known once converted)
    std::size_t OldValue; // the distance in the old tokens
};

class tConverter {
public:
    tConverter(std::string_view tokens, std::string_view extra, const tLegacyTokenContext& c)
        : In_(tokens, "formula"), Extra_(extra, "formula data"), C_(c),
          NewPos_(tokens.size() + 1, kUnknown) {}

    std::optional<tBiff8Formula> Run() {
        while (!In_.AtEnd()) {
            NewPos_[In_.Pos()] = Out_.Data.size();
            if (!Token()) {
                return std::nullopt;
            }
        }
        NewPos_[In_.Pos()] = Out_.Data.size();
        for (const tJump& j : Jumps_) {
            const std::size_t target =
                j.OldFrom + j.OldValue + (j.Kind == tJump::ForwardMinusOne ? 1 : 0);
            if (target >= NewPos_.size() || NewPos_[target] == kUnknown) {
                return std::nullopt; // a jump into the middle of a token
            }
            std::size_t value = NewPos_[target] - j.NewFrom;
            if (j.Kind == tJump::ForwardMinusOne) {
                --value;
            }
            if (NewPos_[target] < j.NewFrom || value > 0xFFFF) {
                return std::nullopt;
            }
            Out_.Data[j.Out] = static_cast<char>(value & 0xFF);
            Out_.Data[j.Out + 1] = static_cast<char>(value >> 8);
        }
        tBiff8Formula f;
        f.Tokens = std::move(Out_.Data);
        f.Extra = std::move(ExtraOut_.Data);
        return f;
    }

private:
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

    bool Biff2() const { return C_.Version == 2; }

    // Size fields: one byte in BIFF2, two later.
    std::uint16_t Count() { return Biff2() ? In_.U8() : In_.U16(); }

    // The 16-bit field just written counts bytes from the end of the token being converted.
    void JumpField(tJump::tKind kind, std::size_t value) {
        Jumps_.push_back({kind, Out_.Data.size() - 2, 0, 0, value});
    }
    // Called once the token is complete: distances of its fields count from here.
    void EndToken(std::size_t firstJump) {
        for (std::size_t i = firstJump; i < Jumps_.size(); ++i) {
            if (Jumps_[i].Kind != tJump::Table) {
                Jumps_[i].OldFrom = In_.Pos();
                Jumps_[i].NewFrom = Out_.Data.size();
            }
        }
    }

    void Text(std::string_view bytes, bool wideCount, tRecordData& out) {
        std::u16string s =
            Utf8ToUtf16(C_.Text != nullptr ? C_.Text->ToUtf8(bytes) : Cp1252ToUtf8(bytes));
        if (!wideCount && s.size() > 255) {
            s.resize(255);
        }
        if (wideCount) {
            out.String16(s);
        } else {
            out.String8(s);
        }
    }

    // A cell address of BIFF2-5 (row with the relative flags in its top bits, 8-bit column) in
    // BIFF8 form (16-bit row, column with the flags). offsets: the components that are
    // relative are signed offsets (tRefN, tAreaN).
    void Address(std::uint16_t row, std::uint8_t col, bool offsets, tRecordData& r,
                 tRecordData& c) const {
        const std::uint16_t flags = row & 0xC000;
        std::uint16_t rowOut = row & 0x3FFF;
        if (offsets && (flags & 0x8000) != 0 && (rowOut & 0x2000) != 0) {
            rowOut |= 0xC000; // a negative 14-bit offset
        }
        r.U16(rowOut);
        c.U16(static_cast<std::uint16_t>(col | flags));
    }

    // The same for a shared formula expanded into the cell at the base position.
    void Resolved(std::uint16_t row, std::uint8_t col, tRecordData& r, tRecordData& c) const {
        const std::uint16_t flags = row & 0xC000;
        std::uint16_t rowOut = row & 0x3FFF;
        std::uint16_t colOut = col;
        if ((flags & 0x8000) != 0) {
            int offset = rowOut;
            if (offset & 0x2000) {
                offset -= 0x4000;
            }
            rowOut = static_cast<std::uint16_t>((*C_.BaseRow + offset) & 0xFFFF);
        }
        if ((flags & 0x4000) != 0) {
            colOut =
                static_cast<std::uint16_t>((*C_.BaseCol + static_cast<std::int8_t>(col)) & 0xFF);
        }
        r.U16(rowOut);
        c.U16(static_cast<std::uint16_t>(colOut | flags));
    }

    void Cell(bool offsets) {
        const std::uint16_t row = In_.U16();
        const std::uint8_t col = In_.U8();
        tRecordData r, c;
        if (offsets && C_.BaseRow) {
            Resolved(row, col, r, c);
        } else {
            Address(row, col, offsets, r, c);
        }
        Out_.Bytes(r.Data).Bytes(c.Data);
    }

    void Area(bool offsets) {
        const std::uint16_t row1 = In_.U16();
        const std::uint16_t row2 = In_.U16();
        const std::uint8_t col1 = In_.U8();
        const std::uint8_t col2 = In_.U8();
        tRecordData r, c;
        if (offsets && C_.BaseRow) {
            Resolved(row1, col1, r, c);
            Resolved(row2, col2, r, c);
        } else {
            Address(row1, col1, offsets, r, c);
            Address(row2, col2, offsets, r, c);
        }
        Out_.Bytes(r.Data).Bytes(c.Data);
    }

    bool ConstantArray() {
        const std::uint8_t cols = Extra_.U8();
        const std::uint16_t rows = Extra_.U16();
        const std::size_t width = cols == 0 ? 256 : cols;
        if (rows == 0) {
            return false;
        }
        ExtraOut_.U8(static_cast<std::uint8_t>(width - 1))
            .U16(static_cast<std::uint16_t>(rows - 1));
        for (std::size_t i = 0; i < width * rows; ++i) {
            const std::uint8_t kind = Extra_.U8();
            ExtraOut_.U8(kind);
            if (kind == 0x02) {
                const std::uint8_t length = Extra_.U8();
                Text(Extra_.Bytes(length), true, ExtraOut_);
            } else if (kind == 0x00 || kind == 0x01 || kind == 0x04 || kind == 0x10) {
                ExtraOut_.Bytes(Extra_.Bytes(8));
            } else {
                return false;
            }
        }
        return true;
    }

    void RangeList() {
        const std::uint16_t count = Extra_.U16();
        ExtraOut_.U16(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint16_t r1 = Extra_.U16();
            const std::uint16_t r2 = Extra_.U16();
            const std::uint8_t c1 = Extra_.U8();
            const std::uint8_t c2 = Extra_.U8();
            ExtraOut_.U16(r1).U16(r2).U16(c1).U16(c2);
        }
    }

    // A 3-D reference of BIFF5: EXTERNSHEET index (negative: this workbook), 8 bytes unused,
    // first and last sheet. The BIFF8 EXTERNSHEET entry, or nullopt.
    std::optional<std::uint16_t> Sheets3d() {
        const std::int16_t extern_ = In_.I16();
        In_.Skip(8);
        const std::uint16_t first = In_.U16();
        const std::uint16_t last = In_.U16();
        if (extern_ >= 0 || !C_.Internal) {
            return std::nullopt; // another workbook: kept as a value only
        }
        return C_.Internal(first, last);
    }

    bool Token() {
        const std::size_t jumps = Jumps_.size();
        const std::uint8_t op = In_.U8();
        if (op < 0x20) {
            if (!BaseToken(op)) {
                return false;
            }
        } else if (!ClassToken(op)) {
            return false;
        }
        EndToken(jumps);
        return true;
    }

    bool BaseToken(std::uint8_t op) {
        Out_.U8(op);
        switch (op) {
        case 0x01: // tExp
        case 0x02: // tTbl
            Out_.U16(In_.U16()).U16(Biff2() ? In_.U8() : In_.U16());
            return true;
        case 0x17: { // tStr
            const std::uint8_t length = In_.U8();
            Text(In_.Bytes(length), false, Out_);
            return true;
        }
        case 0x19:
            return Attr();
        case 0x1C: // tErr
        case 0x1D: // tBool
            Out_.U8(In_.U8());
            return true;
        case 0x1E: // tInt
            Out_.U16(In_.U16());
            return true;
        case 0x1F: // tNum
            Out_.Bytes(In_.Bytes(8));
            return true;
        default:
            // Operators and tParen, tMissArg: nothing follows. tSheet/tEndSheet (references
            // to other files of BIFF2-4) and unknown ids have no BIFF8 form.
            return op >= 0x03 && op <= 0x16;
        }
    }

    bool Attr() {
        const std::uint8_t type = In_.U8();
        Out_.U8(type);
        if (type & 0x04) { // tAttrChoose: a jump table of nc + 1 distances
            const std::uint16_t choices = Count();
            Out_.U16(choices);
            const std::size_t oldTable = In_.Pos();
            const std::size_t newTable = Out_.Data.size();
            for (std::size_t i = 0; i <= choices; ++i) {
                Out_.U16(0);
                Jumps_.push_back({tJump::Table, Out_.Data.size() - 2, oldTable, newTable, Count()});
            }
            return true;
        }
        if (type & 0x40) { // tAttrSpace: BIFF3 counts spaces in 16 bits, BIFF4 on types them
            if (C_.Version == 3) {
                const std::uint16_t spaces = In_.U16();
                Out_.U8(0).U8(static_cast<std::uint8_t>(spaces > 255 ? 255 : spaces));
            } else {
                Out_.Bytes(In_.Bytes(Biff2() ? 1 : 2));
                if (Biff2()) {
                    Out_.U8(0);
                }
            }
            return true;
        }
        const std::uint16_t data = Count();
        Out_.U16(data);
        if (type & 0x02) {
            JumpField(tJump::Forward, data); // tAttrIf
        } else if (type & 0x08) {
            JumpField(tJump::ForwardMinusOne, data); // tAttrSkip
        }
        return true;
    }

    bool ClassToken(std::uint8_t op) {
        const std::uint8_t base = op & 0x1F;
        const auto cls = static_cast<std::uint8_t>(op & 0x60);
        switch (base) {
        case 0x00: // tArray
            Out_.U8(op);
            In_.Skip(Biff2() ? 6 : 7);
            Out_.U32(0).U16(0).U8(0);
            return ConstantArray();
        case 0x01: // tFunc
            Out_.U8(op).U16(C_.Version <= 3 ? In_.U8() : In_.U16());
            return true;
        case 0x02: { // tFuncVar
            const std::uint8_t args = In_.U8();
            Out_.U8(op).U8(args).U16(C_.Version <= 3 ? In_.U8() : In_.U16());
            return true;
        }
        case 0x03: { // tName
            const std::uint16_t index = In_.U16();
            In_.Skip(C_.Version == 2 ? 5 : C_.Version <= 4 ? 8 : 12);
            Out_.U8(op).U16(index).U16(0);
            return true;
        }
        case 0x04: // tRef
        case 0x0C: // tRefN
            Out_.U8(base == 0x0C && (C_.BaseRow || C_.Name) ? static_cast<std::uint8_t>(cls | 0x04)
                                                            : op);
            Cell(base == 0x0C);
            return true;
        case 0x05: // tArea
        case 0x0D: // tAreaN
            Out_.U8(base == 0x0D && (C_.BaseRow || C_.Name) ? static_cast<std::uint8_t>(cls | 0x05)
                                                            : op);
            Area(base == 0x0D);
            return true;
        case 0x06:   // tMemArea
        case 0x07:   // tMemErr
        case 0x08: { // tMemNoMem
            In_.Skip(Biff2() ? 3 : 4);
            const std::uint16_t size = Count();
            Out_.U8(op).U32(0).U16(size);
            JumpField(tJump::Forward, size);
            if (base == 0x06) {
                RangeList();
            }
            return true;
        }
        case 0x09:   // tMemFunc
        case 0x0E:   // tMemAreaN
        case 0x0F: { // tMemNoMemN
            const std::uint16_t size = Count();
            Out_.U8(op).U16(size);
            JumpField(tJump::Forward, size);
            return true;
        }
        case 0x0A: // tRefErr
            In_.Skip(3);
            Out_.U8(op).U32(0);
            return true;
        case 0x0B: // tAreaErr
            In_.Skip(6);
            Out_.U8(op).U32(0).U32(0);
            return true;
        case 0x19: { // tNameX: names of this workbook and add-in functions
            if (C_.Version != 5) {
                return false;
            }
            const std::int16_t extern_ = In_.I16();
            In_.Skip(8);
            const std::uint16_t index = In_.U16();
            In_.Skip(12);
            std::optional<std::uint16_t> xti;
            if (extern_ < 0 && C_.OwnBook) {
                xti = C_.OwnBook();
            } else if (extern_ > 0 && C_.ExternalName) {
                xti = C_.ExternalName(static_cast<std::uint16_t>(extern_));
            }
            if (!xti) {
                return false;
            }
            Out_.U8(op).U16(*xti).U16(index).U16(0);
            return true;
        }
        case 0x1A:   // tRef3d
        case 0x1B:   // tArea3d
        case 0x1C:   // tRefErr3d
        case 0x1D: { // tAreaErr3d
            if (C_.Version != 5) {
                return false;
            }
            const auto xti = Sheets3d();
            if (!xti) {
                return false;
            }
            Out_.U8(op).U16(*xti);
            const bool area = base == 0x1B || base == 0x1D;
            if (base == 0x1A || base == 0x1B) {
                if (area) {
                    Area(false);
                } else {
                    Cell(false);
                }
            } else {
                In_.Skip(area ? 6 : 3);
                Out_.U32(0);
                if (area) {
                    Out_.U32(0);
                }
            }
            return true;
        }
        default:
            return false; // tFuncCE (macro commands) and unused ids
        }
    }

    tByteCursor In_;
    tByteCursor Extra_;
    const tLegacyTokenContext& C_;
    tRecordData Out_;
    tRecordData ExtraOut_;
    std::vector<std::size_t> NewPos_; // per old position that starts a token: its new position
    std::vector<tJump> Jumps_;
};

} // namespace

std::optional<tBiff8Formula> ConvertLegacyTokens(std::string_view tokens, std::string_view extra,
                                                 const tLegacyTokenContext& context) {
    try {
        return tConverter(tokens, extra, context).Run();
    } catch (const tFormatError&) {
        return std::nullopt; // a token runs past the array
    }
}

} // namespace sheetrun::engine
