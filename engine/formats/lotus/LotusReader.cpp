#include "engine/formats/lotus/LotusReader.h"

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/lotus/Lics.h"
#include "engine/formats/lotus/LotusBook.h"

namespace sheetrun::engine {

namespace {

constexpr std::uint16_t kRelease1 = 0x0404;
constexpr std::uint16_t kRelease2 = 0x0406;
constexpr std::size_t kCellHeader = 5;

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

class tLotusReader {
public:
    explicit tLotusReader(const std::string& baseName) : Book_(baseName, "Lotus worksheet") {}

    std::unique_ptr<tWorkbook> Read(std::string_view file) {
        tLotusRecords records(file, "Lotus file");
        tLotusRecord rec;
        if (!records.Next(rec) || rec.Type != lotus::kBof) {
            Book_.Fail("no BOF record", 0);
        }
        tByteCursor bof(rec.Body, "Lotus BOF");
        const std::uint16_t version = bof.U16();
        if (version != kRelease1 && version != kRelease2) {
            Book_.Fail("not a 1-2-3 release 1 or 2 worksheet (version " + LotusHex(version) + ")",
                       0);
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
        case lotus::kInteger:
            ReadInteger(rec);
            break;
        case lotus::kNumber:
            ReadNumber(rec, false);
            break;
        case lotus::kFormula:
            ReadNumber(rec, true);
            break;
        case lotus::kLabel:
            ReadLabel(rec);
            break;
        case lotus::kString:
            ReadString(rec);
            break;
        default:
            // Microsoft Works wrote .wks files with a 1-2-3 BOF and records of its own.
            if ((rec.Type & 0xFF00) == 0x5400) {
                Book_.Fail("a Microsoft Works worksheet, not a 1-2-3 one (record " +
                               LotusHex(rec.Type) + ")",
                           rec.Offset);
            }
            break; // print, graph, window and other display settings
        }
    }

    tLotusCellAt At(const tLotusRecord& rec) const { return ReadLotusCellAt(rec.Body); }
    static tByteCursor Body(const tLotusRecord& rec) {
        tByteCursor cur(rec.Body, "cell record");
        cur.Skip(kCellHeader);
        return cur;
    }

    void ReadWindow1(const tLotusRecord& rec) {
        tByteCursor cur(rec.Body, "Lotus WINDOW1");
        if (cur.Left() >= 5) {
            cur.Skip(4);
            Book_.SetDefaultFormat(cur.U8());
        }
    }

    void ReadInteger(const tLotusRecord& rec) {
        auto cur = Body(rec);
        Book_.PutNumber(At(rec), cur.I16(), false, rec.Offset);
    }

    void ReadNumber(const tLotusRecord& rec, bool formula) {
        auto cur = Body(rec);
        Book_.PutNumber(At(rec), cur.F64(), formula, rec.Offset);
    }

    void ReadLabel(const tLotusRecord& rec) {
        auto cur = Body(rec);
        Book_.PutText(At(rec), LicsToUtf8(WithoutPrefix(Terminated(cur.Rest()))), rec.Offset);
    }

    void ReadString(const tLotusRecord& rec) {
        auto cur = Body(rec);
        Book_.PutFormulaText(At(rec), LicsToUtf8(Terminated(cur.Rest())), rec.Offset);
    }

    void ReadName(const tLotusRecord& rec) {
        tByteCursor cur(rec.Body, "NAME");
        const std::string_view field = cur.Bytes(lotus::kNameField);
        const std::uint16_t c1 = cur.U16(), r1 = cur.U16(), c2 = cur.U16(), r2 = cur.U16();
        Book_.AddName(LicsToUtf8(Terminated(field)), c1, r1, c2, r2);
    }

    tLotusBook Book_;
};

} // namespace

std::unique_ptr<tWorkbook> ReadLotus(std::string_view file, const std::string& baseName) {
    return tLotusReader(baseName).Read(file);
}

} // namespace sheetrun::engine
