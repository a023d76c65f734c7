// The POSIX locale: separator, number and date texts, collation, code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/Locale.h"

namespace sheetrun {
namespace {

// Checks the locale object against fixed texts, against printf and against its own other methods.
// Each test gets its locales by name from tLocale::Named, which throws for a name the system does
// not know, so the German and American ones must be installed. Number texts are held to a table
// first and to printf over many doubles after. CompareNoCase is tested for its order and then
// serves as the reference for SortKey. The UTF-8 locales pass code page texts through, while the
// Latin-1 one converts them and counts what it replaces.
TEST(Locale, DecimalSeparator) {
    EXPECT_EQ(tLocale::Named("C").DecimalSeparator(), '.');
    EXPECT_EQ(tLocale::Named("en_US.UTF-8").DecimalSeparator(), '.');
    EXPECT_EQ(tLocale::Named("de_DE.UTF-8").DecimalSeparator(), ',');
    EXPECT_THROW(tLocale::Named("xx_NO.such"), std::runtime_error);
}

TEST(Locale, NumberTextHasFifteenDigitsAndTheLocaleSeparator) {
    struct tCase {
        double Value;
        const char* Point;
        const char* Comma;
    };
    // At fifteen significant digits 0.1 + 0.2, which is 0.30000000000000004, becomes 0.3, and a
    // sixteenth digit is rounded away. Plain notation runs from 0.0001 to below 1E+15; outside it
    // an exponent of at least two digits is written. Negative zero loses its sign. The two columns
    // differ only in the separator, so 1E+20 is the same in both.
    const tCase cases[] = {
        {0.0, "0", "0"},
        {-0.0, "0", "0"},
        {1.0, "1", "1"},
        {-1.0, "-1", "-1"},
        {0.1 + 0.2, "0.3", "0,3"},
        {1e20, "1E+20", "1E+20"},
        {1e-5, "1E-05", "1E-05"},
        {0.0001, "0.0001", "0,0001"},
        {123456789012345.0, "123456789012345", "123456789012345"},
        {1234567890123456.0, "1.23456789012346E+15", "1,23456789012346E+15"},
        {1e15, "1E+15", "1E+15"},
        {2.5e-300, "2.5E-300", "2,5E-300"},
        {1.7976931348623157e308, "1.79769313486232E+308", "1,79769313486232E+308"},
        {1.0 / 3.0, "0.333333333333333", "0,333333333333333"},
        {-12.5, "-12.5", "-12,5"},
        {100.0, "100", "100"},
    };
    const tLocale point = tLocale::Named("C");
    const tLocale comma = tLocale::Named("de_DE.UTF-8");
    for (const auto& c : cases) {
        EXPECT_EQ(point.NumberText(c.Value), c.Point) << c.Point;
        EXPECT_EQ(comma.NumberText(c.Value), c.Comma) << c.Comma;
    }
    // Values that are not finite give an error text, where printf would write INF or NAN.
    EXPECT_EQ(point.NumberText(std::numeric_limits<double>::infinity()), "#NUM!");
    EXPECT_EQ(point.NumberText(std::numeric_limits<double>::quiet_NaN()), "#NUM!");
}

// The number text is printf's %.15G, the separator put in: checked over many doubles, the
// awkward ones first (exponent boundaries, subnormals, values that round up to a new power of
// ten), then random bit patterns.
TEST(Locale, NumberTextIsPercentFifteenGOverManyDoubles) {
    std::vector<double> values = {5e-324,
                                  -5e-324,
                                  2.2250738585072009e-308,
                                  2.2250738585072014e-308,
                                  1.7976931348623157e308,
                                  9.99999999999999e-5,
                                  9.999999999999995e-5,
                                  0.0001,
                                  999999999999999.0,
                                  999999999999999.4,
                                  999999999999999.5,
                                  9.999999999999995e22,
                                  9.9999999999999949e22,
                                  0.5,
                                  1.5,
                                  2.5e-5};
    // At e = -324 the power is too small even for a subnormal and becomes 0, whose upper neighbour
    // is the smallest double.
    for (int e = -324; e <= 308; ++e) {
        const double p = std::pow(10.0, e);
        values.push_back(p);
        values.push_back(std::nextafter(p, 0.0));
        values.push_back(std::nextafter(p, std::numeric_limits<double>::infinity()));
        // At e = 308 the product overflows to minus infinity, which the loop below skips.
        values.push_back(-p * 9.9999999999999995);
    }
    // The standard fixes this generator's output, so a failing value comes up again on every run.
    std::mt19937_64 random(20241216);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = random();
        double d = 0;
        // Copying the bytes reinterprets the bits without breaking the aliasing rules, as a
        // pointer cast would.
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) {
            values.push_back(d);
        }
        // Random bit patterns spread over all exponents and seldom give sizes of daily use, so
        // each draw also adds a value from 0 to 999999.99.
        values.push_back(static_cast<double>(bits % 100000000) / 100.0); // cents
    }
    const tLocale point = tLocale::Named("C");
    const tLocale comma = tLocale::Named("de_DE.UTF-8");
    for (const double d : values) {
        if (!std::isfinite(d)) {
            continue; // "#NUM!", checked above
        }
        // Sign, fifteen digits, point and an exponent such as E-308 make 22 characters at most.
        char buffer[64];
        // snprintf takes its separator from the process's own C locale, which is "C" unless
        // setlocale has changed it, so a point is expected here.
        std::snprintf(buffer, sizeof buffer, "%.15G", d);
        // d == 0 holds for both zeros; printf would write the negative one as -0.
        std::string expected = d == 0 ? "0" : buffer;
        // Stops at the first difference instead of reporting thousands, and prints the double
        // exactly in hexadecimal.
        ASSERT_EQ(point.NumberText(d), expected) << std::hexfloat << d;
        std::replace(expected.begin(), expected.end(), '.', ',');
        ASSERT_EQ(comma.NumberText(d), expected) << std::hexfloat << d;
    }
}

