// A range text as the task file may give it, through the application's "range" and "value":
// either a range inside the sheet or a clean automation failure. Any other exception, crash,
// leak or hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/Application.h"
#include "engine/model/Reference.h"

namespace {

using namespace sheetrun;

std::shared_ptr<engine::tWorkbook> Book() {
    auto book = std::make_shared<engine::tWorkbook>();
    for (const char* name : {"Sheet1", "Q1 data", "It's", "a,b!c"}) {
        book->InsertSheet(book->Sheets.size(), name);
    }
    engine::tCell one;
    one.Type = engine::tCellType::Number;
    one.Number = 1;
    book->Sheets[0]->Put(3, 2, one);
    book->Names.push_back(
        {.Name = "Sales", .Scope = -1, .Sheet = 1, .Area = engine::tArea{1, 8, 1, 2}});
    book->Names.push_back(
        {.Name = "sales", .Scope = 0, .Sheet = 0, .Area = engine::tArea{0, 0, 0, 0}});
    book->Names.push_back(
        {.Name = "Odd", .Scope = 2, .Sheet = 9, .Area = engine::tArea{0, 0, 0, 0}});
    return book;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto book = Book();
    const auto current = static_cast<std::int32_t>(data[0] % 4);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    engine::tArea area;
    try {
        const auto ref = engine::ResolveReference(*book, current, text);
        if (ref.Sheet < 0 || static_cast<std::size_t>(ref.Sheet) >= book->Sheets.size() ||
            ref.Area.Row1 > ref.Area.Row2 || ref.Area.Row2 >= engine::kMaxRows ||
            ref.Area.Col1 > ref.Area.Col2 || ref.Area.Col2 >= engine::kMaxCols) {
            __builtin_trap();
        }
        area = ref.Area;
    } catch (const std::invalid_argument&) {
        return 0;
    }
    // The same text through the application: a value read and written back. Areas of more
    // than 100,000 cells are left out to keep within the memory limit.
    const std::uint64_t cells =
        std::uint64_t{area.Row2 - area.Row1 + 1u} * (area.Col2 - area.Col1 + 1u);
    if (cells > 100000) {
        return 0;
    }
    book->ActiveSheet = current;
    auto app = engine::CreateApplication();
    app->OpenWorkbook(book);
    const tVariant range = app->Invoke("range", tCallKind::Get, {tVariant::UText(text)});
    const tVariant value = range.Obj()->Invoke("value", tCallKind::Get, {});
    range.Obj()->Invoke("value", tCallKind::Put, {value});
    return 0;
}
