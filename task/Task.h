// The task record: the parsed task, and the status every step of the run records into.
#pragma once

#include <cstdint>
#include <string>

#include "task/ErrorCode.h"

namespace sheetrun {

enum tAction : std::int32_t {
    actNone = 0,
    actImportAt = 1,
    actExportAt = 2,
    actImportNamed = 3,
    actExportNamed = 4,
    actMatchAt = 5,
    actMatchNamed = 6,
    actMergeAt = 7,
    actMergeNamed = 8,
};

struct tTask {
    std::int32_t Action = actNone;
    std::int32_t Dimensions = 0;
    std::string SourcePath;
    std::string DestPath;
    std::string SheetName;
    std::string RangeText;
    std::int32_t Col1 = 0;
    std::int32_t Row1 = 0;
    std::int32_t Col2 = 0;
    std::int32_t Row2 = 0;
};

struct tRunStatus {
    tErrorCode ErrorCode = tErrorCode::None;
    bool Failed = false;
};

// Records a failure: the code together with Failed.
inline void Fail(tRunStatus& status, tErrorCode code) {
    status.ErrorCode = code;
    status.Failed = true;
}

} // namespace sheetrun
