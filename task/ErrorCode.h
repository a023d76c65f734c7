// The seventeen failures a run reports, each beside the message its report line carries.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sheetrun {

// The number is what the report's message table is indexed by (code c has entry c - 1).
enum class tErrorCode : std::int32_t {
    None = 0,
    InvalidTaskFile = 1,
    CannotOpenTaskFile = 2,
    CannotDetermineAction = 3,
    InvalidDimensionality = 4,
    InvalidImportRange = 5,
    InvalidRange = 6,
    CannotLaunchExcel = 7,
    CannotOpenExcelFile = 8,
    CannotOpenSheet = 9,
    CannotReadRange = 10,
    CannotSaveDestination = 11,
    InvalidSourceFile = 12,
    CannotWriteRange = 13,
    CannotOpenSourceFile = 14,
    CannotCreateExcelFile = 15,
    CannotSaveExcelFile = 16,
    NonNumericData = 17,
};

inline constexpr std::int32_t kErrorCodeCount = 17;

// The message of each code, in the order of the codes.
inline constexpr std::array<std::string_view, kErrorCodeCount> ErrorMessages = {
    "Invalid task file",                      // InvalidTaskFile
    "Cannot open task file",                  // CannotOpenTaskFile
    "Cannot determine action",                // CannotDetermineAction
    "Invalid dimensionality",                 // InvalidDimensionality
    "Invalid range specification for import", // InvalidImportRange
    "Invalid range specification",            // InvalidRange
    "Cannot launch Excel",                    // CannotLaunchExcel
    "Cannot open Excel file",                 // CannotOpenExcelFile
    "Cannot open specified sheet",            // CannotOpenSheet
    "Cannot read specified range",            // CannotReadRange
    "Cannot save destination file",           // CannotSaveDestination
    "Invalid source file",                    // InvalidSourceFile
    "Cannot write into specified range",      // CannotWriteRange
    "Cannot open source file",                // CannotOpenSourceFile
    "Cannot create new Excel file",           // CannotCreateExcelFile
    "Cannot save Excel file",                 // CannotSaveExcelFile
    "Non-numeric data",                       // NonNumericData
};

} // namespace sheetrun
