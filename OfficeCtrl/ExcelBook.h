// The one object through which the program drives the spreadsheet application.
#pragma once

#include <cstdint>
#include <string>

#include "OfficeCtrl/Automation.h"
#include "OfficeCtrl/Grid.h"
#include "platform/Locale.h"

namespace sheetrun {

class tExcelBook {
public:
    // Starts the application registered as "Excel.Application" and turns its alerts off.
    // fromCodePage turns the program's 8-bit texts (paths, names, addresses, cells) into
    // automation texts; leave it empty where the code page is UTF-8.
    explicit tExcelBook(tTextConversion fromCodePage = {});
    // The same, converting from the locale's code page.
    explicit tExcelBook(const tLocale& locale);
    // Sends "quit" and releases the application. Can throw when "quit" fails.
    virtual ~tExcelBook() noexcept(false);
    tExcelBook(const tExcelBook&) = delete;
    tExcelBook& operator=(const tExcelBook&) = delete;

    void OpenBook(const std::string& path);
    void NewBook();
    void SaveBookAs(const std::string& path);
    void CloseBook();
    void SelectSheet(const std::string& name);
    void AddSheet(const std::string& name);
    trange ReadRange(const std::string& address);
    trange ReadRangeAt(std::int32_t col1, std::int32_t row1, std::int32_t col2, std::int32_t row2);
    // The same calls, giving the range's value as the application handed it over, in one
    // block (see tGridView); ReadRange and ReadRangeAt make their grids of it.
    tVariant ReadValue(const std::string& address);
    tVariant ReadValueAt(std::int32_t col1, std::int32_t row1, std::int32_t col2,
                         std::int32_t row2);
    void WriteRange(const std::string& address, const trange& grid);
    void WriteRangeAt(std::int32_t col, std::int32_t row, const trange& grid);
    // The same calls with the value made in one block: a two-dimensional array (row, column)
    // as ValueFromColumns makes it, except that its texts may still be the program's 8-bit
    // texts (tVarKind::Text): they are made automation texts in place, and the array is handed
    // over without a copy. WriteValueAt's range starts at the given cell and has the array's
    // size.
    void WriteValue(const std::string& address, tVariant value);
    void WriteValueAt(std::int32_t col, std::int32_t row, tVariant value);

    static std::string ColumnLetters(std::int32_t n);
    static trange Transpose(const trange& grid);

private:
    // An automation text argument made from the program's 8-bit text.
    tVariant Text(const std::string& text, bool byRef) const;
    // The array's 8-bit texts made automation texts; refuses a value that is not an array.
    void ToAutomationTexts(const tVariant& value) const;

    tVariant App_;                 // the application object reference
    tTextConversion FromCodePage_; // 8-bit text to automation text
};

} // namespace sheetrun
