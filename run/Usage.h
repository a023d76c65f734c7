// The usage text: what a caller sees after a wrong command line or an unwritable report.
#pragma once

#include "platform/TextOut.h"

namespace sheetrun {

void ShowUsage(tTextOut& out);

} // namespace sheetrun
