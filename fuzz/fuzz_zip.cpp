// The zip container from arbitrary bytes: a directory whose entries all inflate to their
// sizes, or a clean tFormatError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/formats/Formats.h"
#include "engine/formats/zip/ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        sheetrun::engine::tZipLimits limits;
        limits.MaxEntrySize = 1 << 22;
        const sheetrun::engine::tZipArchive zip(bytes, limits);
        for (const auto& entry : zip.Entries()) {
            if (zip.Find(entry.Name) != &entry || entry.Local.size() < entry.CompressedSize) {
                __builtin_trap();
            }
            if (zip.Read(entry).size() != entry.Size) {
                __builtin_trap();
            }
        }
    } catch (const sheetrun::engine::tFormatError&) {
    }
    return 0;
}