TEST(Locale, DateTextUsesTheLocaleForm) {
    const tLocale us = tLocale::Named("en_US.UTF-8");
    EXPECT_EQ(us.DateText(45000.0), "03/15/2023");
    // The fraction is the part of the day gone by: 0.75 * 24 = 18 hours. A whole number, as above,
    // gets no time at all.
    EXPECT_EQ(us.DateText(45000.75), "03/15/2023 06:00:00 PM");
    EXPECT_EQ(tLocale::Named("de_DE.UTF-8").DateText(45000.75), "15.03.2023 18:00:00");
    // Day 0, from which 45000 days lead to 15 March 2023.
    EXPECT_EQ(tLocale::Named("C").DateText(0.0), "12/30/1899");
    EXPECT_ANY_THROW(us.DateText(std::numeric_limits<double>::quiet_NaN()));
    // Ten million days are more than 27000 years, far before the year 1.
    EXPECT_ANY_THROW(us.DateText(-1e7));
}

TEST(Locale, CompareNoCaseIsOneTotalOrder) {
    for (const char* name : {"C", "de_DE.UTF-8", "en_US.UTF-8"}) {
        const tLocale locale = tLocale::Named(name);
        EXPECT_EQ(locale.CompareNoCase("North", "NORTH"), 0) << name;
        // The two-byte sequences are the capital and the small a-umlaut, so case must be ignored
        // beyond ASCII too, even in the C locale.
        EXPECT_EQ(locale.CompareNoCase("\xC3\x84pfel", "\xC3\xA4PFEL"), 0) << name; // Äpfel
        EXPECT_LT(locale.CompareNoCase("apple", "Banana"), 0) << name;
        EXPECT_GT(locale.CompareNoCase("banana", "Apple"), 0) << name;
        EXPECT_LT(locale.CompareNoCase("", "a"), 0) << name;
        // Texts the collation may tie but that are not the same letters stay apart.
        for (const auto& pair : std::vector<std::pair<std::string, std::string>>{
                 {"a b", "ab"}, {"a-b", "ab"}, {"x\xFF", "x\xFE"}, {"1", "01"}, {"a", "a "}}) {
            const int ab = locale.CompareNoCase(pair.first, pair.second);
            const int ba = locale.CompareNoCase(pair.second, pair.first);
            EXPECT_NE(ab, 0) << name << " " << pair.first;
            // Swapping the texts must negate the result exactly, so its size has to match as well
            // as its sign.
            EXPECT_EQ(ab, -ba) << name << " " << pair.first;
        }
    }
    // The locale's collation, not byte order: a-umlaut sorts beside a in German.
    const tLocale german = tLocale::Named("de_DE.UTF-8");
    EXPECT_LT(german.CompareNoCase("\xC3\xA4", "b"), 0);
    // In UTF-8 the a-umlaut starts with the byte C3, above the 62 of b, and the C locale puts it
    // behind.
    EXPECT_GT(tLocale::Named("C").CompareNoCase("\xC3\xA4", "b"), 0);

    // Sorting with it gives a consistent order.
    std::vector<std::string> labels = {"b", "A", "a", "C", "\xC3\xA4", "B ", "b", "10", "9"};
    // std::sort needs a strict weak order and has undefined behaviour without one; "< 0" makes
    // labels such as "A" and "a" equivalent.
    std::sort(labels.begin(), labels.end(), [&](const std::string& x, const std::string& y) {
        return german.CompareNoCase(x, y) < 0;
    });
    for (std::size_t i = 1; i < labels.size(); ++i) {
        // Not strictly less, because "b" occurs twice and "A" and "a" compare equal.
        EXPECT_LE(german.CompareNoCase(labels[i - 1], labels[i]), 0);
    }
}

