/*
 * Turns the bytes of a compound file into a tCompoundFile. The file is a row of equal sectors, and
 * the FAT gives for each sector the next one of its chain; the directory names the streams and
 * where their chains start. Long streams are read from file sectors, short ones from 64-byte
 * pieces of the mini stream, which belongs to the root entry and has a table of its own. The steps
 * share their results through the reader's fields, and a broken rule throws tFormatError, so the
 * caller gets a whole tree or none.
 */
#include "engine/formats/cfb/CompoundReader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/FormatError.h"

namespace sheetrun::engine {

namespace {

// Sector numbers above this are markers such as the two below, not places in the file.
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFAu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFFu;
// The header itself holds the first 109 FAT sector numbers: 76 bytes of fields and 109 * 4 bytes
// of numbers fill its 512 bytes.
constexpr std::size_t kHeaderFatEntries = 109;
constexpr std::size_t kDirEntrySize = 128;

[[noreturn]] void Fail(const std::string& why) {
    throw tFormatError("compound file: " + why);
}

// Serves for one Read, which moves the result out. It holds only a view of the file, so the bytes
// must outlive it.
class tCfbReader {
public:
    tCfbReader(std::string_view file, bool inPlace) : File_(file), InPlace_(inPlace) {}

    tCompoundFile Read() {
        // Each step needs those before it: the header gives the sector size and the chain starts,
        // the FAT is needed to follow any chain, and the tree walk blanks unreachable entries
        // before their streams could be read. The mini stream must be there before the short
        // streams are cut from it.
        ReadHeader();
        ReadFat();
        ReadDirectory();
        WalkTree();
        ReadMiniStream();
        ReadStreams();
        return std::move(Out_);
    }

private:
    void ReadHeader() {
        tByteCursor c(File_, "compound file header");
        // With 512 bytes present, none of the header reads below can run short.
        if (File_.size() < 512) {
            Fail("shorter than its header");
        }
        c.Skip(8);
        const std::string_view clsid = c.Bytes(16);
        std::copy(clsid.begin(), clsid.end(), Out_.Clsid.begin());
        Out_.MinorVersion = c.U16();
        Out_.MajorVersion = c.U16();
        if (c.U16() != 0xFFFE) {
            Fail("wrong byte order mark");
        }
        const std::uint16_t shift = c.U16();
        // Version and sector size must agree: shift 9 gives 512 bytes for version 3, shift 12
        // gives 4096 for version 4.
        if (!((Out_.MajorVersion == 3 && shift == 9) || (Out_.MajorVersion == 4 && shift == 12))) {
            Fail("unsupported version " + std::to_string(Out_.MajorVersion) +
                 " with sector shift " + std::to_string(shift));
        }
        SectorSize_ = std::size_t{1} << shift;
        // A shift of 6 means mini sectors of 64 bytes, the size ReadMini has built in.
        if (c.U16() != 6) {
            Fail("unsupported mini sector size");
        }
        c.Skip(6);
        c.Skip(4); // directory sector count (v4 only; the chain says it all)
        FatSectors_ = c.U32();
        FirstDir_ = c.U32();
        c.Skip(4); // transaction signature
        Out_.MiniStreamCutoff = c.U32();
        if (Out_.MiniStreamCutoff != 4096) {
            Fail("unsupported mini stream cutoff");
        }
        FirstMiniFat_ = c.U32();
        c.Skip(4); // mini FAT sector count: the chain says it
        FirstDifat_ = c.U32();
        DifatSectors_ = c.U32();
        for (std::size_t i = 0; i < kHeaderFatEntries; ++i) {
            HeaderDifat_[i] = c.U32();
        }
        // Sectors that start inside the file; a cut-off last sector still counts.
        SectorCount_ = File_.size() > SectorSize_
                           ? (File_.size() - SectorSize_ + SectorSize_ - 1) / SectorSize_
                           : 0;
        // The header takes the room of one sector, and the rest is rounded up: 1300 bytes with
        // 512-byte sectors give (788 + 511) / 512 = 2 sectors, the second with only 276 bytes.
        // With the count held to this limit, a number below SectorCount_ can never be a marker.
        if (SectorCount_ > kMaxRegular) {
            Fail("too large");
        }
        Claimed_.assign(SectorCount_, false);
    }

