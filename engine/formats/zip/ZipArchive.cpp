/*
 * Reads zip archives that lie whole in memory. The constructor finds the end record, walks the
 * central directory and holds each entry against its local header, the limits and the other
 * entries, throwing tFormatError on the first thing it refuses. After that Find looks a name up,
 * Inflate streams an entry's data to a sink, checking size and CRC, and Read collects the same
 * pieces into a string. Entries hold views and offsets into the caller's bytes, so those bytes
 * must outlive the archive.
 */
#include "engine/formats/zip/ZipArchive.h"

#include <zlib.h>

#include <algorithm>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/zip/Crc32.h"
#include "platform/HandOver.h"
#include "platform/SideBySide.h"

namespace sheetrun::engine {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::size_t kEndSize = 22;
// The fixed part of a local header; the name and the extra field follow it and have lengths of
// their own.
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kChunk = std::size_t{64} * 1024;
// Entries from this size on are inflated on a second thread where there is one: below it,
// starting the thread costs more than it saves.
constexpr std::uint64_t kBesideFrom = std::uint64_t{1} << 20;
constexpr std::size_t kBesidePieces = 4;

[[noreturn]] void Fail(const std::string& why) {
    throw tFormatError("zip archive: " + why);
}

// Searches backwards from the last place a record fits to the lowest place a comment of 65535
// bytes could still reach the end from.
std::size_t FindEnd(std::string_view bytes) {
    if (bytes.size() < kEndSize) {
        Fail("too short for an end record");
    }
    // The end record is the last thing in the file, followed only by its comment.
    const std::size_t lowest =
        bytes.size() > kEndSize + 0xFFFF ? bytes.size() - kEndSize - 0xFFFF : 0;
    // pos starts one too high because the condition lowers it before the body runs: in a file of
    // 100 bytes the first position tried is 78. This also lets the loop reach 0 without the
    // unsigned value wrapping inside the body.
    for (std::size_t pos = bytes.size() - kEndSize + 1; pos-- > lowest;) {
        tByteCursor c(bytes.substr(pos));
        if (c.U32() != kEndSignature) {
            continue;
        }
        c.Seek(20);
        // The comment length at offset 20 must lead exactly to the end of the file, so signature
        // bytes that merely occur inside a comment are passed over unless their length happens to
        // fit too.
        if (pos + kEndSize + c.U16() == bytes.size()) {
            return pos;
        }
    }
    Fail("no end of central directory record");
}

// Refuses absolute names, backslashes, colons, NUL bytes and any path component that is exactly
// "..": "a/../b" is refused, while "a..b" passes.
bool SafeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    // Equality is allowed so that the empty component after a trailing slash is visited too; a
    // component without a further slash sets start to size + 1, which ends the loop.
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        if (name.substr(start, slash - start) == "..") {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

// An entry's data once all of it is out: its size, then its CRC, as the central directory
// gives them.
void CheckWhole(const tZipEntry& entry, std::uint64_t size, std::uint32_t crc) {
    if (size != entry.Size) {
        Fail("entry " + entry.Name + " is shorter than its size");
    }
    if (crc != entry.Crc) {
        Fail("entry " + entry.Name + " fails its CRC check");
    }
}

// The inflate state, ended on every path.
class tInflater {
public:
    tInflater() {
        // Negative window bits select raw deflate: zip entries carry no zlib header or checksum,
        // which is why the CRC is computed separately here.
        if (inflateInit2(&Stream_, -MAX_WBITS) != Z_OK) {
            Fail("cannot start inflating");
        }
    }
    ~tInflater() { inflateEnd(&Stream_); }
    // The stream owns memory that the destructor releases; a copy would release it a second time.
    tInflater(const tInflater&) = delete;
    tInflater& operator=(const tInflater&) = delete;
    z_stream& Stream() { return Stream_; }

private:
    z_stream Stream_{};
};

// A deflated entry inflated a piece at a time, its size and CRC checked as it goes: a piece
// is handed over before the checks of what comes after it, as a reader meets them.
class tEntryInflater {
public:
    tEntryInflater(const tZipEntry& entry, std::string_view data) : Entry_(entry) {
        z_stream& z = Inflater_.Stream();
        // zlib takes a non-const pointer but does not write through it.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        // All the input is given at once, so running out of it later means the data is cut off.
        // The size fits because the constructor refuses 0xFFFFFFFF and the field has 32 bits.
        z.avail_in = static_cast<uInt>(data.size());
    }

    // Inflates the next piece into out: its size, or 0 once the entry has ended whole.
    std::size_t Next(char* out, std::size_t room) {
        // The final checks wait for the call after the last piece: a caller that stops before it
        // gets 0 has not had the size and CRC compared. room must not be 0, or inflate could make
        // no progress.
        if (Ended_) {
            CheckWhole(Entry_, Produced_, Crc_);
            return 0;
        }
        z_stream& z = Inflater_.Stream();
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = static_cast<uInt>(room);
            const int rc = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible; it is judged below, once it is
            // known whether this round gave output.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                Fail("entry " + Entry_.Name + " does not inflate");
            }
            const std::size_t got = room - z.avail_out;
            Produced_ += got;
            // Tested before the piece is returned, so a caller never receives more than the size
            // the directory claims, which the constructor has counted against its limits.
            if (Produced_ > Entry_.Size) {
                Fail("entry " + Entry_.Name + " inflates beyond its size");
            }
            Crc_ = Crc32(Crc_, std::string_view(out, got));
            if (rc == Z_STREAM_END) {
                Ended_ = true;
                // The stream can end without new output. Returning that 0 directly would skip the
                // final checks, so the call goes once more through the Ended_ branch.
                return got > 0 ? got : Next(out, room);
            }
            if (got > 0) {
                return got;
            }
            if (rc == Z_BUF_ERROR || z.avail_in == 0) {
                Fail("entry " + Entry_.Name + " ends before its data");
            }
        }
    }

private:
    const tZipEntry& Entry_;
    tInflater Inflater_;
    std::uint32_t Crc_ = 0;
    std::uint64_t Produced_ = 0;
    bool Ended_ = false;
};

} // namespace