// Sort keys are what the export orders and matches labels by: for every pair of a varied set
// of labels their order and equality must be CompareNoCase's, in every locale.
TEST(Locale, SortKeysCompareAsTheTextsDo) {
    // Ties (a twice, North and NORTH), near ties (ab, "a b", a-b), bytes that are not valid UTF-8,
    // and a NUL inside a label, built with its length so that it is not cut.
    std::vector<std::string> labels = {"",
                                       "a",
                                       "A",
                                       "b",
                                       "B ",
                                       "ab",
                                       "a b",
                                       "a-b",
                                       "AB",
                                       "10",
                                       "9",
                                       "01",
                                       "1",
                                       "North",
                                       "NORTH",
                                       "north ",
                                       "x\xFF",
                                       "x\xFE",
                                       "\xC3\x84pfel",
                                       "\xC3\xA4PFEL",
                                       "apfel",
                                       "\xC3\xA4",
                                       "z",
                                       "Z9",
                                       "z10",
                                       "_a",
                                       "a_",
                                       "r1.c2",
                                       "r1.C2",
                                       "\xC3\x9F",
                                       "ss",
                                       "SS",
                                       "\xC3\xA9t\xC3\xA9",
                                       "ete",
                                       "\xC3\x89T\xC3\x89",
                                       std::string("a\0b", 3),
                                       "a"};
    std::mt19937 rng(7);
    const std::string letters = "aAbBzZ09 .-_";
    for (int i = 0; i < 60; ++i) {
        std::string t;
        // The length, 0 to 4, is drawn once before the loop. Texts this short from twelve
        // characters are likely to differ only in case or punctuation.
        for (std::size_t k = rng() % 5; k > 0; --k) {
            t += letters[rng() % letters.size()];
        }
        labels.push_back(t);
    }
    // Both comparisons promise only a sign, not a size, so the results are reduced to -1, 0 or 1
    // first.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    // In the Latin-1 locale the same bytes are other texts: C3 84 is two characters there, not
    // one.
    for (const char* name : {"C", "de_DE.UTF-8", "en_US.UTF-8", "de_DE.ISO-8859-1"}) {
        const tLocale locale = tLocale::Named(name);
        std::vector<std::string> keys;
        for (const auto& label : labels) {
            keys.push_back(locale.SortKey(label));
        }
        // Every ordered pair, each label with itself included, so equality and both directions are
        // covered.
        for (std::size_t i = 0; i < labels.size(); ++i) {
            for (std::size_t j = 0; j < labels.size(); ++j) {
                // std::string compares bytes as unsigned values, so the keys must carry the
                // locale's whole order, ties included, in their bytes alone.
                ASSERT_EQ(sign(keys[i].compare(keys[j])),
                          sign(locale.CompareNoCase(labels[i], labels[j])))
                    << name << ": '" << labels[i] << "' and '" << labels[j] << "'";
            }
        }
    }
}

