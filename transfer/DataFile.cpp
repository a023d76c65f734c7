#include "transfer/DataFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/NumberText.h"

namespace sheetrun {

namespace {

std::string ErrorText(std::uint8_t code) {
    switch (code) {
    case 0x00:
        return "#NULL!";
    case 0x07:
        return "#DIV/0!";
    case 0x0F:
        return "#VALUE!";
    case 0x17:
        return "#REF!";
    case 0x1D:
        return "#NAME?";
    case 0x24:
        return "#NUM!";
    case 0x2A:
        return "#N/A";
    default:
        throw tConversionError("unknown error value " + std::to_string(code));
    }
}

// The amount of a currency value: up to four decimals, none when they are zero.
std::string CurrencyText(std::int64_t scaled, char separator) {
    const bool negative = scaled < 0;
    // Work on the magnitude as unsigned so the most negative amount does not overflow.
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(scaled) + 1 : static_cast<std::uint64_t>(scaled);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 10000);
    std::string fraction = std::to_string(magnitude % 10000);
    fraction.insert(0, 4 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    if (!fraction.empty()) {
        text += separator;
        text += fraction;
    }
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

void AppendCellText(std::string& out, const tVariant& value, const tLocale& locale) {
    // Numbers, the bulk of most ranges, without a text of their own.
    if (value.Kind() == tVarKind::Double) {
        locale.AppendNumberText(out, value.Number());
    } else {
        out += CellText(value, locale);
    }
}

std::string CellText(const tVariant& value, const tLocale& locale) {
    switch (value.Kind()) {
    case tVarKind::Empty:
    case tVarKind::Null:
        return {};
    case tVarKind::Text:
        return value.Str();
    case tVarKind::UText:
        return locale.ToCodePage(value.Str());
    case tVarKind::Double:
        return locale.NumberText(value.Number());
    case tVarKind::Int32:
        return std::to_string(value.Int());
    case tVarKind::Boolean:
        return value.Bool() ? "-1" : "0";
    case tVarKind::Error:
        return ErrorText(value.ErrorCode());
    case tVarKind::Date:
        return locale.DateText(value.Number());
    case tVarKind::Currency:
        return CurrencyText(value.CurrencyScaled(), locale.DecimalSeparator());
    case tVarKind::Object:
    case tVarKind::Array:
        break;
    }
    throw tConversionError("a cell value of this kind has no text");
}

long double TextToNumber(std::string_view text, char decimalSeparator) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // Significant digits without leading zeros, and the power of ten that scales them: the
    // first 19 as a number, all of them as text only when there are more.
    std::uint64_t leading = 0;
    std::size_t count = 0;
    std::string digits;
    const auto take = [&](char c) {
        if (count == 0 && c == '0') {
            return;
        }
        if (count < 19) {
            leading = leading * 10 + static_cast<std::uint64_t>(c - '0');
        } else {
            if (count == 19) {
                digits = std::to_string(leading);
            }
            digits += c;
        }
        ++count;
    };
    std::int64_t scale = 0;
    bool consumed = false;
    for (; i < n && IsDigit(text[i]); ++i) {
        consumed = true;
        take(text[i]);
    }
    if (i < n && text[i] == decimalSeparator) {
        consumed = true;
        ++i;
        for (; i < n && IsDigit(text[i]); ++i) {
            --scale;
            take(text[i]);
        }
    }
    if (!consumed) {
        throw tConversionError("not a number");
    }

    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            ++i;
        }
        // Reading stops after the digit with which the exponent reaches 500: any further
        // digit is left unread and so refuses the text.
        std::int64_t exponent = 0;
        while (i < n && IsDigit(text[i]) && exponent < 500) {
            exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        scale += expNegative ? -exponent : exponent;
    }
    while (i < n && text[i] == ' ') {
        ++i;
    }
    if (i != n) {
        throw tConversionError("not a number");
    }