tZipArchive::tZipArchive(std::string_view bytes, const tZipLimits& limits) : Bytes_(bytes) {
    const std::size_t endPos = FindEnd(bytes);
    tByteCursor end(bytes.substr(endPos), "zip end record");
    end.Skip(4);
    const std::uint16_t disk = end.U16();
    const std::uint16_t cdDisk = end.U16();
    const std::uint16_t diskEntries = end.U16();
    const std::uint16_t entries = end.U16();
    const std::uint32_t cdSize = end.U32();
    const std::uint32_t cdOffset = end.U32();
    if (disk != 0 || cdDisk != 0 || diskEntries != entries) {
        Fail("archives spanning several disks are not read");
    }
    // These values mark fields whose real content stands in a zip64 record, so an archive of
    // exactly 65535 entries is refused as well.
    if (entries == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) {
        Fail("zip64 archives are not read");
    }
    if (entries > limits.MaxEntries) {
        Fail("too many entries");
    }
    // The offset is compared first so that the subtraction cannot wrap; adding the two values
    // instead could overflow where size_t has 32 bits.
    if (cdOffset > endPos || cdSize > endPos - cdOffset) {
        Fail("central directory outside the file");
    }

    tByteCursor cd(bytes.substr(cdOffset, cdSize), "zip central directory");
    std::uint64_t total = 0;
    // The bound on the sum of all claimed sizes grows with the archive: with a ratio of 100 and an
    // allowance of 1000, an archive of 5000 bytes may claim 501000.
    const std::uint64_t budget = limits.MaxRatio * bytes.size() + limits.Allowance;
    Entries_.reserve(entries);
    for (std::uint16_t i = 0; i < entries; ++i) {
        const std::size_t start = cd.Pos();
        if (cd.U32() != kCentralSignature) {
            cd.Fail("not a central directory record", start);
        }
        tZipEntry e;
        cd.Skip(4); // versions
        e.Flags = cd.U16();
        e.Method = cd.U16();
        cd.Skip(4); // time, date
        e.Crc = cd.U32();
        e.CompressedSize = cd.U32();
        e.Size = cd.U32();
        const std::uint16_t nameLen = cd.U16();
        const std::uint16_t extraLen = cd.U16();
        const std::uint16_t commentLen = cd.U16();
        cd.Skip(8); // disk, attributes
        const std::uint32_t localOffset = cd.U32();
        e.Name = std::string(cd.Bytes(nameLen));
        cd.Skip(extraLen);
        cd.Skip(commentLen);
        e.Central = bytes.substr(cdOffset + start, cd.Pos() - start);

        if (!SafeName(e.Name)) {
            Fail("unsafe entry name \"" + e.Name + "\"");
        }
        // Bit 0 marks encryption, bit 6 strong encryption.
        if (e.Flags & 0x0041) {
            Fail("encrypted entry " + e.Name);
        }
        if (e.Method != 0 && e.Method != 8) {
            Fail("entry " + e.Name + " uses compression method " + std::to_string(e.Method));
        }
        if (e.CompressedSize == 0xFFFFFFFFu || e.Size == 0xFFFFFFFFu ||
            localOffset == 0xFFFFFFFFu) {
            Fail("zip64 entries are not read");
        }
        if (e.Method == 0 && e.CompressedSize != e.Size) {
            Fail("stored entry " + e.Name + " with two sizes");
        }
        if (e.Size > limits.MaxEntrySize) {
            Fail("entry " + e.Name + " is too large");
        }
        total += e.Size;
        if (total > budget) {
            Fail("entries claim more than the archive can hold");
        }

        // The local header must agree with the directory.
        if (localOffset > cdOffset || cdOffset - localOffset < kLocalSize) {
            Fail("local header of " + e.Name + " outside the file");
        }
        // The window ends where the central directory starts, so header, data and descriptor are
        // read as lying in front of it.
        tByteCursor local(bytes.substr(localOffset, cdOffset - localOffset), "zip entry " + e.Name);
        if (local.U32() != kLocalSignature) {
            Fail("no local header for " + e.Name);
        }
        local.Skip(2);
        const std::uint16_t localFlags = local.U16();
        const std::uint16_t localMethod = local.U16();
        // Passes over time, date, CRC and both sizes (2 + 2 + 4 + 4 + 4 bytes). The directory's
        // values are the ones used, since a local header with a data descriptor may leave its own
        // at zero.
        local.Skip(16);
        const std::uint16_t localNameLen = local.U16();
        const std::uint16_t localExtraLen = local.U16();
        if (local.Bytes(localNameLen) != e.Name || localMethod != e.Method ||
            (localFlags & 0x0008) != (e.Flags & 0x0008)) {
            Fail("local header of " + e.Name + " disagrees with the directory");
        }
        local.Skip(localExtraLen);
        local.Skip(static_cast<std::size_t>(e.CompressedSize));
        // The cursor stands after the data, so its size is taken off again: a header at 100 with a
        // 5-byte name, no extra field and 20 bytes of data gives 100 + 55 - 20 = 135.
        e.DataOffset = localOffset + local.Pos() - e.CompressedSize;
        if (e.Flags & 0x0008) {
            // Data descriptor: CRC and sizes after the data, with or without a signature.
            const std::size_t at = local.Pos();
            // The test may have moved the cursor by four bytes, so the seek counts from at: 12
            // bytes for the CRC and two sizes, 16 with a signature.
            const bool signature = local.Left() >= 4 && local.U32() == kDescriptorSignature;
            local.Seek(at + (signature ? 16 : 12));
        }
        // Spans the header through any descriptor; the overlap check below relies on this whole
        // extent.
        e.Local = bytes.substr(localOffset, local.Pos());
        Entries_.push_back(std::move(e));
    }

    // Entries may neither share data nor overlap: one way a small archive claims much.
    std::vector<std::size_t> byOffset(Entries_.size());
    for (std::size_t i = 0; i < byOffset.size(); ++i) {
        byOffset[i] = i;
    }
    const auto offset = [&](std::size_t i) { return Entries_[i].Local.data() - bytes.data(); };
    std::sort(byOffset.begin(), byOffset.end(),
              [&](std::size_t a, std::size_t b) { return offset(a) < offset(b); });
    // Once sorted by start, comparing neighbours is enough. Extents 0 to 50 and 40 to 90 fail
    // because 50 > 40; entries that touch or leave gaps pass.
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
        const auto& prev = Entries_[byOffset[i - 1]];
        if (offset(byOffset[i - 1]) + static_cast<std::ptrdiff_t>(prev.Local.size()) >
            offset(byOffset[i])) {
            Fail("entries " + prev.Name + " and " + Entries_[byOffset[i]].Name + " overlap");
        }
    }

    // Sorted_ holds indices in name order while Entries_ keeps the directory's order. Sorting
    // brings equal names together, and Find's binary search depends on it.
    Sorted_.resize(Entries_.size());
    for (std::size_t i = 0; i < Sorted_.size(); ++i) {
        Sorted_[i] = i;
    }
    std::sort(Sorted_.begin(), Sorted_.end(),
              [&](std::size_t a, std::size_t b) { return Entries_[a].Name < Entries_[b].Name; });
    for (std::size_t i = 1; i < Sorted_.size(); ++i) {
        if (Entries_[Sorted_[i - 1]].Name == Entries_[Sorted_[i]].Name) {
            Fail("entry " + Entries_[Sorted_[i]].Name + " appears twice");
        }
    }
}

