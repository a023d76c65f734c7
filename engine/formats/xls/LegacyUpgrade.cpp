/*
 * Turns a BIFF2-5 stream, together with the workbook loaded from it and perhaps edited since, into
 * a BIFF8 stream. One pass gathers the legacy records; the formats, formulas and names in them are
 * then converted, and the result is written as globals followed by one substream per sheet.
 * Values, sheet names and sheet order come from the workbook, while formats, sizes, view settings
 * and formula tokens come from the old records, matched by sheet index and record offset.
 * Converting formulas and names fills a shared table of sheet references, so it must be finished
 * before the globals are written.
 */
#include "engine/formats/xls/LegacyUpgrade.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/Formats.h"
#include "engine/formats/xls/BiffRecords.h"
#include "engine/formats/xls/BiffWriter.h"
#include "engine/formats/xls/FormulaReach.h"
#include "engine/formats/xls/LegacyCodepage.h"
#include "engine/formats/xls/LegacyStyles.h"
#include "engine/formats/xls/LegacyTokens.h"
#include "engine/formats/xls/XlsCellTable.h"
#include "engine/formats/xls/XlsSheetWriter.h"
#include "engine/formats/xls/XlsWriter.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

// Marks a deleted sheet in NewPos_ and a cell without a kept formula in tCellOut. Zero cannot do
// that, being a valid index in both.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Data is a view, either into the source stream or into Joined_ when CONTINUE records were merged,
// so copying a tRec is cheap but the copy must not outlive those two.
struct tRec {
    std::uint16_t Id = 0;
    // The key that leads from a loaded cell back to its record: tCell::Origin is looked up among
    // these offsets.
    std::uint32_t Offset = 0;
    std::string_view Data; // CONTINUE records joined
};

// In BIFF2 the width and the format of a column come from separate records, so either can be
// missing. HasWidth is needed because a width of 0 is a value of its own.
struct tColumn {
    std::uint16_t Width = 0;
    std::uint16_t Xf = 0xFFFF; // BIFF8 XF; 0xFFFF for none
    std::uint16_t Flags = 0;
    bool HasWidth = false;
};

// Flags follows the BIFF8 ROW record: 0x0080 says that the row has its own format, whose XF index
// starts at bit 16, and 0x0040 marks a custom height. Heights are in twips, so 0x00FF is 255 / 20
// = 12.75 points.
struct tRowInfo {
    std::uint16_t Height = 0x00FF;
    std::uint32_t Flags = 0x0100; // BIFF8 option flags, XF included
    bool Custom = false;
};

// The range is inclusive at both ends. Tokens and Extra are views into record data and are
// converted anew for each cell that uses the formula, since its relative references depend on the
// cell.
struct tShared {
    std::uint16_t Row1, Row2;
    std::uint8_t Col1, Col2;
    std::string_view Tokens, Extra;
};

// One legacy sheet as the stream has it.
struct tLegacySheet {
    // Records and Ixfe grow together and share one index, the one that ByOffset and ByCell give
    // out.
    std::vector<tRec> Records;
    std::unordered_map<std::uint32_t, std::size_t> ByOffset; // cell record offset -> index
    // When several records claim the same cell, the last one in the stream wins.
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::size_t> ByCell; // (row, col) -> index
    std::vector<std::uint16_t> Ixfe; // per record: the IXFE in force (BIFF2)
    std::optional<std::uint16_t> DefaultRowHeight;
    std::optional<std::uint16_t> DefColWidth, StandardWidth;
    std::map<std::uint16_t, tColumn> Columns;
    std::map<std::uint32_t, tRowInfo> Rows;
    std::vector<std::string_view> Merged;
    std::optional<std::uint16_t> Window2Options;
    // Ten bytes ready to be a BIFF8 PANE body, or empty when the sheet has no pane record of
    // sufficient length.
    std::string Pane;
    std::vector<tShared> Shared;
};

// An EXTERNSHEET entry of BIFF8: SUPBOOK 0 is this workbook, 1 the add-in functions.
struct tXti {
    std::uint16_t Book, First, Last;
    // Gives XtiIndex_ its key order, so that equal references are found again and share one entry.
    bool operator<(const tXti& o) const {
        return std::tie(Book, First, Last) < std::tie(o.Book, o.First, o.Last);
    }
};

// An EXTERNSHEET record of BIFF5 with the EXTERNNAME records after it.
struct tExtern {
    std::string_view Text;
    std::vector<std::string_view> Names;
};

// Serves a single upgrade: Write() appends to the member tables and at the end moves the output
// buffer away, so it must be called once per object.
class tUpgrader {
public:
    // Both arguments are kept by reference or view, so the workbook and the source stream must
    // outlive this object.
    tUpgrader(const tWorkbook& book, const tLegacySource& source)
        : Book_(book), Stream_(source.Stream) {}

    std::string Write() {
        // The order of these steps matters. Scan() finds the version and code page that the
        // decoder and the styles need, and the styles must be finished before MapSheets()
        // translates row and column formats. PrepareCells() and PrepareNames() need the new sheet
        // positions and fill the reference table that MarkRecalculation() and WriteGlobals() read.
        Scan();
        Text_.emplace(Codepage_);
        Styles_.emplace(Version_, *Text_);
        for (const tRec& r : StyleRecords_) {
            Styles_->Add(r.Id, r.Data);
        }
        Styles_->Finish();
        MapSheets();
        PrepareCells();
        PrepareNames();
        MarkRecalculation();
        Sst_ = CollectSharedStrings(Book_);
        WriteGlobals();
        for (std::size_t i = 0; i < Book_.Sheets.size(); ++i) {
            // A sheet's offset is known only when its substream is about to begin, so the zero
            // written in its BOUNDSHEET record is replaced here.
            Out_.Patch32(SheetOffsetAt_[i], static_cast<std::uint32_t>(Out_.Pos()));
            WriteSheet(i);
        }
        std::string& bytes = Out_.Bytes();
        // Compound files keep streams under 4096 bytes in the mini stream. Zeros after the last
        // EOF record bring a small workbook up to that cutoff, so it counts as a regular stream.
        if (bytes.size() < 4096) {
            bytes.resize(4096, '\0');
        }
        // The explicit move is needed because bytes is a reference to the writer's buffer; a plain
        // return would copy it.
        return std::move(bytes);
    }

private:
    // ---- reading the legacy stream ----

    // The record at pos, CONTINUE records joined; false at the end of the stream.
    // The record at pos, joined with its CONTINUEs (kept for the records' lifetime); a stray
    // CONTINUE is a record of its own.
    bool Next(std::size_t& pos, tRec& rec) {
        // A position equal to the stream size is an ordinary end and gives false further down; one
        // beyond it comes from a bad offset and is raised as an error by the seek.
        if (pos > Stream_.size()) {
            tByteCursor(Stream_, "BIFF stream").Seek(pos); // refuses it
        }
        tRecordCursor cur(Stream_, pos, Stream_.size(), "BIFF stream");
        tBiffRecord r;
        if (!cur.Next(r)) {
            return false;
        }
        rec.Offset = r.Offset;
        rec.Id = r.Id;
        rec.Data = cur.Data(r);
        if (r.Id != kContinue) {
            const std::string_view joined = cur.Joined(r);
            // A different data pointer means that CONTINUE records were merged into a new buffer.
            // That text is copied into Joined_, because rec is kept long after this local cursor
            // is gone.
            if (joined.data() != rec.Data.data()) {
                rec.Data = Joined_.emplace_back(joined);
            }
        }
        // Read after the join, so that the caller's next call starts behind the CONTINUE records
        // as well.
        pos = cur.Pos();
        return true;
    }

