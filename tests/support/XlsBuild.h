// Building small BIFF8 streams and compound files byte by byte, for tests and benchmarks that
// need a workbook with exactly the records they name.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace sheetrun::test {

// Little-endian byte appender.
class tBytes {
public:
    tBytes& U8(unsigned v) {
        Data.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    tBytes& U16(unsigned v) { return U8(v).U8(v >> 8); }
    tBytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    tBytes& U64(std::uint64_t v) {
        return U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32));
    }
    tBytes& F64(double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return U64(bits);
    }
    tBytes& Raw(std::string_view s) {
        Data.append(s);
        return *this;
    }
    // 8-bit characters, the compressed form of a BIFF8 string.
    tBytes& Latin1(std::string_view s) { return Raw(s); }
    tBytes& Utf16(std::u16string_view s) {
        for (char16_t c : s) {
            U16(c);
        }
        return *this;
    }
    std::string Data;
};

// A BIFF record stream: each Rec appends one record with its header.
class tBiffBuilder {
public:
    tBiffBuilder& Rec(std::uint16_t id, const std::string& data) {
        tBytes b;
        b.U16(id).U16(static_cast<unsigned>(data.size())).Raw(data);
        Stream.append(b.Data);
        return *this;
    }
    tBiffBuilder& Rec(std::uint16_t id, const tBytes& data) { return Rec(id, data.Data); }
    std::size_t Size() const { return Stream.size(); }
    std::string Stream;
};

inline tBytes Bof(unsigned type) {
    tBytes b;
    b.U16(0x0600).U16(type).U16(0x0DBB).U16(0x07CC).U32(0).U32(0x0006);
    return b;
}

// BOUNDSHEET with a compressed name; the offset is patched by PatchU32 once known.
inline tBytes BoundSheet(std::uint32_t offset, std::string_view name, unsigned type = 0) {
    tBytes b;
    b.U32(offset).U8(0).U8(type).U8(static_cast<unsigned>(name.size())).U8(0).Latin1(name);
    return b;
}

inline void PatchU32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
    }
}

// A minimal BIFF8 workbook stream: globals with the given extra records (after BOF, before the
// BOUNDSHEETs), then one worksheet per entry of sheets holding the given cell records.
struct tSheetSpec {
    std::string Name;
    std::string Cells; // complete records, headers included
};
inline std::string Biff8Stream(const std::string& globalsExtra,
                               const std::vector<tSheetSpec>& sheets) {
    tBiffBuilder g;
    g.Rec(0x0809, Bof(0x0005));
    g.Stream.append(globalsExtra);
    std::vector<std::size_t> patch;
    for (const auto& s : sheets) {
        patch.push_back(g.Size() + 4);
        g.Rec(0x0085, BoundSheet(0, s.Name));
    }
    g.Rec(0x000A, std::string());
    std::string stream = g.Stream;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        PatchU32(stream, patch[i], static_cast<std::uint32_t>(stream.size()));
        tBiffBuilder s;
        s.Rec(0x0809, Bof(0x0010));
        s.Stream.append(sheets[i].Cells);
        s.Rec(0x000A, std::string());
        stream.append(s.Stream);
    }
    return stream;
}

// A BIFF5 workbook stream: BOF, the given globals, a BOUNDSHEET per name, EOF, then each body
// as a worksheet at the offset its BOUNDSHEET gives (or the one overrideOffsets gives where it
// is not negative).
inline std::string Biff5Stream(const std::vector<std::string>& names,
                               const std::vector<std::string>& bodies, const std::string& globals,
                               const std::vector<long>& overrideOffsets = {}) {
    const auto bof = [](unsigned type) {
        return tBiffBuilder().Rec(0x0809, tBytes().U16(0x0500).U16(type).U16(0).U16(0)).Stream;
    };
    std::size_t globalsSize = bof(0x0005).size() + globals.size() + 4;
    for (const auto& n : names) {
        globalsSize += 4 + 6 + 1 + n.size();
    }
    std::string sheets;
    std::vector<std::uint32_t> offsets;
    for (const auto& body : bodies) {
        offsets.push_back(static_cast<std::uint32_t>(globalsSize + sheets.size()));
        sheets += bof(0x0010) + body + tBiffBuilder().Rec(0x000A, std::string()).Stream;
    }
    tBiffBuilder stream;
    stream.Stream = bof(0x0005) + globals;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::uint32_t offset = i < overrideOffsets.size() && overrideOffsets[i] >= 0
                                         ? static_cast<std::uint32_t>(overrideOffsets[i])
                                         : offsets.at(i);
        stream.Rec(0x0085, tBytes()
                               .U32(offset)
                               .U8(0)
                               .U8(0)
                               .U8(static_cast<unsigned>(names[i].size()))
                               .Raw(names[i]));
    }
    stream.Rec(0x000A, std::string());
    return stream.Stream + sheets;
}

