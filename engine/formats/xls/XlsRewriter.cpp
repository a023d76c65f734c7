// Saving a workbook that was read from BIFF8: everything the program did not change goes back
// as it was read. Unchanged sheets are copied byte for byte (only absolute stream positions
// are fixed up); changed sheets are re-emitted from their original records with the changed
// cells replaced; the globals are copied with the sheet list, sheet indexes and the SST brought
// up to date; every other stream and storage of the compound file is kept.
//
// Recalculation: a formula whose result may depend on a changed cell (every formula on a changed
// sheet, and formulas on other sheets whose 3-D references, names or INDIRECT can reach a
// changed sheet; references to other workbooks never do) gets its "recalculate always"
// flag set, and its sheet an UNCALCED record, which tells a spreadsheet program that the cached
// results were not recalculated before saving; cached results stay for readers that do not
// calculate.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/cfb/CompoundWriter.h"
#include "engine/formats/xls/BiffRecords.h"
#include "engine/formats/xls/BiffWriter.h"
#include "engine/formats/xls/FormulaReach.h"
#include "engine/formats/xls/SheetRecordOrder.h"
#include "engine/formats/xls/XlsCellTable.h"
#include "engine/formats/xls/XlsRewriter.h"
#include "engine/formats/xls/XlsSheetWriter.h"
#include "platform/SideBySide.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

bool IsCellTableRecord(std::uint16_t id) {
    switch (id) {
    case kRow:
    case kDbCell:
    case kNumber:
    case kRk:
    case kMulRk:
    case kLabelSst:
    case kLabel:
    case kRString:
    case kBlank:
    case kMulBlank:
    case kBoolErr:
    case kFormula:
    case kString:
    case kShrFmla:
    case kArray:
    case kTable:
        return true;
    default:
        return false;
    }
}

// Records that belong to the FORMULA record before them.
bool IsFormulaAttachment(std::uint16_t id) {
    return id == kString || id == kShrFmla || id == kArray || id == kTable;
}