    // Every sector belongs to at most one chain (or is a FAT or DIFAT sector); a sector claimed
    // twice means two streams would share bytes, so the file is cross-linked.
    void Claim(std::uint32_t n, const char* what) {
        if (n >= SectorCount_) {
            Fail(std::string(what) + " sector " + std::to_string(n) + " lies outside the file");
        }
        if (Claimed_[n]) {
            Fail(std::string(what) + " sector " + std::to_string(n) +
                 " also belongs to another chain");
        }
        Claimed_[n] = true;
    }
    // Chain checks a chain only against itself; this sets it against everything claimed before.
    void Claim(const std::vector<std::uint32_t>& chain, const char* what) {
        for (std::uint32_t n : chain) {
            Claim(n, what);
        }
    }

    std::string_view Sector(std::uint32_t n) const {
        if (n >= SectorCount_) {
            Fail("sector " + std::to_string(n) + " lies outside the file");
        }
        // Sector 0 starts after the header, so sector 3 of 512 bytes lies at 2048. The check above
        // keeps this offset below the file size, so the subtraction cannot wrap. A cut-off last
        // sector comes back shorter than SectorSize_, and callers have to allow for that.
        const std::size_t at = (static_cast<std::size_t>(n) + 1) * SectorSize_;
        return File_.substr(at, std::min(SectorSize_, File_.size() - at));
    }

    void ReadFat() {
        // A file cannot have more FAT sectors than sectors.
        if (FatSectors_ > SectorCount_) {
            Fail("more FAT sectors than the file holds");
        }
        std::vector<std::uint32_t> fatSectors;
        fatSectors.reserve(FatSectors_);
        for (std::size_t i = 0; i < kHeaderFatEntries && fatSectors.size() < FatSectors_; ++i) {
            fatSectors.push_back(HeaderDifat_[i]);
        }
        std::uint32_t difat = FirstDifat_;
        std::vector<bool> seen(SectorCount_, false);
        std::size_t steps = 0;
        // Entered only when the header's 109 numbers are not enough. The marker, range and repeat
        // tests make sure that a damaged chain ends in an error and not in an endless loop.
        while (fatSectors.size() < FatSectors_) {
            if (difat > kMaxRegular || difat >= SectorCount_ || seen[difat] ||
                ++steps > DifatSectors_ + SectorCount_) {
                Fail("broken DIFAT chain");
            }
            seen[difat] = true;
            Claim(difat, "DIFAT");
            tByteCursor c(Sector(difat), "DIFAT sector");
            // The last four bytes of a DIFAT sector link to the next one, so 512 bytes hold 127
            // FAT sector numbers and 4096 hold 1023.
            const std::size_t per = SectorSize_ / 4 - 1;
            for (std::size_t i = 0; i < per && fatSectors.size() < FatSectors_; ++i) {
                fatSectors.push_back(c.U32());
            }
            // The loop above may stop early, once the last FAT sector is known, so the link is
            // sought by its position.
            c.Seek(SectorSize_ - 4);
            difat = c.U32();
        }
        Fat_.reserve(fatSectors.size() * (SectorSize_ / 4));
        // The order of fatSectors must be kept, because an entry's place in Fat_ is the sector it
        // describes: with 512-byte sectors, entry 5 of the second FAT sector stands for sector 128
        // + 5 = 133.
        for (std::uint32_t s : fatSectors) {
            if (s > kMaxRegular) {
                Fail("FAT sector number " + std::to_string(s) + " is not a sector");
            }
            Claim(s, "FAT");
            const std::string_view bytes = Sector(s);
            tByteCursor c(bytes, "FAT sector");
            // A cut-off FAT sector gives the whole entries it has. A chain that needs one beyond
            // them is refused in Chain.
            while (c.Left() >= 4) {
                Fat_.push_back(c.U32());
            }
        }
    }

