// The data file: number text, the two cuts, and the text of every kind of cell value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "transfer/DataFile.h"

namespace sheetrun {
namespace {

using enum tErrorCode;

TEST(TextToNumber, AcceptedFormsUnderAPointSeparator) {
    struct tCase {
        const char* Text;
        long double Value;
    };
    const tCase cases[] = {
        {" 12.5 ", 12.5L},
        {"-1.5e3", -1500.0L},
        {".", 0.0L},
        {"-.", 0.0L},
        {"1E", 1.0L},
        {"1e+", 1.0L},
        {"2E-", 2.0L},
        {"+3", 3.0L},
        {"5.", 5.0L},
        {".25", 0.25L},
        {"1.5E2  ", 150.0L},
        {"0.1", 0.1L},
        {"123456789012345678901234567890", 123456789012345678901234567890.0L},
        {"0.000000000000000000001", 1e-21L},
        {"1e4000", 1e4000L},
        {"1E-4000", 1e-4000L},
        {"1e0499", 1e499L}, // the leading zero counts as a digit read
        {"00012", 12.0L},
        {"1e500", 1e500L}, // the digit that reaches 500 is still read
        {"1e0500", 1e500L},
        {"1.23456789012345678", 1.23456789012345678L},
    };
    for (const auto& c : cases) {
        long double value = 0;
        ASSERT_NO_THROW(value = TextToNumber(c.Text, '.')) << "'" << c.Text << "'";
        EXPECT_EQ(value, c.Value) << "'" << c.Text << "'";
    }
    EXPECT_TRUE(std::signbit(TextToNumber("-0", '.')));
    EXPECT_TRUE(std::signbit(TextToNumber("-0.0e5", '.')));
    // Extended precision: a value that a double cannot hold exactly.
    EXPECT_EQ(TextToNumber("9007199254740993", '.'), 9007199254740993.0L);
}

TEST(TextToNumber, RefusedForms) {
    const char* const cases[] = {
        "",     "   ",    "-",      "+",       "1,5", "1.5x",    "1,234.5", "\t1",   "1\t",
        "e5",   "E",      "1E5000", "1E-5000", "1 2", "1.2.3",   "- 1",     "1e+-2", "--1",
        "0x10", "1e4933", "1e5 5",  "inf",     "nan", "1.5e3.0", "1e50000",
    };
    for (const char* text : cases) {
        EXPECT_THROW(TextToNumber(text, '.'), tConversionError) << "'" << text << "'";
    }
    EXPECT_THROW(TextToNumber(std::string("1\0", 2), '.'), tConversionError);
}

TEST(TextToNumber, CommaSeparator) {
    EXPECT_EQ(TextToNumber("1,1", ','), 1.1L);
    EXPECT_EQ(TextToNumber(" -2,5e1 ", ','), -25.0L);
    EXPECT_EQ(TextToNumber(",", ','), 0.0L);
    EXPECT_THROW(TextToNumber("1.1", ','), tConversionError);
    EXPECT_THROW(TextToNumber("1.234,5", ','), tConversionError);
}

TEST(TextToNumber, UsesTheLocaleSeparator) {
    const tLocale german = tLocale::Named("de_DE.UTF-8");
    const tLocale c = tLocale::Named("C");
    EXPECT_EQ(TextToNumber("1,1", german), 1.1L);
    EXPECT_THROW(TextToNumber("1.1", german), tConversionError);
    EXPECT_EQ(TextToNumber("1.1", c), 1.1L);
    EXPECT_THROW(TextToNumber("1,1", c), tConversionError);
}

TEST(TextToNumber, LongTextsConvertExactly) {
    // A thousand fraction digits: still rounded correctly, not refused.
    std::string text = "0.";
    text += std::string(1000, '0');
    text += "5";
    EXPECT_EQ(TextToNumber(text, '.'), 5e-1001L);
    std::string big(5000, '9');
    EXPECT_THROW(TextToNumber(big, '.'), tConversionError); // beyond the extended range
    EXPECT_EQ(TextToNumber(std::string(100000, '0'), '.'), 0.0L);
}

// Every text that converts is rounded as strtold rounds it, whichever way the conversion
// takes: short texts in one step, long ones and far exponents the long way. Texts around the
// edges of the short way (19 digits, exponents of 27) and halfway between two long doubles.
TEST(TextToNumber, RoundsAsStrtoldDoes) {
    std::mt19937_64 rng(1216);
    const auto digitsOf = [&](int count) {
        std::string d;
        for (int i = 0; i < count; ++i) {
            d += static_cast<char>('0' + rng() % 10);
        }
        return d;
    };
    std::vector<std::string> texts = {"18446744073709551615", "9999999999999999999", "1e27", "1e28",
                                      "1e-27", "1e-28", "0.1", "0.3", "123456789012345678e-27",
                                      "1234567890123456789e-28",
                                      // 2^64 + 2^0 and the halfway points either side of a
                                      // long double at 2^64
                                      "18446744073709551617", "18446744073709551617.0000001",
                                      "36893488147419103231", "36893488147419103233"};
    for (int i = 0; i < 200000; ++i) {
        const int count = 1 + static_cast<int>(rng() % 24);
        std::string d = digitsOf(count);
        const auto point = rng() % (d.size() + 1);
        d.insert(point, ".");
        if (rng() % 4 == 0) {
            d.insert(0, std::string(rng() % 4, '0'));
        }
        if (rng() % 2 == 0) {
            d += "e" + std::to_string(static_cast<int>(rng() % 80) - 40);
        }
        texts.push_back(rng() % 2 == 0 ? d : "-" + d);
    }
    for (const auto& text : texts) {
        const long double expected = std::strtold(text.c_str(), nullptr);
        long double value = 0;
        ASSERT_NO_THROW(value = TextToNumber(text, '.')) << text;
        ASSERT_EQ(value, expected) << text;
    }
}

struct tCut {
    int Count;
    std::vector<std::string> Components;
    std::string Value;
};

TEST(SplitDataLine, CutsLabelsAndValue) {
    struct tCase {
        const char* Line;
        std::size_t N;
        tCut Expected;
    };
    const tCase cases[] = {
        {"a.b       1.5", 2, {2, {"a", "b"}, "1.5"}},
        {"a.b.c       1", 2, {3, {"a", "b"}, "1"}},
        {"a       1", 2, {1, {"a", ""}, "1"}},
        {"a..b 1", 3, {3, {"a", "", "b"}, "1"}},
        {"a..b 1", 2, {3, {"a", ""}, "1"}},
        {"   5", 2, {1, {"", ""}, "5"}},
        {"abc", 2, {1, {"abc", ""}, ""}},
        {"", 2, {1, {"", ""}, ""}},
        {"a.b       1 2", 2, {2, {"a", "b"}, "12"}},
        {"a.b ", 2, {2, {"a", "b"}, ""}},
        {"x       7", 1, {1, {"x"}, "7"}},
        {".       7", 1, {2, {""}, "7"}},
        {"North.Retail.Q1       12.5", 3, {3, {"North", "Retail", "Q1"}, "12.5"}},
        {"a\tb.c 1", 2, {2, {"a\tb", "c"}, "1"}},
        {"a.b  1  2   3 ", 2, {2, {"a", "b"}, "123"}},
        {"ab.cd. x", 2, {3, {"ab", "cd"}, "x"}},
        {"..", 1, {3, {""}, ""}},
        {"a.b.c.d 1", 2, {4, {"a", "b"}, "1"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> components(c.N, "stale");
        std::string value = "stale";
        tRunStatus status;
        const int count = SplitDataLine(c.Line, components, value, status);
        EXPECT_EQ(count, c.Expected.Count) << "'" << c.Line << "'";
        EXPECT_EQ(components, c.Expected.Components) << "'" << c.Line << "'";
        EXPECT_EQ(value, c.Expected.Value) << "'" << c.Line << "'";
        EXPECT_EQ(status.ErrorCode, None);
        EXPECT_FALSE(status.Failed);
    }
}

TEST(SplitMatchLine, CutsLabelsAndLastValue) {
    struct tCase {
        const char* Line;
        std::size_t N;
        std::vector<std::string> Components;
        std::string Value;
        bool Error;
    };
    const tCase cases[] = {
        {"x.y   7 8", 2, {"x", "y"}, "8", false},
        {"x   7", 2, {"x", ""}, "7", false},
        {"x.y.z   7", 2, {"x", "y"}, "7", true},
        {"x.y.   7", 2, {"x", "y"}, "7", false},
        {"a.b.", 2, {"a", "b"}, "", false},
        {"x.y   7 ", 2, {"x", "y"}, "", false},
        {"   7", 2, {"", ""}, "7", false},
        {"x.y", 2, {"x", "y"}, "", false}, // no space: a label without a value
        {"..z 1", 2, {"", ""}, "1", true},
        {"a 1", 1, {"a"}, "1", false},
        {"a.b 1", 1, {"a"}, "1", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> components(c.N, "stale");
        tRunStatus status;
        const std::string value = SplitMatchLine(c.Line, components, status);
        EXPECT_EQ(components, c.Components) << "'" << c.Line << "'";
        EXPECT_EQ(value, c.Value) << "'" << c.Line << "'";
        EXPECT_EQ(status.ErrorCode, c.Error ? InvalidSourceFile : None) << "'" << c.Line << "'";
        EXPECT_EQ(status.Failed, c.Error) << "'" << c.Line << "'";
    }
}

TEST(SplitMatchLine, AnErrorStaysRecordedOverLaterGoodLines) {
    std::vector<std::string> components(2);
    tRunStatus status;
    SplitMatchLine("a.b.c 1", components, status);
    SplitMatchLine("a.b 1", components, status);
    EXPECT_EQ(status.ErrorCode, InvalidSourceFile);
    EXPECT_TRUE(status.Failed);
}

TEST(CellText, EveryKind) {
    const tLocale c = tLocale::Named("C");
    const tLocale german = tLocale::Named("de_DE.UTF-8");
    struct tCase {
        tVariant Value;
        const char* InC;
        const char* InGerman;
    };
    const tCase cases[] = {
        {tVariant(), "", ""},
        {tVariant::Null(), "", ""},
        {tVariant::Text("a b.c"), "a b.c", "a b.c"},
        {tVariant::Text(""), "", ""},
        {tVariant::UText("Gr\xC3\xBC\xC3\x9F"), "Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F"},
        {tVariant::Double(1.5), "1.5", "1,5"},
        {tVariant::Double(-0.25), "-0.25", "-0,25"},
        {tVariant::Double(1e20), "1E+20", "1E+20"},
        {tVariant::Double(1.5e-7), "1.5E-07", "1,5E-07"},
        {tVariant::Int32(-42), "-42", "-42"},
        {tVariant::Boolean(true), "-1", "-1"},
        {tVariant::Boolean(false), "0", "0"},
        {tVariant::Error(0x00), "#NULL!", "#NULL!"},
        {tVariant::Error(0x07), "#DIV/0!", "#DIV/0!"},
        {tVariant::Error(0x0F), "#VALUE!", "#VALUE!"},
        {tVariant::Error(0x17), "#REF!", "#REF!"},
        {tVariant::Error(0x1D), "#NAME?", "#NAME?"},
        {tVariant::Error(0x24), "#NUM!", "#NUM!"},
        {tVariant::Error(0x2A), "#N/A", "#N/A"},
        {tVariant::Currency(125000), "12.5", "12,5"},
        {tVariant::Currency(-10001), "-1.0001", "-1,0001"},
        {tVariant::Currency(30000), "3", "3"},
        {tVariant::Date(45000.0), "03/15/2023", "15.03.2023"},
        {tVariant::Date(45000.5), "03/15/2023 12:00:00", "15.03.2023 12:00:00"},
        {tVariant::Date(1.0), "12/31/1899", "31.12.1899"},
        {tVariant::Date(-1.25), "12/29/1899 06:00:00", "29.12.1899 06:00:00"},
        {tVariant::Date(60.0), "02/28/1900", "28.02.1900"},
        {tVariant::Date(61.0), "03/01/1900", "01.03.1900"},
        {tVariant::Date(2958465.0), "12/31/9999", "31.12.9999"},
        {tVariant::Date(45000.99999999), "03/16/2023", "16.03.2023"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(CellText(k.Value, c), k.InC) << k.InC;
        EXPECT_EQ(CellText(k.Value, german), k.InGerman) << k.InGerman;
        // The appending form adds the same text and keeps what was there.
        std::string line = "x.y       ";
        AppendCellText(line, k.Value, german);
        EXPECT_EQ(line, std::string("x.y       ") + k.InGerman);
    }
}

TEST(CellText, RefusesWhatHasNoText) {
    const tLocale c = tLocale::Named("C");
    EXPECT_THROW(CellText(tVariant::Error(0x99), c), tConversionError);
    EXPECT_THROW(CellText(tVariant::Array(std::make_shared<tSafeArray>(1, 1, 1, 1)), c),
                 tConversionError);
    EXPECT_ANY_THROW(CellText(tVariant::Date(1e9), c));
}

} // namespace
} // namespace sheetrun