// A version 3 compound file holding one stream in regular sectors (the stream is padded with
// zeros to 4096 bytes, as Excel does, so no mini stream is needed). Sector layout: the FAT
// sectors, then DIFAT sectors when there are more than 109 FAT sectors, the directory sector,
// then the stream.
struct tCompoundImage {
    std::string Bytes;
    std::uint32_t FatSectors = 0;
    std::uint32_t DirectorySector = 0;
    std::uint32_t StreamSector = 0;
    // File offset of FAT entry n (the FAT sectors are contiguous).
    std::size_t FatEntryOffset(std::uint32_t n) const { return 512 + std::size_t{n} * 4; }
    std::size_t SectorOffset(std::uint32_t n) const { return (std::size_t{n} + 1) * 512; }
};
inline tCompoundImage CompoundFile(std::u16string_view streamName, std::string stream) {
    if (stream.size() < 4096) {
        stream.resize(4096, '\0');
    }
    const std::uint32_t streamSectors = static_cast<std::uint32_t>((stream.size() + 511) / 512);
    std::uint32_t fatSectors = 1, difatSectors = 0;
    for (;;) {
        const std::uint32_t total = fatSectors + difatSectors + 1 + streamSectors;
        const std::uint32_t f = (total + 127) / 128;
        const std::uint32_t d = f > 109 ? (f - 109 + 126) / 127 : 0;
        if (f == fatSectors && d == difatSectors) {
            break;
        }
        fatSectors = f;
        difatSectors = d;
    }
    tCompoundImage out;
    out.FatSectors = fatSectors;
    out.DirectorySector = fatSectors + difatSectors;
    out.StreamSector = out.DirectorySector + 1;
    const std::uint32_t total = out.StreamSector + streamSectors;

    tBytes h;
    h.Raw(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    h.Raw(std::string(16, '\0'));
    h.U16(0x003E).U16(3).U16(0xFFFE).U16(9).U16(6).Raw(std::string(6, '\0'));
    h.U32(0).U32(fatSectors).U32(out.DirectorySector).U32(0).U32(4096);
    h.U32(0xFFFFFFFE).U32(0);
    h.U32(difatSectors ? fatSectors : 0xFFFFFFFE).U32(difatSectors);
    for (std::uint32_t i = 0; i < 109; ++i) {
        h.U32(i < fatSectors ? i : 0xFFFFFFFF);
    }
    tBytes fat;
    for (std::uint32_t i = 0; i < fatSectors; ++i) {
        fat.U32(0xFFFFFFFD);
    }
    for (std::uint32_t i = 0; i < difatSectors; ++i) {
        fat.U32(0xFFFFFFFC);
    }
    fat.U32(0xFFFFFFFE); // directory
    for (std::uint32_t i = out.StreamSector; i < total; ++i) {
        fat.U32(i + 1 == total ? 0xFFFFFFFE : i + 1);
    }
    while (fat.Data.size() < std::size_t{fatSectors} * 512) {
        fat.U32(0xFFFFFFFF);
    }
    tBytes difat;
    for (std::uint32_t d = 0, next = 109; d < difatSectors; ++d) {
        for (int k = 0; k < 127; ++k, ++next) {
            difat.U32(next < fatSectors ? next : 0xFFFFFFFF);
        }
        difat.U32(d + 1 < difatSectors ? fatSectors + d + 1 : 0xFFFFFFFE);
    }
    const auto entry = [](std::u16string_view name, unsigned type, std::uint32_t child,
                          std::uint32_t start, std::uint64_t size) {
        tBytes e;
        e.Utf16(name);
        e.Raw(std::string(64 - name.size() * 2, '\0'));
        e.U16(name.empty() ? 0 : static_cast<unsigned>(name.size() * 2 + 2)).U8(type).U8(1);
        e.U32(0xFFFFFFFF).U32(0xFFFFFFFF).U32(child);
        e.Raw(std::string(16, '\0')).U32(0).U64(0).U64(0);
        e.U32(start).U64(size);
        return e.Data;
    };
    tBytes dir;
    dir.Raw(entry(u"Root Entry", 5, 1, 0xFFFFFFFE, 0));
    dir.Raw(entry(streamName, 2, 0xFFFFFFFF, out.StreamSector, stream.size()));
    while (dir.Data.size() < 512) {
        dir.Raw(entry(u"", 0, 0xFFFFFFFF, 0, 0));
    }
    out.Bytes =
        h.Data + std::string(512 - h.Data.size(), '\0') + fat.Data + difat.Data + dir.Data + stream;
    out.Bytes.resize(512 * (std::size_t{total} + 1), '\0');
    return out;
}

} // namespace sheetrun::test
