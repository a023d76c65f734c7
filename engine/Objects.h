// The objects the embedded application hands out, and what they share. Internal to engine/.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OfficeCtrl/Automation.h"
#include "engine/model/Reference.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

struct tAppState {
    std::vector<std::shared_ptr<tWorkbook>> Books; // open workbooks, in the order opened
    std::weak_ptr<tWorkbook> Active;
    bool DisplayAlerts = true;
    bool Ended = false; // after "quit" every call fails
    // Range values handed out whose rows are still read from the cells (ReadRangeValue).
    std::vector<std::weak_ptr<const tSafeArray>> Lent;
};
using tAppStatePtr = std::shared_ptr<tAppState>;

// Base of every object: member names ignoring letter case, every failure a tAutomationError.
class tObject : public tDispatch {
public:
    explicit tObject(tAppStatePtr app) : App_(std::move(app)) {}
    tVariant Invoke(const std::string& member, tCallKind kind,
                    const std::vector<tVariant>& args) final;

protected:
    // member in lower case; the application has not ended.
    virtual tVariant Call(const std::string& member, tCallKind kind,
                          const std::vector<tVariant>& args) = 0;
    tAppState& App() const { return *App_; }
    const tAppStatePtr& AppPtr() const { return App_; }

private:
    tAppStatePtr App_;
};

[[noreturn]] void Refuse(const std::string& why);
[[noreturn]] void NoMember(const std::string& member, tCallKind kind);
void ExpectArgs(const std::string& member, const std::vector<tVariant>& args, std::size_t min,
                std::size_t max);
// A text argument (8-bit or automation text) as UTF-8.
std::string ArgText(const tVariant& v);
// A whole number argument; nullopt when v is no number.
std::optional<std::int64_t> ArgNumber(const tVariant& v);

// The workbook an object stands in; refuses the call once the workbook has been closed.
std::shared_ptr<tWorkbook> LiveBook(const std::weak_ptr<tWorkbook>& book);
// The position in book of the sheet an object stands in; refuses the call once the sheet has
// been deleted.
std::size_t LiveSheet(const tWorkbook& book, const tSheet* sheet);

std::shared_ptr<tWorkbook> ActiveBook(const tAppState& app);
void OpenBook(tAppState& app, std::shared_ptr<tWorkbook> book);
void CloseBook(tAppState& app, const std::shared_ptr<tWorkbook>& book);
std::shared_ptr<tWorkbook> NewBook();
// The sheet given by a 1-based position or a name ignoring case.
std::int32_t SheetIndexOf(const tWorkbook& book, const tVariant& which);

tVariant MakeWorkbooks(tAppStatePtr app);
tVariant MakeWorkbook(tAppStatePtr app, const std::shared_ptr<tWorkbook>& book);
tVariant MakeSheets(tAppStatePtr app, const std::shared_ptr<tWorkbook>& book);
tVariant MakeSheet(tAppStatePtr app, const std::shared_ptr<tWorkbook>& book, std::int32_t index);
tVariant MakeRange(tAppStatePtr app, const std::shared_ptr<tWorkbook>& book, const tReference& ref);

} // namespace sheetrun::engine
