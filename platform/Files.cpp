// What the file layer does the same way on every platform, on top of its own tInputFile.
#include "platform/Files.h"

#include <cstddef>
#include <string>

namespace sheetrun {

std::string ReadWholeFile(const std::string& path) {
    tInputFile file(path);
    std::string data;
    data.reserve(static_cast<std::size_t>(file.Size()));
    char buf[65536];
    while (const std::size_t n = file.Read(buf, sizeof buf)) {
        data.append(buf, n);
    }
    return data;
}

} // namespace sheetrun
