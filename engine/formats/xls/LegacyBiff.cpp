#include "engine/formats/xls/LegacyBiff.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/xls/BiffCells.h"
#include "engine/formats/xls/BiffRecords.h"
#include "engine/formats/xls/DateFormats.h"
#include "engine/formats/xls/LegacyCodepage.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

// The next record with the data of its CONTINUE records joined to it.
struct tRecord {
    std::uint16_t Id = 0;
    std::string_view Data;
    std::size_t Offset = 0;
    tBiffRecord Header;
};

bool NextRecord(tRecordCursor& records, tRecord& rec) {
    tBiffRecord r;
    if (!records.Next(r)) {
        return false;
    }
    rec.Id = r.Id;
    rec.Offset = r.Offset;
    rec.Data = records.Joined(r);
    rec.Header = r;
    return true;
}

struct tRawName {
    tDefinedName Name;
    std::string RawText;    // in the file's code page until the end
    bool FromTable = false; // RawText is the built-in name its code stands for
};

struct tSheetEntry {
    std::uint32_t Offset = 0;
    std::size_t Index = 0; // position among the BOUNDSHEET records
};

class tLegacyReader {
public:
    tLegacyReader(std::string_view stream, const std::string& baseName)
        : Stream_(stream), BaseName_(baseName), Book_(std::make_unique<tWorkbook>()) {}

    std::unique_ptr<tWorkbook> Read() {
        tRecordCursor records(Stream_, "BIFF stream");
        tRecord bof;
        if (!NextRecord(records, bof) || !IsBof(bof.Id)) {
            Fail("the stream does not start with a BOF record", 0);
        }
        const std::uint16_t type = ReadBofVersion(bof);
        if (LegacyHasGlobals(Version_, type)) {
            ReadGlobals(records);
        } else if (type == kBofWorkspace) {
            Fail("BIFF4 workbooks (workspace form) are not supported", 0);
        } else {
            // BIFF2-4 files, and a BIFF5 stream holding one sheet, are one sheet named after
            // the file.
            tSheet& sheet = Book_->InsertSheet(0, BaseName_);
            sheet.SourceIndex = 0;
            sheet.Kind = KindOfBof(type);
            ReadSheetBody(records, sheet, true);
        }
        return Finish();
    }

private:
    [[noreturn]] void Fail(const std::string& why, std::size_t offset) const {
        throw tFormatError("BIFF" + std::to_string(Version_) + " stream: " + why + " at offset " +
                           std::to_string(offset));
    }

    // Sets Version_ from the first BOF and returns its substream type.
    std::uint16_t ReadBofVersion(const tRecord& bof) {
        tByteCursor cur(bof.Data, "BOF record");
        const std::uint16_t version = cur.Left() >= 2 ? cur.U16() : 0;
        const std::uint16_t type = cur.Left() >= 2 ? cur.U16() : kBofWorksheet;
        Version_ = LegacyVersion(bof.Id, version);
        if (Version_ == 8) {
            Fail("a BIFF8 stream is not a legacy workbook", 0);
        }
        return type;
    }

    static tSheetKind KindOfBof(std::uint16_t type) {
        switch (type) {
        case kBofChart:
            return tSheetKind::Chart;
        case kBofMacro:
            return tSheetKind::Macro;
        case kBofWorksheet:
            return tSheetKind::Worksheet;
        default:
            return tSheetKind::Other;
        }
    }

    // ---- workbook globals (BIFF5) ----

    void ReadGlobals(tRecordCursor& records) {
        tRecord rec;
        std::vector<tSheetEntry> entries;
        bool ended = false;
        while (NextRecord(records, rec)) {
            if (rec.Id == kEof) {
                ended = true;
                break;
            }
            if (rec.Id == kBoundSheet) {
                entries.push_back(ReadBoundSheet(rec));
            } else if (rec.Id == kWindow1) {
                tByteCursor cur(rec.Data, "WINDOW1");
                if (cur.Left() >= 12) {
                    cur.Skip(10);
                    ActiveTab_ = cur.U16();
                }
            } else {
                try {
                    ReadCommon(rec);
                } catch (const tFormatError& e) {
                    Fail(std::string(e.what()) + ", in record " + Hex(rec.Id), rec.Offset);
                }
            }
        }
        if (!ended) {
            Fail("the workbook globals end without EOF", records.Pos());
        }
        ReadSheets(records, entries);
        if (ActiveTab_ < Book_->Sheets.size()) {
            Book_->ActiveSheet = static_cast<std::int32_t>(ActiveTab_);
        }
    }

