#include "platform/Diagnostics.h"

#include <new>

namespace sheetrun {

tDiagnostics tDiagnostics::FromSetting(const char* value, std::ostream& errors) {
    tDiagnostics sink;
    if (value == nullptr || *value == '\0') {
        return sink;
    }
    if (std::string_view(value) == "1") {
        sink.Out_ = &errors;
        return sink;
    }
    auto file = std::make_unique<std::ofstream>(value, std::ios::binary | std::ios::app);
    if (*file) {
        sink.File_ = std::move(file);
        sink.Out_ = sink.File_.get();
    }
    return sink;
}

void tDiagnostics::Note(std::string_view line) {
    if (Out_ == nullptr) {
        return;
    }
    *Out_ << "sheetrun: " << line << '\n';
    Out_->flush();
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
