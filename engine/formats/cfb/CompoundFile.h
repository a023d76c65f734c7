// A compound file (structured storage) held in memory: its header fields and every directory
// entry with the stream bytes, kept at the entry's original directory id so that a writer can
// put the same tree back. The reader (CompoundReader.h) fills it; the writer
// (CompoundWriter.h) lays it out again in sectors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sheetrun::engine {

inline constexpr std::uint32_t kCfbNoStream = 0xFFFFFFFFu; // no sibling / child

enum class tCfbObjectType : std::uint8_t { Empty = 0, Storage = 1, Stream = 2, Root = 5 };

struct tCfbEntry {
    std::u16string Name; // as stored, without the terminating NUL
    tCfbObjectType Type = tCfbObjectType::Empty;
    std::uint8_t Color = 1; // 0 red, 1 black, as stored
    // Sibling tree links and first child, as directory ids into tCompoundFile::Entries.
    // The reader guarantees that every link of a reachable entry is kCfbNoStream or points to a
    // reachable entry, and that the links form a tree (no cycle, no entry reached twice).
    std::uint32_t Left = kCfbNoStream;
    std::uint32_t Right = kCfbNoStream;
    std::uint32_t Child = kCfbNoStream;
    std::array<std::uint8_t, 16> Clsid{};
    std::uint32_t StateBits = 0;
    std::uint64_t Created = 0;  // FILETIME as stored
    std::uint64_t Modified = 0; // FILETIME as stored
    // Streams: the whole content (exactly the declared size). The root entry: the mini stream
    // as read (writers rebuild it; kept for completeness). Storages: empty.
    std::string Data;
    // A stream left where it lies in the file it was read from (Data is empty then); see
    // ReadCompoundFile. Bytes() gives the content either way.
    std::string_view InPlace;

    std::string_view Bytes() const { return Data.empty() ? InPlace : std::string_view(Data); }
};

class tCompoundFile {
public:
    std::uint16_t MajorVersion = 3; // 3: 512-byte sectors, 4: 4096-byte sectors
    std::uint16_t MinorVersion = 0x003E;
    std::array<std::uint8_t, 16> Clsid{}; // header CLSID (normally zero)
    std::uint32_t MiniStreamCutoff = 4096;
    // Index = directory entry id in the file; [0] is the root. Entries the directory tree does
    // not reach (free slots, orphans) are kept as tCfbObjectType::Empty with no data.
    std::vector<tCfbEntry> Entries;

    // The entries directly inside a storage (or the root), in sibling-tree order.
    std::vector<std::uint32_t> Children(std::uint32_t storage) const;
    // The child of the storage named name, compared as the format compares names (ignoring
    // case); nullopt when there is none.
    std::optional<std::uint32_t> Find(std::uint32_t storage, std::u16string_view name) const;
};

// The directory's sibling order: shorter names first, then by upper-cased UTF-16 code units.
// Returns <0, 0 or >0.
int CompareCfbNames(std::u16string_view a, std::u16string_view b);

} // namespace sheetrun::engine
