// The task file: five to seven lines that choose the action and name its files and range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "task/Task.h"

namespace sheetrun {

// Integer text: optional leading spaces, then a signed decimal number within 32 bits, or an
// unsigned hexadecimal one after "$", "x", "X", "0x" or "0X" (at most eight significant
// digits, taken as a signed 32-bit value). Nothing may follow. Empty when the text is not one.
std::optional<std::int32_t> TextToInt(std::string_view text);

// Reads the task file at taskPath into a fresh task; the source and destination lines are
// made absolute against currentDir. On a problem, sets status.ErrorCode to one of the task
// file's codes, InvalidTaskFile to InvalidRange.
void ReadTask(const std::string& taskPath, const std::string& currentDir, tTask& task,
              tRunStatus& status);

} // namespace sheetrun
