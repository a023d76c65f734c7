#include "engine/formats/ods/OdsReader.h"

#include <charconv>

#include "engine/formats/FormatError.h"
#include "engine/formats/xlsx/XlsxCells.h"
#include "engine/formats/xlsx/XlsxSheetReader.h"
#include "engine/formats/xml/XmlReader.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

constexpr std::uint16_t kDateXf = 1;

std::uint32_t Repeat(const char* text) {
    if (!text) {
        return 1;
    }
    const std::string_view v = text;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n == 0) {
        return 1;
    }
    return std::min<std::uint32_t>(n, kXlsxMaxRows);
}

// PT18H30M15.5S -> a fraction of a day.
std::optional<double> DurationDays(std::string_view text) {
    if (text.substr(0, 2) != "PT") {
        return std::nullopt;
    }
    text.remove_prefix(2);
    double seconds = 0;
    while (!text.empty()) {
        double v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || end == text.data() + text.size()) {
            return std::nullopt;
        }
        const char unit = *end;
        seconds += v * (unit == 'H' ? 3600.0 : unit == 'M' ? 60.0 : unit == 'S' ? 1.0 : -1e300);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    }
    return seconds < 0 ? std::nullopt : std::optional<double>(seconds / 86400.0);
}

struct tPendingName {
    std::string Name;
    std::string Range;
    std::int32_t Scope;
};

class tContentHandler final : public tXmlHandler {
public:
    tContentHandler(tWorkbook& book, std::uint64_t budget) : Book_(book), Budget_(budget) {}
    std::vector<tPendingName> Names;

    void Start(std::string_view name, const tXmlAttributes& a) override {
        if (name == "table" && !InTable_) {
            InTable_ = true;
            const char* n = a.Find("name");
            auto sheet = std::make_unique<tSheet>();
            sheet->Name = n ? n : "Sheet" + std::to_string(Book_.Sheets.size() + 1);
            sheet->SourceIndex = static_cast<std::int32_t>(Book_.Sheets.size());
            for (const auto& other : Book_.Sheets) {
                if (EqualNoCase(other->Name, sheet->Name)) {
                    throw tFormatError("content.xml: two tables are named " + sheet->Name);
                }
            }
            Book_.Sheets.push_back(std::move(sheet));
            Row_ = 0;
        } else if (name == "table-row" && InTable_) {
            RowRepeat_ = Repeat(a.Find("number-rows-repeated"));
            Col_ = 0;
            Cells_.clear();
        } else if ((name == "table-cell" || name == "covered-table-cell") && InTable_) {
            StartCell(a);
        } else if (name == "named-range") {
            const char* n = a.Find("name");
            const char* range = a.Find("cell-range-address");
            if (n && range) {
                Names.push_back(
                    {n, range, InTable_ ? static_cast<std::int32_t>(Book_.Sheets.size() - 1) : -1});
            }
        } else if (InCell_) {
            if (name == "p") {
                if (Paragraphs_++ > 0) {
                    Text_ += '\n';
                }
            } else if (name == "s") {
                Text_.append(std::min<std::uint32_t>(Repeat(a.Find("c")), 1024), ' ');
            } else if (name == "tab") {
                Text_ += '\t';
            } else if (name == "line-break") {
                Text_ += '\n';
            } else if (name == "annotation") {
                ++Skip_;
            }
        }
    }

    void End(std::string_view name) override {
        if (name == "table" && InTable_ && !InCell_) {
            InTable_ = false;
        } else if (name == "table-row" && InTable_) {
            EndRow();
        } else if ((name == "table-cell" || name == "covered-table-cell") && InCell_) {
            EndCell();
        } else if (name == "annotation" && Skip_ > 0) {
            --Skip_;
        }
    }

