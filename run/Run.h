// One run of the program: command line to report line.
#pragma once

#include <string>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/TextOut.h"

namespace sheetrun {

// What a caller can ask of a run beyond the task; by default nothing, and the run is exactly
// the one the report line describes.
struct tRunOptions {
    tDiagnostics* Diagnostics = nullptr; // lent by the caller: notes on the run
    bool ExitWithCode = false;           // exit status = the reported code (0 for All Done)
};

// Exit statuses for a caller that asked for the reported code: a run without a code.
inline constexpr int kExitUsage = 64;        // wrong arguments: the usage text was shown
inline constexpr int kExitReportFailed = 74; // the report line could not be written
inline constexpr int kExitUnexpected = 70;   // a failure that no step guards

// The whole run for the arguments after the program name. Writes the usage text to out when
// it must; returns the exit status (0, or with options.ExitWithCode the reported code).
// Failures that no step guards propagate to the caller.
int Run(const std::vector<std::string>& args, tTextOut& out, const tRunOptions& options = {});

} // namespace sheetrun
