// The one reader of the 1-2-3 family (.wks, .wk1, .wq1): the record loop and the dispatch;
// what differs between the members is their dialect (LotusDialect.h).
#include "engine/formats/lotus/LotusReader.h"

#include <array>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/lotus/Lics.h"
#include "engine/formats/lotus/LotusBook.h"
#include "engine/formats/lotus/LotusDialect.h"
#include "engine/formats/quattro/QuattroReader.h"

namespace sheetrun::engine {

namespace {

constexpr std::size_t kCellHeader = 5;

// The members one entry point accepts, and how its messages name them.
struct tFamily {
    std::array<const tLotusDialect*, 2> Dialects; // nullptr where there are fewer
    const char* File;                             // "Lotus file"
    const char* Sheet;                            // "Lotus worksheet"
    const char* Bof;                              // "Lotus BOF"
    const char* Refusal;                          // "not a 1-2-3 release 1 or 2 worksheet"
};

class tLotusReader {
public:
    tLotusReader(const tFamily& family, const std::string& baseName)
        : Family_(family), Book_(baseName, family.Sheet) {}

    std::unique_ptr<tWorkbook> Read(std::string_view file) {
        tLotusRecords records(file, Family_.File);
        tLotusRecord rec;
        if (!records.Next(rec) || rec.Type != lotus::kBof) {
            Book_.Fail("no BOF record", 0);
        }
        tByteCursor bof(rec.Body, Family_.Bof);
        const std::uint16_t version = bof.U16();
        for (const tLotusDialect* dialect : Family_.Dialects) {
            if (dialect != nullptr && dialect->Version == version) {
                Dialect_ = dialect;
            }
        }
        if (Dialect_ == nullptr) {
            Book_.Fail(std::string(Family_.Refusal) + " (version " + Hex(version) + ")", 0);
        }
        while (records.Next(rec)) {
            try {
                Dispatch(rec);
            } catch (const tFormatError& e) {
                Book_.Fail(std::string(e.what()) + ", in record " + Hex(rec.Type), rec.Offset);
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
        case lotus::kNumber:
        case lotus::kFormula: {
            // A formula's value comes first; its code and reference lists do not matter here.
            auto cur = Body(rec);
            Book_.PutNumber(At(rec), cur.F64(), rec.Type == lotus::kFormula, rec.Offset);
            break;
        }
        case lotus::kLabel: {
            auto cur = Body(rec);
            Book_.PutText(At(rec), LicsToUtf8(Dialect_->Label(cur)), rec.Offset);
            break;
        }
        case lotus::kString: {
            auto cur = Body(rec);
            Book_.PutFormulaText(At(rec), LicsToUtf8(Dialect_->FormulaText(cur)), rec.Offset);
            break;
        }
        default:
            if (Dialect_->RefusesWorksRecords && (rec.Type & 0xFF00) == 0x5400) {
                Book_.Fail("a Microsoft Works worksheet, not a 1-2-3 one (record " + Hex(rec.Type) +
                               ")",
                           rec.Offset);
            }
            break; // print, graph, window and other display settings
        }
    }

    tLotusCellAt At(const tLotusRecord& rec) const { return Dialect_->Address(rec.Body); }
    static tByteCursor Body(const tLotusRecord& rec) {
        tByteCursor cur(rec.Body, "cell record");
        cur.Skip(kCellHeader);
        return cur;
    }

    void ReadWindow1(const tLotusRecord& rec) {
        tByteCursor cur(rec.Body, "WINDOW1");
        if (cur.Left() >= 5) {
            cur.Skip(4);
            Book_.SetDefaultFormat(cur.U8());
        }
    }

    // The name field, then the two corners. A NAME record that cannot be read leaves that one
    // name out: the cells and the other names are still good.
    void ReadName(const tLotusRecord& rec) {
        std::string name;
        std::uint16_t c1 = 0, r1 = 0, c2 = 0, r2 = 0;
        try {
            tByteCursor cur(rec.Body, "NAME");
            const std::string_view field = cur.Bytes(lotus::kNameField);
            c1 = cur.U16(), r1 = cur.U16(), c2 = cur.U16(), r2 = cur.U16();
            name = LicsToUtf8(Dialect_->Name(field));
        } catch (const tFormatError&) {
            return;
        }
        Book_.AddName(std::move(name), c1, r1, c2, r2);
    }

    const tFamily& Family_;
    const tLotusDialect* Dialect_ = nullptr;
    tLotusBook Book_;
};

const tFamily kLotus = {{&kWks, &kWk1},
                        "Lotus file",
                        "Lotus worksheet",
                        "Lotus BOF",
                        "not a 1-2-3 release 1 or 2 worksheet"};
const tFamily kQuattro = {{&kWq1, nullptr},
                          "Quattro file",
                          "Quattro Pro worksheet",
                          "Quattro Pro BOF",
                          "not a Quattro Pro for DOS .wq1 worksheet"};

} // namespace

std::unique_ptr<tWorkbook> ReadLotus(std::string_view file, const std::string& baseName) {
    return tLotusReader(kLotus, baseName).Read(file);
}

std::unique_ptr<tWorkbook> ReadQuattro(std::string_view file, const std::string& baseName) {
    return tLotusReader(kQuattro, baseName).Read(file);
}

} // namespace sheetrun::engine
