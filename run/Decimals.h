// The decimal separator passes over data files: value texts travel with ".", and are turned
// into the locale's decimal comma before an export when the locale uses one.
#pragma once

#include <string>
#include <string_view>

#include "platform/Locale.h"
#include "task/Lines.h"

namespace sheetrun {

// True when TextToNumber reads "1,1", i.e. the locale's decimal separator is a comma.
bool LocaleUsesDecimalComma(const tLocale& locale);

// The lines with every `from` after a line's last space turned into `to`; empty lines dropped.
tLines NormaliseDecimalLines(const tLines& lines, char from, char to);

// The same pass over a file's bytes, giving the bytes the file would hold after it:
// JoinLines(NormaliseDecimalLines(SplitLines(text), from, to)), in one pass over the text.
std::string NormaliseDecimalText(std::string_view text, char from, char to);
// The same on a text given over: lines already joined as the pass joins them are changed in
// place, with no second buffer.
std::string NormaliseDecimalText(std::string&& text, char from, char to);

// Rewrites the data file in place with NormaliseDecimalLines. Throws when the file cannot be
// read or written; a failed write leaves the file as it was.
void NormaliseDecimals(const std::string& path, char from, char to);

} // namespace sheetrun
