#include "engine/formats/xls/BiffWriter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/PageBlock.h"

namespace sheetrun::engine {

tRecordData& tRecordData::U16(std::uint16_t v) {
    Data.push_back(static_cast<char>(v & 0xFF));
    Data.push_back(static_cast<char>(v >> 8));
    return *this;
}

tRecordData& tRecordData::U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        Data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    return *this;
}

tRecordData& tRecordData::F64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    U32(static_cast<std::uint32_t>(bits));
    return U32(static_cast<std::uint32_t>(bits >> 32));
}

void tRecordData::Patch32(std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        Data.at(at + i) = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

bool FitsInBytes(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c <= 0xFF; });
}

tRecordData& tRecordData::StringNoCount(std::u16string_view s) {
    const bool narrow = FitsInBytes(s);
    U8(narrow ? 0 : 1);
    for (char16_t c : s) {
        if (narrow) {
            U8(static_cast<std::uint8_t>(c));
        } else {
            U16(c);
        }
    }
    return *this;
}

tRecordData& tRecordData::CountedString(std::u16string_view s, bool wide) {
    if (s.size() > (wide ? 0xFFFFu : 0xFFu)) {
        throw std::length_error("string too long for its record");
    }
    if (wide) {
        U16(static_cast<std::uint16_t>(s.size()));
    } else {
        U8(static_cast<std::uint8_t>(s.size()));
    }
    return StringNoCount(s);
}

tBiffWriter tBiffWriter::Measuring() {
    tBiffWriter w;
    w.Mode_ = tMode::Measuring;
    return w;
}

tBiffWriter tBiffWriter::HoldingFrom(std::size_t from) {
    tBiffWriter w;
    w.Sent_ = from; // never sent: the held bytes are counted from there
    return w;
}

tBiffWriter tBiffWriter::Sending(const tBiffWriter& measured, tSink sink) {
    if (measured.Mode_ != tMode::Measuring) {
        throw std::logic_error("a sending writer is made from a measuring one");
    }
    tBiffWriter w;
    w.Mode_ = tMode::Sending;
    w.Total_ = measured.Pos();
    w.Patches_ = measured.Patches_;
    w.Sink_ = std::move(sink);
    w.Out_.reserve(kSpillAt + kMaxBiffData + 8);
    return w;
}

void tBiffWriter::Reserve(std::size_t n) {
    const bool fresh = Out_.capacity() < n;
    Out_.reserve(n);
    if (fresh && n >= tPageBlock::kSystemMin) {
        // Millions of cell records go into it: a few huge pages rather than a page fault for
        // each 4 KiB of them.
        AdviseHugePages(Out_.data(), Out_.capacity());
    }
}

void tBiffWriter::Record(std::uint16_t id, std::string_view data) {
    std::size_t chunk = std::min(data.size(), kMaxBiffData);
    if (Mode_ == tMode::Measuring) {
        const std::size_t pieces =
            data.empty() ? 1 : (data.size() + kMaxBiffData - 1) / kMaxBiffData;
        Sent_ += 4 * pieces + data.size();
        return;
    }
    const auto header = [this](std::uint16_t rid, std::size_t size) {
        Out_.push_back(static_cast<char>(rid & 0xFF));
        Out_.push_back(static_cast<char>(rid >> 8));
        Out_.push_back(static_cast<char>(size & 0xFF));
        Out_.push_back(static_cast<char>(size >> 8));
    };
    header(id, chunk);
    Out_.append(data.substr(0, chunk));
    for (std::size_t at = chunk; at < data.size(); at += chunk) {
        chunk = std::min(data.size() - at, kMaxBiffData);
        header(kContinueId, chunk);
        Out_.append(data.substr(at, chunk));
    }
    Spill();
}

void tBiffWriter::PassOn(std::string_view bytes) {
    if (bytes.size() < kSpillAt) {
        Out_.append(bytes);
        Spill();
        return;
    }
    // A large run of bytes goes out as it is when no patch falls into it.
    Send();
    const auto patch = Patches_.lower_bound(Sent_);
    if (patch != Patches_.end() && patch->first < Sent_ + bytes.size()) {
        Out_.append(bytes);
        Send();
        return;
    }
    Sent_ += bytes.size();
    Sink_(bytes);
}

void tBiffWriter::ShowAhead(std::size_t step, tAheadSink ahead) {
    if (Mode_ != tMode::Holding || step == 0) {
        throw std::logic_error("only a holding writer gives its bytes on ahead");
    }
    AheadStep_ = step;
    Ahead_ = std::move(ahead);
    Shown_ = Sent_;
    AheadAt_ = Out_.size() + step;
}

void tBiffWriter::GoAhead() {
    const std::string_view fresh = std::string_view(Out_).substr(Shown_ - Sent_);
    AheadAt_ = Out_.size() + AheadStep_;
    const std::size_t at = Shown_;
    Shown_ = Pos();
    Ahead_(at, fresh);
}

std::vector<std::pair<std::size_t, std::size_t>> tBiffWriter::Repatched() const {
    std::vector<std::size_t> at = Repatched_;
    std::sort(at.begin(), at.end());
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const std::size_t p : at) {
        if (!spans.empty() && p <= spans.back().second) {
            spans.back().second = std::max(spans.back().second, p + 1);
        } else {
            spans.emplace_back(p, p + 1);
        }
    }
    return spans;
}

