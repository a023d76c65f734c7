#include "engine/Objects.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/Utf8.h"

namespace sheetrun::engine {

tVariant tObject::Invoke(const std::string& member, tCallKind kind,
                         const std::vector<tVariant>& args) {
    if (App_->Ended) {
        throw tAutomationError("the application has ended");
    }
    std::string lower = member;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    try {
        return Call(lower, kind, args);
    } catch (const tAutomationError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // What a COM server reports as an exception of the call.
        throw tAutomationError(member + ": " + e.what());
    }
}

void Refuse(const std::string& why) {
    throw tAutomationError(why);
}

void NoMember(const std::string& member, tCallKind kind) {
    throw tAutomationError("the object has no member \"" + member + "\"" +
                           (kind == tCallKind::Put ? " to set" : ""));
}

void ExpectArgs(const std::string& member, const std::vector<tVariant>& args, std::size_t min,
                std::size_t max) {
    if (args.size() < min || args.size() > max) {
        Refuse("\"" + member + "\" takes " + std::to_string(min) +
               (max > min ? " to " + std::to_string(max) : "") + " arguments, not " +
               std::to_string(args.size()));
    }
}

std::string ArgText(const tVariant& v) {
    if (!v.IsText()) {
        Refuse("a text argument is expected");
    }
    return v.Str();
}

std::optional<std::int64_t> ArgNumber(const tVariant& v) {
    switch (v.Kind()) {
    case tVarKind::Int32:
        return v.Int();
    case tVarKind::Double: {
        const double d = v.Number();
        if (!std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0) {
            Refuse("a position is out of range");
        }
        return static_cast<std::int64_t>(std::lround(d));
    }
    default:
        return std::nullopt;
    }
}

std::shared_ptr<tWorkbook> LiveBook(const std::weak_ptr<tWorkbook>& book) {
    auto live = book.lock();
    if (!live) {
        Refuse("the workbook has been closed");
    }
    return live;
}

std::size_t LiveSheet(const tWorkbook& book, const tSheet* sheet) {
    for (std::size_t i = 0; i < book.Sheets.size(); ++i) {
        if (book.Sheets[i].get() == sheet) {
            return i;
        }
    }
    Refuse("the sheet has been deleted");
}

std::shared_ptr<tWorkbook> ActiveBook(const tAppState& app) {
    auto book = app.Active.lock();
    if (!book) {
        Refuse("no workbook is open");
    }
    return book;
}

void OpenBook(tAppState& app, std::shared_ptr<tWorkbook> book) {
    if (book->Sheets.empty()) {
        Refuse("the workbook holds no sheet");
    }
    if (book->ActiveSheet < 0 ||
        static_cast<std::size_t>(book->ActiveSheet) >= book->Sheets.size()) {
        book->ActiveSheet = 0;
    }
    app.Active = book;
    app.Books.push_back(std::move(book));
}

void CloseBook(tAppState& app, const std::shared_ptr<tWorkbook>& book) {
    const bool wasActive = app.Active.lock() == book;
    std::erase(app.Books, book);
    if (wasActive) {
        app.Active = app.Books.empty() ? std::weak_ptr<tWorkbook>() : app.Books.back();
    }
}

std::shared_ptr<tWorkbook> NewBook() {
    auto book = std::make_shared<tWorkbook>();
    book->InsertSheet(0, "Sheet1");
    book->ActiveSheet = 0;
    return book;
}

std::int32_t SheetIndexOf(const tWorkbook& book, const tVariant& which) {
    if (const auto position = ArgNumber(which)) {
        if (*position < 1 || static_cast<std::size_t>(*position) > book.Sheets.size()) {
            Refuse("there is no sheet at position " + std::to_string(*position));
        }
        return static_cast<std::int32_t>(*position - 1);
    }
    const std::string name = FoldCase(ArgText(which));
    for (std::size_t i = 0; i < book.Sheets.size(); ++i) {
        if (FoldCase(book.Sheets[i]->Name) == name) {
            return static_cast<std::int32_t>(i);
        }
    }
    // The names that are there: the diagnostics show them to the user who mistyped one.
    std::string message = "there is no sheet named \"" + which.Str() + "\"; the sheets are";
    for (std::size_t i = 0; i < book.Sheets.size(); ++i) {
        message += (i == 0 ? " \"" : ", \"") + book.Sheets[i]->Name + "\"";
    }
    Refuse(message);
}

} // namespace sheetrun::engine