TEST(Locale, CodePageOfAUtf8LocaleIsIdentity) {
    for (const char* name : {"C", "de_DE.UTF-8"}) {
        const tLocale locale = tLocale::Named(name);
        EXPECT_EQ(locale.ToCodePage("Gr\xC3\xBC\xC3\x9F"), "Gr\xC3\xBC\xC3\x9F") << name;
        // FF and FE never occur in UTF-8, yet they come back unchanged and not as '?'.
        EXPECT_EQ(locale.FromCodePage("\xFF\xFE"), "\xFF\xFE") << name;
    }
}

// Sets or unsets an environment variable for one test and puts the old value back.
class tEnvironment {
public:
    tEnvironment(const char* name, const char* value) : Name_(name) {
        if (const char* old = std::getenv(name)) {
            Old_ = old;
        }
        Set(value);
    }
    ~tEnvironment() { Set(Old_ ? Old_->c_str() : nullptr); }
    tEnvironment(const tEnvironment&) = delete;
    tEnvironment& operator=(const tEnvironment&) = delete;
    void Set(const char* value) {
        if (value != nullptr) {
            ::setenv(Name_, value, 1);
        } else {
            ::unsetenv(Name_);
        }
    }

private:
    const char* Name_;
    std::optional<std::string> Old_;
};

// The run's locale takes each category from its own setting: dates and collation are loaded
// only when first used, but from the settings the environment had when the locale was made,
// and one unknown setting loses nothing of the others.
TEST(Locale, FromTheEnvironmentEachCategoryFromItsSetting) {
    (void)tLocale::FromEnvironment(); // the process's own locale set up under the test's settings
    tEnvironment all("LC_ALL", nullptr);
    tEnvironment numeric("LC_NUMERIC", "de_DE.UTF-8");
    tEnvironment time("LC_TIME", "de_DE.UTF-8");
    tEnvironment collate("LC_COLLATE", "de_DE.UTF-8");

    const tLocale german = tLocale::FromEnvironment();
    const tLocale copy = german; // made before the dates and collation are first used
    time.Set("en_US.UTF-8");
    collate.Set("C");
    EXPECT_EQ(german.DecimalSeparator(), ',');
    EXPECT_EQ(german.DateText(45000.75), "15.03.2023 18:00:00");
    EXPECT_LT(german.CompareNoCase("\xC3\xA4", "b"), 0); // a-umlaut beside a
    EXPECT_EQ(copy.DateText(45000.75), "15.03.2023 18:00:00");
    EXPECT_LT(copy.CompareNoCase("\xC3\xA4", "b"), 0);

    const tLocale later = tLocale::FromEnvironment();
    EXPECT_EQ(later.DateText(45000.75), "03/15/2023 06:00:00 PM");
    EXPECT_GT(later.CompareNoCase("\xC3\xA4", "b"), 0); // code point order

    time.Set("xx_NO.such");
    numeric.Set("xx_NO.such");
    collate.Set("de_DE.UTF-8");
    const tLocale unknown = tLocale::FromEnvironment();
    EXPECT_EQ(unknown.DecimalSeparator(), '.');
    EXPECT_EQ(unknown.DateText(45000.75), "03/15/2023 18:00:00"); // the C form
    EXPECT_LT(unknown.CompareNoCase("\xC3\xA4", "b"), 0);

    // LC_ALL stands above every category's own setting.
    tEnvironment over("LC_ALL", "de_DE.UTF-8");
    const tLocale overall = tLocale::FromEnvironment();
    EXPECT_EQ(overall.DecimalSeparator(), ',');
    EXPECT_EQ(overall.DateText(45000.0), "15.03.2023");
}

