#include "engine/formats/quattro/QuattroReader.h"

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/lotus/Lics.h"
#include "engine/formats/lotus/LotusBook.h"

namespace sheetrun::engine {

namespace {

constexpr std::uint16_t kQuattroDos = 0x5120;
constexpr std::size_t kCellHeader = 5;

// Quattro Pro keeps the WK1 record numbers but stores its texts with a length byte instead of
// a NUL; cells carry a sheet byte where WK1 has the column's high byte.
class tQuattroReader {
public:
    explicit tQuattroReader(const std::string& baseName)
        : Book_(baseName, "Quattro Pro worksheet") {}

    std::unique_ptr<tWorkbook> Read(std::string_view file) {
        tLotusRecords records(file, "Quattro file");
        tLotusRecord rec;
        if (!records.Next(rec) || rec.Type != lotus::kBof) {
            Book_.Fail("no BOF record", 0);
        }
        tByteCursor bof(rec.Body, "Quattro Pro BOF");
        const std::uint16_t version = bof.U16();
        if (version != kQuattroDos) {
            Book_.Fail(
                "not a Quattro Pro for DOS .wq1 worksheet (version " + LotusHex(version) + ")", 0);
        }
        while (records.Next(rec)) {
            try {
                Dispatch(rec);
            } catch (const tFormatError& e) {
                Book_.Fail(std::string(e.what()) + ", in record " + LotusHex(rec.Type), rec.Offset);
            }
        }
        return Book_.Finish();
    }

private:
    void Dispatch(const tLotusRecord& rec) {
        switch (rec.Type) {
        case lotus::kWindow1:
            ReadWindow1(rec);
            break;
        case lotus::kName:
            ReadName(rec);
            break;
        case lotus::kBlank:
            Book_.PutBlank(At(rec), rec.Offset);
            break;
        case lotus::kInteger: {
            auto cur = Body(rec);
            Book_.PutNumber(At(rec), cur.I16(), false, rec.Offset);
            break;
        }
        case lotus::kNumber: {
            auto cur = Body(rec);
            Book_.PutNumber(At(rec), cur.F64(), false, rec.Offset);
            break;
        }
        case lotus::kFormula: {
            // The value, then the sizes of the code and of its reference lists: only the value
            // matters here.
            auto cur = Body(rec);
            Book_.PutNumber(At(rec), cur.F64(), true, rec.Offset);
            break;
        }
        case lotus::kLabel: {
            auto cur = Body(rec);
            const std::uint8_t prefix = cur.U8();
            (void)prefix; // alignment only
            Book_.PutText(At(rec), LicsToUtf8(Counted(cur)), rec.Offset);
            break;
        }
        case lotus::kString: {
            auto cur = Body(rec);
            Book_.PutFormulaText(At(rec), LicsToUtf8(Counted(cur)), rec.Offset);
            break;
        }
        default:
            break; // display, print and Quattro-only settings
        }
    }

    tLotusCellAt At(const tLotusRecord& rec) const {
        tByteCursor cur(rec.Body, "cell record");
        tLotusCellAt at;
        at.Format = cur.U8();
        at.Col = cur.U8();
        const std::uint8_t sheet = cur.U8();
        at.Row = cur.U16();
        if (sheet != 0) {
            Book_.Fail("a cell on sheet " + std::to_string(sheet) + " of a one-sheet file",
                       rec.Offset);
        }
        return at;
    }
    static tByteCursor Body(const tLotusRecord& rec) {
        tByteCursor cur(rec.Body, "cell record");
        cur.Skip(kCellHeader);
        return cur;
    }
    // A length byte and that many bytes.
    static std::string_view Counted(tByteCursor& cur) {
        const std::uint8_t length = cur.U8();
        return cur.Bytes(length);
    }

    void ReadWindow1(const tLotusRecord& rec) {
        tByteCursor cur(rec.Body, "Quattro Pro WINDOW1");
        if (cur.Left() >= 5) {
            cur.Skip(4);
            Book_.SetDefaultFormat(cur.U8());
        }
    }

    // A 16-byte field holding a length byte and the name, then the two corners.
    void ReadName(const tLotusRecord& rec) {
        tByteCursor cur(rec.Body, "NAME");
        tByteCursor field(cur.Bytes(lotus::kNameField), "NAME");
        const std::string_view name = Counted(field);
        const std::uint16_t c1 = cur.U16(), r1 = cur.U16(), c2 = cur.U16(), r2 = cur.U16();
        Book_.AddName(LicsToUtf8(name), c1, r1, c2, r2);
    }

    tLotusBook Book_;
};

} // namespace

std::unique_ptr<tWorkbook> ReadQuattro(std::string_view file, const std::string& baseName) {
    return tQuattroReader(baseName).Read(file);
}

} // namespace sheetrun::engine
