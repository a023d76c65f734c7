// Writing compound files (version 3, 512-byte sectors): the container that .xls workbooks
// and their summary streams live in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/cfb/CompoundFile.h"

namespace sheetrun::engine::cfb {

using tClsid = std::array<std::uint8_t, 16>;

// Where a file's bytes go, one piece after another.
using tByteSink = std::function<void(std::string_view)>;

// One storage or stream of the tree to write. The root's name is ignored ("Root Entry").
// Stream bytes are not copied into the node: Data must outlive the write. A stream can be
// made as the file goes out instead: Make sends exactly MadeSize bytes to the sink it is
// given, the same bytes each time it is called (Data stays empty then).
struct tCfbNode {
    std::u16string Name;
    bool IsStorage = false;
    std::string_view Data;                      // streams only
    std::uint64_t MadeSize = 0;                 // streams only, with Make
    std::function<void(const tByteSink&)> Make; // streams only
    tClsid Clsid{};                             // storages only
    std::uint32_t StateBits = 0;                // storages only
    std::uint64_t Created = 0;                  // FILETIME; storages other than the root only
    std::uint64_t Modified = 0;                 // FILETIME; storages only
    std::vector<tCfbNode> Children;             // storages only
};

// Sibling order of the directory: shorter names first, then by upper-cased UTF-16 units.
// Negative, zero or positive like strcmp.
inline int CompareEntryNames(std::u16string_view a, std::u16string_view b) {
    return CompareCfbNames(a, b);
}

// A compound file laid out and ready to go out in pieces: its big streams go out from the
// nodes' own bytes, so the file is never held whole. The tree (and its stream bytes) must
// outlive the writer. Write throws std::logic_error when a made stream sends other than its
// size. The constructor throws std::invalid_argument for a tree that cannot be
// stored (a name over 31 characters or with / \ : !, two siblings whose names compare
// equal, a stream over 2 GB), before any byte has gone out.
class tCompoundWriter {
public:
    explicit tCompoundWriter(const tCfbNode& root);
    ~tCompoundWriter();
    tCompoundWriter(const tCompoundWriter&) = delete;
    tCompoundWriter& operator=(const tCompoundWriter&) = delete;

    std::size_t FileSize() const;
    // The whole file, from its first byte to its last.
    void Write(const tByteSink& out) const;

private:
    struct tPlan;
    std::unique_ptr<tPlan> Plan_;
};

// The bytes of the whole file; throws as tCompoundWriter does.
std::string WriteCompoundFile(const tCfbNode& root);

// "Workbook" and the like: names of plain ASCII.
std::u16string AsciiName(std::string_view ascii);

} // namespace sheetrun::engine::cfb