// What a locale gives for a set of texts, numbers and dates, to compare two locales by.
std::vector<std::string> Outputs(const tLocale& locale) {
    std::vector<std::string> out = {std::string(1, locale.DecimalSeparator()),
                                    locale.CodePageName(),
                                    locale.NumberText(-1234.5),
                                    locale.DateText(45000.75),
                                    locale.ToCodePage("Gr\xC3\xBC\xC3\x9F \xFF"),
                                    locale.FromCodePage("\xFF\xFE")};
    std::vector<std::string> labels = {"a",
                                       "B",
                                       "\xC3\xA4",
                                       "b",
                                       "\xC3\x84pfel",
                                       "zebra",
                                       "\xCE\xA3",
                                       "\xCF\x83",
                                       "a b",
                                       "ab",
                                       "x\xFF",
                                       "x\xFE",
                                       "10",
                                       "9",
                                       "",
                                       std::string("a\0B", 3),
                                       "\xE2\x84\xAA"}; // KELVIN SIGN
    // Every ASCII character, alone and among letters of both cases.
    for (int c = 1; c < 0x80; ++c) {
        labels.push_back(std::string(1, static_cast<char>(c)));
        labels.push_back("Q" + std::string(1, static_cast<char>(c)) + "q");
    }
    for (const std::string& a : labels) {
        out.push_back(locale.SortKey(a));
        for (const std::string& b : labels) {
            out.push_back(std::to_string(locale.CompareNoCase(a, b)));
        }
    }
    return out;
}

// C.UTF-8 is known without loading it at the start: everything the locale gives is what the
// same settings give when loaded as any other locale (LANGUAGE set takes that way).
TEST(Locale, CUtf8FromTheEnvironmentIsTheLoadedOne) {
    (void)tLocale::FromEnvironment(); // the process's own locale set up under the test's settings
    tEnvironment all("LC_ALL", nullptr);
    tEnvironment lang("LANG", nullptr);
    tEnvironment language("LANGUAGE", nullptr);
    tEnvironment locpath("LOCPATH", nullptr);
    tEnvironment ctype("LC_CTYPE", nullptr);
    tEnvironment numeric("LC_NUMERIC", nullptr);
    tEnvironment messages("LC_MESSAGES", nullptr);
    tEnvironment time("LC_TIME", nullptr);
    tEnvironment collate("LC_COLLATE", nullptr);
    struct tCase {
        const char* All;
        const char* Lang;
        const char* Ctype;
        const char* Numeric;
        const char* Time;
        const char* Collate;
    };
    const tCase cases[] = {
        {"C.UTF-8", nullptr, nullptr, nullptr, nullptr, nullptr},
        {nullptr, "C.utf8", nullptr, nullptr, nullptr, nullptr},
        {nullptr, "C", "C.UTF-8", nullptr, nullptr, nullptr},
        {nullptr, "C.UTF-8", nullptr, "C", "de_DE.UTF-8", "de_DE.UTF-8"},
        {nullptr, "C.UTF-8", nullptr, nullptr, "en_US.UTF-8", "C"},
        {nullptr, "de_DE.UTF-8", "C.UTF-8", nullptr, nullptr, nullptr}, // the separator is ','
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(std::string(c.All ? c.All : "-") + " " + (c.Lang ? c.Lang : "-"));
        all.Set(c.All);
        lang.Set(c.Lang);
        ctype.Set(c.Ctype);
        numeric.Set(c.Numeric);
        time.Set(c.Time);
        collate.Set(c.Collate);
        language.Set(nullptr);
        const tLocale known = tLocale::FromEnvironment();
        const tLocale knownCopy = known;
        language.Set("en");
        const tLocale loaded = tLocale::FromEnvironment();
        EXPECT_EQ(Outputs(known), Outputs(loaded));
        EXPECT_EQ(Outputs(knownCopy), Outputs(loaded));
    }
}

