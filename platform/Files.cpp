// What the file layer does the same way on every platform, on top of its own tInputFile.
#include "platform/Files.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace sheetrun {

std::string ReadWholeFile(const std::string& path) {
    tInputFile file(path);
    // Read straight into the string: room for the size the file has now and one byte more, to
    // see its end; a file that grows meanwhile is still read to its end.
    std::string data(static_cast<std::size_t>(file.Size()) + 1, '\0');
    std::size_t size = 0;
    for (;;) {
        if (size == data.size()) {
            data.resize(std::max<std::size_t>(data.size() * 2, 4096));
        }
        const std::size_t n = file.Read(data.data() + size, data.size() - size);
        if (n == 0) {
            data.resize(size);
            return data;
        }
        size += n;
    }
}

} // namespace sheetrun
