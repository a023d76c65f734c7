#include "platform/Diagnostics.h"

#include <new>

namespace sheetrun {

tDiagnostics tDiagnostics::FromSetting(const char* value, tTextOut& errors) {
    tDiagnostics sink;
    if (value == nullptr || *value == '\0') {
        return sink;
    }
    if (std::string_view(value) == "1") {
        sink.Out_ = &errors;
        return sink;
    }
    sink.File_ = tFileOut::Append(value);
    sink.Out_ = sink.File_.get();
    return sink;
}

void tDiagnostics::Note(std::string_view line) {
    if (Out_ == nullptr) {
        return;
    }
    std::string text = "sheetrun: ";
    text += line;
    text += '\n';
    Out_->Write(text);
    Out_->Flush();
}

std::string tDiagnostics::Cause(const std::exception_ptr& failure) {
    if (!failure) {
        return "no failure";
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        const std::string_view what = e.what();
        return what.empty() ? std::string("a failure without a message") : std::string(what);
    } catch (...) {
        return "a failure of an unknown kind";
    }
}

} // namespace sheetrun
