// Writing BIFF8 record streams: record bodies, CONTINUE splitting, and the shared string table
// whose strings may only be cut where the format allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/formats/xls/BiffVocabulary.h"

namespace sheetrun::engine {

// Largest record body; longer data goes on in CONTINUE records.
inline constexpr std::size_t kMaxBiffData = 8224;
inline constexpr std::uint16_t kContinueId = biff::kContinue;

// A little-endian record body under construction.
class tRecordData {
public:
    tRecordData& U8(std::uint8_t v) {
        Data.push_back(static_cast<char>(v));
        return *this;
    }
    tRecordData& U16(std::uint16_t v);
    tRecordData& U32(std::uint32_t v);
    tRecordData& F64(double v);
    tRecordData& Bytes(std::string_view b) {
        Data.append(b);
        return *this;
    }
    // Unicode string: 8-bit or 16-bit character count, flags byte, characters; 8-bit
    // characters when every UTF-16 unit fits in a byte.
    tRecordData& String8(std::u16string_view s) { return CountedString(s, false); }
    tRecordData& String16(std::u16string_view s) { return CountedString(s, true); }
    // Flags byte and characters without a count (names in NAME records).
    tRecordData& StringNoCount(std::u16string_view s);
    void Patch32(std::size_t at, std::uint32_t v);

    std::string Data;

private:
    tRecordData& CountedString(std::u16string_view s, bool wide);
};

bool FitsInBytes(std::u16string_view s);

// A BIFF stream being written; positions are absolute stream offsets.
//
// By default the writer holds the whole stream (Bytes). A stream too large to hold is written
// twice by the same code instead: first by a measuring writer, which keeps no bytes but counts
// them and keeps what the patches put where; then by a sending writer made from it, which
// passes the bytes on to a sink as they come with those patches already in them, so that a
// position written before it is patched has its final value when it goes out.
class tBiffWriter {
public:
    using tSink = std::function<void(std::string_view)>;

    tBiffWriter() = default;
    static tBiffWriter Measuring();
    // A writer that holds the bytes of a stream from position `from` on (a part of it made
    // apart, whose patches fall inside it).
    static tBiffWriter HoldingFrom(std::size_t from);
    // Sends the stream a measuring writer saw to sink; Finish checks that it was the same.
    static tBiffWriter Sending(const tBiffWriter& measured, tSink sink);

    std::size_t Pos() const { return Sent_ + Out_.size(); }
    bool Measures() const { return Mode_ == tMode::Measuring; }
    // Writes one record; data past 8224 bytes goes on in CONTINUE records.
    void Record(std::uint16_t id, std::string_view data);
    void Record(std::uint16_t id, const tRecordData& data) { Record(id, data.Data); }
    // Bytes copied as they are (whole records taken from another stream, cell records made
    // whole); inline for every writer, as a million cells go through each pass: counted when
    // measuring, gathered when sending until a piece is full.
    void Raw(std::string_view bytes) {
        if (Mode_ == tMode::Measuring) {
            Sent_ += bytes.size();
        } else if (Mode_ == tMode::Holding || Out_.size() + bytes.size() < kSpillAt) {
            Out_.append(bytes); // a sending writer's PassOn would not send these yet either
            if (Out_.size() >= AheadAt_) {
                GoAhead();
            }
        } else {
            PassOn(bytes);
        }
    }
    void Patch16(std::size_t at, std::uint16_t v);
    void Patch32(std::size_t at, std::uint32_t v);
    // Zeros up to size bytes in all.
    void PadTo(std::size_t size);
    // Room for n bytes of stream held whole; a large one on huge pages where the system has them.
    void Reserve(std::size_t n);
    // The whole stream of a writer that holds it.
    std::string& Bytes() { return Out_; }
    // A holding writer may give its bytes on ahead while it goes on: each time `step` more
    // bytes are held, those new bytes go to ahead(position, bytes). The writer still holds
    // the whole stream; a patch that falls on bytes already given is noted for Repatched.
    using tAheadSink = std::function<void(std::size_t, std::string_view)>;
    void ShowAhead(std::size_t step, tAheadSink ahead);
    // The bytes given on ahead, from the stream's start.
    std::size_t Shown() const { return Shown_; }
    // Spans [from, to) of bytes given on ahead and patched after that, in stream order and
    // joined where they touch: their final bytes are those Bytes() holds.
    std::vector<std::pair<std::size_t, std::size_t>> Repatched() const;
    // Sends what is left; throws std::logic_error when a sending writer's stream differed in
    // length or in a patched byte from the measured one.
    void Finish();

private:
    // A sending writer sends what it gathered once it is this many bytes.
    static constexpr std::size_t kSpillAt = std::size_t{1} << 18;
    enum class tMode { Holding, Measuring, Sending };
    void PassOn(std::string_view bytes); // Raw for a sending writer whose piece is full
    void PatchByte(std::size_t at, char v);
    void Spill(); // a sending writer sends what it gathered once that is kSpillAt bytes
    void Send();

    void GoAhead(); // a holding writer gives the bytes held since the last time on ahead

    tMode Mode_ = tMode::Holding;
    std::string Out_;       // the whole stream, or the bytes after Sent_
    std::size_t Sent_ = 0;  // bytes counted or sent before Out_
    std::size_t Total_ = 0; // a sending writer: the measured length
    std::map<std::size_t, char> Patches_;
    tSink Sink_;
    std::size_t AheadAt_ = SIZE_MAX; // held bytes at which GoAhead is due; never without a sink
    std::size_t AheadStep_ = 0;
    std::size_t Shown_ = 0;
    tAheadSink Ahead_;
    std::vector<std::size_t> Repatched_; // positions given ahead and patched since
};

// The SST record and its CONTINUE records. A string's header and first character always stay
// in one record; characters cut at a record end go on after a new flags byte.
class tSstWriter {
public:
    struct tBucket {
        std::uint32_t StreamPos; // first byte of the bucket's first string
        std::uint16_t RecordPos; // the same, from the start of its record (header included)
    };

    tSstWriter(tBiffWriter& out, std::uint32_t totalUses, std::uint32_t uniqueCount);
    // Strings appended to an SST whose records before the last are written: they go on in its
    // last record (id and data given; some readers expect the SST record itself to hold a
    // string) and in CONTINUE records after it, counted from firstIndex, in buckets of
    // perBucket strings.
    tSstWriter(tBiffWriter& out, std::uint32_t firstIndex, std::uint16_t perBucket,
               std::uint16_t lastId, std::string lastData);
    void Add(std::u16string_view s);
    // Writes the last record and the EXTSST record after it.
    void Finish();
    // Writes the last record only.
    void FinishStrings();
    const std::vector<tBucket>& Buckets() const { return Buckets_; }
    static void WriteExtSst(tBiffWriter& out, std::uint16_t perBucket,
                            const std::vector<tBucket>& buckets);

    // Strings per EXTSST bucket for this many unique strings.
    static std::uint16_t BucketSize(std::uint32_t uniqueCount);

private:
    void Flush(); // commits the record under construction
    std::size_t Room() const { return kMaxBiffData - Cur_.size(); }

    tBiffWriter& Out_;
    std::string Cur_;
    std::uint16_t CurId_ = biff::kSst;
    std::uint16_t PerBucket_;
    std::uint32_t Count_ = 0;
    std::vector<tBucket> Buckets_;
};

} // namespace sheetrun::engine