    // The sectors of a chain, in order. Every link is checked against the FAT and the file,
    // and a sector met twice is a cycle.
    std::vector<std::uint32_t> Chain(std::uint32_t start, const std::vector<std::uint32_t>& fat,
                                     std::size_t limit, const char* what) const {
        std::vector<std::uint32_t> chain;
        // Both markers stand for a chain without sectors. Whether that is allowed is up to the
        // caller: ReadDirectory refuses it, and ReadChain does when the size is above zero.
        if (start == kEndOfChain || start == kFreeSect) {
            return chain;
        }
        // A number must lie in the table and also below limit. A table of 128 entries for a file
        // of 100 sectors gives 100 flags, so a link to 110 fails. Markers other than the end of
        // the chain are too large as well and fail in the same test.
        std::vector<bool> seen(std::min(fat.size(), limit), false);
        std::uint32_t s = start;
        while (s != kEndOfChain) {
            if (s >= seen.size()) {
                Fail(std::string(what) + " chain leaves the table at " + std::to_string(s));
            }
            if (seen[s]) {
                Fail(std::string(what) + " chain has a cycle at " + std::to_string(s));
            }
            seen[s] = true;
            chain.push_back(s);
            s = fat[s];
        }
        return chain;
    }

    // The chain's bytes read into a string; or, when view is given and the sectors that hold
    // them follow each other in the file, left there: *view is set and the string is empty.
    std::string ReadChain(std::uint32_t start, std::uint64_t size, const char* what,
                          std::string_view* view = nullptr) {
        // The whole chain is claimed, including sectors beyond the declared size.
        const auto chain = Chain(start, Fat_, SectorCount_, what);
        Claim(chain, what);
        // A chain may be longer than the content but not shorter. This also bounds the reserve
        // below, so an absurd size fails here before memory is asked for.
        if (size > static_cast<std::uint64_t>(chain.size()) * SectorSize_) {
            Fail(std::string(what) + " is longer than its sector chain");
        }
        if (view != nullptr && !chain.empty() && size > 0) {
            // Only the sectors that hold content have to be adjacent: 5000 bytes in 512-byte
            // sectors use (5000 + 511) / 512 = 10, and what follows in the chain does not matter.
            const auto used = static_cast<std::size_t>((size + SectorSize_ - 1) / SectorSize_);
            bool run = true;
            for (std::size_t k = 1; k < used && run; ++k) {
                run = chain[k] == chain[0] + k;
            }
            const std::size_t at = (static_cast<std::size_t>(chain[0]) + 1) * SectorSize_;
            // The size is compared with what is left after at, so content that is cut off is not
            // viewed. It takes the copying path, which reports it.
            if (run && at <= File_.size() && size <= File_.size() - at) {
                *view = File_.substr(at, static_cast<std::size_t>(size));
                // The empty string matters: tCfbEntry::Bytes() returns the view only while Data is
                // empty.
                return {};
            }
        }
        std::string out;
        out.reserve(static_cast<std::size_t>(size));
        for (std::uint32_t s : chain) {
            if (out.size() >= size) {
                break;
            }
            const std::string_view bytes = Sector(s);
            out.append(bytes.substr(0, std::min<std::size_t>(bytes.size(), size - out.size())));
        }
        // The chain was long enough by its count of sectors, so a shortfall means that one of them
        // is cut off by the end of the file.
        if (out.size() < size) {
            Fail(std::string(what) + " runs past the end of the file");
        }
        return out;
    }

