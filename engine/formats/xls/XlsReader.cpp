#include "engine/formats/xls/XlsReader.h"

#include <algorithm>
#include <optional>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/cfb/CompoundReader.h"
#include "engine/formats/xls/BiffRecords.h"
#include "engine/formats/xls/LegacyBiff.h"
#include "engine/formats/xls/LegacySource.h"
#include "engine/formats/xls/XlsGlobals.h"
#include "engine/formats/xls/XlsSheetReader.h"
#include "engine/formats/xls/XlsSource.h"

namespace sheetrun::engine {

namespace {

using namespace biff;

// BIFF8 when the first record is a BOF whose version says 0x0600; everything else is for the
// legacy reader to judge.
bool IsBiff8(std::string_view stream) {
    if (stream.size() < 6) {
        return false;
    }
    tByteCursor c(stream, "workbook stream");
    const std::uint16_t id = c.U16();
    const std::uint16_t size = c.U16();
    return id == kBof && size >= 2 && c.U16() == kBiff8Version;
}

tSheetKind KindOf(std::uint8_t type) {
    switch (type) {
    case 0:
        return tSheetKind::Worksheet;
    case 1:
        return tSheetKind::Macro;
    case 2:
        return tSheetKind::Chart;
    default:
        return tSheetKind::Other;
    }
}

// Reads the BIFF8 workbook stream held by source.File.Entries[source.WorkbookEntry].
std::unique_ptr<tWorkbook> ReadBiff8(std::shared_ptr<tXlsSource> source) {
    const std::string_view stream = source->Stream();
    if (stream.size() > 0xFFFFFFF0u) {
        throw tFormatError("workbook stream: too large");
    }
    const auto streamSize = static_cast<std::uint32_t>(stream.size());
    auto book = std::make_unique<tWorkbook>();
    source->Globals = ScanSubstream(stream, 0, streamSize, "workbook globals");
    const tBiffRecord& globalsEof = source->Globals.back();
    std::uint32_t end = globalsEof.Offset + 4u + globalsEof.Size;
    const std::vector<tBoundSheet> bound = ReadGlobals(*source, *book);

    // Each sheet's substream must lie after the globals and before the next sheet's, so no
    // bytes are walked twice however the offsets are arranged.
    std::vector<std::uint32_t> starts;
    starts.reserve(bound.size());
    for (const tBoundSheet& b : bound) {
        starts.push_back(b.Offset);
    }
    std::sort(starts.begin(), starts.end());
    if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) {
        throw tFormatError("workbook globals: two sheets start at the same offset");
    }
    source->Sheets.reserve(bound.size());
    std::vector<tSheetCounts> counts; // the cells of each row, learnt on the same walk
    counts.reserve(bound.size());
    for (const tBoundSheet& b : bound) {
        if (b.Offset < end || b.Offset >= streamSize) {
            throw tFormatError("sheet \"" + b.Name + "\": starts at offset " +
                               std::to_string(b.Offset) + " outside the sheet area");
        }
        const auto next = std::upper_bound(starts.begin(), starts.end(), b.Offset);
        const std::uint32_t limit = next == starts.end() ? streamSize : *next;
        tXlsSheetSource s;
        // Walked for its extent, its BOF and the count of each row's cells: the cells are
        // read by walking it again.
        const tSheetCounts::tExtent extent =
            counts.emplace_back(b.Offset, limit).Walk(stream, "sheet \"" + b.Name + "\"");
        const tBiffRecord& last = extent.Last;
        const std::optional<tBiffRecord> bofRecord = extent.First;
        s.Begin = b.Offset;
        s.End = last.Offset + 4u + last.Size;
        s.Parts = counts.back().Parts();
        s.BoundSheetType = b.Type;
        s.BoundSheetRecord = b.Record;
        {
            tByteCursor bof(source->Payload(*bofRecord), "sheet BOF");
            if (bof.Left() >= 4) {
                bof.U16();
                s.BofType = bof.U16();
            }
        }
        source->Sheets.push_back(s);
    }

