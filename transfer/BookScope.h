// The life of the one tExcelBook of a transfer step: created first, destroyed exactly once on
// every path after its creation.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "OfficeCtrl/ExcelBook.h"
#include "platform/Locale.h"
#include "task/Task.h"
#include "transfer/StepNotes.h"

namespace sheetrun {

// Starts the application and runs body with the book; diag, when lent, hears why the
// application could not be started. Returns false when the application
// cannot be started (body did not run). By the time the book is destroyed the step has
// recorded its result, so a failing destruction (the application refusing to quit) is
// ignored. A failure that body lets escape is carried past the destruction and raised again,
// so it never meets a throwing destructor during unwinding.
template <class tBody> bool WithExcelBook(const tLocale& locale, tDiagnostics* diag, tBody&& body) {
    bool started = false;
    std::exception_ptr escaped;
    try {
        tExcelBook book([&locale](std::string_view text) { return locale.FromCodePage(text); });
        started = true;
        try {
            std::forward<tBody>(body)(book);
        } catch (...) {
            escaped = std::current_exception();
        }
    } catch (...) {
        if (!started) {
#ifdef _WIN32
            NoteFailure(diag, "starting the spreadsheet application (Excel.Application; "
                              "SHEETRUN_APPLICATION=embedded runs the built-in one instead)");
#else
            NoteFailure(diag, "starting the spreadsheet application");
#endif
            return false;
        }
    }
    if (escaped) {
        std::rethrow_exception(escaped);
    }
    return true;
}

// WithExcelBook for a transfer step. Memory that runs out between the body's guarded calls,
// in the step's own work on the lines or the grid, fails the step with memoryCode (the code of
// the operation that work prepares) rather than ending the program without a report line.
// The book has been destroyed by then, and nothing was saved.
template <class tBody>
bool WithExcelBook(const tLocale& locale, tRunStatus& status, tErrorCode memoryCode,
                   tDiagnostics* diag, tBody&& body) {
    try {
        return WithExcelBook(locale, diag, std::forward<tBody>(body));
    } catch (const std::bad_alloc&) {
        Note(diag, "memory ran out in the step's own work; nothing was saved");
        Fail(status, memoryCode);
        return true;
    }
}

// CloseBook where the step's result no longer depends on it.
inline void CloseQuietly(tExcelBook& book) {
    try {
        book.CloseBook();
    } catch (...) {
    }
}

} // namespace sheetrun
