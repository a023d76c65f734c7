// Workbook formats a caller opts into beyond the legacy ones: SHEETRUN_FORMATS=xlsx,ods.
#pragma once

#include <string>
#include <vector>

namespace sheetrun {

// Extensions (lower case, with the dot) that the task file accepts as workbooks besides .xls,
// .wk1, .wq1 and .wks: ".xlsx" and ".xlsm" for "xlsx", ".ods" for "ods" (read only: never a
// destination). The list is read from the environment variable's text, comma separated,
// letter case and blanks ignored; unknown words are ignored. Unset or empty: none.
std::vector<std::string> OptInWorkbookExtensions(const char* setting, bool destination);
std::vector<std::string> OptInWorkbookExtensions(bool destination);

} // namespace sheetrun
