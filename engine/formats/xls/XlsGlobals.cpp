#include "engine/formats/xls/XlsGlobals.h"

#include <algorithm>
#include <unordered_map>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/xls/BiffRecords.h"
#include "engine/formats/xls/DateFormats.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

class tGlobalsReader {
public:
    tGlobalsReader(tXlsSource& source, tWorkbook& book)
        : Source_(source), Book_(book), Stream_(source.Stream()) {}

    std::vector<tBoundSheet> Read() {
        const auto& records = Source_.Globals;
        for (std::size_t i = 1; i < records.size(); ++i) {
            const tBiffRecord& r = records[i];
            if (r.Size < MinimumSize(r.Id, tPart::Globals)) {
                Fail(r, "is too short");
            }
            tByteCursor c(Source_.Payload(r), "globals record " + Hex(r.Id));
            switch (r.Id) {
            case kFilePass:
                throw tFormatError("the workbook is encrypted");
            case kDateMode:
                Book_.Date1904 = c.U16() == 1;
                break;
            case kFormat:
                ReadFormat(i);
                break;
            case kXf:
                ReadXf(c);
                break;
            case kSst:
                ReadSst(i);
                break;
            case kBoundSheet:
                ReadBoundSheet(i);
                break;
            case kWindow1:
                ReadWindow1(c);
                break;
            case kSupBook:
                ReadSupBook(c);
                break;
            case kExternSheet:
                ReadExternSheet(i);
                break;
            case kName:
                Names_.push_back(static_cast<std::uint32_t>(i));
                break;
            default:
                break; // kept in the record list only
            }
        }
        Book_.XfIsDate.reserve(XfFormats_.size());
        for (std::uint16_t format : XfFormats_) {
            const auto it = CustomIsDate_.find(format);
            Book_.XfIsDate.push_back(it != CustomIsDate_.end() ? it->second
                                                               : IsBuiltInDateFormat(format));
        }
        for (std::uint32_t index : Names_) {
            ReadName(index);
        }
        if (Book_.ActiveSheet < 0 ||
            static_cast<std::size_t>(Book_.ActiveSheet) >= Sheets_.size()) {
            Book_.ActiveSheet = 0;
        }
        return std::move(Sheets_);
    }

private:
    [[noreturn]] void Fail(const tBiffRecord& r, const std::string& why) const {
        throw tFormatError("workbook globals: record " + Hex(r.Id) + " at offset " +
                           std::to_string(r.Offset) + " " + why);
    }

    tContinuedCursor Continued(std::size_t i) const {
        return tContinuedCursor(Stream_, Source_.Globals[i],
                                "globals record " + Hex(Source_.Globals[i].Id));
    }

    void ReadFormat(std::size_t i) {
        auto c = Continued(i);
        const std::uint16_t id = c.U16();
        const std::string code = Utf16ToUtf8(c.UnicodeString(true));
        CustomIsDate_[id] = IsDateFormatCode(code);
    }

    void ReadXf(tByteCursor& c) {
        c.Skip(2); // font
        XfFormats_.push_back(c.U16());
    }

    // Reads strings until the SST and its CONTINUEs end; the counts in the header are not
    // trusted to size anything, but a table holding fewer strings than it claims is broken.
    void ReadSst(std::size_t i) {
        if (Source_.SstRecord != kNoRecord) {
            Fail(Source_.Globals[i], "is a second SST");
        }
        auto c = Continued(i);
        c.U32(); // total uses
        const std::uint32_t unique = c.U32();
        // Room for the strings the table claims, as many as its bytes can hold (three bytes
        // each at least: a count and flags), so that a large table is not moved as it grows.
        Book_.Strings.reserve(Book_.Strings.size() +
                              std::min<std::size_t>(unique, c.BytesLeft() / 3));
        std::uint32_t count = 0;
        while (count < unique && !c.AtEnd()) {
            Book_.Strings.push_back(Utf16ToUtf8(c.UnicodeString(true)));
            ++count;
        }
        if (count < unique) {
            Fail(Source_.Globals[i], "holds " + std::to_string(count) + " strings but declares " +
                                         std::to_string(unique));
        }
        Source_.SstRecord = static_cast<std::uint32_t>(i);
        Source_.SstStrings = count;
    }

    void ReadBoundSheet(std::size_t i) {
        auto c = Continued(i);
        tBoundSheet s;
        s.Offset = c.U32();
        s.Visibility = static_cast<std::uint8_t>(c.U8() & 0x03);
        s.Type = c.U8();
        s.Name = Utf16ToUtf8(c.UnicodeString(false));
        s.Record = static_cast<std::uint32_t>(i);
        Sheets_.push_back(std::move(s));
    }

    void ReadWindow1(tByteCursor& c) {
        if (SeenWindow1_) {
            return;
        }
        SeenWindow1_ = true;
        c.Skip(10);
        Book_.ActiveSheet = c.U16();
    }

    void ReadSupBook(tByteCursor& c) {
        c.Skip(2);
        OwnBook_.push_back(c.U16() == 0x0401 && c.Left() == 0);
    }