    // Splits the stream into workbook-wide records and per-sheet records without converting them
    // yet. Sheets_ ends up in BOUNDSHEET order, which is the numbering that SourceIndex and the
    // legacy 3-D references use.
    void Scan() {
        std::size_t pos = 0;
        tRec bof;
        if (!Next(pos, bof) || !IsBof(bof.Id) || bof.Data.size() < 2) {
            throw tFormatError("legacy workbook: the stream does not start with a BOF record");
        }
        tByteCursor bofFields(bof.Data, "BOF");
        const std::uint16_t version = bofFields.U16();
        // A BOF record too short to hold a type is taken as a worksheet.
        const std::uint16_t type = bofFields.Left() >= 2 ? bofFields.U16() : kBofWorksheet;
        Version_ = LegacyVersion(bof.Id, version);
        if (!LegacyHasGlobals(Version_, type)) {
            // One worksheet: its stream holds the formats and names as well.
            tLegacySheet& sheet = Sheets_.emplace_back();
            // Passing true sends the sheet's records through Global() too, since no separate
            // globals exist in this layout. The sheet gets legacy index 0.
            ScanSheet(pos, sheet, true);
            return;
        }
        std::vector<std::uint32_t> offsets;
        tRec rec;
        while (Next(pos, rec) && rec.Id != kEof) {
            Global(rec);
            if (rec.Id == kBoundSheet && rec.Data.size() >= 4) {
                // The first four bytes of BOUNDSHEET are the stream position of the sheet's BOF
                // record.
                offsets.push_back(tByteCursor(rec.Data, "BOUNDSHEET").U32());
            }
        }
        // Every offset gets a slot, even if no BOF is found there. Such a sheet stays empty but
        // keeps its place, so the indexes of the sheets after it do not shift.
        Sheets_.resize(offsets.size());
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            std::size_t at = offsets[i];
            tRec first;
            if (at < Stream_.size() && Next(at, first) && IsBof(first.Id)) {
                ScanSheet(at, Sheets_[i], false);
            }
        }
    }

    // Records that belong to the workbook as a whole.
    void Global(const tRec& rec) {
        switch (rec.Id) {
        case kCodePage:
            if (rec.Data.size() >= 2) {
                // A later CODEPAGE record replaces an earlier one. Nothing is decoded during the
                // scan, so the record may stand after the names and fonts that depend on it.
                Codepage_ = tByteCursor(rec.Data, "CODEPAGE").U16();
            }
            break;
        case kName:
        case kName34:
            NameRecords_.push_back(rec);
            break;
        case kExternSheet:
            if (!rec.Data.empty()) {
                tByteCursor c(rec.Data, "EXTERNSHEET");
                const std::uint8_t length = c.U8();
                // The length byte is capped by what the record holds, so a short record gives a
                // shorter text instead of an error.
                Externs_.push_back({c.Bytes(std::min<std::size_t>(length, c.Left())), {}});
            }
            break;
        case kExternName:
            // An EXTERNNAME belongs to the EXTERNSHEET before it; one that comes before any
            // EXTERNSHEET has no owner and is dropped.
            if (!Externs_.empty()) {
                Externs_.back().Names.push_back(rec.Data);
            }
            break;
        case 0x0031:
        case 0x0231:
        case 0x0045:
        case 0x001E:
        case 0x041E:
        case 0x0043:
        case 0x0243:
        case 0x0443:
        case 0x00E0:
        case 0x0293:
        case 0x0092:
            // Held back in stream order until Write() has a decoder for the code page.
            StyleRecords_.push_back(rec);
            break;
        default:
            break;
        }
    }

    // Tells which records carry a row, a column and a format. The ids 1 to 5 count as cells in
    // BIFF2 alone, while the others count in every version.
    static bool IsCell(std::uint16_t id, int version) {
        switch (id) {
        case 0x0001:
        case 0x0002:
        case 0x0003:
        case 0x0004:
        case 0x0005:
            return version == 2;
        case kFormula:
        case kFormula3:
        case kFormula4:
        case 0x0201:
        case 0x0203:
        case 0x0204:
        case 0x0205:
        case 0x027E:
        case 0x00D6:
        case kMulRk:
        case kMulBlank:
            return true;
        default:
            return false;
        }
    }

    // Reads the body of one sheet up to its EOF record and leaves pos behind it. The caller has
    // already consumed the BOF record.
    void ScanSheet(std::size_t& pos, tLegacySheet& sheet, bool whole) {
        tRec rec;
        tNesting nesting;
        // Counts the BOF that the caller has read, so that the depth returns to 0 at this sheet's
        // own EOF and not at that of a chart inside it.
        nesting.Take(kBof);
        std::uint16_t ixfe = 0;
        while (Next(pos, rec)) {
            const bool body = nesting.Take(rec.Id);
            if (nesting.Depth() == 0) {
                return;
            }
            if (!body) {
                continue; // an embedded chart
            }
            if (whole) {
                Global(rec);
            }
            if (rec.Id == kIxfe && rec.Data.size() >= 2) {
                // The IXFE value holds for the cells that follow it until the next one. It is
                // stored per record because RecordXf() looks cells up later and in another order.
                ixfe = tByteCursor(rec.Data, "IXFE").U16();
            }
            const std::size_t index = sheet.Records.size();
            sheet.Records.push_back(rec);
            sheet.Ixfe.push_back(ixfe);
            // Six bytes are the least that hold a row, a column and a two-byte format.
            if (IsCell(rec.Id, Version_) && rec.Data.size() >= 6) {
                sheet.ByOffset.emplace(rec.Offset, index);
                tByteCursor fields(rec.Data, "cell record");
                const tCellAddress at = ReadCellAddress(fields);
                std::uint16_t last = at.Col;
                if (rec.Id == kMulRk || rec.Id == kMulBlank) {
                    fields.Seek(rec.Data.size() - 2); // the last column closes the record
                    last = fields.U16();
                }
                // A multi-cell record is entered under each of its columns: with a first column of
                // 3 and a last of 5, columns 3, 4 and 5 all lead to it. The 32-bit counter cannot
                // wrap when last is 0xFFFF, and kMaxCols ends the loop there.
                for (std::uint32_t c = at.Col; c <= last && c < kMaxCols; ++c) {
                    sheet.ByCell[{at.Row, static_cast<std::uint16_t>(c)}] = index;
                }
            }
        }
    }

    // ---- sheets and cells ----

    void MapSheets() {
        // A legacy sheet that no current sheet names as its source keeps kNone, which Xti() turns
        // into a reference to a deleted sheet.
        NewPos_.assign(Sheets_.size(), kNone);
        for (std::size_t i = 0; i < Book_.Sheets.size(); ++i) {
            const std::int32_t s = Book_.Sheets[i]->SourceIndex;
            if (s >= 0 && static_cast<std::size_t>(s) < Sheets_.size()) {
                NewPos_[static_cast<std::size_t>(s)] = static_cast<std::uint32_t>(i);
            }
        }
        // Settings are read here rather than during the scan because they translate XF indexes,
        // which needs the finished styles.
        for (std::size_t s = 0; s < Sheets_.size(); ++s) {
            ReadSheetSettings(Sheets_[s]);
        }
    }

    // Finds the BIFF8 XF of one cell from its legacy record. BIFF2 records carry three attribute
    // bytes after the address, later ones an XF index, and multi-cell records one index per
    // column. A record too short for its format gives the default XF.
    std::uint16_t RecordXf(const tLegacySheet& sheet, std::size_t index, std::uint16_t col) {
        const tRec& r = sheet.Records[index];
        tByteCursor c(r.Data, "cell record");
        const tCellAddress first = ReadCellAddress(c);
        if (Version_ == 2 && r.Id <= kFormula) {
            if (c.Left() < 3) {
                return tLegacyStyles::kDefaultXf;
            }
            // The bytes are read into variables first because C++ does not fix the order in which
            // call arguments are evaluated.
            const std::uint8_t a0 = c.U8();
            const std::uint8_t a1 = c.U8();
            return Styles_->Biff2Xf(a0, a1, c.U8(), sheet.Ixfe[index]);
        }
        if (r.Id == kMulRk || r.Id == kMulBlank) {
            const std::size_t skip =
                static_cast<std::size_t>(col - first.Col) * (r.Id == kMulRk ? 6u : 2u);
            // An MULRK entry is a 2-byte XF and a 4-byte number, a MULBLANK entry the XF alone.
            // For column 5 of an MULRK starting at column 3, 2 * 6 = 12 bytes are skipped. A
            // column before the first would give a meaningless distance, hence the test before the
            // skip.
            if (col < first.Col || skip > c.Left()) {
                return tLegacyStyles::kDefaultXf;
            }
            c.Skip(skip);
        }
        if (c.Left() < 2) {
            return tLegacyStyles::kDefaultXf;
        }
        return Styles_->Xf(c.U16());
    }

    // Collects the settings that WriteSheet() and DefaultXf() use later. When a setting occurs
    // more than once the last record wins, except for merged ranges and shared formulas, which add
    // up. Records too short for their fields are ignored.
    void ReadSheetSettings(tLegacySheet& sheet) {
        for (const tRec& r : sheet.Records) {
            const std::string_view d = r.Data;
            tByteCursor c(d, "sheet record");
            switch (r.Id) {
            case kDefaultRowHeight2:
                if (d.size() >= 2) {
                    // The top bit is a flag and not part of the height.
                    sheet.DefaultRowHeight = c.U16() & 0x7FFF;
                }
                break;
            case kDefaultRowHeight:
                if (d.size() >= 4) {
                    c.Skip(2); // flags
                    sheet.DefaultRowHeight = c.U16();
                }
                break;
            case kDefColWidth:
                if (d.size() >= 2) {
                    sheet.DefColWidth = c.U16();
                }
                break;
            case kStandardWidth:
                if (d.size() >= 2) {
                    sheet.StandardWidth = c.U16();
                }
                break;
            case kColInfo:
                if (d.size() >= 10) {
                    const std::uint16_t first = c.U16();
                    // Limits a range that runs past the sheet; a first column beyond the last
                    // gives no columns at all.
                    const std::uint16_t last = std::min<std::uint16_t>(c.U16(), kMaxCols - 1);
                    const std::uint16_t width = c.U16();
                    const std::uint16_t xf = c.U16();
                    const std::uint16_t flags = c.U16();
                    for (std::uint32_t k = first; k <= last; ++k) {
                        tColumn& col = sheet.Columns[static_cast<std::uint16_t>(k)];
                        col.Width = width;
                        col.HasWidth = true;
                        col.Xf = Styles_->Xf(xf);
                        col.Flags = flags;
                    }
                }
                break;
            case kColWidth:
                if (d.size() >= 4) {
                    const std::uint8_t first = c.U8();
                    const std::uint8_t last = c.U8();
                    const std::uint16_t width = c.U16();
                    for (std::uint32_t k = first; k <= last; ++k) {
                        // Width and HasWidth are set on their own, so a format that a column
                        // default record gave this column is kept whichever of the two comes
                        // first.
                        tColumn& col = sheet.Columns[static_cast<std::uint16_t>(k)];
                        col.Width = width;
                        col.HasWidth = true;
                    }
                }
                break;
            case kColumnDefault:
                if (d.size() >= 4) {
                    // The last column is exclusive here, unlike in the two width records above: 2
                    // and 5 cover columns 2, 3 and 4.
                    const std::uint16_t first = c.U16();
                    const std::uint16_t last = c.U16();
                    // One attribute block per column, as far as the record holds them.
                    for (std::uint32_t k = first; k < last && k < kMaxCols && c.Left() >= 3; ++k) {
                        const std::uint8_t a0 = c.U8();
                        const std::uint8_t a1 = c.U8();
                        sheet.Columns[static_cast<std::uint16_t>(k)].Xf =
                            Styles_->Biff2Xf(a0, a1, c.U8(), 0);
                    }
                }
                break;
            case kRow2:
            case kRow:
                ReadRow(sheet, r);
                break;
            case kMergedCells:
                // The record is written again byte for byte, so its size must agree exactly with
                // its count: 3 ranges need 2 + 3 * 8 = 26 bytes.
                if (d.size() >= 2 && d.size() == 2u + 8u * c.U16()) {
                    sheet.Merged.push_back(d);
                }
                break;
            case kWindow2:
                if (d.size() >= 2) {
                    sheet.Window2Options = c.U16();
                }
                break;
            case kWindow2Biff2:
                if (d.size() >= 5) {
                    std::uint16_t o = 0;
                    // BIFF2 spends a whole byte on each view option. Byte n becomes bit n, so 0,
                    // 1, 1, 0, 1 gives 0x16, and the 0x0020 added below makes it 0x36.
                    for (int bit = 0; bit < 5; ++bit) {
                        o = static_cast<std::uint16_t>(o | (c.U8() != 0 ? 1u << bit : 0u));
                    }
                    sheet.Window2Options = static_cast<std::uint16_t>(o | 0x0020);
                }
                break;
            case kPane:
                if (d.size() >= 9) {
                    // The nine bytes read are padded with a zero to the ten that a BIFF8 PANE
                    // record has.
                    sheet.Pane.assign(c.Bytes(9));
                    sheet.Pane.push_back('\0');
                }
                break;
            case kShrFmla:
                if (d.size() >= 10) {
                    tShared shared;
                    shared.Row1 = c.U16();
                    shared.Row2 = c.U16();
                    shared.Col1 = c.U8();
                    shared.Col2 = c.U8();
                    c.Skip(2); // flags
                    const std::uint16_t size = c.U16();
                    // Without its full token array a shared formula is not recorded, and the cells
                    // that point to it keep their values.
                    if (size <= c.Left()) {
                        shared.Tokens = c.Bytes(size);
                        shared.Extra = c.Rest();
                        sheet.Shared.push_back(shared);
                    }
                }
                break;
            default:
                break;
            }
        }
    }

    // Translates a ROW record into BIFF8 height and flags. The two legacy layouts agree on the
    // first eight bytes and differ after them, so a record that ends there still gives the height.
    // A second record for the same row replaces the first.
    void ReadRow(tLegacySheet& sheet, const tRec& r) {
        const std::string_view d = r.Data;
        if (d.size() < 8) {
            return;
        }
        tByteCursor c(d, "ROW");
        const std::uint16_t row = c.U16();
        c.Skip(4); // the columns
        tRowInfo info;
        const std::uint16_t height = c.U16();
        // The top bit of the height says that the row has the default height: 0x80FF gives 255 and
        // Custom false, 0x0190 gives 400 and Custom true.
        info.Height = height & 0x7FFF;
        info.Custom = (height & 0x8000) == 0;
        if (r.Id == kRow2) {
            if (d.size() >= 18) {
                c.Skip(2);
                // This byte tells whether the attributes and XF index further on apply; if it is 0
                // the row has no format of its own.
                const bool hasAttributes = c.U8() != 0;
                c.Skip(2);
                // The XF index when the file has XF records, else the attributes.
                const auto a0 = static_cast<std::uint8_t>(c.U8() | 0x3F);
                const std::uint8_t a1 = c.U8();
                const std::uint8_t a2 = c.U8();
                const std::uint16_t xfIndex = c.U16();
                if (hasAttributes) {
                    const std::uint16_t xf = Styles_->Biff2Xf(a0, a1, a2, xfIndex);
                    info.Flags |= 0x0080 | static_cast<std::uint32_t>(xf) << 16;
                }
            }
        } else if (d.size() >= 16) {
            c.Skip(4);
            const std::uint32_t flags = c.U32();
            // Keeps the low option byte and bits 28 and 29. The XF index in between is dropped,
            // because it counts legacy XF records and must be translated first.
            info.Flags = (flags & 0x300000FF) | 0x0100;
            if (flags & 0x0080) {
                const std::uint16_t xf =
                    Styles_->Xf(static_cast<std::uint16_t>((flags >> 16) & 0x0FFF));
                // For example, 0x000F0180 has 0x0080 set and legacy XF 15; what lands at bit 16 is
                // the BIFF8 index that the styles give for 15.
                info.Flags |= static_cast<std::uint32_t>(xf) << 16;
            } else {
                info.Flags &= ~0x0080u;
            }
        }
        if (!info.Custom) {
            // Keeps the BIFF8 flag for a custom height in step with Custom, whatever the legacy
            // flags said.
            info.Flags &= ~0x0040u;
        }
        sheet.Rows[row] = info;
    }

    // What a cell of a sheet is written as, worked out before the globals are.
    struct tCellOut {
        // Stays at the default when the cell has no legacy sheet or its record cannot be found.
        std::uint16_t Xf = tLegacyStyles::kDefaultXf;
        std::uint32_t Formula = kNone; // index into Formulas_
    };
    // A converted formula waiting to be written. It is kept apart from the cell because
    // MarkRecalculation() may still change Flags after all formulas are known.
    struct tFormulaOut {
        std::uint16_t Flags = 0;
        tBiff8Formula Code;
        std::size_t Sheet = 0; // new sheet position
    };

    // Builds the callbacks through which the token converter asks for reference entries. Each
    // successful call may add an entry to Xtis_, so converting a formula changes the globals. The
    // callbacks hold this object's address and the context must not outlive it.
    tLegacyTokenContext TokenContext(std::optional<std::uint16_t> baseRow = std::nullopt,
                                     std::optional<std::uint16_t> baseCol = std::nullopt) {
        tLegacyTokenContext c;
        c.Version = Version_;
        c.Text = &*Text_;
        c.Internal = [this](std::uint16_t first, std::uint16_t last) { return Xti(first, last); };
        c.OwnBook = [this]() -> std::optional<std::uint16_t> { return XtiOf({0, 0xFFFE, 0xFFFE}); };
        c.ExternalName = [this](std::uint16_t index) -> std::optional<std::uint16_t> {
            // ":" names the add-in functions; other workbooks are not carried over.
            if (index == 0 || index > Externs_.size() || Externs_[index - 1u].Text != ":") {
                return std::nullopt;
            }
            // The first add-in list used is the one that gets written. A formula that needs
            // another is refused, since the names of one EXTERNSHEET record fill the add-in
            // SUPBOOK and the name indexes of a second list would point at the wrong functions.
            if (!AddIns_) {
                AddIns_ = index;
            } else if (*AddIns_ != index) {
                return std::nullopt;
            }
            return XtiOf({1, 0xFFFE, 0xFFFE});
        };
        c.BaseRow = baseRow;
        c.BaseCol = baseCol;
        return c;
    }

    // Maps a legacy sheet range to its current positions and returns the entry for it.
    std::optional<std::uint16_t> Xti(std::uint16_t first, std::uint16_t last) {
        const auto map = [this](std::uint16_t s) -> std::uint16_t {
            return s < NewPos_.size() && NewPos_[s] != kNone
                       ? static_cast<std::uint16_t>(NewPos_[s])
                       : 0xFFFF;
        };
        std::uint16_t a = map(first), b = map(last);
        if (a == 0xFFFF || b == 0xFFFF) {
            // If either end is gone the whole range counts as deleted; an incoming 0xFFFF ends up
            // here too, as it has no place in NewPos_.
            a = b = 0xFFFF; // a deleted sheet
        } else if (a > b) {
            // Sheets may have been reordered: if legacy sheets 0 and 2 now stand at 4 and 3, the
            // range 0..2 becomes 3..4.
            std::swap(a, b);
        }
        return XtiOf({0, a, b});
    }

    // Returns the index of an entry, adding it on first use. Converted tokens hold these indexes,
    // so Xtis_ may be appended to but never reordered or trimmed.
    std::optional<std::uint16_t> XtiOf(tXti x) {
        const auto it = XtiIndex_.find(x);
        if (it != XtiIndex_.end()) {
            return it->second;
        }
        // The EXTERNSHEET record counts its entries in 16 bits, so no more than 0xFFFF can be
        // added.
        if (Xtis_.size() >= 0xFFFF) {
            return std::nullopt;
        }
        const auto index = static_cast<std::uint16_t>(Xtis_.size());
        Xtis_.push_back(x);
        XtiIndex_.emplace(x, index);
        return index;
    }

    // Locates the tokens in a FORMULA record of any legacy version and converts them. A nullopt
    // result makes the cell fall back to its plain value; flags receives the recalculation bits
    // that the record had.
    std::optional<tBiff8Formula> CellFormula(const tLegacySheet& sheet, const tRec& r,
                                             std::uint16_t& flags) {
        const std::string_view d = r.Data;
        const bool biff2 = Version_ == 2 && r.Id == kFormula;
        // Where the token count stands: after the result and options, and BIFF5's chain field.
        const std::size_t countAt = !biff2 && Version_ >= 5 && r.Id == kFormula ? 20 : 16;
        if (d.size() < countAt + (biff2 ? 1 : 2)) {
            return std::nullopt;
        }
        tByteCursor c(d, "FORMULA");
        const tCellAddress cell = ReadCellAddress(c);
        std::size_t size = 0;
        if (biff2) {
            // In BIFF2 the address (4), attributes (3) and result (8) put the one-byte options at
            // 15 and the one-byte token count at 16. Later versions have a 2-byte XF instead, so
            // their two-byte options start at 14.
            c.Seek(15);
            flags = c.U8() & 0x01;
            size = c.U8();
        } else {
            c.Seek(14);
            flags = c.U16() & 0x0003;
            c.Seek(countAt);
            size = c.U16();
        }
        if (size > c.Left()) {
            return std::nullopt;
        }
        const std::string_view tokens = c.Bytes(size);
        const std::string_view extra = c.Rest();
        if (!tokens.empty() && tokens[0] == 0x01 && Version_ >= 5 && tokens.size() == 5) {
            // tExp: a shared formula, expanded into this cell. Array formulas and tables keep
            // their values.
            tByteCursor exp(tokens, "tExp");
            exp.Skip(1);
            const std::uint16_t row = exp.U16();
            const std::uint16_t col = exp.U16();
            for (const tShared& s : sheet.Shared) {
                // The token names the first cell of the shared range. The current cell must also
                // lie inside that range, or the formula does not apply to it.
                if (s.Row1 == row && s.Col1 == col && cell.Row >= s.Row1 && cell.Row <= s.Row2 &&
                    cell.Col >= s.Col1 && cell.Col <= s.Col2) {
                    return ConvertLegacyTokens(s.Tokens, s.Extra, TokenContext(cell.Row, cell.Col));
                }
            }
            return std::nullopt;
        }
        return ConvertLegacyTokens(tokens, extra, TokenContext());
    }

    // Works out a format and perhaps a formula for each cell of the book. CellsOut_ gets exactly
    // one entry per cell entry, in the same order, because WriteSheet() pairs the two by position.
    void PrepareCells() {
        CellsOut_.resize(Book_.Sheets.size());
        for (std::size_t i = 0; i < Book_.Sheets.size(); ++i) {
            const tSheet& sheet = *Book_.Sheets[i];
            const std::int32_t source = sheet.SourceIndex;
            tLegacySheet* legacy = source >= 0 && static_cast<std::size_t>(source) < Sheets_.size()
                                       ? &Sheets_[static_cast<std::size_t>(source)]
                                       : nullptr;
            auto& out = CellsOut_[i];
            out.resize(sheet.RowCount());
            for (std::uint32_t row = 0; row < sheet.RowCount(); ++row) {
                for (const auto& e : sheet.Row(row)) {
                    out[row].push_back(Prepare(legacy, i, row, e.Col, e.Cell));
                }
            }
        }
    }

    // Decides the format and formula of one cell. A cell that still has its origin takes both from
    // that record; one written since takes a format alone, so an old formula cannot come back over
    // a new value.
    tCellOut Prepare(tLegacySheet* legacy, std::size_t sheetPos, std::uint32_t row,
                     std::uint16_t col, const tCell& cell) {
        tCellOut o;
        if (legacy == nullptr) {
            return o;
        }
        std::optional<std::size_t> index;
        if (cell.Origin != kNoOrigin) {
            const auto it = legacy->ByOffset.find(cell.Origin);
            if (it != legacy->ByOffset.end()) {
                index = it->second;
            }
        } else {
            // A value written since: the format of the cell it replaced, else its row's or
            // its column's, as the application does.
            const auto it = legacy->ByCell.find({static_cast<std::uint16_t>(row), col});
            if (it != legacy->ByCell.end()) {
                o.Xf = RecordXf(*legacy, it->second, col);
                return o;
            }
            o.Xf = DefaultXf(*legacy, row, col);
            return o;
        }
        if (!index) {
            return o;
        }
        o.Xf = RecordXf(*legacy, *index, col);
        const tRec& r = legacy->Records[*index];
        // Both sides must agree: the loaded cell still counts as a formula, and its record is one
        // that holds tokens.
        if (cell.Formula && (r.Id == kFormula || r.Id == kFormula3 || r.Id == kFormula4)) {
            std::uint16_t flags = 0;
            if (auto code = CellFormula(*legacy, r, flags)) {
                o.Formula = static_cast<std::uint32_t>(Formulas_.size());
                Formulas_.push_back({flags, std::move(*code), sheetPos});
            }
        }
        return o;
    }

    // Finds the format for a cell that the legacy sheet had no record of. A row format takes
    // precedence over a column format, and the default XF comes last.
    std::uint16_t DefaultXf(const tLegacySheet& legacy, std::uint32_t row,
                            std::uint16_t col) const {
        const auto r = legacy.Rows.find(row);
        if (r != legacy.Rows.end() && (r->second.Flags & 0x0080) != 0) {
            return static_cast<std::uint16_t>((r->second.Flags >> 16) & 0x0FFF);
        }
        const auto c = legacy.Columns.find(col);
        if (c != legacy.Columns.end() && c->second.Xf != 0xFFFF) {
            return c->second.Xf;
        }
        return tLegacyStyles::kDefaultXf;
    }

    // ---- names ----

    struct tNameOut {
        std::uint16_t Flags = 0;
        std::uint8_t Shortcut = 0;
        std::u16string Text;
        std::uint16_t Scope = 0; // one-based sheet position; 0 for the workbook
        std::string Formula;     // tokens and what follows them
        // Counts the tokens alone, although Formula also holds the data after them, because the
        // NAME record states the token size by itself.
        std::uint16_t TokenSize = 0;
        std::vector<std::u16string> Texts; // menu, description, help, status bar
        bool Unconverted = false;          // its formula has no BIFF8 form here
    };

    // Converts the names in stream order, one entry per record. Tokens refer to a name by its
    // one-based position, so a record that cannot be read must still take up a place.
    void PrepareNames() {
        for (const tRec& r : NameRecords_) {
            try {
                Names_.push_back(ConvertName(r));
            } catch (const tFormatError&) {
                // A NAME record too short for what it declares: the name cannot be kept.
                tNameOut placeholder;
                placeholder.Text = u"_Name" + Utf8ToUtf16(std::to_string(Names_.size() + 1));
                // Hides the placeholder. A failed third record, for instance, becomes a hidden
                // name called _Name3 without a formula.
                placeholder.Flags = 0x0001;
                Names_.push_back(std::move(placeholder));
            }
        }
    }

    // Reads a NAME record in one of three layouts: BIFF2 with one-byte flags and formula size,
    // BIFF3-4 with two-byte ones, and BIFF5, which adds a sheet index and the lengths of four
    // texts. The name, the tokens and the texts then follow in that order.
    tNameOut ConvertName(const tRec& r) {
        tByteCursor cur(r.Data, "NAME");
        tNameOut n;
        std::uint8_t nameLength = 0;
        std::size_t formulaSize = 0;
        std::uint16_t itab = 0;
        std::uint8_t textLengths[4] = {0, 0, 0, 0};
        if (r.Id == kName && Version_ == 2) {
            const std::uint8_t flags = cur.U8();
            cur.Skip(1);
            n.Shortcut = cur.U8();
            nameLength = cur.U8();
            formulaSize = cur.U8();
            // The BIFF2 flag bits move to their later places: 0x02 becomes 0x000A and 0x04 becomes
            // 0x0010, so 0x06 gives 0x001A.
            n.Flags = static_cast<std::uint16_t>((flags & 0x02) ? 0x000A : 0) |
                      static_cast<std::uint16_t>((flags & 0x04) ? 0x0010 : 0);
        } else {
            n.Flags = cur.U16();
            n.Shortcut = cur.U8();
            nameLength = cur.U8();
            formulaSize = cur.U16();
            if (r.Id == kName) {
                cur.Skip(2);
                itab = cur.U16();
                for (auto& l : textLengths) {
                    l = cur.U8();
                }
            }
        }
        const std::string_view raw = cur.Bytes(nameLength);
        const std::string_view tokens = cur.Bytes(std::min(formulaSize, cur.Left()));
        if (LegacyBuiltInName(Version_, n.Flags, raw) != nullptr) {
            // A built-in name is stored as one character holding its code. The cast to unsigned
            // comes first, so that a byte above 0x7F is not sign-extended.
            n.Text = std::u16string(1, static_cast<char16_t>(static_cast<std::uint8_t>(raw[0])));
        } else {
            const std::string utf8 = Text_->ToUtf8(raw);
            const int code = BuiltInNameCode(utf8);
            if (code >= 0 && Version_ == 2) {
                n.Text = std::u16string(1, static_cast<char16_t>(code));
                n.Flags |= 0x0020; // BIFF2 wrote built-in names in full
            } else {
                // With the built-in flag left on, the first character of an ordinary name would be
                // read as a code.
                n.Flags &= static_cast<std::uint16_t>(~0x0020);
                n.Text = Utf8ToUtf16(utf8);
            }
        }
        if (n.Text.empty()) {
            n.Text = u"_";
        }
        // The NAME record has one byte for the length, counted in UTF-16 units.
        if (n.Text.size() > 255) {
            n.Text.resize(255);
        }
        // Only BIFF5 names are local to a sheet.
        if (Version_ == 5 && itab > 0 && itab <= NewPos_.size() && NewPos_[itab - 1u] != kNone) {
            // Both numbers are one-based: an index of 3 means legacy sheet 2, and if that sheet
            // now stands first, Scope becomes 1.
            n.Scope = static_cast<std::uint16_t>(NewPos_[itab - 1u] + 1);
        }
        // Tokens cut short by the end of the record are not converted, and the name is kept with
        // an empty formula.
        if (tokens.size() == formulaSize) {
            // The array's own data (constant arrays) is not separated from the texts after it;
            // texts are read from what the tokens leave.
            tLegacyTokenContext context = TokenContext();
            context.Name = true;
            if (auto code = ConvertLegacyTokens(tokens, {}, context)) {
                n.TokenSize = static_cast<std::uint16_t>(code->Tokens.size());
                n.Formula = code->Tokens + code->Extra;
            } else {
                n.Unconverted = true;
            }
        }
        for (std::size_t i = 0; i < 4; ++i) {
            if (textLengths[i] > 0 && cur.Left() >= textLengths[i]) {
                std::u16string t = Utf8ToUtf16(Text_->ToUtf8(cur.Bytes(textLengths[i])));
                if (t.size() > 255) {
                    t.resize(255);
                }
                // All four slots are made as soon as one text exists, so that each text keeps the
                // place that its length byte has in the record.
                n.Texts.resize(4);
                n.Texts[i] = std::move(t);
            }
        }
        return n;
    }

    // ---- recalculation ----

    bool OwnName(std::uint16_t xti) const { return xti < Xtis_.size() && Xtis_[xti].Book == 0; }

    // Formulas that can reach a written sheet are calculated again when the file is opened.
    void MarkRecalculation() {
        std::vector<bool> changed(Book_.Sheets.size(), false);
        bool any = false;
        for (std::size_t i = 0; i < Book_.Sheets.size(); ++i) {
            // A sheet without a legacy source counts as changed, because the stored results were
            // calculated without it.
            changed[i] = Book_.Sheets[i]->Modified || Book_.Sheets[i]->SourceIndex < 0;
            any = any || changed[i];
        }
        if (!any) {
            return;
        }
        const auto externReaches = [&](std::uint16_t xti) {
            if (xti >= Xtis_.size()) {
                // An unknown entry counts as reaching a changed sheet: the cost is one needless
                // calculation, whereas the opposite guess could leave an old result.
                return true;
            }
            const tXti& x = Xtis_[xti];
            if (x.Book != 0) {
                return false; // add-in functions and other workbooks
            }
            // Entries for a deleted sheet or for the whole workbook hold 0xFFFF or 0xFFFE, so the
            // bound on s ends the loop at once and they reach nothing.
            for (std::uint32_t s = x.First; s <= x.Last && s < changed.size(); ++s) {
                if (changed[s]) {
                    return true;
                }
            }
            return false;
        };
        // Names reach what their formulas reach, through other names too. A name's plain
        // references point at the sheet of the formula that uses it, marked already.
        std::vector<int> nameReach(Names_.size(), -1);
        std::function<bool(std::uint16_t, int)> nameReaches = [&](std::uint16_t index, int depth) {
            // Name indexes are one-based. An index out of range, or a chain deeper than 32 names,
            // is treated as reaching a changed sheet, and the limit also bounds the recursion.
            if (index == 0 || index > Names_.size() || depth > 32) {
                return true;
            }
            // Holds -1 until the name has been looked at, then 0 or 1, so a name used by many
            // formulas is scanned once. The reference stays valid through the recursion because
            // nameReach does not grow.
            int& known = nameReach[index - 1u];
            if (known < 0) {
                known = 0; // a name that uses itself adds nothing
                const tNameOut& n = Names_[index - 1u];
                const tFormulaRefs refs =
                    ScanBiff8Formula(std::string_view(n.Formula).substr(0, n.TokenSize));
                // A formula that could not be scanned completely or could not be converted may
                // refer to anything, so it is assumed to reach a changed sheet.
                bool reaches = !refs.Complete || n.Unconverted;
                for (std::uint16_t x : refs.Externs) {
                    reaches = reaches || externReaches(x);
                }
                for (std::uint16_t m : refs.Names) {
                    reaches = reaches || nameReaches(m, depth + 1);
                }
                for (const auto& [xti, m] : refs.ExternNames) {
                    reaches = reaches || (OwnName(xti) && nameReaches(m, depth + 1));
                }
                known = reaches ? 1 : 0;
            }
            return known == 1;
        };
        for (tFormulaOut& f : Formulas_) {
            // On a changed sheet every formula is marked without looking at its tokens, since a
            // plain reference names no sheet and means the formula's own.
            bool reaches = changed[f.Sheet];
            if (!reaches) {
                const tFormulaRefs refs = ScanBiff8Formula(f.Code.Tokens);
                reaches = !refs.Complete;
                for (std::uint16_t x : refs.Externs) {
                    reaches = reaches || externReaches(x);
                }
                for (std::uint16_t m : refs.Names) {
                    reaches = reaches || nameReaches(m, 0);
                }
                for (const auto& [xti, m] : refs.ExternNames) {
                    reaches = reaches || (OwnName(xti) && nameReaches(m, 0));
                }
            }
            if (reaches) {
                f.Flags |= 0x0001;
            }
        }
    }

    // ---- writing ----

    std::int32_t ActiveSheet() const {
        const auto n = static_cast<std::int32_t>(Book_.Sheets.size());
        // An active sheet outside the book falls back to the first one, so WINDOW1 and the WINDOW2
        // options agree on an existing sheet.
        return Book_.ActiveSheet >= 0 && Book_.ActiveSheet < n ? Book_.ActiveSheet : 0;
    }

    // Writes everything before the first sheet. The order is that of BIFF8 globals: formats, sheet
    // list, external references, names and shared strings.
    void WriteGlobals() {
        Out_.Record(kBof, BiffBof(0x0005));
        Out_.Record(0x00E1, U16Body(1200)); // INTERFACEHDR
        Out_.Record(0x00C1, U16Body(0));    // MMS
        Out_.Record(0x00E2, std::string_view{});
        {
            tRecordData d; // WRITEACCESS: the user name, padded to the fixed size
            d.String16(u"sheetrun");
            d.Data.resize(112, ' ');
            Out_.Record(0x005C, d);
        }
        Out_.Record(kCodePage, U16Body(1200));
        Out_.Record(0x0161, U16Body(0)); // DSF
        {
            tRecordData d;
            for (std::size_t i = 0; i < Book_.Sheets.size(); ++i) {
                d.U16(static_cast<std::uint16_t>(i + 1));
            }
            Out_.Record(0x013D, d); // TABID
        }
        Out_.Record(0x009C, U16Body(14)); // FNGROUPCOUNT
        Out_.Record(0x0019, U16Body(0));  // WINDOWPROTECT
        Out_.Record(0x0012, U16Body(0));  // PROTECT
        Out_.Record(0x0013, U16Body(0));  // PASSWORD
        Out_.Record(0x01AF, U16Body(0));  // PROT4REV
        Out_.Record(0x01BC, U16Body(0));  // PROT4REVPASS
        {
            tRecordData d; // WINDOW1
            d.U16(0x0168).U16(0x001E).U16(0x3A5C).U16(0x2328).U16(0x0038);
            d.U16(static_cast<std::uint16_t>(ActiveSheet())).U16(0).U16(1).U16(600);
            Out_.Record(0x003D, d);
        }
        Out_.Record(0x0040, U16Body(0)); // BACKUP
        Out_.Record(0x008D, U16Body(0)); // HIDEOBJ
        Out_.Record(0x0022, U16Body(Book_.Date1904 ? 1 : 0));
        Out_.Record(0x000E, U16Body(1)); // PRECISION
        Out_.Record(0x01B7, U16Body(0)); // REFRESHALL
        Out_.Record(0x00DA, U16Body(0)); // BOOKBOOL
        Styles_->Write(Out_);
        Out_.Record(0x0160, U16Body(1)); // USESELFS
        for (const auto& sheet : Book_.Sheets) {
            const std::u16string name = Utf8ToUtf16(sheet->Name);
            if (name.empty() || name.size() > kMaxSheetName) {
                throw tFormatError("sheet name must have 1 to 31 characters");
            }
            tRecordData d;
            d.U32(0).U8(sheet->Visibility <= 2 ? sheet->Visibility : 0).U8(0).String8(name);
            // The offset field opens the BOUNDSHEET body, 4 bytes after the record begins because
            // the id and size take two bytes each. This must be noted before the record is
            // written, while Pos() still points at its start.
            SheetOffsetAt_.push_back(Out_.Pos() + 4);
            Out_.Record(kBoundSheet, d);
        }
        {
            tRecordData d;
            d.U16(1).U16(1);
            Out_.Record(0x008C, d); // COUNTRY
        }
        // The SUPBOOK for this workbook comes first and the one for add-ins second, which matches
        // the Book values 0 and 1 in the reference entries.
        if (!Xtis_.empty() || !Names_.empty()) {
            tRecordData book;
            book.U16(static_cast<std::uint16_t>(Book_.Sheets.size())).U8(0x01).U8(0x04);
            Out_.Record(kSupBook, book);
            if (AddIns_) {
                tRecordData addIns;
                addIns.U16(1).U8(0x01).U8(0x3A);
                Out_.Record(kSupBook, addIns);
                for (const std::string_view raw : Externs_[*AddIns_ - 1u].Names) {
                    // Flags, 4 bytes unused, the name, and #REF! as its formula.
                    tRecordData d;
                    std::string_view name;
                    // The length byte is at offset 6 and the name starts at 7. A shorter record
                    // still gets an entry with an empty name, so the indexes of the names after it
                    // stay right.
                    if (raw.size() > 7) {
                        tByteCursor c(raw, "EXTERNNAME");
                        c.Skip(6);
                        const std::uint8_t length = c.U8();
                        name = c.Bytes(std::min<std::size_t>(length, c.Left()));
                    }
                    std::u16string text = Utf8ToUtf16(Text_->ToUtf8(name));
                    if (text.size() > 255) {
                        text.resize(255);
                    }
                    d.U16(0).U32(0).String8(text).U16(2).U8(0x1C).U8(0x17);
                    Out_.Record(kExternName, d);
                }
            }
            tRecordData x;
            x.U16(static_cast<std::uint16_t>(Xtis_.size()));
            // Written in the order of creation, because the converted tokens already contain these
            // positions.
            for (const tXti& e : Xtis_) {
                x.U16(e.Book).U16(e.First).U16(e.Last);
            }
            Out_.Record(kExternSheet, x);
        }
        for (const tNameOut& n : Names_) {
            tRecordData d;
            d.U16(n.Flags).U8(n.Shortcut).U8(static_cast<std::uint8_t>(n.Text.size()));
            d.U16(n.TokenSize).U16(0).U16(n.Scope);
            for (std::size_t i = 0; i < 4; ++i) {
                // A name without texts has an empty vector and gets four zero lengths.
                d.U8(i < n.Texts.size() ? static_cast<std::uint8_t>(n.Texts[i].size()) : 0);
            }
            d.StringNoCount(n.Text).Bytes(n.Formula);
            for (const auto& t : n.Texts) {
                if (!t.empty()) {
                    d.StringNoCount(t);
                }
            }
            Out_.Record(kName, d);
        }
        tSstWriter sst(Out_, Sst_.Uses, static_cast<std::uint32_t>(Sst_.Texts.size()));
        // The strings must go out in the order of Sst_.Texts, as cells refer to them through the
        // indexes in Sst_.IndexOf.
        for (std::uint32_t index : Sst_.Texts) {
            std::u16string text = Utf8ToUtf16(Book_.Strings[index]);
            if (text.size() > kMaxCellText) {
                text.resize(kMaxCellText);
            }
            sst.Add(text);
        }
        sst.Finish();
        Out_.Record(kEof, std::string_view{});
    }

    // Builds the 8-byte result field of a FORMULA record. A number is a plain double; any other
    // result ends in 0xFFFF, which no finite double does, and its first byte gives the type. TRUE
    // is thus 01 00 01 00 00 00 FF FF.
    static std::string ResultBytes(const tCell& c) {
        tRecordData d;
        switch (c.Type) {
        case tCellType::Number:
            d.F64(c.Number);
            break;
        case tCellType::Text:
            d.U8(0x00).U8(0).U8(0).U8(0).U8(0).U8(0).U16(0xFFFF);
            break;
        case tCellType::Boolean:
            d.U8(0x01).U8(0).U8(c.Code).U8(0).U8(0).U8(0).U16(0xFFFF);
            break;
        case tCellType::Error:
            d.U8(0x02).U8(0).U8(c.Code).U8(0).U8(0).U8(0).U16(0xFFFF);
            break;
        case tCellType::Empty:
            d.U8(0x03).U8(0).U8(0).U8(0).U8(0).U8(0).U16(0xFFFF);
            break;
        }
        return d.Data;
    }

    // Writes one cell as a formula with its cached result, as a plain value, or not at all. Flags
    // are taken from Formulas_ at this point, so they include the marks from MarkRecalculation().
    void WriteCell(std::uint32_t row, std::uint16_t col, const tCell& c, const tCellOut& o) {
        if (o.Formula != kNone) {
            const tFormulaOut& f = Formulas_[o.Formula];
            tCell result = c;
            const bool text = c.Type == tCellType::Text && c.Str < Book_.Strings.size() &&
                              !Book_.Strings[c.Str].empty();
            if (c.Type == tCellType::Text && !text) {
                // BIFF8 has a result type of its own for an empty text, and no STRING record
                // follows it.
                result.Type = tCellType::Empty; // an empty text result
            }
            tRecordData d;
            d.U16(static_cast<std::uint16_t>(row)).U16(col).U16(o.Xf).Bytes(ResultBytes(result));
            d.U16(f.Flags).U32(0).U16(static_cast<std::uint16_t>(f.Code.Tokens.size()));
            d.Bytes(f.Code.Tokens).Bytes(f.Code.Extra);
            Out_.Record(kFormula, d);
            // The text of a result does not fit in the FORMULA record, so it goes into a STRING
            // record, which has to come directly after.
            if (text) {
                tRecordData s;
                std::u16string t = Utf8ToUtf16(Book_.Strings[c.Str]);
                if (t.size() > kMaxCellText) {
                    t.resize(kMaxCellText);
                }
                s.String16(t);
                Out_.Record(kString, s);
            }
            return;
        }
        // A blank that was in the legacy stream, or that has a format, is still written, so the
        // formatting of empty cells is kept.
        if (c.Type == tCellType::Empty && c.Origin == kNoOrigin &&
            o.Xf == tLegacyStyles::kDefaultXf) {
            return; // emptied, with no format of its own
        }
        WriteValueCell(Out_, row, col, o.Xf, c,
                       c.Type == tCellType::Text ? Sst_.IndexOf[c.Str] : 0);
    }

    // Gathers the layout of one sheet from its legacy settings and streams its cells.
    void WriteSheet(std::size_t position) {
        const tSheet& sheet = *Book_.Sheets[position];
        const bool active = static_cast<std::int32_t>(position) == ActiveSheet();
        const std::int32_t source = sheet.SourceIndex;
        // Gives a new sheet the same defaults as a legacy sheet without settings, so the code
        // below needs no separate case for it.
        tLegacySheet empty;
        const tLegacySheet& legacy =
            source >= 0 && static_cast<std::size_t>(source) < Sheets_.size()
                ? Sheets_[static_cast<std::size_t>(source)]
                : empty;
        const std::uint16_t defaultHeight = legacy.DefaultRowHeight.value_or(0x00FF);
        std::vector<tRowSpec> rows;
        {
            std::map<std::uint32_t, std::pair<std::uint16_t, std::uint16_t>> used;
            for (std::uint32_t r = 0; r < sheet.RowCount(); ++r) {
                const auto& cells = sheet.Row(r);
                if (!cells.empty()) {
                    // The end of the span is exclusive: cells in columns 2 to 5 give 2 and 6. This
                    // relies on the entries of a row being in column order.
                    used[r] = {cells.front().Col, static_cast<std::uint16_t>(cells.back().Col + 1)};
                }
            }
            for (const auto& [r, info] : legacy.Rows) {
                // Rows that have settings but no cells are written too, with an empty span. For
                // rows already listed emplace changes nothing, so their spans stay.
                used.emplace(r, std::pair<std::uint16_t, std::uint16_t>{0, 0});
            }
            for (const auto& [r, span] : used) {
                if (r >= kMaxRows) {
                    continue;
                }
                tRecordData d;
                d.U16(static_cast<std::uint16_t>(r)).U16(span.first).U16(span.second);
                const auto it = legacy.Rows.find(r);
                if (it != legacy.Rows.end()) {
                    const tRowInfo& info = it->second;
                    // A custom height is written as it is. Any other row takes the sheet's default
                    // height with the top bit set, so 255 becomes 0x80FF.
                    d.U16(static_cast<std::uint16_t>(info.Custom ? info.Height
                                                                 : (defaultHeight | 0x8000)));
                    d.U16(0).U16(0).U32(info.Flags);
                } else {
                    // A row of the sheet's default height: new rows take it too.
                    d.U16(static_cast<std::uint16_t>(defaultHeight | 0x8000)).U16(0).U16(0);
                    d.U32(0x0100);
                }
                rows.push_back({r, d.Data});
            }
        }
        tSheetLayout layout;
        layout.Rows = std::move(rows);
        layout.DefaultRowHeight = defaultHeight;
        layout.DefColWidth = legacy.DefColWidth.value_or(8);
        layout.Columns = Columns(legacy);
        layout.Window2 = Window2Body(active);
        if (legacy.Window2Options) {
            // The sheet's own view options; selected and shown only on the active sheet.
            const auto options = static_cast<std::uint16_t>((*legacy.Window2Options & ~0x0600) |
                                                            (active ? 0x0600 : 0));
            // The options are the first two bytes of the WINDOW2 body, low byte first; the rest of
            // the default body is left as it was built.
            layout.Window2.Data[0] = static_cast<char>(options & 0xFF);
            layout.Window2.Data[1] = static_cast<char>(options >> 8);
        }
        const bool frozen = legacy.Window2Options && (*legacy.Window2Options & 0x0008) != 0;
        // A pane is carried over for frozen windows alone; without the frozen bit the sheet is
        // written unsplit. Byte 8 of the record names the active pane, which the selection must
        // match.
        if (!legacy.Pane.empty() && frozen) {
            layout.Pane = legacy.Pane;
            layout.SelectionPane = static_cast<std::uint8_t>(legacy.Pane[8]);
        }
        if (legacy.StandardWidth) {
            layout.Trailing.emplace_back(kStandardWidth, U16Body(*legacy.StandardWidth).Data);
        }
        for (const std::string_view m : legacy.Merged) {
            layout.Trailing.emplace_back(kMergedCells, std::string(m));
        }
        const auto& out = CellsOut_[position];
        WriteSheetSubstream(Out_, sheet, layout, [&](std::uint32_t r) {
            // The writer may ask for a row that has settings but lies beyond the last row with
            // cells.
            if (r >= sheet.RowCount()) {
                return;
            }
            const auto& cells = sheet.Row(r);
            for (std::size_t k = 0; k < cells.size(); ++k) {
                // out[r][k] belongs to cells[k] only as long as the book has not changed since
                // PrepareCells().
                WriteCell(r, cells[k].Col, cells[k].Cell, out[r][k]);
            }
        });
    }

    // COLINFO bodies, one per run of columns with the same settings.
    static std::vector<tRecordData> Columns(const tLegacySheet& legacy) {
        std::vector<tRecordData> columns;
        // Widths count in 1/256 of a character, so the usual 8 characters give 2048. The cap of
        // 255 keeps the product at 65280, within 16 bits.
        const std::uint16_t defaultWidth = static_cast<std::uint16_t>(
            std::min<std::uint32_t>(legacy.DefColWidth.value_or(8), 255) * 256);
        auto it = legacy.Columns.begin();
        while (it != legacy.Columns.end()) {
            const std::uint16_t first = it->first;
            const tColumn& col = it->second;
            std::uint16_t last = first;
            auto next = std::next(it);
            // A gap in the column numbers ends a run as surely as a different setting: equal
            // columns 2, 3, 4 and 6 give the records 2..4 and 6..6.
            while (next != legacy.Columns.end() && next->first == last + 1 &&
                   next->second.Width == col.Width && next->second.Xf == col.Xf &&
                   next->second.Flags == col.Flags && next->second.HasWidth == col.HasWidth) {
                last = next->first;
                ++next;
            }
            tRecordData d;
            d.U16(first).U16(last).U16(col.HasWidth ? col.Width : defaultWidth);
            d.U16(col.Xf == 0xFFFF ? tLegacyStyles::kDefaultXf : col.Xf);
            // Keeps the hidden, outline level and collapsed bits of COLINFO and clears the others.
            d.U16(static_cast<std::uint16_t>(col.Flags & 0x1701)).U16(0);
            columns.push_back(std::move(d));
            it = next;
        }
        return columns;
    }

    const tWorkbook& Book_;
    std::string_view Stream_;
    // A deque, because adding at its end does not move the strings already there; with a vector,
    // the views that records hold into them could be left dangling.
    std::deque<std::string> Joined_;
    int Version_ = 5;
    std::uint16_t Codepage_ = 1252;
    // Optional because neither can be built before Scan() has found the version and the code page.
    std::optional<tCodepageDecoder> Text_;
    std::optional<tLegacyStyles> Styles_;
    std::vector<tRec> StyleRecords_;
    std::vector<tRec> NameRecords_;
    // In the legacy order, and not resized after the scan, as PrepareCells() and WriteSheet() take
    // addresses into it.
    std::vector<tLegacySheet> Sheets_;
    std::vector<std::uint32_t> NewPos_; // legacy sheet index -> position in the book
    std::vector<std::vector<std::vector<tCellOut>>> CellsOut_; // per sheet, row, entry
    std::vector<tFormulaOut> Formulas_;
    // One entry per record in NameRecords_, in the same order; a token's name index minus one is
    // the position here.
    std::vector<tNameOut> Names_;
    std::vector<tXti> Xtis_;
    // Looked up by the one-based EXTERNSHEET index of the legacy tokens.
    std::vector<tExtern> Externs_;
    std::optional<std::uint16_t> AddIns_; // the legacy EXTERNSHEET of the add-in functions
    std::map<tXti, std::uint16_t> XtiIndex_;
    tBiffWriter Out_;
    tSharedStrings Sst_;
    // For each sheet of the book, where in the output its BOUNDSHEET offset has to be filled in.
    std::vector<std::size_t> SheetOffsetAt_;
};

} // namespace

// Throws tFormatError for a book without sheets, for a stream that does not begin with a BOF
// record, and for a sheet name of unusable length. The result is a complete string of at least
// 4096 bytes that holds no views into the arguments.
std::string WriteUpgradedWorkbookStream(const tWorkbook& book, const tLegacySource& source) {
    if (book.Sheets.empty()) {
        throw tFormatError("a workbook needs at least one sheet");
    }
    return tUpgrader(book, source).Write();
}

} // namespace sheetrun::engine
