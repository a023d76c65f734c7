// The task-file reader on arbitrary bytes, read through a file in memory as the run reads
// it. Checks: a code from 1 to 6 or a whole task; the count of lines decides code 1 exactly
// as the whole text cut into lines does (the reader stops early, the answer may not change);
// and every range piece goes through TextToInt, whose accepted texts read back to the value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "run/TaskFile.h"
#include "task/Lines.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Decimal texts TextToInt accepts give their value back through to_string.
void CheckTextToInt(std::string_view text) {
    const auto value = sheetrun::TextToInt(text);
    if (!value) {
        return;
    }
    std::size_t i = text.find_first_not_of(' ');
    Check(i != std::string_view::npos);
    std::string_view rest = text.substr(i);
    if (rest[0] == '+') {
        rest.remove_prefix(1);
    }
    const bool hex = rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X' ||
                     (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'));
    if (!hex) {
        std::string digits(rest);
        const bool negative = !digits.empty() && digits[0] == '-';
        std::size_t start = negative ? 1 : 0;
        while (start + 1 < digits.size() && digits[start] == '0') {
            digits.erase(start, 1);
        }
        if (negative && digits == "-0") {
            digits = "0";
        }
        Check(std::to_string(*value) == digits);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const int fd = ::memfd_create("task", 0);
    if (fd < 0) {
        return 0;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        done += static_cast<std::size_t>(n);
    }
    sheetrun::tTask task;
    sheetrun::tRunStatus status;
    sheetrun::ReadTask("/proc/self/fd/" + std::to_string(fd), "/work/", task, status);
    ::close(fd);

    const auto lines = sheetrun::SplitLines(bytes);
    Check(static_cast<int>(status.ErrorCode) >= 0 && static_cast<int>(status.ErrorCode) <= 6);
    Check((status.ErrorCode == sheetrun::tErrorCode::InvalidTaskFile) ==
          (lines.size() < 5 || lines.size() > 7));
    if (status.ErrorCode == sheetrun::tErrorCode::None) {
        Check(task.Action >= sheetrun::actImportAt && task.Action <= sheetrun::actMergeNamed);
        // An absolute path stands as it is; any other is taken in the task's folder.
        Check(task.SourcePath ==
              sheetrun::ResolvePath("/work/", lines[0], sheetrun::tPathRule::Posix));
    }
    if (lines.size() >= 3) {
        CheckTextToInt(lines[2]);
    }
    if (lines.size() >= 5) {
        std::size_t start = 0;
        const std::string& range = lines[4];
        for (int piece = 0; piece < 8; ++piece) {
            const auto comma = range.find(',', start);
            CheckTextToInt(std::string_view(range).substr(start, comma - start));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    CheckTextToInt(bytes);
    return 0;
}