// Fields of record data, read through the bounded cursor and patched only inside it: a field
// past the end is a malformed record, never a read or write outside it.
std::uint16_t Get16(std::string_view d, std::size_t at) {
    tByteCursor c(d, "record data");
    c.Seek(at);
    return c.U16();
}
std::uint32_t Get32(std::string_view d, std::size_t at) {
    tByteCursor c(d, "record data");
    c.Seek(at);
    return c.U32();
}
void Set16(std::string& d, std::size_t at, std::uint16_t v) {
    if (at + 2 > d.size()) {
        throw tFormatError("record data: a field runs past the record's end");
    }
    d[at] = static_cast<char>(v & 0xFF);
    d[at + 1] = static_cast<char>(v >> 8);
}
void Set32(std::string& d, std::size_t at, std::uint32_t v) {
    Set16(d, at, static_cast<std::uint16_t>(v & 0xFFFF));
    Set16(d, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// The token array of a FORMULA record's data (first record only: formulas that continue are
// judged unknown).
std::optional<std::string_view> FormulaTokens(std::string_view data) {
    if (data.size() < 22) {
        return std::nullopt;
    }
    const std::size_t cce = Get16(data, 20);
    if (22 + cce > data.size()) {
        return std::nullopt;
    }
    return data.substr(22, cce);
}

class tRewriter {
public:
    // Everything that can refuse the workbook, other than the writing itself, is found here.
    tRewriter(const tWorkbook& book, const tXlsSource& src)
        : Book_(book), Src_(src), Stream_(src.Stream()) {
        Plan();
    }

    // The workbook stream, into out; the same bytes every time.
    void Write(tBiffWriter& out) {
        Out_ = &out;
        SheetOffsetAt_.clear();
        WriteGlobals();
        for (std::size_t k = 0; k < Book_.Sheets.size(); ++k) {
            Out_->Patch32(SheetOffsetAt_[k], static_cast<std::uint32_t>(Out_->Pos()));
            const tSheet& sheet = *Book_.Sheets[k];
            const bool active = static_cast<std::int32_t>(k) == Active_;
            if (sheet.SourceIndex < 0) {
                WriteNewSheet(k, sheet, active);
            } else if (Changed_[k]) {
                MadeOnce(k, sheet, [&] {
                    ReemitSheet(sheet, Src_.Sheets[static_cast<std::size_t>(sheet.SourceIndex)],
                                active);
                });
            } else {
                CopySheet(Src_.Sheets[static_cast<std::size_t>(sheet.SourceIndex)], active,
                          NeedsRecalc_[k]);
            }
        }
        Out_->PadTo(4096);
        Out_->Finish();
        Out_ = nullptr;
    }

private:
    std::string_view Payload(const tBiffRecord& r) const {
        return Stream_.substr(r.Offset + 4u, r.Size);
    }
    std::string_view Raw(const tBiffRecord& r) const {
        return Stream_.substr(r.Offset, 4u + r.Size);
    }
    // A record and its CONTINUEs as they are in the file.
    std::string_view RawGroup(const tRecordList& recs, std::size_t i, std::size_t end) const {
        const tBiffRecord& last = recs[end - 1];
        return Stream_.substr(recs[i].Offset, last.Offset + 4u + last.Size - recs[i].Offset);
    }

    void Plan() {
        const std::size_t oldCount = Src_.Sheets.size();
        NewIndexOfOld_.assign(oldCount, -1);
        for (std::size_t k = 0; k < Book_.Sheets.size(); ++k) {
            const std::int32_t s = Book_.Sheets[k]->SourceIndex;
            if (s >= 0) {
                if (static_cast<std::size_t>(s) >= oldCount || NewIndexOfOld_[s] != -1) {
                    throw tFormatError("a sheet does not match the file it was read from");
                }
                NewIndexOfOld_[s] = static_cast<std::int32_t>(k);
            }
        }
        SheetsMoved_ = Book_.Sheets.size() != oldCount;
        for (std::size_t s = 0; s < oldCount; ++s) {
            SheetsMoved_ = SheetsMoved_ || NewIndexOfOld_[s] != static_cast<std::int32_t>(s);
        }
        const auto n = static_cast<std::int32_t>(Book_.Sheets.size());
        Active_ = Book_.ActiveSheet >= 0 && Book_.ActiveSheet < n ? Book_.ActiveSheet : 0;

        // XF types: cells must point at cell XFs.
        for (const auto& r : Src_.Globals) {
            if (r.Id == kXf && r.Size >= 6) {
                IsCellXf_.push_back((Get16(Payload(r), 4) & 0x0004) == 0);
            } else if (r.Id == kWindow1 && r.Size >= 18) {
                OldActive_ = Get16(Payload(r), 10);
            }
        }
        DefaultXf_ = 15;
        if (DefaultXf_ >= IsCellXf_.size() || !IsCellXf_[DefaultXf_]) {
            const auto it = std::find(IsCellXf_.begin(), IsCellXf_.end(), true);
            DefaultXf_ = static_cast<std::uint16_t>(it - IsCellXf_.begin());
            if (it == IsCellXf_.end()) {
                throw tFormatError("workbook globals: no cell format to give new cells");
            }
        }
        ActiveChanged_ = OldActive_ >= oldCount || NewIndexOfOld_[OldActive_] != Active_;

        bool anyChange = false;
        Changed_.assign(Book_.Sheets.size(), false);
        NeedsRecalc_.assign(Book_.Sheets.size(), {});
        for (std::size_t k = 0; k < Book_.Sheets.size(); ++k) {
            const tSheet& sheet = *Book_.Sheets[k];
            if (sheet.SourceIndex < 0) {
                continue;
            }
            const auto& src = Src_.Sheets[static_cast<std::size_t>(sheet.SourceIndex)];
            bool changed = sheet.Modified && src.BofType == 0x0010;
            for (std::uint32_t r = 0; !changed && r < sheet.RowCount(); ++r) {
                for (const auto& e : sheet.Row(r)) {
                    changed = changed || e.Cell.Origin == kNoOrigin;
                }
            }
            Changed_[k] = changed && src.BofType == 0x0010;
            anyChange = anyChange || Changed_[k];
        }
        // Formulas elsewhere are marked when their references can reach a changed sheet.
        for (std::size_t k = 0; anyChange && k < Book_.Sheets.size(); ++k) {
            const tSheet& sheet = *Book_.Sheets[k];
            if (sheet.SourceIndex >= 0 && !Changed_[k]) {
                MarkReaching(Src_.Sheets[static_cast<std::size_t>(sheet.SourceIndex)],
                             NeedsRecalc_[k]);
            }
        }
        CollectStrings();
    }

    // ---- recalculation marks ----

    // The link table and the changed sheets, for ReachesChange.
    void PlanReach() {
        ChangedOld_.assign(Src_.Sheets.size(), false);
        for (std::size_t k = 0; k < Book_.Sheets.size(); ++k) {
            const std::int32_t s = Book_.Sheets[k]->SourceIndex;
            if (Changed_[k] && s >= 0 && static_cast<std::size_t>(s) < ChangedOld_.size()) {
                ChangedOld_[static_cast<std::size_t>(s)] = true;
            }
        }
        std::uint16_t supbooks = 0;
        for (const auto& r : Src_.Globals) {
            const std::string_view d = Payload(r);
            if (r.Id == kSupBook) {
                if (d.size() >= 4 && Get16(d, 2) == 0x0401) {
                    OwnSupbook_ = supbooks;
                }
                ++supbooks;
            } else if (r.Id == kExternSheet && d.size() >= 2) {
                const std::size_t count = Get16(d, 0);
                for (std::size_t i = 0; i < count && 2 + 6 * i + 6 <= d.size(); ++i) {
                    Xtis_.push_back(
                        {Get16(d, 2 + 6 * i), Get16(d, 4 + 6 * i), Get16(d, 6 + 6 * i)});
                }
            }
        }
        NameReach_.assign(Src_.NameRecords.size(), -1);
    }

    bool ExternReaches(std::uint16_t xti) const {
        if (xti >= Xtis_.size()) {
            return true; // not understood
        }
        const auto& [book, first, last] = Xtis_[xti];
        if (!OwnSupbook_ || book != *OwnSupbook_) {
            return false; // another workbook or add-in functions
        }
        for (std::uint32_t s = first; s <= last && s < ChangedOld_.size(); ++s) {
            if (ChangedOld_[s]) {
                return true;
            }
        }
        return false;
    }

    bool NameReaches(std::uint16_t index, int depth) {
        if (index == 0 || index > NameReach_.size() || depth > 32) {
            return true;
        }
        int& known = NameReach_[index - 1u];
        if (known >= 0) {
            return known == 1;
        }
        known = 0; // a name that uses itself adds nothing
        const std::uint32_t at = Src_.NameRecords[index - 1u];
        const std::string_view d = at < Src_.Globals.size() ? Payload(Src_.Globals[at]) : "";
        bool reaches = true; // a NAME that cannot be read may refer to anything
        if (d.size() >= 15) {
            const std::size_t chars = static_cast<std::uint8_t>(d[3]);
            const std::size_t size = Get16(d, 4);
            const std::size_t start = 15 + chars * ((d[14] & 1) ? 2 : 1);
            if (start + size <= d.size()) {
                reaches = TokensReach(d.substr(start, size), depth + 1);
            }
        }
        known = reaches ? 1 : 0;
        return reaches;
    }

    // Whether a formula can take a value from a changed sheet: through a 3-D reference, a
    // defined name, or INDIRECT; references to other workbooks never do.
    bool TokensReach(std::string_view tokens, int depth = 0) {
        const tFormulaRefs refs = ScanBiff8Formula(tokens);
        if (!refs.Complete || refs.Indirect) {
            return true;
        }
        for (std::uint16_t x : refs.Externs) {
            if (ExternReaches(x)) {
                return true;
            }
        }
        for (std::uint16_t n : refs.Names) {
            if (NameReaches(n, depth)) {
                return true;
            }
        }
        for (const auto& [x, n] : refs.ExternNames) {
            const bool own = x < Xtis_.size() && OwnSupbook_ && Xtis_[x][0] == *OwnSupbook_;
            if (x >= Xtis_.size() || (own && NameReaches(n, depth))) {
                return true;
            }
        }
        return false;
    }

    // Per record of an unchanged sheet: its FORMULA or ARRAY can reach a changed sheet. A
    // shared or array formula cell goes by the tokens its range holds.
    void MarkReaching(const tXlsSheetSource& src, std::vector<bool>& marks) {
        if (ChangedOld_.empty()) {
            PlanReach();
        }
        const tRecordList recs = Src_.RecordsOf(src);
        marks.assign(recs.size(), false);
        std::map<std::uint32_t, bool> anchors; // (row << 8 | col) of a SHRFMLA or ARRAY range
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const tBiffRecord& r = recs[i];
            if ((r.Id == kShrFmla || r.Id == kArray) && r.Size >= 6) {
                const std::string_view d = Payload(r);
                const std::size_t at = r.Id == kShrFmla ? 8 : 12;
                const bool reaches = r.Size < at + 2 || at + 2 + Get16(d, at) > r.Size ||
                                     TokensReach(d.substr(at + 2, Get16(d, at)));
                anchors[static_cast<std::uint32_t>(Get16(d, 0)) << 8 |
                        static_cast<std::uint8_t>(d[4])] = reaches;
                marks[i] = r.Id == kArray && reaches;
            }
        }
        for (std::size_t i = 0; i < recs.size(); ++i) {
            if (recs[i].Id != kFormula) {
                continue;
            }
            const auto tokens = FormulaTokens(Payload(recs[i]));
            if (!tokens) {
                marks[i] = true;
            } else if (tokens->size() == 5 && (*tokens)[0] == 0x01) {
                const auto it = anchors.find(static_cast<std::uint32_t>(Get16(*tokens, 1)) << 8 |
                                             (Get16(*tokens, 3) & 0xFF));
                marks[i] = it == anchors.end() || it->second;
            } else {
                marks[i] = TokensReach(*tokens);
            }
        }
    }

    std::uint16_t CellXf(const tCell& c) const {
        return c.Xf < IsCellXf_.size() && IsCellXf_[c.Xf] ? c.Xf : DefaultXf_;
    }

    // The records of a changed sheet, looked at when its strings are collected and when the
    // measuring pass makes it: the last sheet's list is kept instead of walking its substream
    // again (millions of records for a large sheet).
    const tRecordList& ChangedRecords(const tXlsSheetSource& src) {
        if (RecordsFor_ != &src) {
            RecordsFor_ = nullptr;
            Records_ = Src_.RecordsOf(src);
            RecordsFor_ = &src;
        }
        return Records_;
    }

    // SST indexes for the text cells written since reading; new texts are appended.
    void CollectStrings() {
        std::unordered_map<std::string_view, std::uint32_t> known;
        const std::uint32_t sstCount = std::min<std::uint32_t>(
            Src_.SstStrings, static_cast<std::uint32_t>(Book_.Strings.size()));
        for (std::uint32_t i = sstCount; i-- > 0;) {
            known[Book_.Strings[i]] = i;
        }
        OldUnique_ = Src_.SstStrings;
        for (std::size_t k = 0; k < Book_.Sheets.size(); ++k) {
            const tSheet& sheet = *Book_.Sheets[k];
            const bool fresh = sheet.SourceIndex < 0;
            if (!fresh && !Changed_[k]) {
                const auto& src = Src_.Sheets[static_cast<std::size_t>(sheet.SourceIndex)];
                for (const auto& r : Src_.RecordsOf(src)) {
                    Uses_ += r.Id == kLabelSst ? 1 : 0;
                }
                continue;
            }
            if (fresh) {
                CollectSheetStrings(sheet, tRecordList{}, known);
                continue;
            }
            const auto& src = Src_.Sheets[static_cast<std::size_t>(sheet.SourceIndex)];
            // A sheet whose cells were all written needs its records only later: they are
            // walked beside the look at its cells, which takes its texts in order.
            std::optional<std::vector<std::uint32_t>> texts;
            const auto records = [&] { ChangedRecords(src); };
            const auto cells = [&] { texts = WrittenTexts(sheet); };
            if (sheet.CellCount() >= kBesideFrom && SecondProcessor()) {
                RunSideBySide(records, cells);
            } else {
                records();
            }
            if (texts) {
                for (const std::uint32_t str : *texts) {
                    AddText(str, known);
                }
            } else {
                CollectSheetStrings(sheet, Records_, known);
            }
        }
    }

    // The texts of a sheet none of whose cells keeps its record, in the order of its cells;
    // none when a cell keeps its record or a text points past the workbook's strings (the
    // walk with the records then meets it).
    std::optional<std::vector<std::uint32_t>> WrittenTexts(const tSheet& sheet) const {
        std::vector<std::uint32_t> texts;
        for (std::uint32_t r = 0; r < sheet.RowCount(); ++r) {
            for (const auto& e : sheet.Row(r)) {
                const tCell& c = e.Cell;
                if (c.Origin != kNoOrigin ||
                    (c.Type == tCellType::Text && c.Str >= Book_.Strings.size())) {
                    return std::nullopt;
                }
                if (c.Type == tCellType::Text) {
                    texts.push_back(c.Str);
                }
            }
        }
        return texts;
    }

    void CollectSheetStrings(const tSheet& sheet, const tRecordList& records,
                             std::unordered_map<std::string_view, std::uint32_t>& known) {
        for (std::uint32_t r = 0; r < sheet.RowCount(); ++r) {
            for (const auto& e : sheet.Row(r)) {
                const tCell& c = e.Cell;
                if (c.Origin != kNoOrigin && c.Origin < records.size()) {
                    Uses_ += records[c.Origin].Id == kLabelSst ? 1 : 0;
                    continue;
                }
                if (c.Type != tCellType::Text) {
                    continue;
                }
                if (c.Str >= Book_.Strings.size()) {
                    throw tFormatError("a text cell points past the workbook's strings");
                }
                AddText(c.Str, known);
            }
        }
    }

    // A text cell written: one more use, and the text's SST index, a new one at the end.
    void AddText(std::uint32_t str, std::unordered_map<std::string_view, std::uint32_t>& known) {
        ++Uses_;
        if (SstOf_.count(str)) {
            return;
        }
        const std::string& text = Book_.Strings[str];
        auto [it, added] =
            known.emplace(text, OldUnique_ + static_cast<std::uint32_t>(New_.size()));
        if (added) {
            New_.push_back(str);
        }
        SstOf_[str] = it->second;
    }

    // A sheet the workbook did not have.
    void WriteNewSheet(std::size_t k, const tSheet& sheet, bool active) {
        MadeOnce(k, sheet, [&] {
            RowXf_.clear(); // a new sheet has no row or column formats
            ColXf_.clear();
            WriteFreshSheet(*Out_, sheet, active,
                            [&](std::uint32_t r, std::uint16_t c, const tCell& cell) {
                                WriteNewCell(*Out_, r, c, cell);
                            });
        });
    }

    // A sheet whose records are made, a new or a changed one, is made once: the measuring pass
    // holds its substream (its INDEX patched where it lies, at the position it has in the
    // stream) and later passes send those bytes instead of making its million cell records
    // again.
    // Its cell table may be made apart in runs (WriteCellTable): the sheet is then held as
    // its parts, in order.
    template <class tMake> void MadeOnce(std::size_t k, const tSheet& sheet, tMake&& make) {
        const auto held = MadeSheets_.find(k);
        if (held != MadeSheets_.end() && !Out_->Measures()) {
            for (const std::string& part : held->second) {
                Out_->Raw(part);
            }
            return;
        }
        tBiffWriter* const stream = Out_;
        tBiffWriter made = tBiffWriter::HoldingFrom(stream->Pos());
        if (stream->Measures()) {
            // Room for NUMBER records at most, at once.
            made.Reserve(8192 + sheet.CellCount() * 18 + std::size_t{sheet.RowCount()} * 64);
            Out_ = &made;
            Head_ = &made;
        }
        const auto done = [&] {
            Out_ = stream;
            Head_ = nullptr;
        };
        try {
            make();
        } catch (...) {
            done();
            Apart_.clear();
            Tail_.reset();
            throw;
        }
        done();
        if (stream->Measures()) {
            std::vector<std::string> parts;
            parts.push_back(std::move(made.Bytes()));
            for (std::string& part : Apart_) {
                parts.push_back(std::move(part));
            }
            if (Tail_) {
                parts.push_back(std::move(Tail_->Bytes()));
            }
            Apart_.clear();
            Tail_.reset();
            for (const std::string& part : parts) {
                stream->Raw(part);
            }
            MadeSheets_[k] = std::move(parts);
        }
    }

    // A cell written where there was none (Xf 0, a style) takes its row's format, else its
    // column's, as the application does.
    void WriteNewCell(tBiffWriter& out, std::uint32_t row, std::uint16_t col,
                      const tCell& c) const {
        std::uint16_t xf = CellXf(c);
        if (c.Xf == 0) {
            const auto r = RowXf_.find(row);
            const std::uint16_t inherited = r != RowXf_.end()     ? r->second
                                            : col < ColXf_.size() ? ColXf_[col]
                                                                  : kNoXf;
            if (inherited < IsCellXf_.size() && IsCellXf_[inherited]) {
                xf = inherited;
            }
        }
        WriteValueCell(out, row, col, xf, c, c.Type == tCellType::Text ? SstOf_.at(c.Str) : 0);
    }

    std::int32_t MapSheet(std::uint32_t old) const {
        return old < NewIndexOfOld_.size() ? NewIndexOfOld_[old] : -1;
    }

    // ---- globals ----

    void WriteGlobals() {
        const auto& g = Src_.Globals;
        std::size_t supbooks = 0;
        std::optional<std::size_t> ownSupbook;
        bool sheetsWritten = false;
        bool sstWritten = false;
        for (std::size_t i = 0; i < g.size();) {
            const std::size_t end = tXlsSource::ContinuationEnd(g, i);
            const tBiffRecord& r = g[i];
            switch (r.Id) {
            case kBoundSheet:
                if (!sheetsWritten) {
                    WriteBoundSheets();
                    sheetsWritten = true;
                }
                break;
            case kWindow1: {
                std::string data(Payload(r));
                if (data.size() >= 18) {
                    Set16(data, 10, static_cast<std::uint16_t>(Active_));
                    const std::int32_t first = MapSheet(Get16(data, 12));
                    Set16(data, 12, static_cast<std::uint16_t>(std::max(first, 0)));
                    if (ActiveChanged_) {
                        Set16(data, 14, 1);
                    }
                }
                Out_->Record(r.Id, data);
                break;
            }
            case kTabId:
                WriteTabId(r);
                break;
            case kSupBook: {
                const std::string_view d = Payload(r);
                if (d.size() == 4 && Get16(d, 2) == 0x0401) {
                    ownSupbook = supbooks;
                    std::string data(d);
                    Set16(data, 0, static_cast<std::uint16_t>(Book_.Sheets.size()));
                    Out_->Record(r.Id, data);
                } else {
                    Out_->Raw(RawGroup(g, i, end));
                }
                ++supbooks;
                break;
            }
            case kExternSheet:
                WriteExternSheet(g, i, end, ownSupbook);
                break;
            case kName: {
                std::string raw(RawGroup(g, i, end));
                if (SheetsMoved_ && r.Size >= 10) {
                    const std::uint16_t itab = Get16(raw, 4 + 8);
                    if (itab > 0) {
                        const std::int32_t to = MapSheet(itab - 1u);
                        Set16(raw, 4 + 8, static_cast<std::uint16_t>(to >= 0 ? to + 1 : itab));
                    }
                }
                Out_->Raw(raw);
                break;
            }
            case kSst:
                WriteSst(g, i, end);
                sstWritten = true;
                break;
            case kExtSst:
                break; // rebuilt with the SST
            case kEof:
                if (!sstWritten && !New_.empty()) {
                    WriteSst(g, g.size(), g.size());
                }
                Out_->Raw(RawGroup(g, i, end));
                break;
            default:
                Out_->Raw(RawGroup(g, i, end));
                break;
            }
            i = end;
        }
        if (!sheetsWritten) {
            throw tFormatError("workbook globals: no sheet list");
        }
    }

    void WriteBoundSheets() {
        for (const auto& sheet : Book_.Sheets) {
            const std::u16string name = Utf8ToUtf16(sheet->Name);
            if (name.empty() || name.size() > kMaxSheetName) {
                throw tFormatError("sheet name must have 1 to 31 characters");
            }
            tRecordData d;
            std::uint8_t type = 0;
            if (sheet->SourceIndex >= 0) {
                const auto& src = Src_.Sheets[static_cast<std::size_t>(sheet->SourceIndex)];
                type = src.BoundSheetType;
                if (src.BoundSheetRecord < Src_.Globals.size()) {
                    const std::string_view old = Payload(Src_.Globals[src.BoundSheetRecord]);
                    // Keep the record as it was (its string form included) when nothing in it
                    // but the position changed.
                    if (old.size() >= 6 && static_cast<std::uint8_t>(old[4]) == sheet->Visibility &&
                        SameName(old.substr(6), name)) {
                        d.Bytes(old);
                    }
                }
            }
            if (d.Data.empty()) {
                d.U32(0).U8(sheet->Visibility <= 2 ? sheet->Visibility : 0).U8(type).String8(name);
            }
            SheetOffsetAt_.push_back(Out_->Pos() + 4);
            Out_->Record(kBoundSheet, d);
        }
    }

    static bool SameName(std::string_view s, const std::u16string& name) {
        if (s.size() < 2 || static_cast<std::uint8_t>(s[0]) != name.size()) {
            return false;
        }
        const bool wide = s[1] & 1;
        if (s.size() < 2 + name.size() * (wide ? 2 : 1)) {
            return false;
        }
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char16_t c = wide ? Get16(s, 2 + 2 * i) : static_cast<unsigned char>(s[2 + i]);
            if (c != name[i]) {
                return false;
            }
        }
        return true;
    }

    void WriteTabId(const tBiffRecord& r) {
        const std::string_view d = Payload(r);
        if (!SheetsMoved_ || d.size() != 2 * Src_.Sheets.size()) {
            Out_->Raw(Raw(r));
            return;
        }
        std::uint16_t next = 0;
        for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
            next = std::max(next, Get16(d, i));
        }
        tRecordData out;
        for (const auto& sheet : Book_.Sheets) {
            out.U16(sheet->SourceIndex >= 0
                        ? Get16(d, 2 * static_cast<std::size_t>(sheet->SourceIndex))
                        : ++next);
        }
        Out_->Record(r.Id, out);
    }

    void WriteExternSheet(const tRecordList& g, std::size_t i, std::size_t end,
                          std::optional<std::size_t> ownSupbook) {
        if (!SheetsMoved_ || !ownSupbook) {
            Out_->Raw(RawGroup(g, i, end));
            return;
        }
        std::string data;
        for (std::size_t k = i; k < end; ++k) {
            data.append(Payload(g[k]));
        }
        if (data.size() < 2 || data.size() < 2 + 6 * static_cast<std::size_t>(Get16(data, 0))) {
            Out_->Raw(RawGroup(g, i, end));
            return;
        }
        const std::size_t count = Get16(data, 0);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t at = 2 + 6 * k;
            if (Get16(data, at) != *ownSupbook) {
                continue;
            }
            for (std::size_t f = at + 2; f <= at + 4; f += 2) {
                const std::uint16_t old = Get16(data, f);
                if (old < Src_.Sheets.size()) {
                    const std::int32_t to = MapSheet(old);
                    Set16(data, f, to >= 0 ? static_cast<std::uint16_t>(to) : 0xFFFF);
                }
            }
        }
        Out_->Record(kExternSheet, data);
    }

    // The original SST records as they were (counts updated), new strings going on in the last
    // of them and in CONTINUE records after it, and an EXTSST for all of them.
    void WriteSst(const tRecordList& g, std::size_t i, std::size_t end) {
        const std::uint32_t unique = OldUnique_ + static_cast<std::uint32_t>(New_.size());
        const std::uint16_t perBucket = tSstWriter::BucketSize(unique);
        std::vector<tSstWriter::tBucket> buckets;
        bool bucketsKnown = true;
        // An SST without strings is written anew: strings appended in CONTINUE records behind
        // an SST record that holds none leave readers (xlrd) an empty first piece.
        if (i < end && OldUnique_ > 0) {
            const std::size_t shift = Out_->Pos();
            // The records as they were; new strings go on in the last one.
            std::string first(Payload(g[i]));
            if (first.size() >= 8) {
                for (int k = 0; k < 4; ++k) {
                    first[static_cast<std::size_t>(k)] =
                        static_cast<char>((Uses_ >> (8 * k)) & 0xFF);
                    first[4 + static_cast<std::size_t>(k)] =
                        static_cast<char>((unique >> (8 * k)) & 0xFF);
                }
            }
            std::string last;
            if (end == i + 1) {
                last = std::move(first);
            } else {
                Out_->Record(g[i].Id, first);
                if (end > i + 2) {
                    Out_->Raw(RawGroup(g, i + 1, end - 1));
                }
                last = std::string(Payload(g[end - 1]));
            }
            bucketsKnown = OldBuckets(g, i, end, perBucket, shift, buckets);
            tSstWriter more(*Out_, OldUnique_, perBucket, g[end - 1].Id, std::move(last));
            for (std::uint32_t s : New_) {
                more.Add(Utf8ToUtf16(Book_.Strings[s]));
            }
            more.FinishStrings();
            buckets.insert(buckets.end(), more.Buckets().begin(), more.Buckets().end());
        } else {
            tSstWriter sst(*Out_, Uses_, unique);
            for (std::uint32_t s : New_) {
                sst.Add(Utf8ToUtf16(Book_.Strings[s]));
            }
            sst.FinishStrings();
            buckets = sst.Buckets();
        }
        if (bucketsKnown) {
            tSstWriter::WriteExtSst(*Out_, perBucket, buckets);
        }
    }

    // Where every perBucket-th original string starts, found by walking the strings across
    // the CONTINUE records as the reader read them; false when the SST does not walk cleanly
    // (then no EXTSST).
    bool OldBuckets(const tRecordList& g, std::size_t i, std::size_t end, std::uint16_t perBucket,
                    std::size_t newStart, std::vector<tSstWriter::tBucket>& buckets) const {
        tContinuedCursor sst(Stream_, g[i], "SST");
        if (sst.SegmentLeft() < 8) {
            return false;
        }
        try {
            sst.Skip(8); // the counts
            for (std::uint32_t s = 0; s < OldUnique_; ++s) {
                if (sst.AtEnd() || i + sst.Segment() >= end) {
                    return false;
                }
                if (s % perBucket == 0) {
                    // The records keep their places relative to the SST record.
                    const std::size_t at = 4 + sst.SegmentPos();
                    const std::size_t moved =
                        newStart + (g[i + sst.Segment()].Offset - g[i].Offset);
                    buckets.push_back(
                        {static_cast<std::uint32_t>(moved + at), static_cast<std::uint16_t>(at)});
                }
                sst.SkipUnicodeString(true);
            }
        } catch (const tFormatError&) {
            return false;
        }
        return true;
    }

    // ---- sheets ----

    // The sheet as it was, with stream positions moved, the view flags brought in line with
    // the active sheet, and (when asked) its formulas marked for recalculation.
    void CopySheet(const tXlsSheetSource& src, bool active, const std::vector<bool>& marks) {
        const tRecordList recs = Src_.RecordsOf(src);
        const bool recalc = std::find(marks.begin(), marks.end(), true) != marks.end();
        bool hasUncalced = false;
        for (const auto& r : recs) {
            hasUncalced = hasUncalced || r.Id == kUncalced;
        }
        const bool addUncalced = recalc && !hasUncalced;
        const std::size_t begin = Out_->Pos();
        std::string bytes(Src_.Bytes(src));
        std::size_t insertAt = std::string::npos; // after INDEX, or after BOF
        std::optional<std::size_t> indexAt;
        tNesting nesting;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const tBiffRecord& r = recs[i];
            const std::size_t at = r.Offset - src.Begin; // in bytes
            if (i == 0) {
                insertAt = at + 4 + r.Size;
            }
            if (!nesting.Take(r.Id)) {
                continue;
            }
            if (r.Id == kIndex && !indexAt) {
                indexAt = at;
                insertAt = at + 4 + r.Size;
            } else if (r.Id == kWindow2 && ActiveChanged_ && r.Size >= 2) {
                std::uint16_t flags = Get16(bytes, at + 4);
                flags = static_cast<std::uint16_t>(active ? flags | 0x0600 : flags & ~0x0600);
                Set16(bytes, at + 4, flags);
            } else if (i < marks.size() && marks[i] && r.Id == kFormula && r.Size >= 16) {
                Set16(bytes, at + 4 + 14, Get16(bytes, at + 4 + 14) | 0x0001);
            } else if (i < marks.size() && marks[i] && r.Id == kArray && r.Size >= 8) {
                Set16(bytes, at + 4 + 6, Get16(bytes, at + 4 + 6) | 0x0001);
            }
        }
        const std::size_t added = addUncalced ? 6 : 0;
        // Positions in INDEX are absolute: they move with the sheet (and after an insertion).
        if (indexAt) {
            const std::size_t at = *indexAt;
            const std::size_t size = Get16(bytes, at + 2);
            const std::int64_t delta = static_cast<std::int64_t>(begin) -
                                       static_cast<std::int64_t>(src.Begin) +
                                       static_cast<std::int64_t>(added);
            const auto move = [&](std::size_t field) {
                const std::uint32_t old = Get32(bytes, field);
                if (old == 0) {
                    return;
                }
                const auto moved =
                    static_cast<std::uint32_t>(static_cast<std::int64_t>(old) + delta);
                Set32(bytes, field, moved);
            };
            if (size >= 16) {
                move(at + 4 + 12);
                for (std::size_t f = 16; f + 4 <= size; f += 4) {
                    move(at + 4 + f);
                }
            }
        }
        if (addUncalced && insertAt != std::string::npos) {
            bytes.insert(insertAt, std::string("\x5E\x00\x02\x00\x00\x00", 6));
        }
        Out_->Raw(bytes);
    }

    // What a changed sheet keeps of its original records besides copying them: the ROW
    // records by row, and whether it has an UNCALCED.
    struct tKeptRecords {
        std::map<std::uint32_t, std::string> RowBodies;
        bool HasUncalced = false;
        std::uint16_t DefaultHeight = 0x00FF; // DEFAULTROWHEIGHT, in twips
    };

    // The rebuilt cell table of a changed sheet: its rows, and where the records the INDEX
    // points at went.
    struct tCellTable {
        std::vector<tRowSpec> Rows;
        std::uint32_t FirstRow = 0;
        std::uint32_t EndRow = 0;
        std::size_t Blocks = 0;
        std::optional<std::size_t> IndexPos;
        std::optional<std::size_t> DefColWidthPos;
        std::size_t DimensionsPos = 0;
        std::vector<std::uint32_t> DbCells;
        bool Written = false;
    };

    // A record with its CONTINUEs, or a whole substream nested in the sheet (an embedded chart),
    // and its place in the sheet.
    struct tGroup {
        std::size_t Begin = 0, End = 0;
        int Rank = 0;
    };

    // The sheet's groups in the order the format documents give; a record whose place is not
    // documented stays behind the record it followed, and groups of one place keep their order.
    // The cell table's records are left out: the table is rebuilt from the model, and a sheet
    // can hold millions of them. They still give their place to the records that follow them.
    static std::vector<tGroup> OrderedGroups(const tRecordList& recs) {
        std::vector<tGroup> groups;
        int rank = 0;
        std::optional<std::uint16_t> rankedId;
        std::optional<int> place;
        for (std::size_t i = 0; i < recs.size();) {
            std::size_t end = tXlsSource::ContinuationEnd(recs, i);
            const bool nested = i > 0 && IsBof(recs[i].Id);
            if (nested) {
                for (int depth = 1; end < recs.size() && depth > 0;) {
                    depth += IsBof(recs[end].Id) ? 1 : recs[end].Id == kEof ? -1 : 0;
                    end = tXlsSource::ContinuationEnd(recs, end);
                }
            } else {
                // Runs of one record kind (cell records by the million) look their place up once.
                if (recs[i].Id != rankedId) {
                    rankedId = recs[i].Id;
                    place = SheetRecordRank(*rankedId);
                }
                if (place) {
                    rank = *place;
                }
            }
            if (nested || !IsCellTableRecord(recs[i].Id)) {
                groups.push_back({i, end, i == 0 ? 0 : rank});
            }
            i = end;
        }
        std::stable_sort(groups.begin(), groups.end(),
                         [](const tGroup& a, const tGroup& b) { return a.Rank < b.Rank; });
        return groups;
    }

    // A changed sheet: its records in their documented order, the cell table rebuilt from the
    // model (unchanged cells keep their original records), INDEX and DIMENSIONS recomputed.
    void ReemitSheet(const tSheet& sheet, const tXlsSheetSource& src, bool active) {
        const tRecordList& recs = ChangedRecords(src);
        tKeptRecords kept;
        tCellTable table;
        std::vector<tGroup> groups;
        // Two walks of the sheet's records apart from each other; a large sheet's side by side.
        const auto keep = [&] {
            kept = KeepRecords(sheet, recs);
            table = PlanCellTable(sheet, kept.RowBodies, kept.DefaultHeight);
        };
        const auto order = [&] { groups = OrderedGroups(recs); };
        if (recs.size() >= kBesideFrom && SecondProcessor()) {
            RunSideBySide(keep, order);
        } else {
            keep();
            order();
        }
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const auto [i, end, rank] = groups[g];
            const tBiffRecord& r = recs[i];
            if (!table.Written && rank >= CellTableRank()) {
                WriteCellTable(sheet, recs, table); // the sheet had no DIMENSIONS
            }
            if (i == 0) {
                Out_->Raw(RawGroup(recs, i, end));
                const bool indexNext =
                    g + 1 < groups.size() && recs[groups[g + 1].Begin].Id == kIndex;
                if (!kept.HasUncalced && !indexNext) {
                    Out_->Record(kUncalced, U16Body(0));
                    kept.HasUncalced = true;
                }
            } else if (IsBof(r.Id) || r.Id == kEof) {
                Out_->Raw(RawGroup(recs, i, end));
            } else if (r.Id == kIndex) {
                table.IndexPos = Out_->Pos();
                tRecordData d;
                d.U32(0).U32(table.FirstRow).U32(table.EndRow).U32(0);
                d.Data.resize(d.Data.size() + 4 * table.Blocks, '\0');
                Out_->Record(kIndex, d);
                if (!kept.HasUncalced) {
                    Out_->Record(kUncalced, U16Body(0));
                    kept.HasUncalced = true;
                }
            } else if (r.Id == kDimensions) {
                if (!table.Written) {
                    WriteCellTable(sheet, recs, table);
                }
            } else if (IsCellTableRecord(r.Id)) {
                // Rebuilt with the table.
            } else if (r.Id == kWindow2) {
                std::string data(Payload(r));
                if (data.size() >= 2) {
                    Set16(data, 0,
                          static_cast<std::uint16_t>(active ? Get16(data, 0) | 0x0600
                                                            : Get16(data, 0) & ~0x0600));
                }
                Out_->Record(kWindow2, data);
            } else {
                if (r.Id == kDefColWidth) {
                    table.DefColWidthPos = Out_->Pos();
                }
                Out_->Raw(RawGroup(recs, i, end));
            }
        }
        PatchIndex(table);
    }

    // Records from which a sheet's walks are worth a second thread.
    static constexpr std::size_t kBesideFrom = std::size_t{1} << 16;

    // Original ROW records, and the shared/array/table records of formula cells that were
    // replaced (into Orphans_): they go on after the next surviving formula of the same range.
    tKeptRecords KeepRecords(const tSheet& sheet, const tRecordList& recs) {
        std::vector<bool> standing(recs.size(), false);
        for (std::uint32_t r = 0; r < sheet.RowCount(); ++r) {
            for (const auto& e : sheet.Row(r)) {
                if (e.Cell.Origin != kNoOrigin && e.Cell.Origin < recs.size()) {
                    standing[e.Cell.Origin] = true;
                }
            }
        }
        tKeptRecords kept;
        // What a new cell and a new row take: the row's or the column's format, the sheet's
        // default height.
        RowXf_.clear();
        ColXf_.assign(kMaxCols, kNoXf);
        Orphans_.clear();
        tNesting nesting;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const tBiffRecord& r = recs[i];
            if (!nesting.Take(r.Id)) {
                continue;
            }
            if (r.Id == kRow && r.Size >= 16) {
                const std::string_view d = Payload(r);
                kept.RowBodies[Get16(d, 0)] = std::string(d);
                if (Get16(d, 12) & 0x0080) {
                    RowXf_[Get16(d, 0)] = Get16(d, 14) & 0x0FFF;
                }
            } else if (r.Id == kColInfo && r.Size >= 10) {
                const std::string_view d = Payload(r);
                for (std::uint32_t c = Get16(d, 0); c <= Get16(d, 2) && c < ColXf_.size(); ++c) {
                    ColXf_[c] = Get16(d, 6);
                }
            } else if (r.Id == kDefaultRowHeight && r.Size >= 4) {
                kept.DefaultHeight = Get16(Payload(r), 2) & 0x7FFF;
            } else if (r.Id == kUncalced) {
                kept.HasUncalced = true;
            } else if (r.Id == kFormula && !standing[i] && r.Size >= 4) {
                const std::uint32_t key =
                    static_cast<std::uint32_t>(Get16(Payload(r), 0)) << 8 | Get16(Payload(r), 2);
                for (std::size_t j = tXlsSource::ContinuationEnd(recs, i);
                     j < recs.size() && IsFormulaAttachment(recs[j].Id);
                     j = tXlsSource::ContinuationEnd(recs, j)) {
                    if (recs[j].Id != kString) {
                        Orphans_[key].append(
                            RawGroup(recs, j, tXlsSource::ContinuationEnd(recs, j)));
                    }
                }
            }
        }
        return kept;
    }

    // One ROW record for every row with cells or an original ROW record, its column extent
    // brought up to date; a new row has the sheet's default height.
    static tCellTable PlanCellTable(const tSheet& sheet,
                                    const std::map<std::uint32_t, std::string>& rowBodies,
                                    std::uint16_t defaultHeight) {
        tCellTable table;
        auto& rows = table.Rows;
        for (std::uint32_t r = 0; r < sheet.RowCount(); ++r) {
            const auto& cells = sheet.Row(r);
            const auto it = rowBodies.find(r);
            if (cells.empty() && it == rowBodies.end()) {
                continue;
            }
            std::string body = it != rowBodies.end() ? it->second : DefaultRowBody(r, 0, 0);
            if (it == rowBodies.end()) {
                Set16(body, 6, static_cast<std::uint16_t>(defaultHeight | 0x8000));
            }
            const std::uint16_t c1 = cells.empty() ? 0 : cells.front().Col;
            const std::uint16_t c2 =
                cells.empty() ? 0 : static_cast<std::uint16_t>(cells.back().Col + 1);
            Set16(body, 2, c1);
            Set16(body, 4, c2);
            rows.push_back({r, std::move(body)});
        }
        for (const auto& [row, body] : rowBodies) {
            if (row >= sheet.RowCount()) {
                std::string b = body;
                Set16(b, 2, 0);
                Set16(b, 4, 0);
                rows.push_back({row, std::move(b)});
            }
        }
        table.FirstRow = rows.empty() ? 0 : rows.front().Row;
        table.EndRow = rows.empty() ? 0 : rows.back().Row + 1;
        table.Blocks = rows.empty() ? 0 : (table.EndRow - table.FirstRow - 1) / 32 + 1;
        return table;
    }

    // DIMENSIONS and the row blocks.
    void WriteCellTable(const tSheet& sheet, const tRecordList& recs, tCellTable& table) {
        tRecordData d;
        std::uint16_t c1 = 0, c2 = 0;
        if (const auto area = sheet.UsedArea()) {
            c1 = area->Col1;
            c2 = static_cast<std::uint16_t>(area->Col2 + 1);
        }
        const auto used = sheet.UsedArea();
        d.U32(used ? used->Row1 : 0).U32(used ? used->Row2 + 1 : 0).U16(c1).U16(c2).U16(0);
        table.DimensionsPos = Out_->Pos();
        Out_->Record(kDimensions, d);
        const std::vector<std::size_t> runs = Runs(sheet, table.Rows);
        if (runs.size() < 2) {
            table.DbCells = WriteRows(*Out_, sheet, recs, table.Rows);
        } else {
            WriteRunsApart(sheet, recs, table, runs);
        }
        table.Written = true;
    }

    std::vector<std::uint32_t> WriteRows(tBiffWriter& out, const tSheet& sheet,
                                         const tRecordList& recs, std::span<const tRowSpec> rows) {
        return WriteRowBlocks(out, rows, [&](std::uint32_t row) {
            for (const auto& e : sheet.Row(row)) {
                WriteKeptOrNewCell(out, recs, row, e.Col, e.Cell);
            }
        });
    }

    // Where the rows of a large sheet held as it is made are cut into runs of whole row blocks
    // that can be made apart, on threads of their own: a run starts with the first row of a
    // block, the block before it holding a row, so each run's blocks are the ones one pass
    // makes. The first run starts at 0; one run where the sheet is small, not held, or a
    // replaced formula's records wait for a later cell (Orphans_, taken in order).
    std::vector<std::size_t> Runs(const tSheet& sheet, const std::vector<tRowSpec>& rows) const {
        constexpr std::size_t kApartFrom = std::size_t{1} << 16; // cells
        constexpr std::size_t kRunsMost = 4;
        std::vector<std::size_t> starts{0};
        if (Head_ == nullptr || Out_ != Head_ || !Orphans_.empty() || rows.size() < 64 ||
            sheet.CellCount() < kApartFrom) {
            return starts;
        }
        const std::size_t count = ProcessorsFor(kRunsMost);
        const std::uint32_t first = rows.front().Row;
        for (std::size_t t = 1; t < count; ++t) {
            const std::size_t ideal = std::max(rows.size() * t / count, starts.back() + 1);
            for (std::size_t i = ideal; i < rows.size() && i < ideal + 256; ++i) {
                if ((rows[i].Row - first) % 32 == 0 && rows[i - 1].Row + 32 >= rows[i].Row) {
                    starts.push_back(i);
                    break;
                }
            }
        }
        return starts;
    }

    // The runs made side by side, the first into the sheet's first part, each other into
    // bytes of its own held after it (Apart_); the records after the cell table go on in a
    // part of their own (Tail_). The bytes are those of one pass: a block's DBCELL counts only
    // from its own ROW records, so a run's bytes do not depend on where it lies.
    void WriteRunsApart(const tSheet& sheet, const tRecordList& recs, tCellTable& table,
                        const std::vector<std::size_t>& runs) {
        const std::size_t count = runs.size();
        // Each run's ROW records where the table holds them.
        const std::span<const tRowSpec> all(table.Rows);
        std::vector<std::span<const tRowSpec>> rowsOf(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t end = i + 1 < count ? runs[i + 1] : table.Rows.size();
            rowsOf[i] = all.subspan(runs[i], end - runs[i]);
        }
        std::vector<tBiffWriter> apart;
        for (std::size_t i = 1; i < count; ++i) {
            apart.push_back(tBiffWriter::HoldingFrom(0));
        }
        std::vector<std::vector<std::uint32_t>> dbcells(count);
        tBiffWriter& head = *Out_;
        RunOnThreads(count, [&](std::size_t i) {
            tBiffWriter& out = i == 0 ? head : apart[i - 1];
            if (i > 0) {
                std::size_t cells = 0;
                for (const tRowSpec& row : rowsOf[i]) {
                    cells += sheet.Row(row.Row).size();
                }
                out.Reserve(cells * 18 + rowsOf[i].size() * 64);
            }
            dbcells[i] = WriteRows(out, sheet, recs, rowsOf[i]);
        });
        table.DbCells = std::move(dbcells[0]);
        std::size_t at = head.Pos();
        for (std::size_t i = 1; i < count; ++i) {
            for (const std::uint32_t pos : dbcells[i]) {
                table.DbCells.push_back(static_cast<std::uint32_t>(at + pos));
            }
            at += apart[i - 1].Bytes().size();
            Apart_.push_back(std::move(apart[i - 1].Bytes()));
        }
        TailStart_ = at;
        Tail_ = std::make_unique<tBiffWriter>(tBiffWriter::HoldingFrom(at));
        Out_ = Tail_.get();
    }

    // The writer holding the stream position: the sheet's first part once the rest went on
    // in parts of their own.
    tBiffWriter& WriterAt(std::size_t at) { return Tail_ && at < TailStart_ ? *Head_ : *Out_; }

    // The INDEX record's positions: DEFCOLWIDTH (or DIMENSIONS) and each DBCELL.
    void PatchIndex(const tCellTable& table) {
        if (!table.IndexPos) {
            return;
        }
        const std::size_t at = *table.IndexPos;
        tBiffWriter& out = WriterAt(at);
        out.Patch32(at + 4 + 12,
                    static_cast<std::uint32_t>(table.DefColWidthPos.value_or(table.DimensionsPos)));
        for (std::size_t b = 0; b < table.DbCells.size() && b < table.Blocks; ++b) {
            out.Patch32(at + 4 + 16 + 4 * b, table.DbCells[b]);
        }
    }

    // An unchanged cell keeps its record (a MULRK or MULBLANK cell becomes its own RK or
    // BLANK); a changed one is written from its value.
    void WriteKeptOrNewCell(tBiffWriter& out, const tRecordList& recs, std::uint32_t row,
                            std::uint16_t col, const tCell& c) {
        if (c.Origin == kNoOrigin || c.Origin >= recs.size()) {
            WriteNewCell(out, row, col, c);
            return;
        }
        const std::size_t i = c.Origin;
        const tBiffRecord& r = recs[i];
        const std::string_view d = Payload(r);
        const std::size_t end = tXlsSource::ContinuationEnd(recs, i);
        switch (r.Id) {
        case kMulRk:
        case kMulBlank: {
            const std::size_t width = r.Id == kMulRk ? 6 : 2;
            const std::uint16_t first = d.size() >= 4 ? Get16(d, 2) : 0;
            const std::size_t at = 4 + (static_cast<std::size_t>(col) - first) * width;
            if (col < first || at + width + 2 > d.size()) {
                WriteNewCell(out, row, col, c);
                return;
            }
            tRecordData one;
            one.U16(static_cast<std::uint16_t>(row)).U16(col).U16(Get16(d, at));
            if (r.Id == kMulRk) {
                one.U32(Get32(d, at + 2));
            }
            out.Record(r.Id == kMulRk ? kRk : kBlank, one);
            return;
        }
        case kFormula: {
            std::string raw(RawGroup(recs, i, end));
            if (raw.size() >= 4 + 16) {
                Set16(raw, 4 + 14, Get16(raw, 4 + 14) | 0x0001);
            }
            out.Raw(raw);
            for (std::size_t j = end; j < recs.size() && IsFormulaAttachment(recs[j].Id);) {
                const std::size_t jend = tXlsSource::ContinuationEnd(recs, j);
                std::string att(RawGroup(recs, j, jend));
                if (recs[j].Id == kArray && att.size() >= 4 + 8) {
                    Set16(att, 4 + 6, Get16(att, 4 + 6) | 0x0001);
                }
                out.Raw(att);
                j = jend;
            }
            // A shared or array formula whose first cell was replaced follows its next cell.
            if (const auto tokens = FormulaTokens(d);
                tokens && tokens->size() == 5 && static_cast<std::uint8_t>((*tokens)[0]) == 0x01) {
                const std::uint32_t key =
                    static_cast<std::uint32_t>(Get16(*tokens, 1)) << 8 | Get16(*tokens, 3);
                const auto it = Orphans_.find(key);
                if (it != Orphans_.end()) {
                    out.Raw(it->second);
                    Orphans_.erase(it);
                }
            }
            return;
        }
        case kNumber:
        case kRk:
        case kLabelSst:
        case kLabel:
        case kRString:
        case kBlank:
        case kBoolErr:
            out.Raw(RawGroup(recs, i, end));
            return;
        default:
            WriteNewCell(out, row, col, c);
            return;
        }
    }

    const tWorkbook& Book_;
    const tXlsSource& Src_;
    std::string_view Stream_;
    tBiffWriter* Out_ = nullptr; // while Write runs
    std::vector<std::int32_t> NewIndexOfOld_;
    bool SheetsMoved_ = false;
    std::int32_t Active_ = 0;
    std::uint32_t OldActive_ = 0;
    bool ActiveChanged_ = false;
    std::vector<bool> IsCellXf_;
    static constexpr std::uint16_t kNoXf = 0xFFFF;
    std::map<std::uint32_t, std::uint16_t> RowXf_; // rows with a format of their own
    std::vector<std::uint16_t> ColXf_;             // per column: its COLINFO format
    std::uint16_t DefaultXf_ = 15;
    std::vector<bool> Changed_;
    std::vector<std::vector<bool>> NeedsRecalc_;     // per sheet copied: per record, mark it
    std::vector<bool> ChangedOld_;                   // per original sheet: written to
    std::vector<std::array<std::uint16_t, 3>> Xtis_; // EXTERNSHEET: SUPBOOK, first, last
    std::optional<std::uint16_t> OwnSupbook_;
    std::vector<int> NameReach_; // per NAME: -1 not known yet, 0 no, 1 yes
    std::uint32_t OldUnique_ = 0;
    std::uint32_t Uses_ = 0;
    std::vector<std::uint32_t> New_;                         // workbook strings new to the SST
    std::unordered_map<std::uint32_t, std::uint32_t> SstOf_; // workbook string -> SST index
    std::vector<std::size_t> SheetOffsetAt_;
    std::map<std::uint32_t, std::string> Orphans_; // (row << 8 | col) of a replaced host
    std::map<std::size_t, std::vector<std::string>> MadeSheets_; // by sheet: its measured parts
    tBiffWriter* Head_ = nullptr;       // a held sheet's first part, while it is made
    std::vector<std::string> Apart_;    // its cell table's runs made apart, after Head_
    std::unique_ptr<tBiffWriter> Tail_; // the rest of it, after them
    std::size_t TailStart_ = 0;
    const tXlsSheetSource* RecordsFor_ = nullptr; // whose records Records_ holds
    tRecordList Records_;
};

