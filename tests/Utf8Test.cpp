// The one UTF-8 helper: decoding, encoding, UTF-16, and letter case in every script.
#include <gtest/gtest.h>

#include <string>

#include "platform/Utf8.h"

namespace sheetrun {
namespace {

TEST(Utf8, FoldCaseLowersLettersOfEveryScriptOneForOne) {
    const struct {
        const char* Script;
        std::string Upper;
        std::string Lower;
    } cases[] = {
        {"ASCII", "SHEET1 Q", "sheet1 q"},
        {"Latin-1", "\xC3\x84RGER \xC3\x96L", "\xC3\xA4rger \xC3\xB6l"}, // ÄRGER ÖL
        {"Latin Extended-A",
         "\xC5\x81\xC3\x93"
         "D\xC5\xB9",
         "\xC5\x82\xC3\xB3"
         "d\xC5\xBA"},                                                                // ŁÓDŹ
        {"Latin Extended-B", "\xC6\x87\xC7\xB4\xC8\xA0", "\xC6\x88\xC7\xB5\xC6\x9E"}, // ƇǴȠ -> ƈǵƞ
        {"Greek", "\xCE\xA3\xCE\x97\xCE\x9C\xCE\x91", "\xCF\x83\xCE\xB7\xCE\xBC\xCE\xB1"}, // ΣΗΜΑ
        {"Cyrillic", "\xD0\x8F\xD0\x90\xD0\xAF", "\xD1\x9F\xD0\xB0\xD1\x8F"},              // ЏАЯ
        {"Armenian", "\xD4\xB1\xD5\x87\xD4\xBD", "\xD5\xA1\xD5\xB7\xD5\xAD"},              // ԱՇԽ
        {"Georgian", "\xE1\x82\xA0\xE1\x82\xA1", "\xE2\xB4\x80\xE2\xB4\x81"},              // ႠႡ
        {"fullwidth", "\xEF\xBC\xA1\xEF\xBC\xBA", "\xEF\xBD\x81\xEF\xBD\x9A"},             // ＡＺ
        {"Deseret (outside the BMP)", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},             // 𐐀
        {"no case", "\xE4\xB8\xAD\xE6\x96\x87 1-2", "\xE4\xB8\xAD\xE6\x96\x87 1-2"},       // 中文
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FoldCase(c.Upper), c.Lower) << c.Script;
        EXPECT_EQ(FoldCase(c.Lower), c.Lower) << c.Script;
        EXPECT_TRUE(EqualNoCase(c.Upper, c.Lower)) << c.Script;
        EXPECT_EQ(Utf16Length(FoldCase(c.Upper)), Utf16Length(c.Upper)) << c.Script;
    }
    // Different letters stay different, case aside.
    EXPECT_FALSE(EqualNoCase("\xD4\xB1", "\xD4\xB2")); // Ա Բ
    EXPECT_FALSE(EqualNoCase("\xEF\xBC\xA1", "A"));    // fullwidth A is not A
    EXPECT_FALSE(EqualNoCase("Sheet1", "Sheet1 "));
}

TEST(Utf8, BytesThatAreNotUtf8PassUnchangedAndStayDistinct) {
    const std::string cases[] = {
        "A\xFF"
        "B",                // a byte that starts nothing
        "\xC3",             // cut short
        "\xC0\x81",         // overlong
        "\xED\xA0\x80",     // a surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "\xE2\x82"
        "A", // continuation missing
    };
    for (const std::string& bytes : cases) {
        std::string expected;
        for (const char c : bytes) {
            expected += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        }
        EXPECT_EQ(FoldCase(bytes), expected);
        char32_t cp = U'x';
        EXPECT_EQ(DecodeUtf8(bytes, bytes[0] == 'A' ? 1 : 0, cp), 0u);
        EXPECT_EQ(cp, U'x'); // untouched on failure
    }
}

TEST(Utf8, DecodeAndEncodeEveryLength) {
    const struct {
        std::string Bytes;
        char32_t Cp;
    } cases[] = {
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"\xEF\xBF\xBD", 0xFFFD},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(DecodeUtf8(c.Bytes, 0, cp), c.Bytes.size());
        EXPECT_EQ(cp, c.Cp);
        std::string out;
        AppendUtf8(out, c.Cp);
        EXPECT_EQ(out, c.Bytes);
    }
}

TEST(Utf8, Utf16BothWaysWithPairsAndBrokenUnits) {
    const std::string text = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"; // a ä € 😀
    const std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(wide, (std::u16string{u'a', 0xE4, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(wide), text);
    EXPECT_EQ(Utf16Length(text), 5u);
    // A lone surrogate, either half, becomes U+FFFD; so does each byte that is not UTF-8.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, u'x', 0xDE00}), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToUtf16("\xFF\xC3"), (std::u16string{0xFFFD, 0xFFFD}));
    EXPECT_EQ(Utf16Length("\xFF\xC3"), 2u);
}

} // namespace
} // namespace sheetrun