    tSheetEntry ReadBoundSheet(const tRecord& rec) {
        tByteCursor cur(rec.Data, "BOUNDSHEET");
        tSheetEntry entry;
        entry.Offset = cur.U32();
        const std::uint8_t visibility = cur.U8();
        const std::uint8_t type = cur.U8();
        const std::uint8_t length = cur.U8();
        entry.Index = Book_->Sheets.size();
        tSheet& sheet = Book_->InsertSheet(entry.Index, std::string(cur.Bytes(length)));
        sheet.SourceIndex = static_cast<std::int32_t>(entry.Index);
        sheet.Visibility = std::min<std::uint8_t>(visibility & 0x03, 2);
        sheet.Kind = type == 0   ? tSheetKind::Worksheet
                     : type == 2 ? tSheetKind::Chart
                     : type == 1 ? tSheetKind::Macro
                                 : tSheetKind::Other;
        return entry;
    }

    // Sheets are read in stream order and may not overlap, so that every byte is read once
    // whatever offsets the file claims.
    void ReadSheets(tRecordCursor& records, std::vector<tSheetEntry> entries) {
        std::sort(entries.begin(), entries.end(),
                  [](const tSheetEntry& a, const tSheetEntry& b) { return a.Offset < b.Offset; });
        std::size_t readTo = records.Pos();
        for (const tSheetEntry& entry : entries) {
            if (entry.Offset < readTo) {
                Fail("sheet " + std::to_string(entry.Index + 1) + " starts inside another part",
                     entry.Offset);
            }
            records.Seek(entry.Offset);
            tRecord bof;
            if (!NextRecord(records, bof) || !IsBof(bof.Id)) {
                Fail("sheet " + std::to_string(entry.Index + 1) + " does not start with a BOF",
                     entry.Offset);
            }
            tByteCursor cur(bof.Data, "BOF record");
            if (cur.Left() >= 4) {
                cur.Skip(2);
                const std::uint16_t type = cur.U16();
                tSheet& sheet = *Book_->Sheets[entry.Index];
                if (type == kBofMacro) {
                    sheet.Kind = tSheetKind::Macro;
                } else if (type == kBofChart) {
                    sheet.Kind = tSheetKind::Chart;
                }
            }
            ReadSheetBody(records, *Book_->Sheets[entry.Index], false);
            readTo = records.Pos();
        }
    }

    // ---- one sheet substream, after its BOF ----

    // A BIFF2-4 file is one sheet that holds the workbook's records too (whole); a BIFF5
    // sheet's code page, formats, XFs and names are the globals', and one it holds itself is
    // left, as the conversion on save leaves it.
    void ReadSheetBody(tRecordCursor& records, tSheet& sheet, bool whole) {
        tRecord rec;
        tNesting nesting;
        nesting.Take(kBof);
        tCellReader cells(Version_, Stream_, "BIFF" + std::to_string(Version_) + " stream", *Book_,
                          sheet, &Xfs_);
        while (NextRecord(records, rec)) {
            const bool body = nesting.Take(rec.Id);
            if (nesting.Depth() == 0) {
                return;
            }
            if (body) {
                try {
                    if (!cells.Read(
                            {rec.Header, rec.Data, static_cast<std::uint32_t>(rec.Offset)}) &&
                        whole) {
                        ReadCommon(rec);
                    }
                } catch (const tFormatError& e) {
                    Fail(std::string(e.what()) + ", in record " + Hex(rec.Id), rec.Offset);
                }
            }
        }
        // The stream ended without the last EOF: keep what was read, as other readers do.
    }