    void ReadDirectory() {
        // No size is declared for the directory, so its chain alone sets its length and ReadChain
        // is not used.
        const auto chain = Chain(FirstDir_, Fat_, SectorCount_, "directory");
        if (chain.empty()) {
            Fail("no directory");
        }
        Claim(chain, "directory");
        std::string dir;
        for (std::uint32_t s : chain) {
            dir.append(Sector(s));
        }
        // A 512-byte sector holds four entries. The division drops an incomplete entry at the end.
        const std::size_t count = dir.size() / kDirEntrySize;
        if (count == 0) {
            Fail("the directory holds no entry");
        }
        // The three lists run in parallel, indexed by directory id. Start and size are kept apart
        // because tCfbEntry has no fields for them.
        Out_.Entries.resize(count);
        Starts_.resize(count);
        Sizes_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            tByteCursor c(std::string_view(dir).substr(i * kDirEntrySize, kDirEntrySize),
                          "directory entry " + std::to_string(i));
            tCfbEntry& e = Out_.Entries[i];
            const std::string_view name = c.Bytes(64);
            const std::uint16_t nameBytes = c.U16();
            const std::uint8_t type = c.U8();
            e.Color = c.U8();
            e.Left = c.U32();
            e.Right = c.U32();
            e.Child = c.U32();
            const std::string_view clsid = c.Bytes(16);
            std::copy(clsid.begin(), clsid.end(), e.Clsid.begin());
            e.StateBits = c.U32();
            e.Created = c.U64();
            e.Modified = c.U64();
            Starts_[i] = c.U32();
            Sizes_[i] = c.U64();
            if (Out_.MajorVersion == 3) {
                Sizes_[i] &= 0xFFFFFFFFu; // the high half is undefined in version 3
            }
            switch (type) {
            case 0:
                e.Type = tCfbObjectType::Empty;
                break;
            case 1:
                e.Type = tCfbObjectType::Storage;
                break;
            case 2:
                e.Type = tCfbObjectType::Stream;
                break;
            case 5:
                e.Type = tCfbObjectType::Root;
                break;
            default:
                e.Type = tCfbObjectType::Empty;
                break; // unknown kinds are not reachable
            }
            // Unused entries are not checked, as their name fields may hold anything. For the
            // others the limit of 64 keeps the loop below inside the name field.
            if (e.Type != tCfbObjectType::Empty) {
                if (nameBytes > 64 || nameBytes % 2 != 0) {
                    Fail("directory entry " + std::to_string(i) + " has a bad name length");
                }
                // The stored length is in bytes and includes the closing NUL: "Root Entry" is
                // stored as 22, which gives 22 / 2 - 1 = 10 characters. Zero is handled apart
                // because the subtraction would wrap.
                const std::size_t chars = nameBytes == 0 ? 0 : nameBytes / 2u - 1u;
                for (std::size_t k = 0; k < chars; ++k) {
                    e.Name.push_back(
                        static_cast<char16_t>(static_cast<std::uint8_t>(name[2 * k]) |
                                              static_cast<std::uint8_t>(name[2 * k + 1]) << 8));
                }
            }
        }
        // Later steps take entry 0 for the root without asking again: the walk starts from it, and
        // its chain holds the mini stream.
        if (Out_.Entries[0].Type != tCfbObjectType::Root) {
            Fail("the first directory entry is not the root");
        }
    }

    // Marks every entry the tree reaches; a link out of range, to an empty entry, or to an
    // entry already reached is a broken directory.
    void WalkTree() {
        const std::size_t count = Out_.Entries.size();
        std::vector<bool> reached(count, false);
        reached[0] = true;
        // Links wait in a list instead of on the call stack, so a very deep tree in the file
        // cannot exhaust the stack.
        std::vector<std::uint32_t> todo{Out_.Entries[0].Child};
        if (Out_.Entries[0].Left != kCfbNoStream || Out_.Entries[0].Right != kCfbNoStream) {
            Fail("the root has siblings");
        }
        while (!todo.empty()) {
            const std::uint32_t id = todo.back();
            todo.pop_back();
            if (id == kCfbNoStream) {
                continue;
            }
            if (id >= count) {
                Fail("directory link " + std::to_string(id) + " leaves the directory");
            }
            // As no entry is passed twice, each adds its links at most once and the walk must end.
            if (reached[id]) {
                Fail("directory tree has a cycle at entry " + std::to_string(id));
            }
            const tCfbEntry& e = Out_.Entries[id];
            // This also refuses a second root entry inside the tree.
            if (e.Type != tCfbObjectType::Storage && e.Type != tCfbObjectType::Stream) {
                Fail("directory link to entry " + std::to_string(id) + " that is not in use");
            }
            reached[id] = true;
            todo.push_back(e.Left);
            todo.push_back(e.Right);
            if (e.Type == tCfbObjectType::Storage) {
                todo.push_back(e.Child);
            } else if (e.Child != kCfbNoStream) {
                Fail("stream entry " + std::to_string(id) + " has a child");
            }
        }
        // Entries left over are blanked but keep their place, so the ids of the others still hold.
        // With type Empty and size 0 they are passed over by the steps that read streams.
        for (std::size_t i = 0; i < count; ++i) {
            if (!reached[i]) {
                Out_.Entries[i] = tCfbEntry{};
                Sizes_[i] = 0;
            }
        }
    }

