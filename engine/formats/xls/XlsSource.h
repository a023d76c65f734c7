// What the BIFF8 reader keeps of the file it opened, so that saving puts back everything that
// was not changed.
//
// Contract between the reader (XlsReader.cpp) and the writer (XlsWriter.cpp):
//
// - tWorkbook::Source holds a tXlsSource when the workbook was read from BIFF8 (inside a
//   compound file, or a bare BIFF8 stream: then File is made up of a root and one "Workbook"
//   stream, with zero CLSIDs and timestamps). dynamic_pointer_cast it; anything else means
//   "write from scratch".
// - File is the whole compound file: every storage and stream with its directory entry (name,
//   CLSID, state bits, timestamps, colour, tree links) at its original directory id. Streams
//   other than the workbook stream are written back unchanged.
// - File.Entries[WorkbookEntry].Bytes() is the original workbook stream, unchanged: its Data,
//   or a view into FileBytes when the stream was read where it lies in the file (then
//   FileBytes holds the whole file and every other stream has its Data). Stream() views it.
//   StreamEnd is the offset just after the EOF that closes the last substream; the bytes
//   after it are padding (Excel pads with zeros to 4096 bytes).
// - Records are kept exactly as they are in the file, one tBiffRecord per record header:
//   a CONTINUE (0x003C) is its own entry right after the record it continues; it is NOT merged
//   into that record. So the records of a substream tile it byte for byte, and copying
//   Payload() of each with its header reproduces it. When the writer re-emits a changed
//   record it must drop the CONTINUEs that follow it (ContinuationEnd gives the next record
//   that is not one) and split the new data itself.
// - Globals: the records of the globals substream, BOF to its EOF, in order.
// - Sheets: one tXlsSheetSource per BOUNDSHEET, in BOUNDSHEET order (worksheets, charts, macro
//   sheets, VB modules alike). tSheet::SourceIndex is the index into Sheets of the sheet it was
//   read from (-1 for a sheet added since). Begin/End delimit the substream (its BOF to just
//   after its EOF, nested chart BOF/EOF pairs included); its records tile [Begin, End).
//   BoundSheetRecord is the index into Globals of its BOUNDSHEET record, whose stream offset
//   the writer must patch when the sheet moves. The records of a sheet are not kept (a sheet
//   can hold millions): RecordsOf scans them again, the same list each time.
// - Cells: every cell the reader stores carries tCell::Origin = the index into its sheet's
//   records (RecordsOf) of the record that produced it (a MULRK/MULBLANK gives several cells the
//   same Origin), tCell::Xf = the XF index from that record, and tCell::Formula for a FORMULA's
//   cached result. A FORMULA record's STRING, SHRFMLA, ARRAY or TABLE records follow it in
//   Records and belong to it. A cell written since reading has Origin == kNoOrigin. A record
//   is still standing when every cell whose Origin names it is unchanged; a record whose cells
//   were all erased or rewritten must not be copied. Formatted blanks (BLANK/MULBLANK) are
//   cells of tCellType::Empty with an Origin.
// - Records the reader does not turn into cells (ROW, DIMENSIONS, INDEX, DBCELL, WINDOW2,
//   objects, charts, ...) are only in Records: copy them, recomputing what depends on cell
//   positions (DIMENSIONS, INDEX/DBCELL offsets, ROW extents) in a sheet that was modified.
// - Strings: tWorkbook::Strings[0, SstStrings) are the SST's strings in SST order, so a
//   LABELSST cell's Str equals its SST index. Texts from LABEL, RSTRING and STRING records are
//   added after them. SstRecord is the index into Globals of the SST (kNoRecord if none).
// - Names: tWorkbook::Names is in NAME record order (the order tName tokens count in), and
//   NameRecords[i] is the index into Globals of the NAME record of Names[i].
// - Sheet indexes in tDefinedName::Scope/Sheet are indexes into tWorkbook::Sheets, which as
//   read are in BOUNDSHEET order (tSheet::SourceIndex == its position).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/cfb/CompoundFile.h"
#include "engine/formats/xls/BiffVocabulary.h"
#include "engine/model/Workbook.h"
#include "platform/PageAllocator.h"

namespace sheetrun::engine {

inline constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;

// One record header as found in the workbook stream.
struct tBiffRecord {
    std::uint32_t Offset = 0; // of the 4-byte header, in the workbook stream
    std::uint16_t Id = 0;
    std::uint16_t Size = 0; // data bytes after the header
};

// The records of a substream in order. A sheet's list can run to millions of records, made
// anew for each pass over the sheet: its array takes pages of its own (huge ones where the
// system has them) rather than heap pages faulted in one by one.
using tRecordList = std::vector<tBiffRecord, tPageAllocator<tBiffRecord>>;

// A run of a substream's records: where its first record starts, and how many it holds.
struct tSubstreamPart {
    std::uint32_t Offset = 0;
    std::uint32_t Records = 0;
};

struct tXlsSheetSource {
    std::uint32_t Begin = 0;   // offset of the sheet's BOF in the workbook stream
    std::uint32_t End = 0;     // just after the EOF that closes it
    std::uint16_t BofType = 0; // 0x0010 worksheet, 0x0020 chart, 0x0040 macro sheet, 0x0006 VB
    std::uint8_t BoundSheetType = 0; // BOUNDSHEET sheet type (0 worksheet, 1 macro, 2 chart, 6 VB)
    std::uint32_t BoundSheetRecord = kNoRecord; // index into tXlsSource::Globals
    // Where the substream was walked in parts when it was read, the parts meeting end to
    // start: so its record list can be made in parts again. None where it was walked in one.
    std::vector<tSubstreamPart> Parts;
};

class tXlsSource : public tSourceImage {
public:
    tCompoundFile File;
    std::shared_ptr<const void> FileBytes; // holds the file; see File.Entries[WorkbookEntry]
    std::uint32_t WorkbookEntry = 0;       // index into File.Entries of the workbook stream
    std::uint32_t StreamEnd = 0;
    tRecordList Globals;
    std::vector<tXlsSheetSource> Sheets;
    std::uint32_t SstStrings = 0;
    std::uint32_t SstRecord = kNoRecord;
    std::vector<std::uint32_t> NameRecords;

    std::string_view Stream() const { return File.Entries.at(WorkbookEntry).Bytes(); }
    // The data of a record (without its header).
    std::string_view Payload(const tBiffRecord& r) const {
        return Stream().substr(r.Offset + 4u, r.Size);
    }
    // The record with its header, as it is in the file.
    std::string_view Raw(const tBiffRecord& r) const {
        return Stream().substr(r.Offset, 4u + r.Size);
    }
    // The records of a sheet's substream, in order (XlsReader.cpp).
    tRecordList RecordsOf(const tXlsSheetSource& s) const;
    // The substream bytes of a sheet, BOF to EOF.
    std::string_view Bytes(const tXlsSheetSource& s) const {
        return Stream().substr(s.Begin, s.End - s.Begin);
    }
    // The index of the first record after records[i] that is not a CONTINUE of it.
    static std::size_t ContinuationEnd(const tRecordList& records, std::size_t i) {
        std::size_t j = i + 1;
        while (j < records.size() && records[j].Id == biff::kContinue) {
            ++j;
        }
        return j;
    }
};

} // namespace sheetrun::engine