    // Records that may sit in the globals or, in BIFF2-4, in the one worksheet stream.
    void ReadCommon(const tRecord& rec) {
        switch (rec.Id) {
        case kCodePage: {
            tByteCursor cur(rec.Data, "CODEPAGE");
            Codepage_ = cur.U16();
            break;
        }
        case kDateMode: {
            tByteCursor cur(rec.Data, "DATEMODE");
            Book_->Date1904 = cur.U16() == 1;
            break;
        }
        case kFormat23:
        case kFormat:
            ReadFormat(rec);
            break;
        case kXf2:
        case kXf3:
        case kXf4:
        case kXf:
            ReadXf(rec);
            break;
        case kName:
        case kName34:
            ReadName(rec);
            break;
        case kExternSheet: {
            tByteCursor cur(rec.Data, "EXTERNSHEET");
            const std::uint8_t length = cur.Left() > 0 ? cur.U8() : 0;
            ExternSheets_.push_back(length > 0 && cur.Left() > 0 ? cur.U8() : 0);
            break;
        }
        default:
            break;
        }
    }

    void ReadFormat(const tRecord& rec) {
        tByteCursor cur(rec.Data, "FORMAT");
        std::uint16_t index = FormatCount_++;
        if (rec.Id == kFormat) {
            const std::uint16_t field = cur.U16();
            if (Version_ >= 5) {
                index = field; // BIFF4 numbers its formats by their order
            }
        }
        const std::uint8_t length = cur.U8();
        DateFormats_[index] = IsDateFormatCode(cur.Bytes(length));
    }

    void ReadXf(const tRecord& rec) {
        tByteCursor cur(rec.Data, "XF");
        std::uint16_t format = 0;
        switch (rec.Id) {
        case kXf2:
            cur.Skip(2);
            format = cur.U8() & 0x3F;
            break;
        case kXf3:
        case kXf4:
            cur.Skip(1);
            format = cur.U8();
            break;
        default:
            cur.Skip(2);
            format = cur.U16();
            break;
        }
        Xfs_.Formats.push_back(format);
        Xfs_.HasXfRecords = true;
    }

    void ReadName(const tRecord& rec) {
        tByteCursor cur(rec.Data, "NAME");
        tRawName raw;
        std::uint16_t flags = 0;
        std::uint8_t nameLength = 0;
        std::uint16_t formulaSize = 0;
        std::uint16_t localSheet = 0;
        if (rec.Id == kName && Version_ == 2) {
            flags = cur.U8();
            cur.Skip(2); // macro kind, shortcut
            nameLength = cur.U8();
            formulaSize = cur.U8();
        } else {
            flags = cur.U16();
            cur.Skip(1); // shortcut
            nameLength = cur.U8();
            formulaSize = cur.U16();
            if (rec.Id == kName) { // BIFF5
                cur.Skip(2);       // EXTERNSHEET index of a local name
                localSheet = cur.U16();
                cur.Skip(4); // lengths of the menu, description, help and status texts
            }
        }
        const std::string_view text = cur.Bytes(nameLength);
        const std::string_view tokens = cur.Bytes(std::min<std::size_t>(formulaSize, cur.Left()));
        raw.Name.Hidden = (flags & 0x0001) != 0;
        raw.Name.BuiltIn = Version_ > 2 && (flags & 0x0020) != 0;
        const char* builtIn = LegacyBuiltInName(Version_, flags, text);
        raw.FromTable = builtIn != nullptr;
        raw.RawText = builtIn != nullptr ? std::string(builtIn) : std::string(text);
        if (Version_ == 5) {
            raw.Name.Scope = localSheet == 0 ? -1 : static_cast<std::int32_t>(localSheet) - 1;
        }
        ReadNameReference(tokens, formulaSize, raw.Name);
        Names_.push_back(std::move(raw));
    }

