// One run of the program: command line to report line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sheetrun {

// The whole run for the arguments after the program name. Writes the usage text to out when
// it must; returns the exit status (0). Failures that no step guards propagate to the caller.
int Run(const std::vector<std::string>& args, std::ostream& out);

} // namespace sheetrun
