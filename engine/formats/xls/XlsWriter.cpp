#include "engine/formats/xls/XlsWriter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "engine/formats/Formats.h"
#include "engine/formats/cfb/CompoundWriter.h"
#include "engine/formats/xls/BiffVocabulary.h"
#include "engine/formats/xls/BiffWriter.h"
#include "engine/formats/xls/LegacyUpgrade.h"
#include "engine/formats/xls/XlsCellTable.h"
#include "engine/formats/xls/XlsRewriter.h"
#include "engine/formats/xls/XlsSheetWriter.h"
#include "platform/Files.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

constexpr std::size_t kMinWorkbookStream = 4096;

// Excel.Sheet.8, the class of a BIFF8 workbook's root storage.
constexpr cfb::tClsid kExcelSheet8 = {0x20, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// The built-in currency and accounting formats Excel lists in every workbook (US English).
struct tBuiltInFormat {
    std::uint16_t Index;
    const char* Code;
};
constexpr tBuiltInFormat kFormats[] = {
    {5, "\"$\"#,##0_);\\(\"$\"#,##0\\)"},
    {6, "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)"},
    {7, "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)"},
    {8, "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
};

// XF record: font, format, type/protection/parent, used-attribute flags.
tRecordData Xf(std::uint16_t font, std::uint16_t format, std::uint16_t typeProt,
               std::uint8_t usedAttrib) {
    tRecordData d;
    d.U16(font).U16(format).U16(typeProt);
    d.U8(0x20).U8(0).U8(0).U8(usedAttrib); // bottom-aligned, no rotation or indent
    d.U32(0).U32(0);                       // no borders, no fill pattern
    d.U16(0x20C0);                         // pattern colours: system foreground/background
    return d;
}

void CheckSheetName(const std::u16string& name) {
    if (name.empty() || name.size() > kMaxSheetName) {
        throw tFormatError("sheet name must have 1 to 31 characters");
    }
}

class tNewBookWriter {
public:
    explicit tNewBookWriter(const tWorkbook& book) : Book_(book) {}

    // Gives the stream's bytes on ahead while it is made (see tBiffWriter::ShowAhead).
    void ShowAhead(std::size_t step, tBiffWriter::tAheadSink ahead) {
        Out_.ShowAhead(step, std::move(ahead));
    }
    std::size_t Shown() const { return Out_.Shown(); }
    std::vector<std::pair<std::size_t, std::size_t>> Repatched() const { return Out_.Repatched(); }

    std::string Write() {
        if (Book_.Sheets.empty()) {
            throw tFormatError("a workbook needs at least one sheet");
        }
        Sst_ = CollectSharedStrings(Book_);
        CollectNames();
        Out_.Reserve(EstimateSize());
        WriteGlobals();
        for (std::size_t i = 0; i < Book_.Sheets.size(); ++i) {
            Out_.Patch32(SheetOffsetAt_[i], static_cast<std::uint32_t>(Out_.Pos()));
            WriteSheet(*Book_.Sheets[i], static_cast<std::int32_t>(i) == ActiveSheet());
        }
        std::string& bytes = Out_.Bytes();
        if (bytes.size() < kMinWorkbookStream) {
            bytes.resize(kMinWorkbookStream, '\0');
        }
        return std::move(bytes);
    }

private:
    struct tNameOut {
        const tDefinedName* Name;
        std::uint16_t Ref; // EXTERNSHEET entry
    };

    std::int32_t ActiveSheet() const {
        const auto n = static_cast<std::int32_t>(Book_.Sheets.size());
        return Book_.ActiveSheet >= 0 && Book_.ActiveSheet < n ? Book_.ActiveSheet : 0;
    }

    std::size_t EstimateSize() const {
        std::size_t cells = 0;
        for (const auto& s : Book_.Sheets) {
            cells += s->CellCount();
        }
        return 8192 + cells * 18 + Sst_.Bytes;
    }

    // Names that are one rectangle on a sheet of this workbook; each sheet referenced gets
    // one EXTERNSHEET entry, in sheet order.
    void CollectNames() {
        std::map<std::int32_t, std::uint16_t> refOfSheet;
        const auto sheets = static_cast<std::int32_t>(Book_.Sheets.size());
        for (const auto& n : Book_.Names) {
            if (n.Area && n.Sheet && *n.Sheet >= 0 && *n.Sheet < sheets) {
                refOfSheet.emplace(*n.Sheet, 0);
            }
        }
        for (auto& [sheet, ref] : refOfSheet) {
            ref = static_cast<std::uint16_t>(RefSheets_.size());
            RefSheets_.push_back(sheet);
        }
        for (const auto& n : Book_.Names) {
            if (n.Area && n.Sheet && *n.Sheet >= 0 && *n.Sheet < sheets) {
                Names_.push_back({&n, refOfSheet.at(*n.Sheet)});
            }
        }
    }

    void WriteGlobals() {
        Out_.Record(kBof, BiffBof(kBofGlobals));
        Out_.Record(kInterfaceHdr, U16Body(1200));
        Out_.Record(kMms, U16Body(0));
        Out_.Record(kInterfaceEnd, std::string_view{});
        {
            // The user name, padded with spaces to the fixed record size.
            tRecordData d;
            d.String16(u"sheetrun");
            d.Data.resize(112, ' ');
            Out_.Record(kWriteAccess, d);
        }
        Out_.Record(kCodePage, U16Body(1200));
        Out_.Record(kDsf, U16Body(0));
        {
            tRecordData d;
            for (std::size_t i = 0; i < Book_.Sheets.size(); ++i) {
                d.U16(static_cast<std::uint16_t>(i + 1));
            }
            Out_.Record(kTabId, d);
        }
        Out_.Record(kFnGroupCount, U16Body(14));
        Out_.Record(kWindowProtect, U16Body(0));
        Out_.Record(kProtect, U16Body(0));
        Out_.Record(kPassword, U16Body(0));
        Out_.Record(kProt4Rev, U16Body(0));
        Out_.Record(kProt4RevPass, U16Body(0));
        {
            tRecordData d;
            // Window position and size in twips; scroll bars and sheet tabs shown.
            d.U16(0x0168).U16(0x001E).U16(0x3A5C).U16(0x2328).U16(0x0038);
            d.U16(static_cast<std::uint16_t>(ActiveSheet())).U16(0).U16(1).U16(600);
            Out_.Record(kWindow1, d);
        }
        Out_.Record(kBackup, U16Body(0));
        Out_.Record(kHideObj, U16Body(0));
        Out_.Record(kDateMode, U16Body(Book_.Date1904 ? 1 : 0));
        Out_.Record(kPrecision, U16Body(1));
        Out_.Record(kRefreshAll, U16Body(0));
        Out_.Record(kBookBool, U16Body(0));
        // Four fonts (index 4 does not exist, so these are 0 to 3): Arial 10.
        for (int i = 0; i < 4; ++i) {
            tRecordData d;
            d.U16(200).U16(0).U16(0x7FFF).U16(400).U16(0).U8(0).U8(0).U8(0).U8(0);
            d.String8(u"Arial");
            Out_.Record(kFont, d);
        }
        for (const auto& f : kFormats) {
            tRecordData d;
            d.U16(f.Index).String16(Utf8ToUtf16(f.Code));
            Out_.Record(kFormat, d);
        }
        // XF 0: Normal style; 1-14: outline level styles; 15: the default cell format;
        // 16-20: Comma, Comma [0], Currency, Currency [0], Percent; 21: dates.
        Out_.Record(kXf, Xf(0, 0, 0xFFF5, 0x00));
        for (int i = 1; i <= 14; ++i) {
            const std::uint16_t font = i <= 2 ? 1 : i <= 4 ? 2 : 0;
            Out_.Record(kXf, Xf(font, 0, 0xFFF5, 0xF4));
        }
        Out_.Record(kXf, Xf(0, 0, 0x0001, 0x00));
        for (const std::uint16_t fmt : std::array<std::uint16_t, 5>{43, 41, 44, 42, 9}) {
            Out_.Record(kXf, Xf(1, fmt, 0xFFF5, 0xF8));
        }
        Out_.Record(kXf, Xf(0, 14, 0x0001, 0x04));
        // Built-in styles: Comma, Comma [0], Currency, Currency [0], Normal, Percent.
        constexpr std::pair<std::uint16_t, std::uint8_t> kStyles[] = {
            {0x10, 3}, {0x11, 6}, {0x12, 4}, {0x13, 7}, {0x00, 0}, {0x14, 5}};
        for (const auto& [xf, id] : kStyles) {
            tRecordData d;
            d.U16(static_cast<std::uint16_t>(0x8000 | xf)).U8(id).U8(0xFF);
            Out_.Record(kStyle, d);
        }
        Out_.Record(kUseSelfs, U16Body(1));
        for (const auto& sheet : Book_.Sheets) {
            const std::u16string name = Utf8ToUtf16(sheet->Name);
            CheckSheetName(name);
            tRecordData d;
            d.U32(0).U8(sheet->Visibility <= 2 ? sheet->Visibility : 0).U8(0).String8(name);
            SheetOffsetAt_.push_back(Out_.Pos() + 4);
            Out_.Record(kBoundSheet, d);
        }
        {
            tRecordData d;
            d.U16(1).U16(1); // United States, for the user interface and the system settings
            Out_.Record(kCountry, d);
        }
        WriteLinkTable();
        WriteSst();
        Out_.Record(kEof, std::string_view{});
    }

    void WriteLinkTable() {
        if (Names_.empty()) {
            return;
        }
        {
            tRecordData d; // this workbook's own SUPBOOK
            d.U16(static_cast<std::uint16_t>(Book_.Sheets.size())).U8(0x01).U8(0x04);
            Out_.Record(kSupBook, d);
        }
        {
            tRecordData d;
            d.U16(static_cast<std::uint16_t>(RefSheets_.size()));
            for (std::int32_t sheet : RefSheets_) {
                const auto s = static_cast<std::uint16_t>(sheet);
                d.U16(0).U16(s).U16(s);
            }
            Out_.Record(kExternSheet, d);
        }
        for (const auto& n : Names_) {
            const tDefinedName& name = *n.Name;
            const tArea& a = *name.Area;
            tRecordData formula;
            if (a.Row1 == a.Row2 && a.Col1 == a.Col2) {
                formula.U8(0x3A).U16(n.Ref).U16(static_cast<std::uint16_t>(a.Row1)).U16(a.Col1);
            } else {
                formula.U8(0x3B).U16(n.Ref);
                formula.U16(static_cast<std::uint16_t>(a.Row1))
                    .U16(static_cast<std::uint16_t>(a.Row2));
                formula.U16(a.Col1).U16(a.Col2);
            }
            const int code = name.BuiltIn ? BuiltInNameCode(name.Name) : -1;
            std::u16string text =
                code >= 0 ? std::u16string(1, static_cast<char16_t>(code)) : Utf8ToUtf16(name.Name);
            if (text.empty() || text.size() > 255) {
                throw tFormatError("defined name must have 1 to 255 characters");
            }
            std::uint16_t flags = 0;
            if (name.Hidden) {
                flags |= 0x0001;
            }
            if (code >= 0) {
                flags |= 0x0020;
            }
            const auto sheets = static_cast<std::int32_t>(Book_.Sheets.size());
            const std::uint16_t itab = name.Scope >= 0 && name.Scope < sheets
                                           ? static_cast<std::uint16_t>(name.Scope + 1)
                                           : 0;
            tRecordData d;
            d.U16(flags).U8(0).U8(static_cast<std::uint8_t>(text.size()));
            d.U16(static_cast<std::uint16_t>(formula.Data.size())).U16(0).U16(itab);
            d.U8(0).U8(0).U8(0).U8(0);
            d.StringNoCount(text).Bytes(formula.Data);
            Out_.Record(kName, d);
        }
    }

    void WriteSst() {
        tSstWriter sst(Out_, Sst_.Uses, static_cast<std::uint32_t>(Sst_.Texts.size()));
        for (std::uint32_t index : Sst_.Texts) {
            const std::u16string text = Utf8ToUtf16(Book_.Strings[index]);
            if (text.size() > kMaxCellText) {
                throw tFormatError("a text cell holds more than 32767 characters");
            }
            sst.Add(text);
        }
        sst.Finish();
    }

    std::uint16_t CellXf(const tCell& c) const {
        return Book_.IsDateXf(c.Xf) ? kXlsDateXf : kXlsDefaultXf;
    }

    void WriteSheet(const tSheet& sheet, bool active) {
        WriteFreshSheet(Out_, sheet, active,
                        [&](std::uint32_t row, std::uint16_t col, const tCell& c) {
                            WriteValueCell(Out_, row, col, CellXf(c), c,
                                           c.Type == tCellType::Text ? Sst_.IndexOf[c.Str] : 0);
                        });
    }

    const tWorkbook& Book_;
    tBiffWriter Out_;
    tSharedStrings Sst_;
    std::vector<std::int32_t> RefSheets_; // per EXTERNSHEET entry: the sheet
    std::vector<tNameOut> Names_;
    std::vector<std::size_t> SheetOffsetAt_; // where each BOUNDSHEET's offset field is
};

} // namespace

std::vector<bool> XlsNewBookDateXfs() {
    std::vector<bool> dates(kXlsDateXf + 1, false);
    dates[kXlsDateXf] = true;
    return dates;
}

int BuiltInNameCode(const std::string& name) {
    for (std::size_t i = 0; i < kBuiltInNames.size(); ++i) {
        const std::string_view b = kBuiltInNames[i];
        if (name.size() == b.size() &&
            std::equal(name.begin(), name.end(), b.begin(), [](char x, char y) {
                return std::tolower(static_cast<unsigned char>(x)) ==
                       std::tolower(static_cast<unsigned char>(y));
            })) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string WriteNewWorkbookStream(const tWorkbook& book) {
    return tNewBookWriter(book).Write();
}

tStreamMadeAhead WriteNewWorkbookStream(const tWorkbook& book, std::size_t step,
                                        tBiffWriter::tAheadSink ahead) {
    tNewBookWriter writer(book);
    writer.ShowAhead(step, std::move(ahead));
    tStreamMadeAhead made;
    made.Bytes = writer.Write();
    made.Shown = writer.Shown();
    made.Repatched = writer.Repatched();
    return made;
}

namespace {

// The compound file of a workbook that is not rewritten: its one Workbook stream.
cfb::tCfbNode WorkbookTree(std::string_view stream) {
    cfb::tCfbNode root;
    root.IsStorage = true;
    root.Clsid = kExcelSheet8;
    cfb::tCfbNode workbook;
    workbook.Name = cfb::AsciiName("Workbook");
    workbook.Data = stream;
    root.Children.push_back(std::move(workbook));
    return root;
}

std::string WorkbookStream(const tWorkbook& book) {
    const auto legacy = std::dynamic_pointer_cast<const tLegacySource>(book.Source);
    return legacy ? WriteUpgradedWorkbookStream(book, *legacy) : WriteNewWorkbookStream(book);
}

// A new workbook's stream goes to the file while it is still being made, a few megabytes at a
// time, where the stream's first sector lies: right after the 512-byte header, as the one big
// stream of the compound file comes first. The file is flushed ahead as it grows, so the flush
// before the rename carries the last pieces only. The file is made once the first piece is
// due: a small workbook, or one refused early, never touches it. The compound file then goes
// out in order with the bytes already there skipped, and the bytes patched after they went
// ahead (the sheets' offsets, the row-block indexes) are written again.
void SaveNewXls(const tWorkbook& book, const std::string& path) {
    constexpr std::uint64_t kStreamAt = 512;
    constexpr std::size_t kAheadStep = std::size_t{4} << 20;
    std::optional<tAtomicFile> file;
    const tStreamMadeAhead made =
        WriteNewWorkbookStream(book, kAheadStep, [&](std::size_t at, std::string_view bytes) {
            if (!file) {
                file.emplace(path);
            }
            file->WriteAt(kStreamAt + at, bytes);
        });
    const std::string_view stream = made.Bytes;
    const cfb::tCfbNode root = WorkbookTree(stream);
    const cfb::tCompoundWriter writer(root);
    if (!file) {
        file.emplace(path);
    }
    std::uint64_t at = 0;
    bool inPlace = made.Shown > 0;
    writer.Write([&](std::string_view piece) {
        if (piece.data() == stream.data() && piece.size() == stream.size()) {
            if (at == kStreamAt) {
                piece.remove_prefix(made.Shown);
                at += made.Shown;
            } else {
                inPlace = false; // laid out elsewhere after all: all of it goes where it lies
            }
        }
        file->WriteAt(at, piece);
        at += piece.size();
    });
    if (inPlace) {
        for (const auto& [from, to] : made.Repatched) {
            file->WriteAt(kStreamAt + from, stream.substr(from, to - from));
        }
    }
    file->Commit();
}

} // namespace

std::string WriteXls(const tWorkbook& book) {
    if (const auto source = std::dynamic_pointer_cast<const tXlsSource>(book.Source)) {
        return RewriteXls(book, *source);
    }
    const std::string stream = WorkbookStream(book);
    return cfb::WriteCompoundFile(WorkbookTree(stream));
}

void SaveXls(const tWorkbook& book, const std::string& path) {
    if (const auto source = std::dynamic_pointer_cast<const tXlsSource>(book.Source)) {
        const tXlsRewrite rewrite(book, *source); // refuses before the file is touched
        tAtomicFile file(path);
        rewrite.Write([&file](std::string_view piece) { file.Write(piece); });
        file.Commit();
        return;
    }
    if (const auto legacy = std::dynamic_pointer_cast<const tLegacySource>(book.Source)) {
        // Everything that can refuse the workbook does so before the file is touched.
        const std::string stream = WriteUpgradedWorkbookStream(book, *legacy);
        const cfb::tCfbNode root = WorkbookTree(stream);
        const cfb::tCompoundWriter writer(root);
        tAtomicFile file(path);
        writer.Write([&file](std::string_view piece) { file.Write(piece); });
        file.Commit();
        return;
    }
    SaveNewXls(book, path);
}

} // namespace sheetrun::engine
