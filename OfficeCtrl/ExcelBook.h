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

    static std::string ColumnLetters(std::int32_t n);
    static trange Transpose(const trange& grid);

private:
    // An automation text argument made from the program's 8-bit text.
    tVariant Text(const std::string& text, bool byRef) const;

    tVariant App_;                 // the application object reference
    tTextConversion FromCodePage_; // 8-bit text to automation text
};

} // namespace sheetrun
