/*
 * Flattens a tree of storages and streams into numbered directory entries, then hands out sectors
 * to the parts of the file and fills in their bytes. Both stages share one entry vector, where the
 * second records each stream's size and first sector. A single running sector number places the
 * parts, so the steps must keep the order tPlan calls them in: the FAT is copied out only after
 * the other chains are in it, and the header needs the parts' start sectors. Big streams are
 * fetched from the caller's nodes at each write; the rest is held in memory from construction on.
 */
#include "engine/formats/cfb/CompoundWriter.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace sheetrun::engine::cfb {

namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kMiniSector = 64;
constexpr std::size_t kMiniCutoff = 4096;
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kLinksPerSector = kSector / 4;
constexpr std::size_t kHeaderDifat = 109;
constexpr std::uint32_t kFree = 0xFFFFFFFFu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFatSect = 0xFFFFFFFDu;
constexpr std::uint32_t kDifSect = 0xFFFFFFFCu;
constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;
constexpr std::uint64_t kMaxStream = 0x80000000u;

// One directory slot. Its index in the vector is the id that Left, Right and Child refer to. Start
// stays kEndOfChain for an empty stream, which owns no sector.
struct tEntry {
    const tCfbNode* Node = nullptr;
    std::uint32_t Left = kNoStream, Right = kNoStream, Child = kNoStream;
    bool Red = false;
    std::uint32_t Start = kEndOfChain;
    std::uint64_t Size = 0;
};

