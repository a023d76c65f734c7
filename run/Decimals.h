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

// The pass over a text given in pieces, each ending with a CR LF that ends one of the lines
// joined into it (an import's pieces): applied to each piece alone, in any order and on any
// thread, and the pieces after the first one it says ends the text dropped, it gives the bytes
// NormaliseDecimalText gives the whole text. After a CR LF splitting starts a line afresh, so
// each piece splits alone; only the cut at the first NUL reaches past its piece.
class tDecimalPass {
public:
    tDecimalPass(char from, char to) : From_(from), To_(to) {}
    // True when the piece held a NUL: the text ends there.
    bool operator()(std::string& piece) const;

private:
    char From_;
    char To_;
};

// Rewrites the data file in place with NormaliseDecimalLines. Throws when the file cannot be
// read or written; a failed write leaves the file as it was.
void NormaliseDecimals(const std::string& path, char from, char to);

} // namespace sheetrun