    if (count == 0) {
        return negative ? -0.0L : 0.0L;
    }
    if (count <= 19) {
        if (scale >= -27 && scale <= 27) {
            if (const auto quick = ScaledDecimal(leading, static_cast<int>(scale))) {
                return negative ? -*quick : *quick;
            }
        }
        digits = std::to_string(leading);
    }
    // Trailing zeros only move the scale; this keeps the text handed to strtold short.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    // The magnitude lies between 10^(scale + digits - 1) and 10^(scale + digits): decide
    // the range from that before converting.
    const std::int64_t magnitude = scale + static_cast<std::int64_t>(digits.size());
    if (magnitude > 4933) {
        throw tConversionError("number out of range");
    }
    if (magnitude < -4960) {
        return negative ? -0.0L : 0.0L;
    }
    // The digits and the exponent, without a decimal separator: strtold rounds correctly and
    // reads this form the same in every locale.
    std::string exact = digits;
    exact += 'e';
    exact += std::to_string(scale);
    errno = 0;
    char* end = nullptr;
    long double result = std::strtold(exact.c_str(), &end);
    if (std::isinf(result)) {
        throw tConversionError("number out of range");
    }
    return negative ? -result : result;
}

long double TextToNumber(std::string_view text, const tLocale& locale) {
    return TextToNumber(text, locale.DecimalSeparator());
}

int CutDataLine(std::string_view line, std::vector<std::string_view>& components,
                std::string_view& value, std::string& joined) {
    for (auto& component : components) {
        component = {};
    }
    value = {};
    int count = 1;
    if (line.empty()) {
        return count;
    }
    const auto space = line.find(' ');
    const std::string_view label = line.substr(0, space);
    if (space != std::string_view::npos) {
        // Every character after the first space but the spaces, taken a run at a time; one run
        // (the usual value) is a view into the line, more are joined.
        bool several = false;
        for (std::size_t at = space; at < line.size();) {
            while (at < line.size() && line[at] == ' ') {
                ++at;
            }
            if (at == line.size()) {
                break;
            }
            const auto to = std::min(line.find(' ', at), line.size());
            const std::string_view run = line.substr(at, to - at);
            if (value.empty() && !several) {
                value = run;
            } else {
                if (!several) {
                    joined.assign(value);
                    several = true;
                }
                joined.append(run);
            }
            at = to;
        }
        if (several) {
            value = joined;
        }
    }
    // The components lie between the dots; those past the caller's count are only counted.
    std::size_t from = 0;
    for (;;) {
        const auto dot = label.find('.', from);
        const auto end = dot == std::string_view::npos ? label.size() : dot;
        if (static_cast<std::size_t>(count) <= components.size()) {
            components[static_cast<std::size_t>(count - 1)] = label.substr(from, end - from);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        if (count < std::numeric_limits<int>::max()) {
            ++count;
        }
        from = dot + 1;
    }
    return count;
}

int SplitDataLine(std::string_view line, std::vector<std::string>& components, std::string& value,
                  tRunStatus& status) {
    try {
        std::vector<std::string_view> views(components.size());
        std::string joined;
        std::string_view text;
        const int count = CutDataLine(line, views, text, joined);
        for (std::size_t i = 0; i < components.size(); ++i) {
            components[i].assign(views[i]);
        }
        value.assign(text);
        return count;
    } catch (const std::bad_alloc&) {
        Fail(status, tErrorCode::InvalidSourceFile);
        return 0;
    }
}

bool CutMatchLine(std::string_view line, std::vector<std::string_view>& components,
                  std::string_view& value) {
    for (auto& component : components) {
        component = {};
    }
    const std::string_view label = line.substr(0, line.find(' '));
    // The characters between two dots; any past the N-th dot overflow.
    std::size_t index = 0;
    std::size_t from = 0;
    bool overflow = false;
    for (;;) {
        const auto dot = label.find('.', from);
        const auto end = dot == std::string_view::npos ? label.size() : dot;
        if (end > from) {
            if (index < components.size()) {
                components[index] = label.substr(from, end - from);
            } else {
                overflow = true;
            }
        }
        if (dot == std::string_view::npos) {
            break;
        }
        ++index;
        from = dot + 1;
    }
    // A line without a space has no value text: its label is all there is.
    const auto last = line.rfind(' ');
    value = last == std::string_view::npos ? std::string_view() : line.substr(last + 1);
    return !overflow;
}

std::string SplitMatchLine(std::string_view line, std::vector<std::string>& components,
                           tRunStatus& status) {
    try {
        std::vector<std::string_view> views(components.size());
        std::string_view text;
        const bool cut = CutMatchLine(line, views, text);
        for (std::size_t i = 0; i < components.size(); ++i) {
            components[i].assign(views[i]);
        }
        if (!cut) {
            Fail(status, tErrorCode::InvalidSourceFile);
        }
        return std::string(text);
    } catch (const std::bad_alloc&) {
        Fail(status, tErrorCode::InvalidSourceFile);
        return {};
    }
}

} // namespace sheetrun