    void ReadMiniStream() {
        // The mini stream is read only if some stream is shorter than the cutoff. Without one, the
        // root's Data stays empty and its chain is not examined.
        bool anyMini = false;
        for (std::size_t i = 1; i < Out_.Entries.size(); ++i) {
            anyMini |= Out_.Entries[i].Type == tCfbObjectType::Stream && Sizes_[i] > 0 &&
                       Sizes_[i] < Out_.MiniStreamCutoff;
        }
        if (!anyMini) {
            return;
        }
        // The start and size of the root entry describe the mini stream. No view is passed, so the
        // bytes are always copied into Data, where ReadMini looks for them.
        Out_.Entries[0].Data = ReadChain(Starts_[0], Sizes_[0], "mini stream");
        // The mini FAT lies in ordinary sectors, so its own chain is followed through Fat_ and
        // claimed like the others.
        const auto chain = Chain(FirstMiniFat_, Fat_, SectorCount_, "mini FAT");
        Claim(chain, "mini FAT");
        for (std::uint32_t s : chain) {
            tByteCursor c(Sector(s), "mini FAT sector");
            while (c.Left() >= 4) {
                MiniFat_.push_back(c.U32());
            }
        }
    }

    std::string ReadMini(std::uint32_t start, std::uint64_t size, const char* what) {
        const std::string& mini = Out_.Entries[0].Data;
        // Mini sectors count from byte 0 of the mini stream, with no header in front. An
        // incomplete one at the end is not counted, so each number that Chain accepts has its full
        // 64 bytes.
        const std::size_t miniSectors = mini.size() / 64;
        const auto chain = Chain(start, MiniFat_, miniSectors, what);
        // Sets the size on the first call. Later calls ask for the same size and keep the marks of
        // the streams read so far.
        MiniClaimed_.resize(miniSectors, false);
        for (std::uint32_t n : chain) {
            if (MiniClaimed_[n]) {
                Fail(std::string(what) + " mini sector " + std::to_string(n) +
                     " also belongs to another stream");
            }
            MiniClaimed_[n] = true;
        }
        if (size > static_cast<std::uint64_t>(chain.size()) * 64) {
            Fail(std::string(what) + " is longer than its mini sector chain");
        }
        std::string out;
        out.reserve(static_cast<std::size_t>(size));
        for (std::uint32_t s : chain) {
            if (out.size() >= size) {
                break;
            }
            // The last piece is cut to what is still missing: a stream of 150 bytes takes 64, 64
            // and 22.
            out.append(mini, static_cast<std::size_t>(s) * 64,
                       std::min<std::size_t>(64, size - out.size()));
        }
        return out;
    }

    void ReadStreams() {
        for (std::size_t i = 1; i < Out_.Entries.size(); ++i) {
            tCfbEntry& e = Out_.Entries[i];
            if (e.Type != tCfbObjectType::Stream || Sizes_[i] == 0) {
                continue;
            }
            const std::string what = "stream " + std::to_string(i);
            // The size alone decides where a stream lies: 4095 bytes are in the mini stream, 4096
            // in sectors of their own. Short streams are copied even when inPlace is asked for.
            e.Data = Sizes_[i] < Out_.MiniStreamCutoff
                         ? ReadMini(Starts_[i], Sizes_[i], what.c_str())
                         : ReadChain(Starts_[i], Sizes_[i], what.c_str(),
                                     InPlace_ ? &e.InPlace : nullptr);
        }
    }

    std::string_view File_;
    bool InPlace_ = false;
    tCompoundFile Out_;
    std::size_t SectorSize_ = 512;
    std::size_t SectorCount_ = 0;
    std::uint32_t FatSectors_ = 0;
    std::uint32_t FirstDir_ = 0;
    std::uint32_t FirstMiniFat_ = 0;
    std::uint32_t FirstDifat_ = 0;
    std::uint32_t DifatSectors_ = 0;
    std::uint32_t HeaderDifat_[kHeaderFatEntries] = {};
    std::vector<std::uint32_t> Fat_;
    // One flag for each file sector, shared by the FAT, the DIFAT, the directory and the stream
    // chains. MiniClaimed_ does the same for mini sectors, which are numbered separately.
    std::vector<bool> Claimed_;
    std::vector<bool> MiniClaimed_;
    std::vector<std::uint32_t> MiniFat_;
    std::vector<std::uint32_t> Starts_;
    std::vector<std::uint64_t> Sizes_;
};

} // namespace

// With inPlace, streams in adjacent sectors stay as views into file, so its bytes must live as
// long as the result is used.
tCompoundFile ReadCompoundFile(std::string_view file, bool inPlace) {
    return tCfbReader(file, inPlace).Read();
}

} // namespace sheetrun::engine