    void Text(std::string_view text) override {
        if (InCell_ && Skip_ == 0 && Paragraphs_ > 0) {
            Text_.append(text);
        }
    }

private:
    void StartCell(const tXmlAttributes& a) {
        InCell_ = true;
        CellRepeat_ = Repeat(a.Find("number-columns-repeated"));
        Text_.clear();
        Paragraphs_ = 0;
        Skip_ = 0;
        const char* type = a.Find("value-type");
        const char* calc = a.Find(
            "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0", "value-type");
        Type_ = type ? type : "";
        Error_ = calc && std::string_view(calc) == "error";
        const char* formula = a.Find("formula");
        Formula_ = formula != nullptr;
        BoolFormula_ = formula && (std::string_view(formula) == "of:=TRUE()" ||
                                   std::string_view(formula) == "of:=FALSE()");
        const char* v = nullptr;
        if (Type_ == "date") {
            v = a.Find("date-value");
        } else if (Type_ == "time") {
            v = a.Find("time-value");
        } else if (Type_ == "boolean") {
            v = a.Find("boolean-value");
        } else if (Type_ == "string") {
            v = a.Find("string-value");
        } else {
            v = a.Find("value");
        }
        HasValue_ = v != nullptr;
        Value_ = v ? v : "";
    }

    void EndCell() {
        InCell_ = false;
        tCell cell;
        cell.Formula = Formula_;
        bool empty = false;
        if (Error_) {
            cell.Type = tCellType::Error;
            cell.Code = ErrorCodeOf(Text_);
        } else if (Type_ == "float" || Type_ == "percentage" || Type_ == "currency") {
            const auto [end, ec] =
                std::from_chars(Value_.data(), Value_.data() + Value_.size(), cell.Number);
            if (ec != std::errc() || end != Value_.data() + Value_.size()) {
                throw tFormatError("content.xml: \"" + Value_ + "\" is not a number");
            }
            cell.Type = tCellType::Number;
            if (BoolFormula_) {
                cell.Type = tCellType::Boolean;
                cell.Code = cell.Number != 0 ? 1 : 0;
            }
        } else if (Type_ == "date") {
            const auto serial = IsoDateSerial(Value_);
            if (!serial) {
                throw tFormatError("content.xml: \"" + Value_ + "\" is not a date");
            }
            cell.Type = tCellType::Number;
            cell.Number = *serial;
            cell.Xf = kDateXf;
        } else if (Type_ == "time") {
            const auto days = DurationDays(Value_);
            if (!days) {
                throw tFormatError("content.xml: \"" + Value_ + "\" is not a time");
            }
            cell.Type = tCellType::Number;
            cell.Number = *days;
            cell.Xf = kDateXf;
        } else if (Type_ == "boolean") {
            cell.Type = tCellType::Boolean;
            cell.Code = Value_ == "true" || Value_ == "1" ? 1 : 0;
        } else if (Type_ == "string") {
            cell.Type = tCellType::Text;
            cell.Str = Book_.AddString(HasValue_ ? Value_ : Text_);
        } else {
            empty = true;
        }
        if (!empty) {
            for (std::uint32_t i = 0; i < CellRepeat_ && Col_ + i < kMaxCols; ++i) {
                Cells_.push_back({cell, static_cast<std::uint16_t>(Col_ + i)});
            }
        }
        Col_ += CellRepeat_;
    }

    void EndRow() {
        tSheet& sheet = *Book_.Sheets.back();
        if (!Cells_.empty()) {
            for (std::uint32_t r = 0; r < RowRepeat_ && Row_ + r < kMaxRows; ++r) {
                if (Stored_ + Cells_.size() > Budget_) {
                    throw tFormatError("content.xml: repeated cells beyond what the file "
                                       "can hold");
                }
                Stored_ += Cells_.size();
                for (const auto& e : Cells_) {
                    sheet.Put(Row_ + r, e.Col, e.Cell);
                }
            }
        }
        Row_ += RowRepeat_;
        Cells_.clear();
    }

    tWorkbook& Book_;
    std::uint64_t Budget_;
    std::uint64_t Stored_ = 0;
    bool InTable_ = false, InCell_ = false;
    std::uint32_t Row_ = 0, Col_ = 0, RowRepeat_ = 1, CellRepeat_ = 1;
    std::vector<tSheet::tEntry> Cells_;
    std::string Type_, Value_, Text_;
    bool Error_ = false, Formula_ = false, BoolFormula_ = false, HasValue_ = false;
    int Paragraphs_ = 0, Skip_ = 0;
};

// settings.xml: the name of the active table.
class tSettingsHandler final : public tXmlHandler {
public:
    std::string Active;
    void Start(std::string_view name, const tXmlAttributes& a) override {
        const char* n = a.Find("name");
        Collect_ =
            name == "config-item" && n && std::string_view(n) == "ActiveTable" && Active.empty();
    }
    void End(std::string_view) override { Collect_ = false; }
    void Text(std::string_view text) override {
        if (Collect_) {
            Value_.append(text);
            Active = Value_;
        }
    }

private:
    bool Collect_ = false;
    std::string Value_;
};

