// Entry point: the run, and the handler for a failure that no step guards.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#endif

#include "platform/CommandLine.h"
#include "platform/TextOut.h"
#include "run/Run.h"

namespace {

// Gives a readable type name where the GNU ABI can demangle it, and otherwise the implementation's
// own spelling from type.name().
std::string KindName(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the pointer must be released with
    // std::free and not with delete.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name) {
        return name.get();
    }
#endif
    return type.name();
}

} // namespace

int main(int argc, char** argv) {
    sheetrun::tFileOut out(stdout);
    sheetrun::tFileOut errors(stderr);
    // Both opt-in: unset, the run writes nothing to standard error and exits as it always has.
    sheetrun::tDiagnostics diagnostics =
        sheetrun::tDiagnostics::FromSetting(std::getenv("SHEETRUN_DIAGNOSTICS"), errors);
    sheetrun::tRunOptions options;
    // Options holds only a pointer, so diagnostics must outlive the call to Run.
    options.Diagnostics = &diagnostics;
    const char* exitStatus = std::getenv("SHEETRUN_EXIT_STATUS");
    options.ExitWithCode = exitStatus != nullptr && std::string(exitStatus) == "code";
    // An empty value counts as unset and passes without a note; "Code" gets one, because the
    // comparison is exact.
    if (exitStatus != nullptr && *exitStatus != '\0' && !options.ExitWithCode) {
        diagnostics.Note("SHEETRUN_EXIT_STATUS=" + std::string(exitStatus) +
                         " is not understood (only \"code\" is); the exit status stays 0");
    }
    try {
        return sheetrun::Run(sheetrun::CommandLineArguments(argc, argv), out, options);
    } catch (const std::exception& e) {
        // e refers to a polymorphic type, so typeid gives the class actually thrown, such as
        // std::out_of_range, and not std::exception.
        out.Write("sheetrun: unexpected failure: " + KindName(typeid(e)) + ": " + e.what() + "\n");
        out.Flush();
        diagnostics.Note("unexpected failure, no report line written: " + KindName(typeid(e)) +
                         ": " + e.what());
    } catch (...) {
        out.Write("sheetrun: unexpected failure of an unknown kind\n");
        out.Flush();
        diagnostics.Note("unexpected failure of an unknown kind, no report line written");
    }
    // Reached only after one of the handlers; a run that returns normally has already given its
    // own status.
    return options.ExitWithCode ? sheetrun::kExitUnexpected : 1;
}