void tBiffWriter::PatchByte(std::size_t at, char v) {
    if (Mode_ == tMode::Holding && at < Shown_) {
        Repatched_.push_back(at);
    }
    if (Mode_ == tMode::Measuring) {
        Patches_[at] = v;
        return;
    }
    if (Mode_ == tMode::Sending) {
        const auto known = Patches_.find(at);
        if (known == Patches_.end() || known->second != v) {
            throw std::logic_error("a patch differs from the one measured");
        }
        if (at < Sent_) {
            return; // gone out already, with this value in it
        }
    }
    Out_.at(at - Sent_) = v;
}

void tBiffWriter::Patch16(std::size_t at, std::uint16_t v) {
    PatchByte(at, static_cast<char>(v & 0xFF));
    PatchByte(at + 1, static_cast<char>(v >> 8));
}

void tBiffWriter::Patch32(std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        PatchByte(at + i, static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

void tBiffWriter::PadTo(std::size_t size) {
    if (Pos() >= size) {
        return;
    }
    if (Mode_ == tMode::Measuring) {
        Sent_ = size;
        return;
    }
    Out_.resize(size - Sent_, '\0');
    Spill();
}

void tBiffWriter::Spill() {
    if (Mode_ == tMode::Sending && Out_.size() >= kSpillAt) {
        Send();
    } else if (Out_.size() >= AheadAt_) {
        GoAhead();
    }
}

void tBiffWriter::Send() {
    if (Out_.empty()) {
        return;
    }
    const std::size_t end = Sent_ + Out_.size();
    for (auto p = Patches_.lower_bound(Sent_); p != Patches_.end() && p->first < end; ++p) {
        Out_[p->first - Sent_] = p->second;
    }
    Sink_(Out_);
    Sent_ = end;
    Out_.clear();
}

void tBiffWriter::Finish() {
    if (Mode_ != tMode::Sending) {
        return;
    }
    Send();
    if (Sent_ != Total_) {
        throw std::logic_error("the stream sent differs in length from the one measured");
    }
}

std::uint16_t tSstWriter::BucketSize(std::uint32_t uniqueCount) {
    // At least 8 strings a bucket, and no more than 128 buckets (the EXTSST stays small).
    return static_cast<std::uint16_t>(std::max<std::uint32_t>(8, (uniqueCount + 127) / 128));
}

tSstWriter::tSstWriter(tBiffWriter& out, std::uint32_t totalUses, std::uint32_t uniqueCount)
    : Out_(out), PerBucket_(BucketSize(uniqueCount)) {
    tRecordData head;
    head.U32(totalUses).U32(uniqueCount);
    Cur_ = std::move(head.Data);
}

tSstWriter::tSstWriter(tBiffWriter& out, std::uint32_t firstIndex, std::uint16_t perBucket,
                       std::uint16_t lastId, std::string lastData)
    : Out_(out), Cur_(std::move(lastData)), CurId_(lastId), PerBucket_(perBucket),
      Count_(firstIndex) {
    if (Cur_.size() > kMaxBiffData) {
        throw std::length_error("record too long");
    }
}

void tSstWriter::Flush() {
    Out_.Record(CurId_, Cur_);
    Cur_.clear();
    CurId_ = kContinueId;
}

void tSstWriter::Add(std::u16string_view s) {
    if (s.size() > 0xFFFF) {
        throw std::length_error("string too long for the shared string table");
    }
    const bool narrow = FitsInBytes(s);
    const std::size_t charSize = narrow ? 1 : 2;
    // Count and flags byte, and the first character with them.
    if (Room() < 3 + (s.empty() ? 0 : charSize)) {
        Flush();
    }
    if (Count_ % PerBucket_ == 0) {
        Buckets_.push_back({static_cast<std::uint32_t>(Out_.Pos() + 4 + Cur_.size()),
                            static_cast<std::uint16_t>(4 + Cur_.size())});
    }
    ++Count_;
    const auto put = [this, narrow](char16_t c) {
        Cur_.push_back(static_cast<char>(c & 0xFF));
        if (!narrow) {
            Cur_.push_back(static_cast<char>(c >> 8));
        }
    };
    Cur_.push_back(static_cast<char>(s.size() & 0xFF));
    Cur_.push_back(static_cast<char>(s.size() >> 8));
    Cur_.push_back(static_cast<char>(narrow ? 0 : 1));
    std::size_t at = 0;
    for (;;) {
        const std::size_t n = std::min(s.size() - at, Room() / charSize);
        for (std::size_t k = 0; k < n; ++k) {
            put(s[at + k]);
        }
        at += n;
        if (at == s.size()) {
            break;
        }
        Flush();
        Cur_.push_back(static_cast<char>(narrow ? 0 : 1)); // width of the characters that follow
    }
}

void tSstWriter::FinishStrings() {
    Flush();
}

void tSstWriter::WriteExtSst(tBiffWriter& out, std::uint16_t perBucket,
                             const std::vector<tBucket>& buckets) {
    tRecordData ext;
    ext.U16(perBucket);
    for (const auto& b : buckets) {
        ext.U32(b.StreamPos).U16(b.RecordPos).U16(0);
    }
    out.Record(0x00FF, ext);
}

void tSstWriter::Finish() {
    FinishStrings();
    WriteExtSst(Out_, PerBucket_, Buckets_);
}

} // namespace sheetrun::engine
