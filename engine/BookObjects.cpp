// Workbooks (the collection of open workbooks) and Workbook.
#include <algorithm>

#include "engine/Objects.h"
#include "engine/formats/Formats.h"
#include "engine/formats/ZipWorkbooks.h"
#include "platform/FileBytes.h"
#include "platform/Files.h"

namespace sheetrun::engine {

namespace {

// The file name without folder and extension: the sheet name of single-sheet formats.
std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

void SaveBook(const tWorkbook& book, const std::string& path) {
    const tSaveFormat format = SaveFormatOf(path);
    if (format == tSaveFormat::Xls) {
        SaveXls(book, path);
    } else {
        WriteFileAtomic(path, WriteZipWorkbook(book, format));
    }
}

class tWorkbooksObject final : public tObject {
public:
    using tObject::tObject;

protected:
    tVariant Call(const std::string& member, tCallKind kind,
                  const std::vector<tVariant>& args) override {
        if (kind == tCallKind::Put) {
            NoMember(member, kind);
        }
        if (member == "open") {
            // Further arguments (update links, read only, ...) change nothing here.
            ExpectArgs(member, args, 1, 15);
            const std::string path = ArgText(args[0]);
            std::shared_ptr<tWorkbook> book = ReadWorkbook(
                std::make_shared<const tFileBytes>(ReadFileBytes(path)), BaseName(path));
            book->FileName = path;
            OpenBook(App(), book);
            return MakeWorkbook(AppPtr(), book);
        }
        if (member == "add") {
            ExpectArgs(member, args, 0, 1);
            auto book = NewBook();
            OpenBook(App(), book);
            return MakeWorkbook(AppPtr(), book);
        }
        if (member == "count") {
            ExpectArgs(member, args, 0, 0);
            return tVariant::Int32(static_cast<std::int32_t>(App().Books.size()));
        }
        NoMember(member, kind);
    }
};

class tWorkbookObject final : public tObject {
public:
    tWorkbookObject(tAppStatePtr app, std::weak_ptr<tWorkbook> book)
        : tObject(std::move(app)), Book_(std::move(book)) {}

protected:
    tVariant Call(const std::string& member, tCallKind kind,
                  const std::vector<tVariant>& args) override {
        const auto book = LiveBook(Book_);
        if (kind == tCallKind::Put) {
            NoMember(member, kind);
        }
        if (member == "saveas") {
            // No file format is passed: the name's extension chooses .xlsx, .xlsm or .ods,
            // anything else is stored as BIFF8.
            ExpectArgs(member, args, 1, 12);
            const std::string path = ArgText(args[0]);
            SaveBook(*book, path);
            book->FileName = path;
            return {};
        }
        if (member == "close") {
            // With alerts off unsaved changes are discarded unless the first argument asks
            // to save them.
            ExpectArgs(member, args, 0, 3);
            if (!args.empty() && args[0].Kind() == tVarKind::Boolean && args[0].Bool()) {
                if (book->FileName.empty()) {
                    Refuse("the workbook has no file to be saved to");
                }
                SaveBook(*book, book->FileName);
            }
            CloseBook(App(), book);
            return {};
        }
        if (member == "sheets" || member == "worksheets") {
            ExpectArgs(member, args, 0, 1);
            if (args.empty()) {
                return MakeSheets(AppPtr(), book);
            }
            return MakeSheet(AppPtr(), book, SheetIndexOf(*book, args[0]));
        }
        if (member == "activesheet") {
            ExpectArgs(member, args, 0, 0);
            return MakeSheet(AppPtr(), book, book->ActiveSheet);
        }
        if (member == "fullname") {
            ExpectArgs(member, args, 0, 0);
            return tVariant::UText(book->FileName);
        }
        NoMember(member, kind);
    }

private:
    std::weak_ptr<tWorkbook> Book_;
};

} // namespace

tVariant MakeWorkbooks(tAppStatePtr app) {
    return tVariant::Object(std::make_shared<tWorkbooksObject>(std::move(app)));
}

tVariant MakeWorkbook(tAppStatePtr app, const std::shared_ptr<tWorkbook>& book) {
    return tVariant::Object(std::make_shared<tWorkbookObject>(std::move(app), book));
}

} // namespace sheetrun::engine