    void ReadExternSheet(std::size_t i) {
        if (!ExternSheets_.empty()) {
            return;
        }
        auto c = Continued(i);
        const std::uint16_t count = c.U16();
        ExternSheets_.reserve(count);
        for (std::uint16_t k = 0; k < count; ++k) {
            tExternSheet x;
            x.SupBook = c.U16();
            x.First = static_cast<std::int16_t>(c.U16());
            x.Last = static_cast<std::int16_t>(c.U16());
            ExternSheets_.push_back(x);
        }
    }

    void ReadName(std::uint32_t index) {
        auto c = Continued(index);
        const std::uint16_t flags = c.U16();
        c.U8(); // keyboard shortcut
        const std::size_t length = c.U8();
        const std::size_t formulaSize = c.U16();
        c.U16();
        const std::uint16_t sheet = c.U16();
        c.Skip(4); // menu, description, help and status text lengths
        std::u16string text;
        const std::uint8_t options = c.U8();
        c.Chars(length, (options & 0x01) != 0, text);
        std::string tokens;
        tokens.reserve(formulaSize);
        for (std::size_t k = 0; k < formulaSize; ++k) {
            tokens.push_back(static_cast<char>(c.U8()));
        }
        if (sheet > Sheets_.size()) {
            return; // local to a sheet that does not exist: no name anyone can use
        }
        tDefinedName name;
        name.Hidden = (flags & 0x0001) != 0;
        name.BuiltIn = (flags & 0x0020) != 0;
        if (name.BuiltIn && text.size() == 1 && BuiltInName(text[0]) != nullptr) {
            name.Name = BuiltInName(text[0]);
        } else {
            name.Name = Utf16ToUtf8(text);
        }
        name.Scope = sheet == 0 ? -1 : static_cast<std::int32_t>(sheet) - 1;
        ResolveNameFormula(tokens, ExternSheets_, OwnBook_, Sheets_.size(), name);
        Book_.Names.push_back(std::move(name));
        Source_.NameRecords.push_back(index);
    }

    tXlsSource& Source_;
    tWorkbook& Book_;
    std::string_view Stream_;
    std::vector<tBoundSheet> Sheets_;
    std::vector<std::uint16_t> XfFormats_;
    std::unordered_map<std::uint16_t, bool> CustomIsDate_;
    std::vector<bool> OwnBook_;
    std::vector<tExternSheet> ExternSheets_;
    std::vector<std::uint32_t> Names_;
    bool SeenWindow1_ = false;
};

} // namespace

void ResolveNameFormula(std::string_view tokens, const std::vector<tExternSheet>& externSheets,
                        const std::vector<bool>& ownBook, std::size_t sheetCount,
                        tDefinedName& name) {
    if (tokens.empty()) {
        return;
    }
    tByteCursor c(tokens, "name formula");
    const std::uint8_t ptg = c.U8();
    // Tokens come in reference, value and array classes (0x20/0x40/0x60 over the base).
    const std::uint8_t base = ptg < 0x20 ? ptg : static_cast<std::uint8_t>((ptg & 0x1F) | 0x20);
    std::optional<std::int32_t> sheet;
    tArea area;
    std::size_t size = 0;
    std::uint16_t ixti = 0;
    const auto readArea = [&](bool single) {
        if (single) {
            area.Row1 = area.Row2 = c.U16();
            area.Col1 = area.Col2 = static_cast<std::uint16_t>(c.U16() & 0x00FF);
        } else {
            const std::uint16_t r1 = c.U16();
            const std::uint16_t r2 = c.U16();
            const std::uint16_t c1 = static_cast<std::uint16_t>(c.U16() & 0x00FF);
            const std::uint16_t c2 = static_cast<std::uint16_t>(c.U16() & 0x00FF);
            area.Row1 = std::min(r1, r2);
            area.Row2 = std::max(r1, r2);
            area.Col1 = std::min(c1, c2);
            area.Col2 = std::max(c1, c2);
        }
    };
    switch (base) {
    case 0x3A: // ref3d
    case 0x3B: // area3d
        size = base == 0x3A ? 7 : 11;
        if (tokens.size() != size) {
            return;
        }
        ixti = c.U16();
        readArea(base == 0x3A);
        if (ixti >= externSheets.size()) {
            return;
        }
        {
            const tExternSheet& x = externSheets[ixti];
            if (x.SupBook >= ownBook.size()) {
                return;
            }
            if (!ownBook[x.SupBook]) {
                sheet = -1; // another workbook
            } else if (x.First == x.Last && x.First >= 0 &&
                       static_cast<std::size_t>(x.First) < sheetCount) {
                sheet = x.First;
            } else {
                return; // several sheets, a deleted sheet or no sheet: not one rectangle
            }
        }
        break;
    case 0x24: // ref
    case 0x25: // area
        size = base == 0x24 ? 5 : 9;
        if (tokens.size() != size || name.Scope < 0) {
            return; // without a sheet of its own the reference has no fixed sheet
        }
        readArea(base == 0x24);
        sheet = name.Scope;
        break;
    default:
        return;
    }
    name.Sheet = sheet;
    name.Area = area;
}

std::vector<tBoundSheet> ReadGlobals(tXlsSource& source, tWorkbook& book) {
    return tGlobalsReader(source, book).Read();
}

} // namespace sheetrun::engine
