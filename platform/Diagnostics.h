// Where a run that was asked to explain itself writes its notes: standard error, or a file it
// appends to. A run that was not asked has a sink that is off: nothing is written anywhere.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "platform/TextOut.h"

namespace sheetrun {

class tDiagnostics {
public:
    // Off.
    tDiagnostics() = default;
    // Notes go to out, which must outlive the sink.
    explicit tDiagnostics(tTextOut& out) : Out_(&out) {}

    // From the setting's value: unset or empty is off, "1" is errors (standard error), any
    // other text is the path of a file that notes are appended to. A file that cannot be
    // opened turns the sink off rather than the run into a failure.
    static tDiagnostics FromSetting(const char* value, tTextOut& errors);

    bool On() const { return Out_ != nullptr; }

    // One line, "sheetrun: " in front of it.
    void Note(std::string_view line);

    // The message a failure carried, or a word on its kind when it carried none.
    static std::string Cause(const std::exception_ptr& failure);

private:
    std::unique_ptr<tFileOut> File_;
    tTextOut* Out_ = nullptr;
};

} // namespace sheetrun
