/*
 * Builds the archive in two growing strings: one takes local headers and data, the other the
 * matching directory records. Each added or copied entry appends to both and records its offset in
 * the first. Finish joins them and appends the end record, so it comes last.
 */
#include "engine/formats/zip/ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace sheetrun::engine {

namespace {

// Year since 1980 from bit 9, month from bit 5, day in the low bits: 0x0021.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01

// Low byte first, as zip wants; bits above the sixteenth are dropped. Put32 builds on it:
// 0x04034b50 becomes 50 4b 03 04.
void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Good for one Run: total_out counts from construction, and the stream is not reset after
// finishing.
class tDeflater {
public:
    tDeflater() {
        if (deflateInit2(&Stream_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("cannot start deflating");
        }
    }
    ~tDeflater() { deflateEnd(&Stream_); }
    tDeflater(const tDeflater&) = delete;
    tDeflater& operator=(const tDeflater&) = delete;

    std::string Run(std::string_view data) {
        // deflateBound gives the worst-case size, so a single call with Z_FINISH can complete. The
        // string is then cut to what was produced.
        std::string out(deflateBound(&Stream_, static_cast<uLong>(data.size())), '\0');
        Stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        Stream_.avail_in = static_cast<uInt>(data.size());
        Stream_.next_out = reinterpret_cast<Bytef*>(out.data());
        Stream_.avail_out = static_cast<uInt>(out.size());
        if (deflate(&Stream_, Z_FINISH) != Z_STREAM_END) {
            throw std::runtime_error("deflate did not finish");
        }
        out.resize(Stream_.total_out);
        return out;
    }

private:
    z_stream Stream_{};
};

bool Ascii(std::string_view name) {
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

void tZipWriter::Add(std::string_view name, std::string_view data) {
    // 64 bytes are stored, 65 are deflated.
    AddEntry(name, data, data.size() > 64);
}

void tZipWriter::AddStored(std::string_view name, std::string_view data) {
    AddEntry(name, data, false);
}

// The checks and the deflating come before the first append, so an exception from them leaves the
// archive so far unchanged. CRC and sizes are known before the header is written, so no data
// descriptor is needed.
void tZipWriter::AddEntry(std::string_view name, std::string_view data, bool deflate) {
    if (data.size() >= 0xFFFFFFFFu || Out_.size() >= 0xFFFFFFFFu) {
        throw std::length_error("zip entry too large");
    }
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uInt>(data.size())));
    std::string packed;
    if (deflate) {
        packed = tDeflater().Run(data);
    }
    const std::string_view body = deflate ? std::string_view(packed) : data;
    const std::uint16_t flags = Ascii(name) ? 0 : 0x0800; // UTF-8 names
    // Taken before the header is appended: the directory must point at the header, not at the
    // data.
    const std::uint32_t offset = static_cast<std::uint32_t>(Out_.size());

    // The 26 bytes that local header and directory record share, in the same order. With the
    // signature they make the 30-byte local header.
    const auto common = [&](std::string& out) {
        Put16(out, 20); // version needed: 2.0
        Put16(out, flags);
        Put16(out, deflate ? 8 : 0);
        Put16(out, 0); // time
        Put16(out, kDosDate);
        Put32(out, crc);
        Put32(out, static_cast<std::uint32_t>(body.size()));
        Put32(out, static_cast<std::uint32_t>(data.size()));
        Put16(out, static_cast<std::uint32_t>(name.size()));
        Put16(out, 0); // extra
    };
    Put32(Out_, 0x04034b50);
    common(Out_);
    Out_.append(name);
    Out_.append(body);

    Put32(Central_, 0x02014b50);
    Put16(Central_, 20); // made by: 2.0, MS-DOS attributes
    common(Central_);
    Put16(Central_, 0); // comment
    Put16(Central_, 0); // disk
    Put16(Central_, 0); // internal attributes
    Put32(Central_, 0); // external attributes
    Put32(Central_, offset);
    Central_.append(name);
    ++Count_;
}

// The source archive's bytes must still be alive, as Local and Central are views into them.
void tZipWriter::Copy(const tZipEntry& entry) {
    const std::uint32_t offset = static_cast<std::uint32_t>(Out_.size());
    Out_.append(entry.Local);
    // The directory record as it was, pointing at the entry's new place.
    std::string central(entry.Central);
    // The offset field follows 42 bytes of fixed fields and is little-endian: 0x00012345 is
    // written as 45 23 01 00.
    for (int i = 0; i < 4; ++i) {
        central[42 + i] = static_cast<char>(offset >> (8 * i) & 0xFF);
    }
    Central_ += central;
    ++Count_;
}

std::string tZipWriter::Finish() {
    if (Count_ > 0xFFFF || Out_.size() + Central_.size() >= 0xFFFFFFFFu) {
        throw std::length_error("zip archive too large");
    }
    // Taken before the directory is appended, while Out_ still ends where it will start.
    const std::uint32_t cdOffset = static_cast<std::uint32_t>(Out_.size());
    Out_ += Central_;
    Put32(Out_, 0x06054b50);
    Put16(Out_, 0);
    Put16(Out_, 0);
    // Entries on this disk, then entries in all: equal, as there is one disk.
    Put16(Out_, Count_);
    Put16(Out_, Count_);
    Put32(Out_, static_cast<std::uint32_t>(Central_.size()));
    Put32(Out_, cdOffset);
    Put16(Out_, 0);
    Central_.clear();
    return std::move(Out_);
}

} // namespace sheetrun::engine