    // The rectangle of a name whose formula is one reference; anything else has none.
    void ReadNameReference(std::string_view tokens, std::uint16_t size, tDefinedName& name) const {
        if (tokens.size() != size || tokens.empty()) {
            return;
        }
        tByteCursor cur(tokens, "name formula");
        const std::uint8_t op = cur.U8();
        const std::uint8_t base = op & 0x1F;   // the token without its class bits
        const bool isClass = (op & 0x60) != 0; // 0x2x, 0x4x, 0x6x
        if (!isClass) {
            return;
        }
        std::optional<std::int32_t> sheet;
        std::size_t need = 0;
        bool area = false;
        // tRef, tArea; older versions also store absolute names as tRefN, tAreaN.
        if (base == 0x04 || base == 0x05 || base == 0x0C || base == 0x0D) {
            area = base == 0x05 || base == 0x0D;
            need = area ? 6 : 3;
            if (Version_ < 5) {
                sheet = 0;
            } else if (name.Scope >= 0) {
                sheet = name.Scope;
            } else {
                return; // a reference to whichever sheet is active
            }
        } else if (Version_ == 5 && (base == 0x1A || base == 0x1B)) { // tRef3d, tArea3d
            area = base == 0x1B;
            need = 14 + (area ? 6 : 3);
            if (cur.Left() != need) {
                return;
            }
            const std::int16_t externIndex = cur.I16();
            cur.Skip(8);
            const std::uint16_t first = cur.U16();
            const std::uint16_t last = cur.U16();
            if (externIndex == 0 ||
                static_cast<std::size_t>(std::abs(externIndex)) > ExternSheets_.size()) {
                return; // no EXTERNSHEET says what it refers to
            }
            const bool otherFile =
                externIndex > 0 ||
                ExternSheets_[static_cast<std::size_t>(-externIndex) - 1] == 0x01;
            if (!otherFile && first != last) {
                return; // a range through several sheets is not one rectangle
            }
            // Another file or a deleted sheet is no sheet of this workbook; bounds are checked
            // once all sheets are known.
            sheet = otherFile || first == 0xFFFF ? -1 : std::int32_t{first};
            need = area ? 6 : 3;
        } else {
            return;
        }
        if (cur.Left() != need) {
            return;
        }
        tArea a;
        if (area) {
            a.Row1 = cur.U16() & 0x3FFF;
            a.Row2 = cur.U16() & 0x3FFF;
            a.Col1 = cur.U8();
            a.Col2 = cur.U8();
        } else {
            a.Row1 = a.Row2 = cur.U16() & 0x3FFF;
            a.Col1 = a.Col2 = cur.U8();
        }
        if (a.Row1 > a.Row2) {
            std::swap(a.Row1, a.Row2);
        }
        if (a.Col1 > a.Col2) {
            std::swap(a.Col1, a.Col2);
        }
        name.Sheet = sheet;
        name.Area = a;
    }

    // ---- the end: text to UTF-8, formats, names ----

    std::unique_ptr<tWorkbook> Finish() {
        const tCodepageDecoder decoder(Codepage_);
        for (auto& s : Book_->Strings) {
            s = decoder.ToUtf8(s);
        }
        for (auto& sheet : Book_->Sheets) {
            sheet->Name = decoder.ToUtf8(sheet->Name);
        }
        const auto sheets = static_cast<std::int32_t>(Book_->Sheets.size());
        for (auto& raw : Names_) {
            tDefinedName name = std::move(raw.Name);
            name.Name = raw.FromTable ? raw.RawText : decoder.ToUtf8(raw.RawText);
            if (name.Scope >= sheets) {
                name.Scope = -1; // a local name of a sheet that is not there
            }
            if (name.Sheet && *name.Sheet >= sheets) {
                name.Sheet = -1;
            }
            Book_->Names.push_back(std::move(name));
        }
        Book_->XfIsDate.assign(Xfs_.Formats.size(), false);
        for (std::size_t i = 0; i < Xfs_.Formats.size(); ++i) {
            const std::uint16_t format = Xfs_.Formats[i];
            const auto it = DateFormats_.find(format);
            Book_->XfIsDate[i] = it != DateFormats_.end()
                                     ? it->second
                                     : (Version_ >= 5 && IsBuiltInDateFormat(format));
        }
        return std::move(Book_);
    }

    std::string_view Stream_;
    std::string BaseName_;
    std::unique_ptr<tWorkbook> Book_;
    int Version_ = 5;
    std::uint16_t Codepage_ = 1252;
    std::size_t ActiveTab_ = 0;
    std::uint16_t FormatCount_ = 0;
    tLegacyXfs Xfs_;
    std::map<std::uint16_t, bool> DateFormats_; // number format -> shows a date
    std::vector<std::uint8_t> ExternSheets_;    // the kind byte of each EXTERNSHEET
    std::vector<tRawName> Names_;
};

} // namespace

std::unique_ptr<tWorkbook> ReadLegacyBiff(std::string_view stream, const std::string& baseName) {
    return tLegacyReader(stream, baseName).Read();
}

} // namespace sheetrun::engine
