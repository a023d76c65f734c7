#include "engine/formats/xlsx/XlsxReader.h"

#include <charconv>
#include <vector>

#include "engine/formats/FormatError.h"
#include "engine/formats/xls/DateFormats.h"
#include "engine/formats/xlsx/XlsxCells.h"
#include "engine/formats/xlsx/XlsxPackage.h"
#include "engine/formats/xlsx/XlsxSheetReader.h"
#include "engine/formats/xlsx/XlsxSource.h"
#include "engine/formats/xml/XmlReader.h"
#include "engine/model/Reference.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

std::optional<std::int64_t> ToInt(const char* text) {
    if (!text) {
        return std::nullopt;
    }
    const std::string_view v = text;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec != std::errc() || end != v.data() + v.size()) {
        return std::nullopt;
    }
    return value;
}

bool IsTrue(const char* text) {
    return text && (std::string_view(text) == "1" || std::string_view(text) == "true");
}

struct tSheetEntry {
    std::string Name;
    std::string RelId;
    std::uint8_t Visibility = 0;
};

struct tNameEntry {
    std::string Name;
    std::string Formula;
    std::int32_t LocalSheet = -1;
    bool Hidden = false;
};

// workbook.xml: sheets in order, the active tab, the date system, defined names.
class tWorkbookHandler final : public tXmlHandler {
public:
    std::vector<tSheetEntry> Sheets;
    std::vector<tNameEntry> Names;
    std::int64_t ActiveTab = 0;
    bool Date1904 = false;

    void Start(std::string_view name, const tXmlAttributes& a) override {
        if (name == "sheet") {
            tSheetEntry s;
            const char* n = a.Find("name");
            const char* id = a.Find("http://schemas.openxmlformats.org/officeDocument/2006/"
                                    "relationships",
                                    "id");
            if (!id) {
                id = a.Find("http://purl.oclc.org/ooxml/officeDocument/relationships", "id");
            }
            if (!n || !id) {
                throw tFormatError("workbook: a sheet without a name or relationship");
            }
            s.Name = n;
            s.RelId = id;
            if (const char* state = a.Find("state")) {
                s.Visibility = std::string_view(state) == "hidden"       ? 1
                               : std::string_view(state) == "veryHidden" ? 2
                                                                         : 0;
            }
            Sheets.push_back(std::move(s));
        } else if (name == "workbookPr") {
            Date1904 = IsTrue(a.Find("date1904"));
        } else if (name == "workbookView" && !SeenView_) {
            SeenView_ = true;
            ActiveTab = ToInt(a.Find("activeTab")).value_or(0);
        } else if (name == "definedName") {
            tNameEntry n;
            const char* text = a.Find("name");
            n.Name = text ? text : "";
            const auto local = ToInt(a.Find("localSheetId"));
            n.LocalSheet =
                local && *local >= 0 && *local < 65536 ? static_cast<std::int32_t>(*local) : -1;
            n.Hidden = IsTrue(a.Find("hidden"));
            Names.push_back(std::move(n));
            InName_ = true;
        }
    }
    void End(std::string_view name) override {
        if (name == "definedName") {
            InName_ = false;
        }
    }
    void Text(std::string_view text) override {
        if (InName_) {
            Names.back().Formula.append(text);
        }
    }

private:
    bool SeenView_ = false;
    bool InName_ = false;
};

// sharedStrings.xml: each item's text, runs joined, phonetic runs left out.
class tStringsHandler final : public tXmlHandler {
public:
    explicit tStringsHandler(tWorkbook& book) : Book_(book) {}
    std::uint32_t Count = 0;
    std::vector<bool> Plain; // by item: one text element and nothing else

    void Start(std::string_view name, const tXmlAttributes&) override {
        if (name == "si") {
            InItem_ = true;
            Text_.clear();
            Plain.push_back(true);
            return;
        }
        if (InItem_ && name != "t") {
            Plain.back() = false; // runs, phonetic text or properties
        }
        if (name == "rPh") {
            Phonetic_ = true;
        } else if (name == "t" && InItem_ && !Phonetic_) {
            Collect_ = true;
        }
    }
    void End(std::string_view name) override {
        if (name == "si") {
            Book_.AddString(DecodeEscapedText(Text_));
            ++Count;
            InItem_ = false;
        } else if (name == "rPh") {
            Phonetic_ = false;
        } else if (name == "t") {
            Collect_ = false;
        }
    }
    void Text(std::string_view text) override {
        if (Collect_) {
            Text_.append(text);
        }
    }

private:
    tWorkbook& Book_;
    std::string Text_;
    bool InItem_ = false, Phonetic_ = false, Collect_ = false;
};