// The Put functions store little-endian on every host, as they take bytes by shifts. They
// overwrite and do not grow out, so the whole field must already lie inside it.
void Put16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}
void Put64(std::string& out, std::size_t at, std::uint64_t v) {
    Put32(out, at, static_cast<std::uint32_t>(v));
    Put32(out, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// When Make is set, Data is ignored and MadeSize alone fixes the layout, before a big stream has
// made any byte.
std::uint64_t StreamSize(const tCfbNode& n) {
    return n.Make ? n.MadeSize : n.Data.size();
}

// A stream's bytes; a made stream must send exactly the size it was laid out with.
void SendStream(const tCfbNode& n, const tByteSink& out) {
    if (!n.Make) {
        out(n.Data);
        return;
    }
    std::uint64_t sent = 0;
    n.Make([&](std::string_view piece) {
        sent += piece.size();
        // Checked before the piece is passed on: with MadeSize 10 and pieces of 6 and 6, the
        // second throws and is not sent. Surplus bytes would push later sectors away from the
        // numbers the FAT gives them.
        if (sent > n.MadeSize) {
            throw std::logic_error("a compound file stream sent more than its size");
        }
        out(piece);
    });
    if (sent != n.MadeSize) {
        throw std::logic_error("a compound file stream sent less than its size");
    }
}

// 4097 bytes need (4097 + 511) / 512 = 9 sectors. Zero gives 0, so an empty part takes no sector.
std::size_t CeilDiv(std::size_t a, std::size_t b) {
    return (a + b - 1) / b;
}

// The limit counts UTF-16 units: 31 of them and a terminator fill the 64 bytes of an entry's name
// field. The root is not checked, as its own name is not written.
void CheckName(const std::u16string& name) {
    if (name.empty() || name.size() > 31) {
        throw std::invalid_argument("compound file entry name must have 1 to 31 characters");
    }
    for (char16_t c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0) {
            throw std::invalid_argument("compound file entry name has a character not allowed");
        }
    }
}

// Flattens the tree into entries. The root gets id 0, which tImage relies on, and the entries
// point at the caller's nodes, so these must stay in place.
class tLayout {
public:
    explicit tLayout(const tCfbNode& root) {
        Entries_.push_back({&root});
        AddChildren(0);
    }
    std::vector<tEntry>& Entries() { return Entries_; }

private:
    // Gives the storage's children consecutive ids in sibling order and links them as a
    // balanced tree: every level black except an incomplete deepest one, which is red, so
    // every path to a leaf passes the same number of black nodes.
    void AddChildren(std::uint32_t parent) {
        const tCfbNode& node = *Entries_[parent].Node;
        // The root needs IsStorage set too, or its children are left out. The reference node is
        // into the caller's tree, not into Entries_, so it survives the push_back calls below.
        if (!node.IsStorage || node.Children.empty()) {
            return;
        }
        std::vector<const tCfbNode*> kids;
        for (const auto& c : node.Children) {
            CheckName(c.Name);
            kids.push_back(&c);
        }
        std::sort(kids.begin(), kids.end(), [](const tCfbNode* a, const tCfbNode* b) {
            return CompareEntryNames(a->Name, b->Name) < 0;
        });
        // Sorting has put equal names side by side, so comparing neighbours finds every duplicate.
        for (std::size_t i = 1; i < kids.size(); ++i) {
            if (CompareEntryNames(kids[i - 1]->Name, kids[i]->Name) == 0) {
                throw std::invalid_argument("two compound file entries share a name");
            }
        }
        const auto first = static_cast<std::uint32_t>(Entries_.size());
        for (const auto* k : kids) {
            Entries_.push_back({k});
        }
        std::size_t lastLevel = 0;
        while ((std::size_t{2} << lastLevel) <= kids.size()) {
            ++lastLevel; // depth of the deepest level: floor(log2(n))
        }
        // Builds the tree of the sorted range [lo, hi) and returns its root's id. Ids follow the
        // sort order, so first + mid needs no search. For 5 kids lastLevel is 2: kid 2 is the
        // root, kids 1 and 4 its children, and kids 0 and 3 lie on level 2 and become red. An only
        // child has depth 0 and stays black.
        const std::function<std::uint32_t(std::size_t, std::size_t, std::size_t)> build =
            [&](std::size_t lo, std::size_t hi, std::size_t depth) -> std::uint32_t {
            if (lo >= hi) {
                return kNoStream;
            }
            const std::size_t mid = lo + (hi - lo) / 2;
            const auto id = static_cast<std::uint32_t>(first + mid);
            Entries_[id].Left = build(lo, mid, depth + 1);
            Entries_[id].Right = build(mid + 1, hi, depth + 1);
            Entries_[id].Red = depth > 0 && depth == lastLevel;
            return id;
        };
        Entries_[parent].Child = build(0, kids.size(), 0);
        // Recursion waits until all siblings have their ids; grandchildren added earlier would
        // land between them and break first + mid.
        for (std::size_t i = 0; i < kids.size(); ++i) {
            AddChildren(static_cast<std::uint32_t>(first + i));
        }
    }

    std::vector<tEntry> Entries_;
};

// The bytes of the file, built in the order of its parts: the sector plan, the streams (big
// ones in sectors, small ones in the mini stream the root entry holds), the mini FAT, the
// directory, the FAT, the header and the DIFAT.
class tImage {
public:
    explicit tImage(std::vector<tEntry>& entries) : Entries_(entries) {
        // Plan must come first, as its counts size the three buffers. Both tables start as kFree,
        // so slots past the last used sector need no more work.
        Plan();
        Fat_.assign(FatSectors_ * kLinksPerSector, kFree);
        MiniFat_.assign(MiniFatSectors_ * kLinksPerSector, kFree);
        // The big streams' sectors are not held here: they go out from the nodes' bytes.
        Out_.assign((TotalSectors_ - DataSectors_ + 1) * kSector, '\0');
    }

    // The whole file, in order: the header, the big streams with the zeros that fill their
    // last sectors, then every sector after them.
    void Emit(const tByteSink& out) const {
        const std::string_view image = Out_;
        out(image.substr(0, kSector));
        static constexpr char kZeros[kSector] = {};
        // The order has to be the one PlaceStreams numbered the streams in, since the FAT already
        // names their sectors. Made streams run again on each call.
        for (const tCfbNode* n : BigStreams_) {
            SendStream(*n, out);
            // The padding matches the rounding up in Plan: a 5000-byte stream leaves 5000 % 512 =
            // 392 bytes in its tenth sector, so 120 zeros follow.
            if (const std::size_t tail = StreamSize(*n) % kSector; tail != 0) {
                out(std::string_view(kZeros, kSector - tail));
            }
        }
        out(image.substr(kSector));
    }

    // Big streams, in directory order, each in consecutive sectors; then the mini stream,
    // which belongs to the root entry.
    void PlaceStreams() {
        std::size_t nextMini = 0;
        std::string miniStream(MiniStreamBytes_, '\0');
        for (std::size_t i = 1; i < Entries_.size(); ++i) {
            const tCfbNode& n = *Entries_[i].Node;
            const std::size_t size = n.IsStorage ? 0 : StreamSize(n);
            if (size == 0) {
                continue;
            }
            // Must split the streams as Plan did when it reserved the room: 4095 bytes take 64
            // mini sectors, 4096 bytes take 8 whole ones.
            if (size >= kMiniCutoff) {
                const std::size_t count = CeilDiv(size, kSector);
                BigStreams_.push_back(&n);
                Chain(Fat_, Next_, count);
                Entries_[i].Start = static_cast<std::uint32_t>(Next_);
                Next_ += count;
            } else {
                const std::size_t count = CeilDiv(size, kMiniSector);
                std::string made;
                if (n.Make) {
                    // A small made stream runs here, during construction, so a wrong size is
                    // thrown by the constructor, and Write does not call its Make again.
                    SendStream(n, [&made](std::string_view piece) { made += piece; });
                }
                const std::string_view bytes = n.Make ? std::string_view(made) : n.Data;
                std::memcpy(miniStream.data() + nextMini * kMiniSector, bytes.data(), size);
                Chain(MiniFat_, nextMini, count);
                Entries_[i].Start = static_cast<std::uint32_t>(nextMini);
                nextMini += count;
            }
        }
        // With the big streams placed, Next_ equals DataSectors_, so SectorAt gives the first
        // sector behind the header in Out_.
        if (MiniStreamSectors_ > 0) {
            std::memcpy(Out_.data() + SectorAt(Next_), miniStream.data(), miniStream.size());
            Chain(Fat_, Next_, MiniStreamSectors_);
            Entries_[0].Start = static_cast<std::uint32_t>(Next_);
            Entries_[0].Size = MiniStreamBytes_;
            Next_ += MiniStreamSectors_;
        }
    }

    // Without small streams the table is empty and takes no sector; WriteHeader then stores
    // kEndOfChain instead of this start.
    void WriteMiniFat() {
        MiniFatStart_ = Next_;
        for (std::size_t k = 0; k < MiniFat_.size(); ++k) {
            Put32(Out_, SectorAt(MiniFatStart_) + 4 * k, MiniFat_[k]);
        }
        Chain(Fat_, MiniFatStart_, MiniFatSectors_);
        Next_ += MiniFatSectors_;
    }

    void WriteDirectory() {
        DirStart_ = Next_;
        Chain(Fat_, DirStart_, DirSectors_);
        Next_ += DirSectors_;
        // Covers every slot of the directory's sectors, four in each: 5 entries take 2 sectors,
        // and slots 5 to 7 are written as empty. The entries' starts must be final by now, so
        // PlaceStreams has to run before.
        for (std::size_t k = 0; k < DirSectors_ * (kSector / kEntrySize); ++k) {
            WriteEntry(k, SectorAt(DirStart_) + k * kEntrySize);
        }
    }

    void WriteFat() {
        FatStart_ = Next_;
        // FAT and DIFAT sectors are marked, not chained. The marks must be set before the copy
        // loop below, because the FAT also describes its own sectors.
        for (std::size_t k = 0; k < FatSectors_; ++k) {
            Fat_[FatStart_ + k] = kFatSect;
        }
        Next_ += FatSectors_;
        DifatStart_ = Next_;
        for (std::size_t k = 0; k < DifatSectors_; ++k) {
            Fat_[DifatStart_ + k] = kDifSect;
        }
        for (std::size_t k = 0; k < Fat_.size(); ++k) {
            Put32(Out_, SectorAt(FatStart_) + 4 * k, Fat_[k]);
        }
    }

    void WriteHeader() {
        static constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                                       0xA1, 0xB1, 0x1A, 0xE1};
        std::memcpy(Out_.data(), kSignature, sizeof kSignature);
        Put16(Out_, 0x18, 0x003E);
        Put16(Out_, 0x1A, 0x0003);
        Put16(Out_, 0x1C, 0xFFFE);
        // The two sizes as powers of two, to be kept in step with the constants: 1 << 9 is kSector
        // and 1 << 6, on the next line, is kMiniSector.
        Put16(Out_, 0x1E, 9);
        Put16(Out_, 0x20, 6);
        Put32(Out_, 0x2C, static_cast<std::uint32_t>(FatSectors_));
        Put32(Out_, 0x30, static_cast<std::uint32_t>(DirStart_));
        Put32(Out_, 0x38, static_cast<std::uint32_t>(kMiniCutoff));
        Put32(Out_, 0x3C,
              MiniFatSectors_ > 0 ? static_cast<std::uint32_t>(MiniFatStart_) : kEndOfChain);
        Put32(Out_, 0x40, static_cast<std::uint32_t>(MiniFatSectors_));
        Put32(Out_, 0x44,
              DifatSectors_ > 0 ? static_cast<std::uint32_t>(DifatStart_) : kEndOfChain);
        Put32(Out_, 0x48, static_cast<std::uint32_t>(DifatSectors_));
        // The header holds the first 109 FAT sector numbers. Unused slots need kFree, as a zero
        // would name sector 0.
        for (std::size_t k = 0; k < kHeaderDifat; ++k) {
            Put32(Out_, 0x4C + 4 * k,
                  k < FatSectors_ ? static_cast<std::uint32_t>(FatStart_ + k) : kFree);
        }
    }

    // DIFAT sectors: 127 FAT sector numbers each, then the link to the next DIFAT sector.
    void WriteDifat() {
        for (std::size_t d = 0; d < DifatSectors_; ++d) {
            const std::size_t at = SectorAt(DifatStart_ + d);
            for (std::size_t k = 0; k < kLinksPerSector - 1; ++k) {
                // Goes on where the header stopped: the first DIFAT sector begins with FAT sector
                // 109, the second with 109 + 127 = 236.
                const std::size_t fatIndex = kHeaderDifat + d * (kLinksPerSector - 1) + k;
                Put32(Out_, at + 4 * k,
                      fatIndex < FatSectors_ ? static_cast<std::uint32_t>(FatStart_ + fatIndex)
                                             : kFree);
            }
            Put32(Out_, at + kSector - 4,
                  d + 1 < DifatSectors_ ? static_cast<std::uint32_t>(DifatStart_ + d + 1)
                                        : kEndOfChain);
        }
    }

    // The extra sector is the header, which has no number. A root alone needs one directory and
    // one FAT sector, so 3 * 512 = 1536 bytes.
    std::size_t FileSize() const { return (TotalSectors_ + 1) * kSector; }

private:
    // Streams under the cutoff go to the mini stream, the others get whole sectors; the FAT
    // covers itself and the DIFAT sectors, so both grow until they fit.
    void Plan() {
        std::size_t miniSectors = 0;
        std::size_t dataSectors = 0;
        for (std::size_t i = 1; i < Entries_.size(); ++i) {
            const tCfbNode& n = *Entries_[i].Node;
            if (n.IsStorage) {
                continue;
            }
            const std::uint64_t size = StreamSize(n);
            if (size > kMaxStream) {
                throw std::invalid_argument("a compound file stream is over 2 GB");
            }
            Entries_[i].Size = size;
            if (size == 0) {
                continue;
            }
            if (size < kMiniCutoff) {
                miniSectors += CeilDiv(size, kMiniSector);
            } else {
                dataSectors += CeilDiv(size, kSector);
            }
        }
        DataSectors_ = dataSectors;
        // The padded length, not the sum of the sizes: streams of 1 and 65 bytes give 3 * 64 =
        // 192.
        MiniStreamBytes_ = miniSectors * kMiniSector;
        MiniStreamSectors_ = CeilDiv(MiniStreamBytes_, kSector);
        MiniFatSectors_ = CeilDiv(miniSectors, kLinksPerSector);
        DirSectors_ = CeilDiv(Entries_.size(), kSector / kEntrySize);
        const std::size_t otherSectors =
            dataSectors + MiniStreamSectors_ + MiniFatSectors_ + DirSectors_;
        // Starts with no FAT or DIFAT sectors and repeats until the counts cover themselves. With
        // 128 other sectors the first pass asks for 1 FAT sector, the second sees 129 sectors and
        // asks for 2, and the third sees 130, still needs 2 and stops.
        for (;;) {
            const std::size_t total = otherSectors + FatSectors_ + DifatSectors_;
            const std::size_t needFat = CeilDiv(total, kLinksPerSector);
            const std::size_t needDifat =
                needFat > kHeaderDifat ? CeilDiv(needFat - kHeaderDifat, kLinksPerSector - 1) : 0;
            if (needFat == FatSectors_ && needDifat == DifatSectors_) {
                break;
            }
            FatSectors_ = needFat;
            DifatSectors_ = needDifat;
        }
        TotalSectors_ = otherSectors + FatSectors_ + DifatSectors_;
        // The highest 32-bit values are markers such as kDifSect, so real sector numbers must stay
        // below them. The limit also keeps the casts of sector numbers to 32 bits exact.
        if (TotalSectors_ >= 0xFFFFFFFAu) {
            throw std::invalid_argument("compound file too large");
        }
    }

    // Directory entry k at byte at; the slots after the last entry are empty.
    void WriteEntry(std::size_t k, std::size_t at) {
        // A link of zero would mean entry 0, so empty slots need kNoStream written out. Their
        // other bytes are zero already.
        if (k >= Entries_.size()) {
            Put32(Out_, at + 0x44, kNoStream);
            Put32(Out_, at + 0x48, kNoStream);
            Put32(Out_, at + 0x4C, kNoStream);
            return;
        }
        const tEntry& e = Entries_[k];
        const tCfbNode& n = *e.Node;
        const std::u16string name = k == 0 ? AsciiName("Root Entry") : n.Name;
        for (std::size_t c = 0; c < name.size(); ++c) {
            Put16(Out_, at + 2 * c, name[c]);
        }
        // The length is in bytes and includes the terminating zero, which Out_ already holds:
        // "Workbook" gives 2 * 9 = 18.
        Put16(Out_, at + 0x40, static_cast<std::uint16_t>(2 * (name.size() + 1)));
        Out_[at + 0x42] = static_cast<char>(k == 0 ? 5 : n.IsStorage ? 1 : 2);
        Out_[at + 0x43] = static_cast<char>(e.Red ? 0 : 1);
        Put32(Out_, at + 0x44, e.Left);
        Put32(Out_, at + 0x48, e.Right);
        Put32(Out_, at + 0x4C, e.Child);
        if (k == 0 || n.IsStorage) {
            std::memcpy(Out_.data() + at + 0x50, n.Clsid.data(), n.Clsid.size());
            Put32(Out_, at + 0x60, n.StateBits);
            Put64(Out_, at + 0x64, k == 0 ? 0 : n.Created);
            Put64(Out_, at + 0x6C, n.Modified);
        }
        // The root's start and size describe the mini stream. Other storages have no bytes of
        // their own, so both fields stay zero for them.
        if (k == 0) {
            Put32(Out_, at + 0x74, MiniStreamSectors_ > 0 ? e.Start : kEndOfChain);
            Put64(Out_, at + 0x78, e.Size);
        } else if (!n.IsStorage) {
            Put32(Out_, at + 0x74, e.Start);
            Put64(Out_, at + 0x78, e.Size);
        }
    }

    // Links n consecutive sectors: start 5 and n 3 give 5 to 6, 6 to 7 and kEndOfChain at 7. With
    // n 0 the table is unchanged.
    static void Chain(std::vector<std::uint32_t>& table, std::size_t start, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            table[start + k] = k + 1 < n ? static_cast<std::uint32_t>(start + k + 1) : kEndOfChain;
        }
    }
    // Where a sector after the big streams' ones lies in Out_, behind the header.
    std::size_t SectorAt(std::size_t sector) const { return (sector + 1 - DataSectors_) * kSector; }

    std::vector<tEntry>& Entries_;
    std::size_t MiniStreamBytes_ = 0, MiniStreamSectors_ = 0, MiniFatSectors_ = 0;
    std::size_t DirSectors_ = 0, FatSectors_ = 0, DifatSectors_ = 0, TotalSectors_ = 0;
    std::size_t DataSectors_ = 0; // the big streams', the first ones of the file
    std::size_t Next_ = 0;        // the next sector to place a part in
    std::size_t MiniFatStart_ = 0, DirStart_ = 0, FatStart_ = 0, DifatStart_ = 0;
    std::vector<std::uint32_t> Fat_;
    std::vector<std::uint32_t> MiniFat_;
    std::vector<const tCfbNode*> BigStreams_; // in the order of their sectors
    std::string Out_;                         // the header and the sectors after the big streams
};

} // namespace

