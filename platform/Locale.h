// The user's locale as the program uses it: decimal separator, text of cell values, label
// collation, and the 8-bit code page. Read once at start; passed to whoever needs it. Its
// const members may be called from two threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace sheetrun {

class tLocale {
public:
    // The locale of the environment (setlocale(LC_ALL, "") on POSIX, the user default locale
    // on Windows).
    static tLocale FromEnvironment();
    // A named locale ("de_DE.UTF-8", "C"); throws when the system lacks it. For tests.
    static tLocale Named(const std::string& name);

    tLocale(const tLocale&);
    tLocale& operator=(const tLocale&);
    tLocale(tLocale&&) noexcept;
    tLocale& operator=(tLocale&&) noexcept;
    ~tLocale();

    // One character; '.' when the locale gives none or more than one.
    char DecimalSeparator() const;

    // At most 15 significant digits, the shortest form, exponent form as %.15G chooses it
    // ("1E+20"), the locale's decimal separator.
    std::string NumberText(double value) const;
    // The same text added to the end of out, for callers that write many of them.
    void AppendNumberText(std::string& out, double value) const;
    // The locale's date form with a four-digit year, then the time when it is not midnight.
    // The serial counts days from 1899-12-30.
    std::string DateText(double serial) const;

    // Case-insensitive collation: one total order in which texts that differ only in letter
    // case compare equal. Negative, zero or positive.
    int CompareNoCase(std::string_view a, std::string_view b) const;
    // The same order as bytes: two texts' keys compare (as unsigned bytes) as CompareNoCase
    // compares the texts, and are equal exactly when it gives zero. For many texts sorted or
    // matched at once, each folded and collated only once.
    std::string SortKey(std::string_view text) const;

    // Automation text (UTF-8) to the 8-bit code page and back. Characters the code page lacks
    // become '?'.
    std::string ToCodePage(std::string_view utf8) const;
    std::string FromCodePage(std::string_view text) const;

    // How many characters the two conversions above made '?' so far, counted by this object
    // (a copy starts from none): characters the code page lacks on the way to it, bytes not
    // valid in it on the way from it. For the run's diagnostics.
    struct tReplaced {
        std::size_t ToCodePage = 0;
        std::size_t FromCodePage = 0;
    };
    tReplaced Replaced() const;
    // The code page as the system names it ("ISO-8859-1", "ANSI code page 1252").
    std::string CodePageName() const;

    struct tImpl;

private:
    explicit tLocale(std::unique_ptr<tImpl> impl);
    std::unique_ptr<tImpl> Impl_;
};

} // namespace sheetrun
