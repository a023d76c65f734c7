#include "engine/formats/xls/BiffRecords.h"

#include <algorithm>
#include <cstring>

#include "platform/SideBySide.h"

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"

namespace sheetrun::engine::biff {

tRecordCursor::tRecordCursor(std::string_view stream, std::size_t pos, std::size_t limit,
                             std::string what)
    : Stream_(stream), Pos_(pos), Limit_(std::min(limit, stream.size())), What_(std::move(what)) {}

void tRecordCursor::RunsPast(const tBiffRecord& r) const {
    throw tFormatError(What_ + ": record " + Hex(r.Id) + " at offset " + std::to_string(r.Offset) +
                       " runs past the end");
}

bool tRecordCursor::NextIsContinue() const {
    return Pos_ <= Limit_ && Limit_ - Pos_ >= 4 &&
           static_cast<std::uint8_t>(Stream_[Pos_]) == kContinue && Stream_[Pos_ + 1] == 0;
}

std::string_view tRecordCursor::Joined(const tBiffRecord& r) {
    if (!NextIsContinue()) {
        return Data(r);
    }
    Joined_.assign(Data(r));
    tBiffRecord more;
    while (NextIsContinue() && Next(more)) {
        Joined_.append(Data(more));
    }
    return Joined_;
}

tRecordList ScanSubstream(std::string_view stream, std::uint32_t begin, std::uint32_t limit,
                          const std::string& what) {
    // Walked twice, counting first, so the list is allocated once: sheets can hold a million
    // records.
    std::size_t count = 0;
    WalkSubstream(stream, begin, limit, what, [&count](const tBiffRecord&) { ++count; });
    tRecordList records;
    records.reserve(count);
    WalkSubstream(stream, begin, limit, what,
                  [&records](const tBiffRecord& r) { records.push_back(r); });
    return records;
}

tRecordList ScanSubstreamParts(std::string_view stream, std::uint32_t begin, std::uint32_t limit,
                               const std::vector<tSubstreamPart>& parts, const std::string& what) {
    if (parts.size() < 2 || parts.front().Offset != begin) {
        return ScanSubstream(stream, begin, limit, what);
    }
    std::vector<std::size_t> first(parts.size() + 1, 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        first[i + 1] = first[i] + parts[i].Records;
    }
    tRecordList records;
    records.reserve(first.back());
    // The list's fresh pages are first touched on the threads, a part each, and only then
    // given their records' room: clearing pages is most of making a list this large.
    auto* room = reinterpret_cast<unsigned char*>(records.data());
    RunOnThreads(parts.size(), [&](std::size_t i) {
        std::memset(room + first[i] * sizeof(tBiffRecord), 0,
                    (first[i + 1] - first[i]) * sizeof(tBiffRecord));
    });
    records.resize(first.back());
    std::vector<char> met(parts.size(), 0);
    try {
        RunOnThreads(parts.size(), [&](std::size_t i) {
            tRecordCursor cursor(stream, parts[i].Offset, limit, what);
            for (std::size_t k = first[i]; k < first[i + 1]; ++k) {
                if (!cursor.Next(records[k])) {
                    return;
                }
            }
            met[i] = cursor.Pos() == (i + 1 < parts.size() ? parts[i + 1].Offset : limit) ? 1 : 0;
        });
    } catch (const tFormatError&) {
        return ScanSubstream(stream, begin, limit, what);
    }
    if (std::find(met.begin(), met.end(), 0) != met.end()) {
        return ScanSubstream(stream, begin, limit, what);
    }
    return records;
}

tContinuedCursor::tContinuedCursor(std::string_view stream, const tBiffRecord& r, std::string what)
    : What_(std::move(what)) {
    Segments_.push_back(stream.substr(r.Offset + 4u, r.Size));
    // The records of a substream are checked when it is scanned, so a CONTINUE running past
    // the stream cannot follow; such a chain just ends there.
    std::size_t at = r.Offset + 4u + r.Size;
    while (stream.size() - at >= 4 && static_cast<std::uint8_t>(stream[at]) == kContinue &&
           stream[at + 1] == 0) {
        tByteCursor header(stream.substr(at + 2, 2));
        const std::size_t size = header.U16();
        if (size > stream.size() - at - 4) {
            break;
        }
        Segments_.push_back(stream.substr(at + 4, size));
        at += 4 + size;
    }
}

tContinuedCursor::tContinuedCursor(std::string_view bytes, std::string what)
    : What_(std::move(what)) {
    Segments_.push_back(bytes);
}

void tContinuedCursor::Fail(const std::string& why) const {
    throw tFormatError(What_ + ": " + why + " (segment " + std::to_string(Seg_) + ", offset " +
                       std::to_string(Pos_) + ")");
}

void tContinuedCursor::NextSegment() {
    if (Seg_ + 1 >= Segments_.size()) {
        Fail("data ends early");
    }
    ++Seg_;
    Pos_ = 0;
}

std::size_t tContinuedCursor::BytesLeft() const {
    std::size_t left = SegmentLeft();
    for (std::size_t s = Seg_ + 1; s < Segments_.size(); ++s) {
        left += Segments_[s].size();
    }
    return left;
}

bool tContinuedCursor::AtEnd() {
    while (AtSegmentEnd() && Seg_ + 1 < Segments_.size()) {
        ++Seg_;
        Pos_ = 0;
    }
    return AtSegmentEnd();
}

std::uint8_t tContinuedCursor::U8() {
    while (AtSegmentEnd()) {
        NextSegment();
    }
    return static_cast<std::uint8_t>(Segments_[Seg_][Pos_++]);
}

std::uint16_t tContinuedCursor::U16() {
    const std::uint16_t lo = U8();
    return static_cast<std::uint16_t>(lo | U8() << 8);
}

std::uint32_t tContinuedCursor::U32() {
    const std::uint32_t lo = U16();
    return lo | static_cast<std::uint32_t>(U16()) << 16;
}

void tContinuedCursor::Skip(std::size_t n) {
    while (n > 0) {
        while (AtSegmentEnd()) {
            NextSegment();
        }
        const std::size_t take = std::min(n, SegmentLeft());
        Pos_ += take;
        n -= take;
    }
}

void tContinuedCursor::Chars(std::size_t count, bool wide, std::u16string& out) {
    Characters(count, wide, &out);
}

void tContinuedCursor::Characters(std::size_t count, bool wide, std::u16string* out) {
    while (count > 0) {
        if (AtSegmentEnd()) {
            NextSegment();
            wide = (U8() & 0x01) != 0;
            continue;
        }
        const std::string_view seg = Segments_[Seg_];
        const std::size_t avail = SegmentLeft() / (wide ? 2 : 1);
        if (avail == 0) {
            Fail("a 16-bit character is cut by a record boundary");
        }
        const std::size_t take = std::min(count, avail);
        if (out == nullptr) {
            Pos_ += take * (wide ? 2 : 1);
        } else if (wide) {
            for (std::size_t i = 0; i < take; ++i) {
                out->push_back(
                    static_cast<char16_t>(static_cast<std::uint8_t>(seg[Pos_]) |
                                          static_cast<std::uint8_t>(seg[Pos_ + 1]) << 8));
                Pos_ += 2;
            }
        } else {
            for (std::size_t i = 0; i < take; ++i) {
                out->push_back(static_cast<char16_t>(static_cast<std::uint8_t>(seg[Pos_])));
                ++Pos_;
            }
        }
        count -= take;
    }
}

void tContinuedCursor::String(bool longCount, std::u16string* out) {
    const std::size_t count = longCount ? U16() : U8();
    const std::uint8_t flags = U8();
    const std::size_t runs = (flags & 0x08) != 0 ? U16() : 0;
    const std::size_t phonetic = (flags & 0x04) != 0 ? U32() : 0;
    if (out != nullptr) {
        out->reserve(count);
    }
    Characters(count, (flags & 0x01) != 0, out);
    Skip(runs * 4);
    Skip(phonetic);
}

std::u16string tContinuedCursor::UnicodeString(bool longCount) {
    std::u16string text;
    String(longCount, &text);
    return text;
}

void tContinuedCursor::SkipUnicodeString(bool longCount) {
    String(longCount, nullptr);
}

} // namespace sheetrun::engine::biff