// The compound file tree as it was read, with the workbook stream's node filled in by
// workbookStream instead.
cfb::tCfbNode TreeOf(const tCompoundFile& file, std::uint32_t id, std::uint32_t workbook,
                     const std::function<void(cfb::tCfbNode&)>& workbookStream, int depth) {
    if (depth > 64) {
        throw tFormatError("compound file: storages nested too deep");
    }
    const tCfbEntry& e = file.Entries.at(id);
    cfb::tCfbNode node;
    node.Name = e.Name;
    node.IsStorage = e.Type == tCfbObjectType::Storage || e.Type == tCfbObjectType::Root;
    node.Clsid = e.Clsid;
    node.StateBits = e.StateBits;
    node.Created = e.Created;
    node.Modified = e.Modified;
    if (e.Type == tCfbObjectType::Stream) {
        if (id == workbook) {
            workbookStream(node);
        } else {
            node.Data = e.Bytes();
        }
    }
    if (node.IsStorage) {
        for (std::uint32_t child : file.Children(id)) {
            const auto type = file.Entries.at(child).Type;
            if (type == tCfbObjectType::Storage || type == tCfbObjectType::Stream) {
                node.Children.push_back(TreeOf(file, child, workbook, workbookStream, depth + 1));
            }
        }
    }
    return node;
}

} // namespace

