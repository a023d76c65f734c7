// Writing a zip archive: new entries stored or deflated, and entries of another archive copied
// byte for byte, compressed data included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/formats/zip/ZipArchive.h"

namespace sheetrun::engine {

class tZipWriter {
public:
    // A new entry; deflated unless it is tiny (then stored). The time stamp is fixed so that
    // the same workbook gives the same bytes.
    void Add(std::string_view name, std::string_view data);
    void AddStored(std::string_view name, std::string_view data);
    // An entry of an archive read before, exactly as it was.
    void Copy(const tZipEntry& entry);
    // The archive's bytes with its central directory; the writer is spent afterwards.
    std::string Finish();

private:
    void AddEntry(std::string_view name, std::string_view data, bool deflate);

    std::string Out_;
    std::string Central_;
    std::uint32_t Count_ = 0;
};

} // namespace sheetrun::engine
