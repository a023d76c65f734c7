#include "OfficeCtrl/ExcelBook.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace sheetrun {

namespace {

// Every intermediate object lives in a local tVariant of the operation that asked for it, so
// it is released on every path out of the operation, a failing call included.

tDispatchPtr Target(const tVariant& on) {
    auto obj = on.Obj();
    if (!obj) {
        throw tAutomationError("the object to be called holds no automation reference");
    }
    return obj;
}

tVariant Get(const tVariant& on, const char* member, const std::vector<tVariant>& args = {}) {
    return Target(on)->Invoke(member, tCallKind::Get, args);
}

void Call(const tVariant& on, const char* member, const std::vector<tVariant>& args = {}) {
    Target(on)->Invoke(member, tCallKind::Method, args);
}

void Put(const tVariant& on, const char* member, tVariant value) {
    Target(on)->Invoke(member, tCallKind::Put, {std::move(value)});
}

} // namespace

tExcelBook::tExcelBook(tTextConversion fromCodePage) : FromCodePage_(std::move(fromCodePage)) {
    App_ = tVariant::Object(CreateObject("Excel.Application"));
    try {
        Put(App_, "displayalerts", tVariant::Boolean(false));
    } catch (...) {
        // The instance exists: ask it to quit before the failure leaves. A failing quit must
        // not hide the failure that ended the construction.
        try {
            Call(App_, "quit");
        } catch (...) {
        }
        throw;
    }
}

tExcelBook::tExcelBook(const tLocale& locale)
    : tExcelBook([locale](std::string_view text) { return locale.FromCodePage(text); }) {}

tExcelBook::~tExcelBook() noexcept(false) {
    // App_ is released after this body on every path. While another failure is unwinding the
    // stack a second one would end the process, so a failing quit is then dropped.
    if (std::uncaught_exceptions() > 0) {
        try {
            Call(App_, "quit");
        } catch (...) {
        }
        return;
    }
    Call(App_, "quit");
}

tVariant tExcelBook::Text(const std::string& text, bool byRef) const {
    tVariant v = tVariant::UText(FromCodePage_ ? FromCodePage_(text) : text);
    v.SetByRef(byRef);
    return v;
}

void tExcelBook::OpenBook(const std::string& path) {
    const tVariant books = Get(App_, "workbooks");
    Call(books, "open", {Text(path, true)});
}

void tExcelBook::NewBook() {
    const tVariant books = Get(App_, "workbooks");
    Call(books, "add");
}

void tExcelBook::SaveBookAs(const std::string& path) {
    const tVariant book = Get(App_, "ActiveWorkBook");
    Call(book, "saveas", {Text(path, true)});
}

void tExcelBook::CloseBook() {
    const tVariant book = Get(App_, "ActiveWorkBook");
    Call(book, "close");
}

void tExcelBook::SelectSheet(const std::string& name) {
    const tVariant sheet = Get(App_, "sheets", {Text(name, true)});
    Call(sheet, "select");
}

void tExcelBook::AddSheet(const std::string& name) {
    {
        const tVariant first = Get(App_, "sheets", {tVariant::Int32(1)});
        Call(first, "select");
    }
    {
        const tVariant sheets = Get(App_, "sheets");
        Call(sheets, "add");
    }
    const tVariant added = Get(App_, "sheets", {tVariant::Int32(1)});
    Put(added, "name", Text(name, true));
}

trange tExcelBook::ReadRange(const std::string& address) {
    return GridFromValue(ReadValue(address));
}

trange tExcelBook::ReadRangeAt(std::int32_t col1, std::int32_t row1, std::int32_t col2,
                               std::int32_t row2) {
    return GridFromValue(ReadValueAt(col1, row1, col2, row2));
}

tVariant tExcelBook::ReadValue(const std::string& address) {
    const tVariant range = Get(App_, "range", {Text(address, true)});
    return Get(range, "value");
}

tVariant tExcelBook::ReadValueAt(std::int32_t col1, std::int32_t row1, std::int32_t col2,
                                 std::int32_t row2) {
    const std::string address = RangeAddress(col1, row1, col2, row2);
    const tVariant range = Get(App_, "range", {Text(address, false)});
    return Get(range, "value");
}

void tExcelBook::WriteRange(const std::string& address, const trange& grid) {
    WriteValue(address, ValueFromColumns(grid, FromCodePage_));
}

void tExcelBook::WriteRangeAt(std::int32_t col, std::int32_t row, const trange& grid) {
    WriteValueAt(col, row, ValueFromColumns(grid, FromCodePage_));
}

void tExcelBook::ToAutomationTexts(const tVariant& value) const {
    const auto array = value.Arr();
    if (!array || array->Dims() != 2) {
        throw std::invalid_argument("a grid is written as a two-dimensional array");
    }
    for (std::size_t r = 0; r < array->RowCount(); ++r) {
        tVariant* cells = array->Row(r);
        for (std::size_t c = 0; cells != nullptr && c < array->RowLength(); ++c) {
            if (cells[c].Kind() == tVarKind::Text) {
                cells[c] =
                    tVariant::UText(FromCodePage_ ? FromCodePage_(cells[c].Str()) : cells[c].Str());
            }
        }
    }
}

void tExcelBook::WriteValue(const std::string& address, tVariant value) {
    ToAutomationTexts(value);
    if (value.Arr()->Count(1) == 0 || value.Arr()->Count(2) == 0) {
        throw std::invalid_argument("a grid without cells cannot be written");
    }
    value.SetByRef();
    const tVariant range = Get(App_, "range", {Text(address, true)});
    Put(range, "value", std::move(value));
}

void tExcelBook::WriteValueAt(std::int32_t col, std::int32_t row, tVariant value) {
    ToAutomationTexts(value);
    value.SetByRef();
    const std::int64_t nrows = value.Arr()->Count(1);
    const std::int64_t ncols = value.Arr()->Count(2);
    if (nrows == 0 || ncols == 0) {
        throw std::invalid_argument("a grid without cells cannot be written");
    }
    const std::string address = RangeAddress(col, row, static_cast<std::int32_t>(col + ncols - 1),
                                             static_cast<std::int32_t>(row + nrows - 1));
    const tVariant range = Get(App_, "range", {Text(address, false)});
    Put(range, "value", std::move(value));
}

std::string tExcelBook::ColumnLetters(std::int32_t n) {
    // Bijective base 26. Below 1 the first step applies at once and gives one character whose
    // code is 96 + n modulo 256 (the grave accent for 0).
    std::int64_t k = static_cast<std::int64_t>(n) - 1;
    std::string letters;
    while (k > 25) {
        const std::int64_t q = k / 26;
        letters.insert(letters.begin(), static_cast<char>('a' + (k - 26 * q)));
        k = q - 1;
    }
    const auto code = static_cast<unsigned char>(((97 + k) % 256 + 256) % 256);
    letters.insert(letters.begin(), static_cast<char>(code));
    return letters;
}

trange tExcelBook::Transpose(const trange& grid) {
    if (grid.empty()) {
        return {};
    }
    const std::size_t nrows = grid[0].size();
    const std::size_t ncols = grid.size();
    for (const auto& column : grid) {
        if (column.size() != nrows) {
            throw std::invalid_argument("the grid's columns differ in length");
        }
    }
    trange rows(nrows);
    for (std::size_t row = 0; row < nrows; ++row) {
        rows[row].reserve(ncols);
        for (std::size_t col = 0; col < ncols; ++col) {
            rows[row].push_back(grid[col][row].Clone());
        }
    }
    return rows;
}

} // namespace sheetrun
