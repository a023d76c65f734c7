/*
 * Writes a fixed usage text to the given output, one array entry per line, and flushes once at the
 * end.
 */
#include "run/Usage.h"

namespace sheetrun {

void ShowUsage(tTextOut& out) {
    static const char* const kLines[] = {
        "Invalid call format or report file specification",
        "Invocation syntax: sheetrun <task_file> <report_file>",
        "Task File Format:",
        "Source file",
        "Destination File",
        "Number of Dimensions",
        "Sheet",
        "Range",
        "[/l]",
        "[/m]",
        "Note:",
        "There is no default file extension.",
        "/l - for label matching, /m - for merge",
    };
    // The entries hold no line breaks, so a further line of text needs only a further entry.
    for (const char* line : kLines) {
        out.Write(line);
        out.Write("\n");
    }
    out.Flush();
}

} // namespace sheetrun