// Names match byte for byte, case included. The pointer leads into Entries_, and is null when no
// entry has the name.
const tZipEntry* tZipArchive::Find(std::string_view name) const {
    const auto it =
        std::lower_bound(Sorted_.begin(), Sorted_.end(), name,
                         [&](std::size_t i, std::string_view n) { return Entries_[i].Name < n; });
    return it != Sorted_.end() && Entries_[*it].Name == name ? &Entries_[*it] : nullptr;
}

// The sink receives pieces before the whole entry is checked, so when this throws, what it already
// took must not be used. Pieces of a deflated entry lie in buffers that are reused, so the sink
// copies what it wants to keep.
void tZipArchive::Inflate(const tZipEntry& entry,
                          const std::function<void(std::string_view)>& sink) const {
    const std::string_view data = Bytes_.substr(static_cast<std::size_t>(entry.DataOffset),
                                                static_cast<std::size_t>(entry.CompressedSize));
    if (entry.Method == 0) {
        std::uint32_t crc = 0;
        for (std::size_t pos = 0; pos < data.size(); pos += kChunk) {
            const std::string_view piece = data.substr(pos, kChunk);
            crc = Crc32(crc, piece);
            sink(piece);
        }
        CheckWhole(entry, data.size(), crc);
        return;
    }
    tEntryInflater inflater(entry, data);
    if (entry.Size < kBesideFrom || !SecondProcessor()) {
        std::string out(kChunk, '\0');
        while (const std::size_t got = inflater.Next(out.data(), out.size())) {
            sink(std::string_view(out.data(), got));
        }
        return;
    }
    // Inflated on a second thread into a small ring of pieces while sink takes them here;
    // whichever side fails first ends the other.
    struct tPiece {
        std::string Bytes;
        std::size_t Size = 0;
    };
    tHandOver<tPiece, kBesidePieces> pieces([&](tPiece& piece) {
        piece.Bytes.resize(kChunk);
        piece.Size = inflater.Next(piece.Bytes.data(), piece.Bytes.size());
        return piece.Size > 0;
    });
    RunSideBySide(
        [&] {
            try {
                while (const tPiece* piece = pieces.Next()) {
                    sink(std::string_view(piece->Bytes.data(), piece->Size));
                }
            } catch (...) {
                // Stopping comes before the exception leaves, so that the producing side does not
                // go on making pieces nobody will take.
                pieces.Stop();
                throw;
            }
            pieces.Stop();
        },
        [&] { pieces.Produce(); });
}

// Unlike with Inflate, the caller sees no unchecked data: a failed check throws before out is
// returned. The reservation is bounded by the MaxEntrySize the constructor enforced.
std::string tZipArchive::Read(const tZipEntry& entry) const {
    std::string out;
    out.reserve(static_cast<std::size_t>(entry.Size));
    Inflate(entry, [&](std::string_view piece) { out.append(piece); });
    return out;
}

} // namespace sheetrun::engine
