// Sheets (the collection of a workbook's sheets) and Sheet.
#include <string_view>

#include "engine/Objects.h"
#include "platform/Utf8.h"

namespace sheetrun::engine {

namespace {

// Names are compared in their FoldCase form, so two names that fold to the same text count as one.
// The sheet to skip is matched by address, and a null except skips none, as when a name for a new
// sheet is sought.
bool NameTaken(const tWorkbook& book, std::string_view name, const tSheet* except) {
    const std::string folded = FoldCase(name);
    for (const auto& sheet : book.Sheets) {
        if (sheet.get() != except && FoldCase(sheet->Name) == folded) {
            return true;
        }
    }
    return false;
}

// What the platform refuses as a sheet name.
void CheckSheetName(const tWorkbook& book, const std::string& name, const tSheet* except) {
    // This test has to come first, because front() and back() further down need at least one
    // character.
    if (name.empty()) {
        Refuse("a sheet name cannot be empty");
    }
    // The limit counts UTF-16 units, not the bytes of the string: 20 Cyrillic letters take 40
    // bytes in UTF-8 but count as 20.
    if (Utf16Length(name) > kMaxSheetName) {
        Refuse("a sheet name has at most 31 characters");
    }
    if (name.find_first_of(":\\/?*[]") != std::string::npos) {
        Refuse("a sheet name cannot contain any of : \\ / ? * [ ]");
    }
    // An apostrophe at either end could not be told from the quotes of a sheet reference.
    if (name.front() == '\'' || name.back() == '\'') {
        Refuse("a sheet name cannot start or end with an apostrophe");
    }
    // The application keeps this name for the sheet that lists a shared workbook's changes.
    if (FoldCase(name) == FoldCase("History")) {
        Refuse("\"History\" is a reserved sheet name");
    }
    // The sheet being renamed is passed as except, so it may get its own name again or change only
    // its letter case.
    if (NameTaken(book, name, except)) {
        Refuse("another sheet is already named \"" + name + "\"");
    }
}

// The workbook is held weakly, so an object that a program still holds does not keep the workbook
// alive. Each call turns the weak pointer into a live book before it looks at the member. Member
// names are compared exactly, so they must arrive in lower case.
class tSheetsObject final : public tObject {
public:
    tSheetsObject(tAppStatePtr app, std::weak_ptr<tWorkbook> book)
        : tObject(std::move(app)), Book_(std::move(book)) {}

protected:
    tVariant Call(const std::string& member, tCallKind kind,
                  const std::vector<tVariant>& args) override {
        const auto book = LiveBook(Book_);
        if (kind == tCallKind::Put) {
            NoMember(member, kind);
        }
        if (member == "add") {
            // Before, after, count and type are not taken: the new worksheet goes in front of
            // the active sheet, as the program relies on.
            ExpectArgs(member, args, 0, 0);
            std::string name;
            // Takes the lowest free number, not the highest plus one: with Sheet1 and Sheet3
            // present the new sheet becomes Sheet2.
            for (int n = 1;; ++n) {
                name = "Sheet" + std::to_string(n);
                if (!NameTaken(*book, name, nullptr)) {
                    break;
                }
            }
            // The position is read before the insertion and written back after it, so the new
            // sheet ends up active whatever the insertion does to ActiveSheet.
            const auto position = static_cast<std::size_t>(book->ActiveSheet);
            book->InsertSheet(position, name);
            book->ActiveSheet = static_cast<std::int32_t>(position);
            return MakeSheet(AppPtr(), book, book->ActiveSheet);
        }
        if (member == "item") {
            ExpectArgs(member, args, 1, 1);
            return MakeSheet(AppPtr(), book, SheetIndexOf(*book, args[0]));
        }
        if (member == "count") {
            ExpectArgs(member, args, 0, 0);
            return tVariant::Int32(static_cast<std::int32_t>(book->Sheets.size()));
        }
        NoMember(member, kind);
    }

private:
    std::weak_ptr<tWorkbook> Book_;
};

// Follows one sheet by identity, not by position, so the object still means the same sheet after
// others are inserted in front of it.
class tSheetObject final : public tObject {
public:
    tSheetObject(tAppStatePtr app, std::weak_ptr<tWorkbook> book, const tSheet* sheet)
        : tObject(std::move(app)), Book_(std::move(book)), Sheet_(sheet) {}

protected:
    tVariant Call(const std::string& member, tCallKind kind,
                  const std::vector<tVariant>& args) override {
        const auto book = LiveBook(Book_);
        // This lookup must come before any use of the sheet. Sheet_ is never dereferenced here:
        // the reference below is taken from the workbook's own list at the index found.
        const auto index = static_cast<std::int32_t>(LiveSheet(*book, Sheet_));
        tSheet& sheet = *book->Sheets[static_cast<std::size_t>(index)];
        if (member == "name") {
            if (kind == tCallKind::Put) {
                ExpectArgs(member, args, 1, 1);
                const std::string name = ArgText(args[0]);
                // Checked before the assignment, so a refused name leaves the old one in place.
                CheckSheetName(*book, name, &sheet);
                sheet.Name = name;
                return {};
            }
            return tVariant::UText(sheet.Name);
        }
        if (kind == tCallKind::Put) {
            NoMember(member, kind);
        }
        if (member == "select" || member == "activate") {
            // One argument is accepted but has no effect.
            ExpectArgs(member, args, 0, 1);
            // A hidden sheet cannot be selected, as on the platform.
            if (sheet.Visibility != 0) {
                Refuse("a hidden sheet cannot be selected");
            }
            book->ActiveSheet = index;
            return {};
        }
        if (member == "index") {
            ExpectArgs(member, args, 0, 0);
            // Sheets count from 0 in the model and from 1 for the program, so the first sheet
            // answers 1.
            return tVariant::Int32(index + 1);
        }
        if (member == "range") {
            ExpectArgs(member, args, 1, 1);
            const tReference ref = ResolveReference(*book, index, ArgText(args[0]));
            // The text may lead to a sheet other than the one passed in, so the sheet of the
            // result is compared before a range is made from it.
            if (ref.Sheet != index) {
                Refuse("the range lies on another sheet");
            }
            return MakeRange(AppPtr(), book, ref);
        }
        NoMember(member, kind);
    }

private:
    std::weak_ptr<tWorkbook> Book_;
    const tSheet* Sheet_; // identity only: looked up in the workbook on every call
};

} // namespace

tVariant MakeSheets(tAppStatePtr app, const std::shared_ptr<tWorkbook>& book) {
    return tVariant::Object(std::make_shared<tSheetsObject>(std::move(app), book));
}

// The index counts from 0: with three sheets 0 to 2 pass, while -1 and 3 are refused before the
// list is accessed.
tVariant MakeSheet(tAppStatePtr app, const std::shared_ptr<tWorkbook>& book, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= book->Sheets.size()) {
        Refuse("there is no such sheet");
    }
    return tVariant::Object(std::make_shared<tSheetObject>(
        std::move(app), book, book->Sheets[static_cast<std::size_t>(index)].get()));
}

} // namespace sheetrun::engine