// styles.xml: which cell formats show numbers as dates.
class tStylesHandler final : public tXmlHandler {
public:
    explicit tStylesHandler(std::vector<bool>& dates) : Dates_(dates) {}

    void Start(std::string_view name, const tXmlAttributes& a) override {
        if (name == "numFmt") {
            const auto id = ToInt(a.Find("numFmtId"));
            const char* code = a.Find("formatCode");
            if (id && code) {
                Custom_.push_back({*id, IsDateFormatCode(code)});
            }
        } else if (name == "cellXfs") {
            InCellXfs_ = true;
        } else if (name == "xf" && InCellXfs_ && Dates_.size() < 0x10000) {
            const std::int64_t id = ToInt(a.Find("numFmtId")).value_or(0);
            bool date =
                id >= 0 && id < 0x10000 && IsBuiltInDateFormat(static_cast<std::uint16_t>(id));
            for (const auto& [customId, customDate] : Custom_) {
                if (customId == id) {
                    date = customDate;
                }
            }
            Dates_.push_back(date);
        }
    }
    void End(std::string_view name) override {
        if (name == "cellXfs") {
            InCellXfs_ = false;
        }
    }

private:
    std::vector<bool>& Dates_;
    std::vector<std::pair<std::int64_t, bool>> Custom_;
    bool InCellXfs_ = false;
};

// A defined name's formula when it is one plain reference: Sheet1!$A$1:$B$2, 'Q1 data'!$C$3.
void ResolveName(const tWorkbook& book, const std::string& formula, tDefinedName& name) {
    const auto bang = formula.rfind('!');
    if (bang == std::string::npos || bang == 0) {
        return;
    }
    std::string sheet = formula.substr(0, bang);
    if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
        std::string unquoted;
        for (std::size_t i = 1; i + 1 < sheet.size(); ++i) {
            unquoted += sheet[i];
            if (sheet[i] == '\'' && sheet[i + 1] == '\'') {
                ++i;
            }
        }
        sheet = unquoted;
    }
    const auto area = ParseArea(std::string_view(formula).substr(bang + 1));
    if (!area) {
        return;
    }
    name.Sheet = -1;
    for (std::size_t i = 0; i < book.Sheets.size(); ++i) {
        if (EqualNoCase(book.Sheets[i]->Name, sheet)) {
            name.Sheet = static_cast<std::int32_t>(i);
        }
    }
    name.Area = *area;
}

struct tGaveUp {};

// A worksheet part through the fast scanner. False when the scanner gave up on it; the sheet
// then holds some of its cells, and the workbook's strings are as they were before.
bool ScanWorksheet(tWorkbook& book, tSheet& sheet, std::uint32_t sharedStrings,
                   const tZipArchive& zip, const tZipEntry& part) {
    const std::size_t strings = book.Strings.size();
    tXlsxSheetScanner scanner(book, sheet, sharedStrings);
    bool read = false;
    try {
        zip.Inflate(part, [&](std::string_view piece) {
            if (!scanner.Feed(piece, false)) {
                throw tGaveUp{};
            }
        });
        read = scanner.Feed({}, true);
    } catch (const tGaveUp&) {
    } catch (const tFormatError&) {
        // the part's bytes: the full parser meets the same fault and reports it
    }
    if (!read) {
        book.Strings.resize(strings);
    }
    return read;
}

} // namespace

