#include "platform/TextOut.h"

namespace sheetrun {

tFileOut::~tFileOut() {
    if (Owned_) {
        (void)std::fclose(File_); // notes are flushed as written; nothing is left to lose here
    }
}

std::unique_ptr<tFileOut> tFileOut::Append(const char* path) {
    std::FILE* file = std::fopen(path, "ab");
    return file != nullptr ? std::make_unique<tFileOut>(file, true) : nullptr;
}

void tFileOut::Write(std::string_view text) {
    // A full disk or a closed pipe loses the run's notes, never the run.
    (void)std::fwrite(text.data(), 1, text.size(), File_);
}

void tFileOut::Flush() {
    (void)std::fflush(File_);
}

} // namespace sheetrun
