// The BIFF record stream, BIFF2 to BIFF8: walking the records of a stream in place, the
// nesting of substreams, and reading a record together with its CONTINUE records. CONTINUE is
// handled here and nowhere else; the ids and the shared decoders are in BiffVocabulary.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/xls/BiffVocabulary.h"
#include "engine/formats/xls/XlsSource.h"

namespace sheetrun::engine::biff {

// Walks the record headers of stream[pos, limit) where they stand; nothing is copied unless a
// record is asked for joined with its CONTINUE records.
class tRecordCursor {
public:
    // what names the stream in error messages.
    tRecordCursor(std::string_view stream, std::size_t pos, std::size_t limit, std::string what);
    tRecordCursor(std::string_view stream, std::string what)
        : tRecordCursor(stream, 0, stream.size(), std::move(what)) {}

    // The next record. False when fewer than four bytes are left before the limit (padding
    // some writers leave); throws tFormatError for a record that runs past the limit.
    // Inline: a sheet holds a million records, and this runs twice for each.
    bool Next(tBiffRecord& r) {
        if (Pos_ > Limit_ || Limit_ - Pos_ < 4) {
            return false;
        }
        const char* header = Stream_.data() + Pos_;
        r.Offset = static_cast<std::uint32_t>(Pos_);
        r.Id = LoadU16(header);
        r.Size = LoadU16(header + 2);
        if (r.Size > Limit_ - Pos_ - 4) {
            RunsPast(r);
        }
        Pos_ += 4u + r.Size;
        return true;
    }
    std::size_t Pos() const { return Pos_; }
    void Seek(std::size_t pos) { Pos_ = pos; }

    std::string_view Data(const tBiffRecord& r) const {
        return Stream_.substr(r.Offset + 4u, r.Size);
    }
    // The data of r, the record just read, joined with the data of the CONTINUE records that
    // follow it; the cursor steps over them. Copied only when a CONTINUE follows.
    std::string_view Joined(const tBiffRecord& r);

private:
    bool NextIsContinue() const;
    [[noreturn]] void RunsPast(const tBiffRecord& r) const;

    std::string_view Stream_;
    std::size_t Pos_;
    std::size_t Limit_;
    std::string What_;
    std::string Joined_;
};

// The nesting of substreams: BOF/EOF pairs inside a sheet (embedded charts) hold none of its
// records. Give it every record in order, starting with the substream's BOF.
class tNesting {
public:
    // Returns whether the record belongs to the body of the outermost substream: depth 1, and
    // neither a BOF nor an EOF.
    bool Take(std::uint16_t id) {
        if (IsBof(id)) {
            ++Depth_;
            return false;
        }
        if (id == kEof) {
            --Depth_;
            return false;
        }
        return Depth_ == 1;
    }
    // 1 inside the outermost substream, more inside a nested one, 0 once it is closed.
    int Depth() const { return Depth_; }

private:
    int Depth_ = 0;
};

// The records of the substream whose BOF starts at begin, up to and including the EOF that
// closes it (BOF/EOF pairs nested inside, such as embedded charts, are part of it). Records
// may not reach limit. Throws tFormatError when the substream does not start with a BOF, a
// record runs past limit, or no EOF closes it before limit.
tRecordList ScanSubstream(std::string_view stream, std::uint32_t begin, std::uint32_t limit,
                          const std::string& what);

// The same list made in parts at once, one thread each, from parts found to meet end to start
// by an earlier walk of the same bytes (each part's first record and its count); the parts
// that do not meet so now, or do not end at limit, give the list of ScanSubstream instead.
tRecordList ScanSubstreamParts(std::string_view stream, std::uint32_t begin, std::uint32_t limit,
                               const std::vector<tSubstreamPart>& parts, const std::string& what);

// The same records handed to visit(record) one by one, in order, without a list; the same
// checks, each failure thrown when it is met.
template <class tVisit>
void WalkSubstream(std::string_view stream, std::uint32_t begin, std::uint32_t limit,
                   const std::string& what, tVisit&& visit) {
    tRecordCursor cursor(stream, begin, limit, what);
    tNesting nesting;
    tBiffRecord r;
    while (true) {
        const std::size_t at = cursor.Pos();
        if (!cursor.Next(r)) {
            throw tFormatError(what + ": no EOF closes the substream (offset " +
                               std::to_string(at) + ")");
        }
        if (at == begin && !biff::IsBof(r.Id)) {
            throw tFormatError(what + ": does not start with a BOF record (offset " +
                               std::to_string(at) + ")");
        }
        visit(r);
        nesting.Take(r.Id);
        if (r.Id == biff::kEof && nesting.Depth() == 0) {
            return;
        }
    }
}

// A record's data followed by the data of the CONTINUE records after it, read as one
// sequence without copying. Reads never cross the end; the boundaries stay visible for the
// string reader, which must re-read a flags byte where characters continue in the next record.
class tContinuedCursor {
public:
    // The record r of stream, a record already checked to lie inside it, and the CONTINUEs
    // after it.
    tContinuedCursor(std::string_view stream, const tBiffRecord& r, std::string what);
    // Just the bytes (no CONTINUE).
    tContinuedCursor(std::string_view bytes, std::string what);

    bool AtEnd(); // no bytes left in this or any following segment
    // Bytes left in this and the following segments.
    std::size_t BytesLeft() const;
    bool AtSegmentEnd() const { return Pos_ >= Segments_[Seg_].size(); }
    std::size_t SegmentLeft() const { return Segments_[Seg_].size() - Pos_; }
    // Where the next byte stands: the segment (0 for the record, 1 for its first CONTINUE...)
    // and the offset in that segment's data.
    std::size_t Segment() const { return Seg_; }
    std::size_t SegmentPos() const { return Pos_; }

    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    void Skip(std::size_t n);
    // A BIFF8 Unicode string body of count characters: at each segment boundary inside the
    // characters a new flags byte gives the width of the rest. Appends UTF-16 code units.
    void Chars(std::size_t count, bool wide, std::u16string& out);
    // The whole string with its header: count (8 or 16 bits), flags, runs, phonetic block.
    std::u16string UnicodeString(bool longCount);
    // The same string stepped over.
    void SkipUnicodeString(bool longCount);

    [[noreturn]] void Fail(const std::string& why) const;

private:
    void NextSegment();
    // Reads a string; its characters go to out, or are stepped over where out is null.
    void String(bool longCount, std::u16string* out);
    void Characters(std::size_t count, bool wide, std::u16string* out);

    std::vector<std::string_view> Segments_;
    std::size_t Seg_ = 0;
    std::size_t Pos_ = 0;
    std::string What_;
};

} // namespace sheetrun::engine::biff