struct tXlsRewrite::tParts {
    tParts(const tWorkbook& book, const tXlsSource& source)
        : Rewriter(book, source), Measured(tBiffWriter::Measuring()) {
        Rewriter.Write(Measured);
        if (source.File.Entries.empty()) {
            throw tFormatError("compound file: no root entry");
        }
        Tree = TreeOf(
            source.File, 0, source.WorkbookEntry,
            [this](cfb::tCfbNode& node) {
                node.MadeSize = Measured.Pos();
                node.Make = [this](const cfb::tByteSink& sink) {
                    tBiffWriter out = tBiffWriter::Sending(Measured, sink);
                    Rewriter.Write(out);
                };
            },
            0);
        try {
            Writer = std::make_unique<cfb::tCompoundWriter>(Tree);
        } catch (const std::invalid_argument& e) {
            throw tFormatError(std::string("compound file: ") + e.what());
        }
    }

    tRewriter Rewriter;
    tBiffWriter Measured;
    cfb::tCfbNode Tree;
    std::unique_ptr<cfb::tCompoundWriter> Writer;
};

tXlsRewrite::tXlsRewrite(const tWorkbook& book, const tXlsSource& source) {
    if (book.Sheets.empty()) {
        throw tFormatError("a workbook needs at least one sheet");
    }
    Parts_ = std::make_unique<tParts>(book, source);
}

tXlsRewrite::~tXlsRewrite() = default;

std::size_t tXlsRewrite::FileSize() const {
    return Parts_->Writer->FileSize();
}

void tXlsRewrite::Write(const cfb::tByteSink& out) const {
    Parts_->Writer->Write(out);
}

std::string RewriteXls(const tWorkbook& book, const tXlsSource& source) {
    if (book.Sheets.empty()) {
        throw tFormatError("a workbook needs at least one sheet");
    }
    tBiffWriter out;
    tRewriter(book, source).Write(out);
    const std::string stream = std::move(out.Bytes());
    if (source.File.Entries.empty()) {
        throw tFormatError("compound file: no root entry");
    }
    const cfb::tCfbNode root = TreeOf(
        source.File, 0, source.WorkbookEntry, [&](cfb::tCfbNode& node) { node.Data = stream; }, 0);
    try {
        return cfb::WriteCompoundFile(root);
    } catch (const std::invalid_argument& e) {
        throw tFormatError(std::string("compound file: ") + e.what());
    }
}

} // namespace sheetrun::engine
