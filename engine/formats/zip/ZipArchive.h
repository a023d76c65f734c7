// Reading a zip archive (the container of .xlsx and .ods files) from bytes that may be hostile.
// The central directory is the table of contents; every entry's local header, sizes, name and
// data span are checked against it and against the file before anything is inflated.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sheetrun::engine {

struct tZipEntry {
    std::string Name;
    std::uint16_t Method = 0; // 0 stored, 8 deflated
    std::uint16_t Flags = 0;
    std::uint32_t Crc = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t Size = 0;
    std::uint64_t DataOffset = 0; // where the compressed data starts in the archive
    // The whole entry as it lies in the archive (local header, data, data descriptor), and its
    // central directory record: copied unchanged when the entry is not rewritten.
    std::string_view Local;
    std::string_view Central;
};

// Limits on what an archive may unpack to: an entry may not inflate beyond MaxEntrySize, and
// all entries together may not claim more than MaxRatio times the archive's size (plus a
// small allowance for tiny archives).
struct tZipLimits {
    std::uint64_t MaxEntrySize = std::uint64_t{1} << 30;
    std::uint64_t MaxRatio = 200;
    std::uint64_t Allowance = std::uint64_t{16} << 20;
    std::size_t MaxEntries = 65536;
};

class tZipArchive {
public:
    // Reads the central directory. Throws tFormatError for anything malformed: no end record,
    // sizes or offsets outside the file, names with "..", absolute names or backslashes,
    // duplicate names, encrypted or zip64 entries, methods other than stored and deflated,
    // local headers that disagree with the directory, sizes beyond the limits.
    explicit tZipArchive(std::string_view bytes, const tZipLimits& limits = {});

    const std::vector<tZipEntry>& Entries() const { return Entries_; }
    // The entry of that name (exact match), or nullptr.
    const tZipEntry* Find(std::string_view name) const;

    // Inflates the entry in pieces of at most 64 KiB, handing each to sink. Checks the size
    // and CRC the directory gives: more or fewer bytes, or another CRC, throw tFormatError.
    void Inflate(const tZipEntry& entry, const std::function<void(std::string_view)>& sink) const;
    // The whole entry inflated.
    std::string Read(const tZipEntry& entry) const;

private:
    std::string_view Bytes_;
    std::vector<tZipEntry> Entries_;
    std::vector<std::size_t> Sorted_; // indexes of Entries_ by name
};

} // namespace sheetrun::engine