std::u16string AsciiName(std::string_view ascii) {
    std::u16string name;
    for (char c : ascii) {
        // Goes through unsigned char because, where char is signed, a byte such as 0xE9 would
        // widen to 0xFFE9.
        name.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return name;
}

struct tCompoundWriter::tPlan {
    explicit tPlan(const tCfbNode& root) : Layout(root), Image(Layout.Entries()) {
        Image.PlaceStreams();
        Image.WriteMiniFat();
        Image.WriteDirectory();
        Image.WriteFat();
        Image.WriteHeader();
        Image.WriteDifat();
    }
    // Must be declared before Image, whose constructor reads the entries inside Layout and keeps a
    // reference to them.
    tLayout Layout;
    tImage Image;
};

tCompoundWriter::tCompoundWriter(const tCfbNode& root) : Plan_(std::make_unique<tPlan>(root)) {}

// Defined here, where tPlan is complete, as unique_ptr needs that to delete it.
tCompoundWriter::~tCompoundWriter() = default;

std::size_t tCompoundWriter::FileSize() const {
    return Plan_->Image.FileSize();
}

void tCompoundWriter::Write(const tByteSink& out) const {
    Plan_->Image.Emit(out);
}

std::string WriteCompoundFile(const tCfbNode& root) {
    const tCompoundWriter writer(root);
    std::string bytes;
    bytes.reserve(writer.FileSize());
    writer.Write([&bytes](std::string_view piece) { bytes += piece; });
    return bytes;
}

} // namespace sheetrun::engine::cfb
