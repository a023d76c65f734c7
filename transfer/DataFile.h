// The data file: the text of a cell value, the accepted number text, and the two ways of
// cutting a data line into its label components and its value text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "OfficeCtrl/Variant.h"
#include "platform/Locale.h"
#include "task/Task.h"

namespace sheetrun {

// A value that has no text, or a text that is not a number.
class tConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The 8-bit text of a cell value: empty for empty and null cells, texts as they are (automation
// text in the locale's code page), numbers with at most 15 significant digits and the locale's
// decimal separator, booleans "-1" and "0", error values as the spreadsheet shows them, dates
// in the locale's form. Throws tConversionError for an object, an array or an unknown error.
std::string CellText(const tVariant& value, const tLocale& locale);
// The same text added to the end of out.
void AppendCellText(std::string& out, const tVariant& value, const tLocale& locale);

// The number a value text stands for: blanks around it, an optional sign, digits with at most
// one decimal separator, an optional exponent. Throws tConversionError on any other text and
// on a result beyond the extended range.
long double TextToNumber(std::string_view text, char decimalSeparator);
long double TextToNumber(std::string_view text, const tLocale& locale);

// The positional cut. components holds N places (N >= 1) and is refilled; value receives the
// non-space characters after the label part. Returns the number of components the label part
// has, which may differ from N. A failure inside the cut records InvalidSourceFile and returns 0.
int SplitDataLine(std::string_view line, std::vector<std::string>& components, std::string& value,
                  tRunStatus& status);

// The positional cut as views: components (N places, refilled) into the line, value into the
// line where the value text is one run of characters, else into joined, which keeps its room
// from line to line. Returns what SplitDataLine returns; throws std::bad_alloc.
int CutDataLine(std::string_view line, std::vector<std::string_view>& components,
                std::string_view& value, std::string& joined);

// The matching cut of a non-empty line. components holds N places and is refilled; returns the
// characters after the line's last space. A character after the N-th "." of the label part
// records InvalidSourceFile and is not stored.
std::string SplitMatchLine(std::string_view line, std::vector<std::string>& components,
                           tRunStatus& status);
// The matching cut as views into the line: components (N places, refilled) and the characters
// after the last space. False where a character follows the N-th "." (SplitMatchLine's
// failure).
bool CutMatchLine(std::string_view line, std::vector<std::string_view>& components,
                  std::string_view& value);

} // namespace sheetrun