// One end of a range: [$]['sheet'|sheet].[$]COL[$]ROW
bool ParseEnd(std::string_view& text, std::string* sheet, tCellRef& ref) {
    if (!text.empty() && text.front() == '$') {
        text.remove_prefix(1);
    }
    std::string name;
    if (!text.empty() && text.front() == '\'') {
        std::size_t i = 1;
        for (; i < text.size(); ++i) {
            if (text[i] == '\'') {
                if (i + 1 < text.size() && text[i + 1] == '\'') {
                    name += '\'';
                    ++i;
                    continue;
                }
                break;
            }
            name += text[i];
        }
        if (i >= text.size()) {
            return false;
        }
        text.remove_prefix(i + 1);
    } else {
        const auto dot = text.find('.');
        if (dot == std::string_view::npos) {
            return false;
        }
        name = std::string(text.substr(0, dot));
        text.remove_prefix(dot);
    }
    if (text.empty() || text.front() != '.') {
        return false;
    }
    text.remove_prefix(1);
    if (sheet) {
        *sheet = name;
    }
    std::string cell;
    while (!text.empty() && text.front() != ':') {
        if (text.front() != '$') {
            cell += text.front();
        }
        text.remove_prefix(1);
    }
    const auto parsed = ParseCellRef(cell);
    if (!parsed) {
        return false;
    }
    ref = *parsed;
    return true;
}

} // namespace

std::optional<tOdsRange> ParseOdsRange(std::string_view text) {
    tOdsRange range;
    tCellRef first, second;
    if (!ParseEnd(text, &range.Sheet, first)) {
        return std::nullopt;
    }
    second = first;
    if (!text.empty()) {
        text.remove_prefix(1); // ':'
        std::string other;
        if (!ParseEnd(text, &other, second) || !text.empty() ||
            (!other.empty() && other != range.Sheet)) {
            return std::nullopt;
        }
    }
    const auto [r1, r2] = std::minmax(first.Row, second.Row);
    const auto [c1, c2] = std::minmax(first.Col, second.Col);
    if (r2 >= kMaxRows || c2 >= kMaxCols) {
        return std::nullopt;
    }
    range.Area = {r1, r2, static_cast<std::uint16_t>(c1), static_cast<std::uint16_t>(c2)};
    return range;
}

std::unique_ptr<tWorkbook> ReadOds(const tZipArchive& zip) {
    auto book = std::make_unique<tWorkbook>();
    book->XfIsDate = {false, true};
    const tZipEntry* content = zip.Find("content.xml");
    if (!content) {
        throw tFormatError("package has no content.xml");
    }
    tContentHandler handler(*book,
                            std::max<std::uint64_t>(std::uint64_t{1} << 20, content->Size * 16));
    {
        tXmlParser parser(handler, "content.xml");
        zip.Inflate(*content, [&](std::string_view piece) { parser.Feed(piece, false); });
        parser.Feed({}, true);
    }
    if (book->Sheets.empty()) {
        throw tFormatError("content.xml holds no table");
    }
    if (const tZipEntry* settings = zip.Find("settings.xml")) {
        tSettingsHandler s;
        ParseXml(zip.Read(*settings), s, "settings.xml");
        for (std::size_t i = 0; i < book->Sheets.size(); ++i) {
            if (book->Sheets[i]->Name == s.Active) {
                book->ActiveSheet = static_cast<std::int32_t>(i);
            }
        }
    }
    for (const auto& n : handler.Names) {
        tDefinedName name;
        name.Name = n.Name;
        name.Scope = n.Scope;
        if (const auto range = ParseOdsRange(n.Range)) {
            name.Sheet = -1;
            for (std::size_t i = 0; i < book->Sheets.size(); ++i) {
                if (book->Sheets[i]->Name == range->Sheet) {
                    name.Sheet = static_cast<std::int32_t>(i);
                }
            }
            name.Area = range->Area;
        }
        book->Names.push_back(std::move(name));
    }
    return book;
}

} // namespace sheetrun::engine
