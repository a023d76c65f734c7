/*
 * Turns the comma-separated opt-in setting into a list of extensions, one word at a time; the
 * shorter overload takes the setting from the environment.
 */
#include "run/WorkbookFormats.h"

#include <cstdlib>
#include <string_view>

namespace sheetrun {

std::vector<std::string> OptInWorkbookExtensions(const char* setting, bool destination) {
    std::vector<std::string> extensions;
    if (!setting) {
        return extensions;
    }
    std::string_view rest = setting;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string word;
        for (const char c : rest.substr(0, comma)) {
            // Blanks are dropped inside a word too, so " XL SX" still becomes "xlsx".
            if (c != ' ') {
                word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
        }
        if (word == "xlsx") {
            extensions.insert(extensions.end(), {".xlsx", ".xlsm"});
        } else if (word == "ods" && !destination) {
            extensions.emplace_back(".ods");
        }
        // Without a further comma the word was the whole rest, and the empty view ends the loop.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return extensions;
}

std::vector<std::string> OptInWorkbookExtensions(bool destination) {
    return OptInWorkbookExtensions(std::getenv("SHEETRUN_FORMATS"), destination);
}

} // namespace sheetrun