std::unique_ptr<tWorkbook> ReadXlsx(std::shared_ptr<const void> holder, tZipArchive archive) {
    auto source = std::make_shared<tXlsxSource>(std::move(holder), std::move(archive));
    const tZipArchive& zip = source->Zip;
    auto book = std::make_unique<tWorkbook>();

    for (const auto& rel : ReadRelationships(zip, "")) {
        if (IsRelType(rel, "officeDocument") && !rel.External) {
            source->WorkbookPart = rel.Target;
        }
    }
    if (source->WorkbookPart.empty()) {
        throw tFormatError("package has no workbook");
    }
    tWorkbookHandler wb;
    ParseXml(ReadPart(zip, source->WorkbookPart), wb, source->WorkbookPart);
    if (wb.Sheets.empty()) {
        throw tFormatError("workbook has no sheets");
    }
    book->Date1904 = wb.Date1904;

    const auto rels = ReadRelationships(zip, source->WorkbookPart);
    std::string stylesPart;
    for (const auto& rel : rels) {
        if (rel.External) {
            continue;
        }
        if (IsRelType(rel, "sharedStrings")) {
            source->SharedStringsPart = rel.Target;
        } else if (IsRelType(rel, "styles")) {
            stylesPart = rel.Target;
        }
    }
    if (!source->SharedStringsPart.empty() && zip.Find(source->SharedStringsPart)) {
        tStringsHandler strings(*book);
        ParseXml(ReadPart(zip, source->SharedStringsPart), strings, source->SharedStringsPart);
        source->SharedStringCount = strings.Count;
        source->PlainStrings = std::move(strings.Plain);
    } else {
        source->SharedStringsPart.clear();
    }
    if (!stylesPart.empty() && zip.Find(stylesPart)) {
        tStylesHandler styles(book->XfIsDate);
        ParseXml(ReadPart(zip, stylesPart), styles, stylesPart);
    }

    for (const auto& entry : wb.Sheets) {
        const tRelationship* rel = nullptr;
        for (const auto& r : rels) {
            if (r.Id == entry.RelId) {
                rel = &r;
            }
        }
        if (!rel || rel->External) {
            throw tFormatError("workbook: sheet " + entry.Name + " has no part");
        }
        for (const auto& other : book->Sheets) {
            if (EqualNoCase(other->Name, entry.Name)) {
                throw tFormatError("workbook: two sheets are named " + entry.Name);
            }
        }
        const auto newSheet = [&] {
            auto sheet = std::make_unique<tSheet>();
            sheet->Name = entry.Name;
            sheet->Visibility = entry.Visibility;
            sheet->SourceIndex = static_cast<std::int32_t>(book->Sheets.size());
            return sheet;
        };
        auto sheet = newSheet();
        source->Sheets.push_back({rel->Target, rel->Id, entry.Name});
        if (IsRelType(*rel, "worksheet")) {
            const tZipEntry* part = zip.Find(rel->Target);
            if (!part) {
                throw tFormatError("worksheet part " + rel->Target + " is missing");
            }
            if (!ScanWorksheet(*book, *sheet, source->SharedStringCount, zip, *part)) {
                sheet = newSheet();
                tXlsxSheetReader reader(*book, *sheet, source->SharedStringCount);
                zip.Inflate(*part, [&](std::string_view piece) { reader.Feed(piece, false); });
                reader.Feed({}, true);
            }
        } else {
            sheet->Kind = IsRelType(*rel, "chartsheet") ? tSheetKind::Chart
                          : IsRelType(*rel, "macrosheet") || IsRelType(*rel, "xlMacrosheet")
                              ? tSheetKind::Macro
                              : tSheetKind::Other;
        }
        book->Sheets.push_back(std::move(sheet));
    }
    book->ActiveSheet =
        wb.ActiveTab >= 0 && wb.ActiveTab < static_cast<std::int64_t>(book->Sheets.size())
            ? static_cast<std::int32_t>(wb.ActiveTab)
            : 0;
    source->ActiveSheet = book->ActiveSheet;

    for (const auto& n : wb.Names) {
        tDefinedName name;
        name.Name = n.Name;
        if (name.Name.rfind("_xlnm.", 0) == 0) {
            name.Name.erase(0, 6);
            name.BuiltIn = true;
        }
        name.Scope =
            n.LocalSheet < static_cast<std::int32_t>(book->Sheets.size()) ? n.LocalSheet : -1;
        name.Hidden = n.Hidden;
        ResolveName(*book, n.Formula, name);
        book->Names.push_back(std::move(name));
    }
    book->Source = std::move(source);
    return book;
}

} // namespace sheetrun::engine
