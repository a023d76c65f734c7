// Range: a rectangle of one sheet, fixed when the range was asked for.
#include "engine/Objects.h"
#include "engine/RangeValue.h"

namespace sheetrun::engine {

namespace {

class tRangeObject final : public tObject {
public:
    tRangeObject(tAppStatePtr app, std::weak_ptr<tWorkbook> book, const tSheet* sheet,
                 const tArea& area)
        : tObject(std::move(app)), Book_(std::move(book)), Sheet_(sheet), Area_(area) {}

protected:
    tVariant Call(const std::string& member, tCallKind kind,
                  const std::vector<tVariant>& args) override {
        const auto book = LiveBook(Book_);
        tSheet* sheet = book->Sheets[LiveSheet(*book, Sheet_)].get();
        if (member == "value") {
            if (kind == tCallKind::Put) {
                ExpectArgs(member, args, 1, 1);
                // Values handed out earlier keep what the cells hold now.
                KeepLentValues(App().Lent);
                WriteRangeValue(*book, *sheet, Area_, args[0]);
                return {};
            }
            ExpectArgs(member, args, 0, 0);
            tVariant value = ReadRangeValue(book, *sheet, Area_);
            if (value.Kind() == tVarKind::Array) {
                std::erase_if(App().Lent, [](const auto& held) { return held.expired(); });
                App().Lent.push_back(value.Arr());
            }
            return value;
        }
        NoMember(member, kind);
    }

private:
    std::weak_ptr<tWorkbook> Book_;
    const tSheet* Sheet_; // identity only: looked up in the workbook on every call
    tArea Area_;
};

} // namespace

tVariant MakeRange(tAppStatePtr app, const std::shared_ptr<tWorkbook>& book,
                   const tReference& ref) {
    const auto& sheet = book->Sheets.at(static_cast<std::size_t>(ref.Sheet));
    if (sheet->Kind != tSheetKind::Worksheet && sheet->Kind != tSheetKind::Macro) {
        Refuse("a chart sheet has no cells");
    }
    return tVariant::Object(
        std::make_shared<tRangeObject>(std::move(app), book, sheet.get(), ref.Area));
}

} // namespace sheetrun::engine
