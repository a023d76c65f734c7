#include "engine/formats/xlsx/XlsxRewriter.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/formats/FormatError.h"
#include "engine/formats/xlsx/XlsxCells.h"
#include "engine/formats/xlsx/XlsxPackage.h"
#include "engine/formats/xlsx/XlsxRawTag.h"
#include "engine/formats/xlsx/XlsxWriter.h"
#include "engine/formats/xml/XmlReader.h"
#include "engine/formats/zip/ZipWriter.h"

namespace sheetrun::engine {

namespace {

constexpr const char* kRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char* kWorksheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

struct tSpan {
    std::size_t Begin = 0;
    std::size_t End = 0;
};

// Replacements of byte spans of a part, applied in order of position.
class tPatches {
public:
    void Replace(tSpan span, std::string text) { List_.push_back({span, std::move(text)}); }
    void Insert(std::size_t at, std::string text) { Replace({at, at}, std::move(text)); }
    bool Empty() const { return List_.empty(); }
    std::string Apply(std::string_view original) {
        std::stable_sort(List_.begin(), List_.end(), [](const auto& a, const auto& b) {
            return a.first.Begin < b.first.Begin;
        });
        std::string out;
        out.reserve(original.size());
        std::size_t pos = 0;
        for (const auto& [span, text] : List_) {
            out.append(original.substr(pos, span.Begin - pos));
            out += text;
            pos = std::max(pos, span.End);
        }
        out.append(original.substr(pos));
        return out;
    }

private:
    std::vector<std::pair<tSpan, std::string>> List_;
};

// A handler that knows where the parser is: start tags as spans of the document.
class tSpanHandler : public tXmlHandler {
public:
    void Attach(tXmlParser& parser) { Parser_ = &parser; }

protected:
    tSpan Current() const {
        const auto begin = static_cast<std::size_t>(Parser_->ByteIndex());
        return {begin, begin + static_cast<std::size_t>(Parser_->ByteCount())};
    }

private:
    tXmlParser* Parser_ = nullptr;
};

template <class tHandler>
void Scan(std::string_view xml, tHandler& handler, const std::string& what) {
    tXmlParser parser(handler, what);
    handler.Attach(parser);
    parser.Feed(xml, true);
}

// The element name prefix ("x:" or "") of a raw start tag.
std::string PrefixOf(std::string_view tag) {
    const std::size_t end = tag.find_first_of(" \t\r\n/>", 1);
    const std::string_view name = tag.substr(1, end - 1);
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

// ---- worksheet --------------------------------------------------------------------------

struct tCellRec {
    std::uint32_t Row = 0, Col = 0;
    std::size_t Begin = 0, TagEnd = 0, End = 0;
    std::int64_t SharedSi = -1;
    bool Master = false;
    bool HasRef = false;
};

struct tRowRec {
    std::uint32_t Row = 0;
    tSpan Open, Close;
    bool HasRef = false;
    std::vector<std::size_t> Cells;
};

class tSheetScan final : public tSpanHandler {
public:
    std::optional<tSpan> Dimension, SheetView;
    std::optional<tSpan> DataOpen, DataClose;
    std::vector<tRowRec> Rows;
    std::vector<tCellRec> Cells;

    void Start(std::string_view name, const tXmlAttributes& a) override {
        const tSpan span = Current();
        if (name == "dimension" && !Dimension) {
            Dimension = span;
        } else if (name == "sheetView" && !SheetView) {
            SheetView = span;
        } else if (name == "sheetData") {
            DataOpen = span;
            InData_ = true;
        } else if (!InData_) {
            return;
        } else if (name == "row") {
            tRowRec row;
            row.Open = span;
            const char* r = a.Find("r");
            row.HasRef = r != nullptr;
            Row_ = r ? static_cast<std::int64_t>(ParseRowNumber(r).value_or(0)) : Row_ + 1;
            row.Row = static_cast<std::uint32_t>(Row_);
            Col_ = -1;
            Rows.push_back(std::move(row));
        } else if (name == "c") {
            tCellRec cell;
            cell.Begin = span.Begin;
            cell.TagEnd = span.End;
            const char* r = a.Find("r");
            cell.HasRef = r != nullptr;
            if (const auto ref = r ? ParseCellRef(r) : std::nullopt) {
                Row_ = ref->Row;
                Col_ = ref->Col;
            } else {
                ++Col_;
            }
            cell.Row = static_cast<std::uint32_t>(std::max<std::int64_t>(Row_, 0));
            cell.Col = static_cast<std::uint32_t>(Col_);
            if (!Rows.empty()) {
                Rows.back().Cells.push_back(Cells.size());
            }
            Cells.push_back(cell);
            InCell_ = true;
        } else if (name == "f" && InCell_) {
            const char* t = a.Find("t");
            const char* si = a.Find("si");
            if (t && std::string_view(t) == "shared" && si) {
                Cells.back().SharedSi = std::strtoll(si, nullptr, 10);
                Cells.back().Master = a.Find("ref") != nullptr;
            }
        }
    }
    void End(std::string_view name) override {
        const tSpan span = Current();
        if (name == "sheetData") {
            DataClose = span;
            InData_ = false;
        } else if (!InData_) {
            return;
        } else if (name == "row" && !Rows.empty()) {
            Rows.back().Close =
                span.End == span.Begin ? tSpan{Rows.back().Open.End, Rows.back().Open.End} : span;
        } else if (name == "c" && !Cells.empty()) {
            Cells.back().End = span.End == span.Begin ? Cells.back().TagEnd : span.End;
            InCell_ = false;
        }
    }

private:
    bool InData_ = false, InCell_ = false;
    std::int64_t Row_ = -1, Col_ = -1;
};

// Texts written into changed cells: the file's own plain item of the same text where there is
// one, else shared strings after the file's own, or inline strings when the file has no shared
// strings part.
class tNewStrings {
public:
    tNewStrings(const tWorkbook& book, const tXlsxSource& source)
        : Book_(book), Source_(source), Base_(source.SharedStringCount),
          Inline_(source.SharedStringsPart.empty()) {}

    std::optional<std::uint32_t> operator()(std::uint32_t str) {
        if (str < Base_) {
            Reused_ = true;
            return str;
        }
        if (Inline_) {
            return std::nullopt;
        }
        const std::string& text = Book_.Strings[str];
        if (!Indexed_) {
            Indexed_ = true;
            for (std::uint32_t i = 0; i < Base_ && i < Source_.PlainStrings.size(); ++i) {
                if (Source_.PlainStrings[i]) {
                    Index_.emplace(Book_.Strings[i], i); // the first of equal items
                }
            }
        }
        const auto [it, added] =
            Index_.emplace(text, Base_ + static_cast<std::uint32_t>(Added_.size()));
        if (added) {
            Added_.push_back(&text);
        } else if (it->second < Base_) {
            Reused_ = true;
        }
        return it->second;
    }
    const std::vector<const std::string*>& Added() const { return Added_; }
    std::uint32_t Base() const { return Base_; }
    // Whether a changed cell refers to one of the file's own items.
    bool Reused() const { return Reused_; }

private:
    const tWorkbook& Book_;
    const tXlsxSource& Source_;
    std::uint32_t Base_;
    bool Inline_;
    bool Indexed_ = false, Reused_ = false;
    std::unordered_map<std::string_view, std::uint32_t> Index_;
    std::vector<const std::string*> Added_;
};

struct tBox {
    bool Any = false;
    std::uint32_t Row1 = 0, Row2 = 0, Col1 = 0, Col2 = 0;
    void Add(std::uint32_t row, std::uint32_t col) {
        if (!Any) {
            Any = true;
            Row1 = Row2 = row;
            Col1 = Col2 = col;
            return;
        }
        Row1 = std::min(Row1, row);
        Row2 = std::max(Row2, row);
        Col1 = std::min(Col1, col);
        Col2 = std::max(Col2, col);
    }
};

// The worksheet part with the model's changes; selected sets or clears the tab selection.
std::string RewriteSheet(const std::string& xml, const std::string& part, const tWorkbook& book,
                         const tSheet& sheet, bool cellsChanged, std::optional<bool> selected,
                         tNewStrings& strings) {
    tSheetScan scan;
    Scan(xml, scan, part);
    tPatches patches;
    if (selected && scan.SheetView) {
        const std::string_view tag = std::string_view(xml).substr(
            scan.SheetView->Begin, scan.SheetView->End - scan.SheetView->Begin);
        patches.Replace(*scan.SheetView, *selected ? SetAttribute(tag, "tabSelected", "1")
                                                   : RemoveAttribute(tag, "tabSelected"));
    }
    if (!cellsChanged) {
        return patches.Apply(xml);
    }
    if (!scan.DataOpen || !scan.DataClose) {
        throw tFormatError(part + ": the worksheet has no cell table to write the values into");
    }

    const auto unchanged = [&](const tCellRec& c) {
        if (c.Row >= kMaxRows || c.Col >= kMaxCols) {
            return true; // beyond what the model holds: never changed
        }
        const tCell* m = sheet.Find(c.Row, static_cast<std::uint16_t>(c.Col));
        return m && m->Origin != kNoOrigin &&
               m->Origin == static_cast<std::uint32_t>(&c - scan.Cells.data());
    };
    // A shared formula whose first cell changed takes its text along: the other cells of the
    // group keep their last results as plain values.
    std::set<std::int64_t> broken;
    for (const auto& c : scan.Cells) {
        if (c.Master && !unchanged(c)) {
            broken.insert(c.SharedSi);
        }
    }

    const std::string prefix = PrefixOf(std::string_view(xml).substr(
        scan.DataOpen->Begin, scan.DataOpen->End - scan.DataOpen->Begin));
    std::map<std::uint32_t, const tRowRec*> originalRows;
    for (const auto& r : scan.Rows) {
        originalRows.emplace(r.Row, &r);
    }
    std::set<std::uint32_t> rowNumbers;
    for (const auto& [n, r] : originalRows) {
        rowNumbers.insert(n);
    }
    for (std::uint32_t r = 0; r < sheet.RowCount(); ++r) {
        if (!sheet.Row(r).empty()) {
            rowNumbers.insert(r);
        }
    }

    tBox box;
    std::string rows;
    const std::string_view text = xml;
    std::vector<std::pair<std::uint32_t, std::string>> cells;
    for (const std::uint32_t row : rowNumbers) {
        const auto found = originalRows.find(row);
        const tRowRec* original = found == originalRows.end() ? nullptr : found->second;
        bool changed = !original || !original->HasRef;
        cells.clear();
        std::set<std::uint16_t> kept;
        if (original) {
            for (const std::size_t i : original->Cells) {
                const tCellRec& c = scan.Cells[i];
                const bool dependent = c.SharedSi >= 0 && !c.Master && broken.count(c.SharedSi);
                if (!unchanged(c) || dependent) {
                    changed = true;
                    continue;
                }
                if (c.Col < kMaxCols && c.Row < kMaxRows) {
                    kept.insert(static_cast<std::uint16_t>(c.Col));
                }
                std::string bytes;
                if (!c.HasRef) {
                    std::string ref;
                    AppendCellRef(ref, c.Row, c.Col);
                    bytes = SetAttribute(text.substr(c.Begin, c.TagEnd - c.Begin), "r", ref);
                    bytes += text.substr(c.TagEnd, c.End - c.TagEnd);
                } else {
                    bytes = std::string(text.substr(c.Begin, c.End - c.Begin));
                }
                cells.emplace_back(c.Col, std::move(bytes));
                box.Add(c.Row, c.Col);
            }
        }
        for (const auto& e : sheet.Row(row)) {
            if (kept.count(e.Col)) {
                continue;
            }
            changed = true;
            if (e.Cell.Type == tCellType::Empty && e.Cell.Xf == 0) {
                continue;
            }
            std::string bytes;
            AppendCellXml(bytes, prefix, book, row, e.Col, e.Cell, e.Cell.Xf, strings);
            cells.emplace_back(e.Col, std::move(bytes));
            box.Add(row, e.Col);
        }
        if (!changed) {
            rows.append(
                text.substr(original->Open.Begin, original->Close.End - original->Open.Begin));
            continue;
        }
        std::stable_sort(cells.begin(), cells.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (original) {
            const std::string_view tag =
                text.substr(original->Open.Begin, original->Open.End - original->Open.Begin);
            rows +=
                OpenTag(SetAttribute(RemoveAttribute(tag, "spans"), "r", std::to_string(row + 1)));
        } else {
            rows += "<" + prefix + "row r=\"" + std::to_string(row + 1) + "\">";
        }
        for (const auto& [col, bytes] : cells) {
            rows += bytes;
        }
        rows += "</" + prefix + "row>";
    }

    if (scan.Dimension) {
        std::string ref;
        if (box.Any) {
            AppendCellRef(ref, box.Row1, box.Col1);
            if (box.Row1 != box.Row2 || box.Col1 != box.Col2) {
                ref += ':';
                AppendCellRef(ref, box.Row2, box.Col2);
            }
        } else {
            ref = "A1";
        }
        const std::string_view tag =
            text.substr(scan.Dimension->Begin, scan.Dimension->End - scan.Dimension->Begin);
        patches.Replace(*scan.Dimension, SetAttribute(tag, "ref", ref));
    }
    if (scan.DataClose->Begin == scan.DataClose->End) {
        // <sheetData/>
        patches.Replace(*scan.DataOpen,
                        "<" + prefix + "sheetData>" + rows + "</" + prefix + "sheetData>");
    } else {
        patches.Replace({scan.DataOpen->End, scan.DataClose->Begin}, rows);
    }
    return patches.Apply(xml);
}

// ---- shared strings ---------------------------------------------------------------------

class tRootScan final : public tSpanHandler {
public:
    std::optional<tSpan> Open, Close;
    void Start(std::string_view, const tXmlAttributes&) override {
        if (Depth_++ == 0) {
            Open = Current();
        }
    }
    void End(std::string_view) override {
        if (--Depth_ == 0) {
            Close = Current();
        }
    }

private:
    int Depth_ = 0;
};

// Adds children at the end of the root element; the root's start tag goes through edit.
std::string AppendToRoot(const std::string& xml, const std::string& part,
                         const std::function<std::string(std::string_view)>& edit,
                         const std::string& children) {
    tRootScan scan;
    Scan(xml, scan, part);
    if (!scan.Open || !scan.Close) {
        throw tFormatError(part + ": no root element");
    }
    const std::string_view tag =
        std::string_view(xml).substr(scan.Open->Begin, scan.Open->End - scan.Open->Begin);
    tPatches patches;
    std::string open = edit(tag);
    if (scan.Close->Begin == scan.Close->End) {
        const std::size_t nameEnd = tag.find_first_of(" \t\r\n/>", 1);
        patches.Replace(*scan.Open, OpenTag(open) + children + "</" +
                                        std::string(tag.substr(1, nameEnd - 1)) + ">");
    } else {
        patches.Replace(*scan.Open, open);
        patches.Insert(scan.Close->Begin, children);
    }
    return patches.Apply(xml);
}

// ---- workbook ---------------------------------------------------------------------------

class tWorkbookScan final : public tSpanHandler {
public:
    std::vector<tSpan> SheetTags;
    std::optional<tSpan> SheetsOpen, SheetsClose, View, CalcPr;
    std::vector<tSpan> NameTags;
    std::size_t CalcPrAt = 0; // where a missing calcPr goes
    std::string Prefix;

    void Start(std::string_view name, const tXmlAttributes&) override {
        const tSpan span = Current();
        if (Depth_++ == 0) {
            Root_ = span;
        }
        if (name == "sheet") {
            SheetTags.push_back(span);
        } else if (name == "sheets") {
            SheetsOpen = span;
        } else if (name == "workbookView" && !View) {
            View = span;
        } else if (name == "definedName") {
            NameTags.push_back(span);
        } else if (name == "calcPr") {
            CalcPr = span;
        }
    }
    void End(std::string_view name) override {
        const tSpan span = Current();
        --Depth_;
        if (name == "sheets") {
            SheetsClose = span.Begin == span.End ? tSpan{SheetsOpen->End, SheetsOpen->End} : span;
        }
        if (Depth_ == 1 && (name == "sheets" || name == "functionGroups" ||
                            name == "externalReferences" || name == "definedNames")) {
            CalcPrAt = span.Begin == span.End ? Last_ : span.End;
        }
        Last_ = span.End;
    }

    tSpan Root_;

private:
    int Depth_ = 0;
    std::size_t Last_ = 0;
};

std::string_view Slice(std::string_view text, tSpan span) {
    return text.substr(span.Begin, span.End - span.Begin);
}

struct tNewSheet {
    std::size_t Position; // in the model
    std::string Part;     // part name
    std::string RelId;
};

std::string RewriteWorkbook(const std::string& xml, const std::string& part, const tWorkbook& book,
                            const tXlsxSource& source, const std::vector<tNewSheet>& added,
                            bool recalc) {
    tWorkbookScan scan;
    Scan(xml, scan, part);
    if (scan.SheetTags.size() != source.Sheets.size() || !scan.SheetsClose) {
        throw tFormatError(part + ": the sheets differ from those read");
    }
    const std::string_view text = xml;
    tPatches patches;

    // Old sheet index -> new index.
    std::vector<std::int32_t> moved(source.Sheets.size(), -1);
    for (std::size_t i = 0; i < book.Sheets.size(); ++i) {
        const std::int32_t from = book.Sheets[i]->SourceIndex;
        if (from >= 0 && static_cast<std::size_t>(from) < moved.size()) {
            moved[static_cast<std::size_t>(from)] = static_cast<std::int32_t>(i);
        }
    }
    for (std::size_t i = 0; i < book.Sheets.size(); ++i) {
        const tSheet& sheet = *book.Sheets[i];
        if (sheet.SourceIndex >= 0 &&
            sheet.Name != source.Sheets[static_cast<std::size_t>(sheet.SourceIndex)].Name) {
            const tSpan span = scan.SheetTags[static_cast<std::size_t>(sheet.SourceIndex)];
            patches.Replace(span, SetAttribute(Slice(text, span), "name", sheet.Name));
        }
    }

    std::uint32_t maxId = 0;
    for (const tSpan& span : scan.SheetTags) {
        maxId = std::max<std::uint32_t>(
            maxId,
            static_cast<std::uint32_t>(std::strtoul(
                RawAttribute(Slice(text, span), "sheetId").value_or("0").c_str(), nullptr, 10)));
    }
    const std::string_view model = Slice(text, scan.SheetTags.front());
    const std::string relName = PrefixedAttribute(model, "id").value_or("r:id");
    for (const tNewSheet& s : added) {
        std::string tag = RemoveAttribute(model, "state");
        tag = SetAttribute(tag, "name", book.Sheets[s.Position]->Name);
        tag = SetAttribute(tag, "sheetId", std::to_string(++maxId));
        tag = SetAttribute(tag, relName, s.RelId);
        // Before the first sheet of the file that follows it in the model.
        std::size_t at = scan.SheetsClose->Begin;
        for (std::size_t j = s.Position + 1; j < book.Sheets.size(); ++j) {
            if (book.Sheets[j]->SourceIndex >= 0) {
                at = scan.SheetTags[static_cast<std::size_t>(book.Sheets[j]->SourceIndex)].Begin;
                break;
            }
        }
        if (scan.SheetsClose->Begin == scan.SheetsClose->End && at == scan.SheetsClose->Begin) {
            throw tFormatError(part + ": sheets element without sheets");
        }
        patches.Insert(at, tag);
    }

    for (const tSpan& span : scan.NameTags) {
        const std::string_view tag = Slice(text, span);
        const auto local = RawAttribute(tag, "localSheetId");
        if (!local) {
            continue;
        }
        const unsigned long from = std::strtoul(local->c_str(), nullptr, 10);
        if (from < moved.size() && moved[from] >= 0 &&
            static_cast<unsigned long>(moved[from]) != from) {
            patches.Replace(span, SetAttribute(tag, "localSheetId", std::to_string(moved[from])));
        }
    }

    if (book.ActiveSheet != source.ActiveSheet || !added.empty()) {
        const std::string active = std::to_string(book.ActiveSheet);
        if (scan.View) {
            std::string tag = SetAttribute(Slice(text, *scan.View), "activeTab", active);
            // The first tab shown must not hide the active one.
            if (const auto first = RawAttribute(tag, "firstSheet");
                first && std::strtol(first->c_str(), nullptr, 10) > book.ActiveSheet) {
                tag = SetAttribute(tag, "firstSheet", active);
            }
            patches.Replace(*scan.View, tag);
        } else if (scan.SheetsOpen) {
            const std::string p = PrefixOf(Slice(text, *scan.SheetsOpen));
            patches.Insert(scan.SheetsOpen->Begin, "<" + p + "bookViews><" + p +
                                                       "workbookView activeTab=\"" + active +
                                                       "\"/></" + p + "bookViews>");
        }
    }

    if (recalc) {
        if (scan.CalcPr) {
            patches.Replace(*scan.CalcPr,
                            SetAttribute(Slice(text, *scan.CalcPr), "fullCalcOnLoad", "1"));
        } else {
            const std::string p = PrefixOf(Slice(text, scan.Root_));
            patches.Insert(scan.CalcPrAt, "<" + p + "calcPr fullCalcOnLoad=\"1\"/>");
        }
    }
    return patches.Apply(xml);
}

// ---- extended properties ----------------------------------------------------------------

// docProps/app.xml as Excel writes it: HeadingPairs holds (category, count) pairs and
// TitlesOfParts the titles of every category in that order, "Worksheets" among them.
class tAppScan final : public tSpanHandler {
public:
    struct tItem {
        std::string Kind, Text; // the element's local name ("lpstr", "i4") and its text
        tSpan Whole, Content;
    };
    std::optional<tSpan> PairsVector, TitlesVector;
    std::vector<tItem> Pairs, Titles;
    bool Odd = false; // a shape other than the one above

    void Start(std::string_view name, const tXmlAttributes&) override {
        const tSpan span = Current();
        ++Depth_;
        if (Depth_ == 2 && (name == "HeadingPairs" || name == "TitlesOfParts")) {
            Section_ = name == "HeadingPairs" ? &Pairs : &Titles;
            Odd = Odd || !Section_->empty();
        } else if (Section_ && Depth_ == 3) {
            auto& vector = Section_ == &Pairs ? PairsVector : TitlesVector;
            Odd = Odd || name != "vector" || vector.has_value();
            vector = span;
        } else if (Section_ && (Depth_ == 4 || Depth_ == 5)) {
            const bool inVariant = Section_ == &Pairs && Depth_ == 5;
            const bool direct = Section_ == &Titles && Depth_ == 4;
            if (Section_ == &Pairs && Depth_ == 4) {
                Odd = Odd || name != "variant";
                return;
            }
            Odd = Odd || !(inVariant || direct);
            Section_->push_back({std::string(name), {}, span, {span.End, span.End}});
            Item_ = true;
        } else if (Section_) {
            Odd = true;
        }
    }
    void End(std::string_view name) override {
        const tSpan span = Current();
        if (Item_ && !Section_->empty() && (Depth_ == 4 || Depth_ == 5)) {
            tItem& item = Section_->back();
            if (span.Begin != span.End) {
                item.Content.End = span.Begin;
                item.Whole.End = span.End;
            }
            Item_ = false;
        }
        if (Depth_ == 2 && (name == "HeadingPairs" || name == "TitlesOfParts")) {
            Section_ = nullptr;
        }
        --Depth_;
    }
    void Text(std::string_view text) override {
        if (Item_) {
            Section_->back().Text.append(text);
        }
    }

private:
    int Depth_ = 0;
    std::vector<tItem>* Section_ = nullptr;
    bool Item_ = false;
};

// The titles of the "Worksheets" category replaced by the workbook's worksheets, when the
// part lists exactly the file's worksheets there; otherwise nullopt and the part stays as it
// was (it is advisory, and other producers write none of it).
std::optional<std::string> RewriteAppProperties(const std::string& xml, const std::string& part,
                                                const std::vector<std::string>& before,
                                                const std::vector<std::string>& after) {
    tAppScan scan;
    Scan(xml, scan, part);
    if (scan.Odd || !scan.PairsVector || !scan.TitlesVector || scan.Pairs.size() % 2 != 0) {
        return std::nullopt;
    }
    std::size_t first = 0, total = 0, listed = 0;
    std::optional<std::size_t> pair;
    for (std::size_t i = 0; i < scan.Pairs.size(); i += 2) {
        const tAppScan::tItem& category = scan.Pairs[i];
        const tAppScan::tItem& count = scan.Pairs[i + 1];
        const char* const end = count.Text.data() + count.Text.size();
        std::size_t n = 0;
        const auto parsed = std::from_chars(count.Text.data(), end, n);
        if (category.Kind != "lpstr" || count.Kind != "i4" || parsed.ec != std::errc() ||
            parsed.ptr != end) {
            return std::nullopt;
        }
        if (category.Text == "Worksheets") {
            if (pair) {
                return std::nullopt;
            }
            pair = i + 1;
            first = total;
            listed = n;
        }
        total += n;
    }
    const std::size_t old = before.size();
    if (!pair || total != scan.Titles.size() || old == 0 || listed != old) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < old; ++i) {
        if (scan.Titles[first + i].Kind != "lpstr" || scan.Titles[first + i].Text != before[i]) {
            return std::nullopt;
        }
    }
    const std::string_view text = xml;
    const tAppScan::tItem& model = scan.Titles[first];
    const std::string_view open =
        text.substr(model.Whole.Begin, model.Content.Begin - model.Whole.Begin);
    const std::string_view close =
        text.substr(model.Content.End, model.Whole.End - model.Content.End);
    if (model.Content.Begin == model.Whole.End) {
        return std::nullopt; // <vt:lpstr/>: no form to copy
    }
    std::string titles;
    for (const std::string& name : after) {
        titles += open;
        AppendXmlEscaped(titles, name);
        titles += close;
    }
    tPatches patches;
    patches.Replace({model.Whole.Begin, scan.Titles[first + old - 1].Whole.End}, titles);
    patches.Replace(scan.Pairs[*pair].Content, std::to_string(after.size()));
    const std::size_t size = scan.Titles.size() - old + after.size();
    patches.Replace(*scan.TitlesVector,
                    SetAttribute(Slice(text, *scan.TitlesVector), "size", std::to_string(size)));
    return patches.Apply(xml);
}

// ---- relationships and content types ----------------------------------------------------

class tChildScan final : public tSpanHandler {
public:
    explicit tChildScan(std::string_view element) : Element_(element) {}
    std::vector<tSpan> Tags;
    std::optional<tSpan> Close;
    void Start(std::string_view name, const tXmlAttributes&) override {
        ++Depth_;
        if (name == Element_) {
            Tags.push_back(Current());
        }
    }
    void End(std::string_view name) override {
        if (--Depth_ == 0) {
            Close = Current();
        }
        if (name == Element_ && !Tags.empty() && Current().Begin != Current().End) {
            Tags.back().End = Current().End; // an element with content
        }
    }

private:
    std::string_view Element_;
    int Depth_ = 0;
};

// A part whose children named element are dropped when drop says so, and new children added.
std::string EditChildren(const std::string& xml, const std::string& part, std::string_view element,
                         const std::function<bool(std::string_view)>& drop,
                         const std::string& children) {
    tChildScan scan(element);
    Scan(xml, scan, part);
    tPatches patches;
    for (const tSpan& span : scan.Tags) {
        if (drop(Slice(xml, span))) {
            patches.Replace(span, "");
        }
    }
    std::string out = patches.Apply(xml);
    if (children.empty()) {
        return out;
    }
    return AppendToRoot(
        out, part, [](std::string_view tag) { return std::string(tag); }, children);
}

std::string TargetFrom(std::string_view sourcePart, const std::string& part) {
    const auto slash = sourcePart.rfind('/');
    const std::string folder =
        slash == std::string_view::npos ? "" : std::string(sourcePart.substr(0, slash + 1));
    return part.rfind(folder, 0) == 0 ? part.substr(folder.size()) : "/" + part;
}

} // namespace

std::string RewriteXlsx(const tWorkbook& book, const tXlsxSource& source) {
    const tZipArchive& zip = source.Zip;
    const std::string& wbPart = source.WorkbookPart;
    const std::string relsPart = RelsPartOf(wbPart);
    const auto rels = ReadRelationships(zip, wbPart);

    bool anyCellChange = false, anyFormula = false;
    std::vector<tNewSheet> added;
    std::set<std::string> names;
    for (const auto& e : zip.Entries()) {
        names.insert(e.Name);
    }
    std::uint32_t nextRel = 1;
    for (const auto& r : rels) {
        if (r.Id.rfind("rId", 0) == 0) {
            nextRel = std::max<std::uint32_t>(
                nextRel,
                static_cast<std::uint32_t>(std::strtoul(r.Id.c_str() + 3, nullptr, 10)) + 1);
        }
    }
    const auto slash = wbPart.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : wbPart.substr(0, slash + 1);
    std::uint32_t nextSheet = 1;
    for (std::size_t i = 0; i < book.Sheets.size(); ++i) {
        const tSheet& sheet = *book.Sheets[i];
        if (sheet.SourceIndex < 0) {
            std::string part;
            do {
                part = folder + "worksheets/sheet" + std::to_string(nextSheet++) + ".xml";
            } while (names.count(part));
            names.insert(part);
            added.push_back({i, part, "rId" + std::to_string(nextRel++)});
        } else if (sheet.Modified) {
            anyCellChange = true;
        }
        for (std::uint32_t r = 0; r < sheet.RowCount() && !anyFormula; ++r) {
            for (const auto& e : sheet.Row(r)) {
                anyFormula = anyFormula || e.Cell.Formula;
            }
        }
    }
    std::string calcChain;
    for (const auto& r : rels) {
        if (IsRelType(r, "calcChain") && !r.External) {
            calcChain = r.Target;
        }
    }
    const bool dropChain = anyCellChange && !calcChain.empty();
    const bool recalc = anyCellChange && (anyFormula || !calcChain.empty());
    std::int32_t renamed = 0;
    for (const auto& sheet : book.Sheets) {
        if (sheet->SourceIndex >= 0 &&
            sheet->Name != source.Sheets[static_cast<std::size_t>(sheet->SourceIndex)].Name) {
            ++renamed;
        }
    }
    const bool activeMoved = book.ActiveSheet != source.ActiveSheet;
    const bool workbookChanged = !added.empty() || renamed > 0 || activeMoved || recalc;

    tNewStrings strings(book, source);
    std::map<std::string, std::string> rewritten; // part -> new bytes
    for (const auto& sheet : book.Sheets) {
        if (sheet->SourceIndex < 0) {
            continue;
        }
        const auto index = static_cast<std::size_t>(sheet->SourceIndex);
        const std::string& part = source.Sheets[index].Part;
        const tZipEntry* entry = zip.Find(part);
        if (!entry || sheet->Kind != tSheetKind::Worksheet) {
            continue;
        }
        std::optional<bool> selected;
        const std::int32_t now = static_cast<std::int32_t>(&sheet - book.Sheets.data());
        if (activeMoved && static_cast<std::int32_t>(index) == source.ActiveSheet) {
            selected = false;
        } else if (activeMoved && now == book.ActiveSheet) {
            selected = true;
        }
        if (!sheet->Modified && !selected) {
            continue;
        }
        rewritten[part] =
            RewriteSheet(zip.Read(*entry), part, book, *sheet, sheet->Modified, selected, strings);
    }
    std::vector<std::pair<std::string, std::string>> newParts;
    newParts.reserve(added.size());
    for (const tNewSheet& s : added) {
        newParts.emplace_back(s.Part, NewSheetXml(
                                          book, *book.Sheets[s.Position],
                                          static_cast<std::int32_t>(s.Position) == book.ActiveSheet,
                                          [](const tCell& cell) { return cell.Xf; },
                                          [&](std::uint32_t str) { return strings(str); }));
    }

    // count (the references to the table) is optional: it goes rather than stay wrong once
    // changed cells refer to the table.
    if (!strings.Added().empty() || strings.Reused()) {
        std::string items;
        const std::string xml = ReadPart(zip, source.SharedStringsPart);
        tRootScan root;
        Scan(xml, root, source.SharedStringsPart);
        const std::string_view tag = root.Open ? Slice(xml, *root.Open) : std::string_view();
        const std::string prefix = root.Open ? PrefixOf(tag) : std::string();
        for (const std::string* text : strings.Added()) {
            AppendSharedString(items, prefix, *text);
        }
        if (!strings.Added().empty()) {
            rewritten[source.SharedStringsPart] = AppendToRoot(
                xml, source.SharedStringsPart,
                [&](std::string_view open) {
                    return SetAttribute(RemoveAttribute(open, "count"), "uniqueCount",
                                        std::to_string(strings.Base() + strings.Added().size()));
                },
                items);
        } else if (root.Open && RawAttribute(tag, "count")) {
            tPatches patches;
            patches.Replace(*root.Open, RemoveAttribute(tag, "count"));
            rewritten[source.SharedStringsPart] = patches.Apply(xml);
        }
    }

    if (workbookChanged) {
        rewritten[wbPart] =
            RewriteWorkbook(ReadPart(zip, wbPart), wbPart, book, source, added, recalc);
    }
    if (!added.empty() || renamed > 0) {
        std::vector<std::string> before(source.Sheets.size()), after;
        std::vector<bool> listed(source.Sheets.size(), false);
        for (const auto& sheet : book.Sheets) {
            if (sheet->Kind != tSheetKind::Worksheet) {
                continue;
            }
            after.push_back(sheet->Name);
            if (sheet->SourceIndex >= 0) {
                const auto i = static_cast<std::size_t>(sheet->SourceIndex);
                before[i] = source.Sheets[i].Name;
                listed[i] = true;
            }
        }
        std::vector<std::string> worksheets;
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (listed[i]) {
                worksheets.push_back(before[i]);
            }
        }
        for (const auto& r : ReadRelationships(zip, "")) {
            if (IsRelType(r, "extended-properties") && !r.External && zip.Find(r.Target)) {
                try {
                    if (auto xml = RewriteAppProperties(ReadPart(zip, r.Target), r.Target,
                                                        worksheets, after)) {
                        rewritten[r.Target] = std::move(*xml);
                    }
                } catch (const tFormatError&) {
                    // A part that does not parse is copied as it is: nothing reads it.
                }
            }
        }
    }
    if (!added.empty() || dropChain) {
        std::string children;
        for (const tNewSheet& s : added) {
            children += "<Relationship Id=\"" + s.RelId + "\" Type=\"" + kRelType +
                        "worksheet\" Target=\"" + TargetFrom(wbPart, s.Part) + "\"/>";
        }
        rewritten[relsPart] = EditChildren(
            ReadPart(zip, relsPart), relsPart, "Relationship",
            [&](std::string_view tag) {
                const auto type = RawAttribute(tag, "Type");
                return dropChain && type && type->size() >= 10 &&
                       type->substr(type->size() - 10) == "/calcChain";
            },
            children);
        std::string overrides;
        for (const tNewSheet& s : added) {
            overrides +=
                "<Override PartName=\"/" + s.Part + "\" ContentType=\"" + kWorksheetType + "\"/>";
        }
        rewritten["[Content_Types].xml"] = EditChildren(
            ReadPart(zip, "[Content_Types].xml"), "[Content_Types].xml", "Override",
            [&](std::string_view tag) {
                return dropChain && RawAttribute(tag, "PartName") == "/" + calcChain;
            },
            overrides);
    }

    tZipWriter out;
    for (const auto& e : zip.Entries()) {
        if (dropChain && e.Name == calcChain) {
            continue;
        }
        const auto it = rewritten.find(e.Name);
        if (it == rewritten.end()) {
            out.Copy(e);
        } else {
            out.Add(e.Name, it->second);
        }
    }
    for (const auto& [part, xml] : newParts) {
        out.Add(part, xml);
    }
    return out.Finish();
}

} // namespace sheetrun::engine