TEST(Locale, CopiesAreIndependent) {
    tLocale a = tLocale::Named("de_DE.UTF-8");
    tLocale b = a;
    // Whatever a held is given up here; b must go on working with a locale of its own.
    a = tLocale::Named("C");
    EXPECT_EQ(b.DecimalSeparator(), ',');
    EXPECT_EQ(a.DecimalSeparator(), '.');
    tLocale c = std::move(b);
    EXPECT_EQ(c.NumberText(1.5), "1,5");
}

} // namespace
} // namespace sheetrun

namespace sheetrun {
namespace {

// An 8-bit character set: texts are converted, unknown characters become '?', and bytes that
// are not valid in the source never stop the conversion.
TEST(Locale, CodePageOfALatin1Locale) {
    const tLocale latin1 = tLocale::Named("de_DE.ISO-8859-1");
    EXPECT_EQ(latin1.DecimalSeparator(), ',');
    EXPECT_EQ(latin1.ToCodePage("Gr\xC3\xBC\xC3\x9F"), "Gr\xFC\xDF");
    EXPECT_EQ(latin1.ToCodePage("\xE2\x82\xAC 5"), "? 5"); // the euro sign is not in it
    // The literal is split because a hex escape takes in all hex digits after it, and b is one. FF
    // can never occur in UTF-8 and C3 lacks its second byte, so each becomes one '?'.
    EXPECT_EQ(latin1.ToCodePage("a\xFF"
                                "b\xC3"),
              "a?b?");                                       // invalid and cut-off UTF-8
    EXPECT_EQ(latin1.ToCodePage("\xF0\x9F\x98\x80!"), "?!"); // one character, one '?'
    EXPECT_EQ(latin1.FromCodePage("Gr\xFC\xDF"), "Gr\xC3\xBC\xC3\x9F");
    // Long enough that a conversion working through a smaller buffer must carry on after filling
    // it, with the two-byte character coming last.
    EXPECT_EQ(latin1.ToCodePage(std::string(10000, 'x') + "\xC3\xA4"),
              std::string(10000, 'x') + "\xE4");
    // Every '?' made above is counted, a '?' of the text itself is not, and a copy counts anew.
    EXPECT_EQ(latin1.ToCodePage("why?"), "why?");
    // One for the euro sign, two for the invalid and the cut-off byte, one for the four-byte
    // character: 1 + 2 + 1 = 4.
    EXPECT_EQ(latin1.Replaced().ToCodePage, 4u);
    EXPECT_EQ(latin1.Replaced().FromCodePage, 0u);
    EXPECT_EQ(latin1.CodePageName(), "ISO-8859-1");
    const tLocale copy(latin1);
    EXPECT_EQ(copy.Replaced().ToCodePage, 0u);
    // Here CompareNoCase takes its texts in the code page: the single bytes C4 and E4 are the
    // capital and the small a-umlaut.
    EXPECT_EQ(latin1.CompareNoCase("\xC4pfel", "\xE4PFEL"), 0);
    EXPECT_LT(latin1.CompareNoCase("\xE4", "b"), 0);
}

} // namespace
} // namespace sheetrun