    for (std::size_t i = 0; i < bound.size(); ++i) {
        const tBoundSheet& b = bound[i];
        // Appended directly: InsertSheet would shift the sheet indexes the names already hold.
        tSheet& sheet = *book->Sheets.emplace_back(std::make_unique<tSheet>());
        sheet.Name = b.Name;
        sheet.Kind = KindOf(b.Type);
        sheet.Visibility = b.Visibility;
        sheet.SourceIndex = static_cast<std::int32_t>(i);
        const tXlsSheetSource& s = source->Sheets[i];
        end = std::max(end, s.End);
        if (sheet.Kind == tSheetKind::Worksheet && s.BofType == kBofWorksheet) {
            ReadSheetCells(stream, s, source->SstStrings, counts[i], *book, sheet);
            counts[i] = tSheetCounts(0, 0); // its room is taken: the counts go
        }
    }
    source->StreamEnd = end;
    book->Source = std::move(source);
    return book;
}

// A BIFF2-5 workbook keeps its stream, so that saving converts what the model does not hold.
std::unique_ptr<tWorkbook> ReadLegacy(std::string_view stream, const std::string& baseName) {
    auto book = ReadLegacyBiff(stream, baseName);
    book->Source = std::make_shared<tLegacySource>(std::string(stream));
    return book;
}

std::unique_ptr<tWorkbook> Finish(std::unique_ptr<tWorkbook> book, const std::string& baseName) {
    (void)baseName; // BIFF8 sheets carry their own names
    return book;
}

// The workbook of a compound file read into source->File.
std::unique_ptr<tWorkbook> ReadCompoundSource(std::shared_ptr<tXlsSource> source,
                                              const std::string& baseName) {
    auto entry = source->File.Find(0, u"Workbook");
    if (!entry) {
        entry = source->File.Find(0, u"Book");
    }
    if (!entry || source->File.Entries[*entry].Type != tCfbObjectType::Stream) {
        throw tFormatError("compound file: no Workbook stream");
    }
    source->WorkbookEntry = *entry;
    if (!IsBiff8(source->Stream())) {
        return ReadLegacy(source->Stream(), baseName);
    }
    return Finish(ReadBiff8(std::move(source)), baseName);
}

} // namespace

tRecordList tXlsSource::RecordsOf(const tXlsSheetSource& s) const {
    // The substream ends at End, as it did when it was first walked to its EOF.
    return ScanSubstreamParts(Stream(), s.Begin, s.End, s.Parts, "sheet");
}

std::unique_ptr<tWorkbook> ReadCompoundWorkbook(std::string_view file,
                                                const std::string& baseName) {
    auto source = std::make_shared<tXlsSource>();
    source->File = ReadCompoundFile(file);
    return ReadCompoundSource(std::move(source), baseName);
}

std::unique_ptr<tWorkbook> ReadCompoundWorkbook(std::string_view file,
                                                std::shared_ptr<const void> holder,
                                                const std::string& baseName) {
    auto source = std::make_shared<tXlsSource>();
    source->File = ReadCompoundFile(file, true);
    // The file is kept when it holds a BIFF8 workbook stream in one piece, in place of that
    // stream's copy; every other stream is copied out of it as usual.
    auto entry = source->File.Find(0, u"Workbook");
    if (!entry) {
        entry = source->File.Find(0, u"Book");
    }
    bool keep = false;
    if (entry) {
        const tCfbEntry& workbook = source->File.Entries[*entry];
        keep = workbook.Data.empty() && !workbook.InPlace.empty() && IsBiff8(workbook.InPlace);
    }
    for (std::size_t i = 0; i < source->File.Entries.size(); ++i) {
        tCfbEntry& e = source->File.Entries[i];
        if (!e.InPlace.empty() && !(keep && entry && i == *entry)) {
            e.Data.assign(e.InPlace);
            e.InPlace = {};
        }
    }
    if (keep) {
        source->FileBytes = std::move(holder);
    }
    return ReadCompoundSource(std::move(source), baseName);
}

std::unique_ptr<tWorkbook> ReadBiffStream(std::string_view stream, const std::string& baseName) {
    if (!IsBiff8(stream)) {
        return ReadLegacy(stream, baseName);
    }
    // A bare BIFF8 stream: held as the Workbook stream of a compound file made up for it, so
    // that saving writes the usual container.
    auto source = std::make_shared<tXlsSource>();
    source->File.Entries.resize(2);
    tCfbEntry& root = source->File.Entries[0];
    root.Name = u"Root Entry";
    root.Type = tCfbObjectType::Root;
    root.Child = 1;
    tCfbEntry& workbook = source->File.Entries[1];
    workbook.Name = u"Workbook";
    workbook.Type = tCfbObjectType::Stream;
    workbook.Data.assign(stream);
    source->WorkbookEntry = 1;
    return Finish(ReadBiff8(std::move(source)), baseName);
}

} // namespace sheetrun::engine
