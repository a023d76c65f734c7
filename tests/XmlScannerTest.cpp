// The fast XML scanner against the expat reader: on every document it reads itself it hands
// over the same names, attributes and text, in whatever pieces the document comes; everything
// else (what expat refuses, and what the scanner leaves to expat) makes it give up.
#include <gtest/gtest.h>

#include "support/XmlEvents.h"

namespace sheetrun::test {
namespace {

struct tCase {
    const char* What;
    std::string Document;
};

void ExpectSameAsExpat(const tCase& c) {
    SCOPED_TRACE(c.What);
    const auto expat = ExpatEvents(c.Document);
    ASSERT_TRUE(expat.has_value()) << "expat refuses it";
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{5000}, c.Document.size()}) {
        const auto scanned = ScannerEvents(c.Document, std::max<std::size_t>(piece, 1));
        ASSERT_TRUE(scanned.has_value()) << "pieces of " << piece;
        EXPECT_EQ(*scanned, *expat) << "pieces of " << piece;
    }
}

void ExpectGivenUp(const tCase& c) {
    SCOPED_TRACE(c.What);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, c.Document.size()}) {
        EXPECT_FALSE(ScannerEvents(c.Document, std::max<std::size_t>(piece, 1)).has_value())
            << "pieces of " << piece;
    }
}

const std::string kRoot =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";

std::string Nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
        s += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        s += "</a>";
    }
    return s;
}

// Rows of cells, some holding text longer than the scanner's bridge between two pieces.
std::string Rows(int rows) {
    std::string s = kRoot + "<sheetData>";
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        s += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + ".25</v></c><c r=\"B" + n +
             "\" t=\"inlineStr\"><is><t>" + std::string(r % 50 == 0 ? 6000 : r % 7, 'x') +
             "&amp;</t></is></c></row>";
    }
    return s + "</sheetData></worksheet>";
}

TEST(XmlScanner, ReadsWhatWritersProduceAsExpatDoes) {
    const tCase cases[] = {
        {"declaration, byte order mark, a row of cells",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n" + kRoot +
             R"(<sheetData><row r="1" spans="1:3"><c r="A1" t="s"><v>0</v></c><c r="B1" s="2"><v>-1.5E-3</v></c><c r="C1" t="inlineStr"><is><t xml:space="preserve"> a b </t></is></c></row></sheetData></worksheet>)"},
        {"namespace prefixes on elements and attributes, declared on the root and inside",
         R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:mc="urn:mc" mc:Ignorable="x14ac"><x:sheetData><x:row r="1"><x:c x:r="A9" r="A1" xmlns:y="urn:y" y:t="n"><x:v>1</x:v></x:c></x:row></x:sheetData><x:extLst><x:ext uri="{1}" xmlns:x14="urn:x14"><x14:id>z</x14:id></x:ext></x:extLst></x:worksheet>)"},
        {"references and line ends in text",
         kRoot + "<v>a&amp;b&lt;&gt;&quot;&apos;|&#10;|&#13;|&#x41;&#65;|&#x1F600;|\r\n|\r|\n|</"
                 "v></worksheet>"},
        {"references and white space in attribute values",
         kRoot + "<c a=\"x&#10;y\tz\r\nw\rv\nu&amp;&lt;&#x9;\" b='it\"s' c = \"&quot;'>]]>\"/>" +
             "</worksheet>"},
        {"comments and white space before, inside and after the root",
         "<!-- a - b --> \n" + kRoot + "<!--x--><v >1</v ><!----></worksheet >\n<!-- end -->\n\t"},
        {"text beyond ASCII, and what may stand in text",
         kRoot + "<t>\xD0\x9F\xD1\x80\xD0\xB8 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD > ]] ] "
                 "]></t></worksheet>"},
        {"nesting up to the bound", kRoot + Nested(255) + "</worksheet>"},
        {"rows of cells over many pieces", Rows(400)},
        {"values and text plain at first and then not, end tags with and without blanks",
         kRoot + "<c r=\"A1\" t=\"abc&amp;\" s='1\t2'><v>12 &#65;</v >\r\n<x:v xmlns:x=\"u\">"
                 "3</x:v\n></c></worksheet>"},
        {"long plain runs that end in each kind of byte that needs a closer look",
         kRoot + "<v>" + std::string(20, ' ') + "&amp;" + std::string(17, 'a') + "\xC3\xA9" +
             std::string(16, 'b') + "]" + std::string(18, 'c') + "\t\n\r\n" + std::string(31, 'd') +
             "</v><c a=\"" + std::string(20, 'A') + "&amp;" + std::string(17, 'B') + "]'" +
             std::string(16, 'C') + "\t" + std::string(18, 'D') + "\xE2\x82\xAC\" b='" +
             std::string(40, '"') + "'/></worksheet>"},
        {"empty elements, the default namespace undeclared, names with dots and dashes",
         kRoot + R"(<a.b-c_d/><e xmlns=""><f/></e><v></v></worksheet>)"},
    };
    for (const auto& c : cases) {
        ExpectSameAsExpat(c);
    }
}

TEST(XmlScanner, GivesUpOnWhatItLeavesToExpatAndOnFaults) {
    const std::string end = "</worksheet>";
    const tCase cases[] = {
        // Well-formed, but left to expat.
        {"CDATA", kRoot + "<v><![CDATA[1]]></v>" + end},
        {"processing instruction", kRoot + "<?mso x?>" + end},
        {"another encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kRoot + "<t>\xE9</t>" + end},
        {"UTF-16", std::string("\xFF\xFE<\0a\0/\0>\0", 10)},
        {"a name beyond ASCII", kRoot + "<\xC3\xA9/>" + end},
        // Faults expat refuses.
        {"document type", "<!DOCTYPE w [<!ENTITY e \"x\">]>" + kRoot + "<v>&e;</v>" + end},
        {"unbound prefix", kRoot + "<x:c/>" + end},
        {"unbound attribute prefix", kRoot + "<c x:r=\"1\"/>" + end},
        {"prefix undeclared", kRoot + "<c xmlns:x=\"\"/>" + end},
        {"mismatched end tag", kRoot + "<c></d>" + end},
        {"end tag of another prefix", kRoot + "<c xmlns:p=\"u\"></p:c>" + end},
        {"end tag without the prefix", kRoot + "<p:c xmlns:p=\"u\"></c>" + end},
        {"end tag of a longer name", kRoot + "<c></cd>" + end},
        {"end tag of a shorter name", kRoot + "<cd></c>" + end},
        {"end tags crossed", kRoot + "<a><b></a></b>" + end},
        {"attribute twice", kRoot + "<c r=\"1\" r=\"2\"/>" + end},
        {"attribute twice through two prefixes",
         kRoot + "<c xmlns:a=\"u\" xmlns:b=\"u\" a:r=\"1\" b:r=\"2\"/>" + end},
        {"]]> in text", kRoot + "<v>a]]>b</v>" + end},
        {"unknown entity", kRoot + "<v>&nbsp;</v>" + end},
        {"reference to NUL", kRoot + "<v>&#0;</v>" + end},
        {"reference to a surrogate", kRoot + "<v>&#xD800;</v>" + end},
        {"reference without a semicolon", kRoot + "<v>&amp</v>" + end},
        {"bare ampersand in a value", kRoot + "<c r=\"a&b\"/>" + end},
        {"control character after a long plain run",
         kRoot + "<v>" + std::string(21, ' ') + "\x1F</v>" + end},
        {"]]> after a long plain run", kRoot + "<v>" + std::string(18, '1') + "]]></v>" + end},
        {"< in a value after a long plain run",
         kRoot + "<c r=\"" + std::string(19, 'A') + "<\"/>" + end},
        {"lone continuation byte in a value after a long plain run",
         kRoot + "<c r=\"" + std::string(33, 'A') + "\x80\"/>" + end},
        {"control character", kRoot + "<v>\x01</v>" + end},
        {"lone continuation byte", kRoot + "<v>\x80</v>" + end},
        {"overlong encoding", kRoot + "<v>\xC0\xAF</v>" + end},
        {"encoded surrogate", kRoot + "<v>\xED\xA0\x80</v>" + end},
        {"cut sequence", kRoot + "<v>\xE2\x82</v>" + end},
        {"attribute without a blank before it", kRoot + "<c r=\"1\"t=\"2\"/>" + end},
        {"< in an attribute value", kRoot + "<c r=\"<\"/>" + end},
        {"unquoted value", kRoot + "<c r=1/>" + end},
        {"text after the root", kRoot + end + "x"},
        {"second root", kRoot + end + "<a/>"},
        {"root not closed", kRoot + "<v>1</v>"},
        {"nothing at all", ""},
        {"-- in a comment", kRoot + "<!-- a -- b -->" + end},
        {"comment ending in -", kRoot + "<!-- a --->" + end},
        {"nesting beyond the bound", kRoot + Nested(300) + end},
        {"declaration not at the start", " <?xml version=\"1.0\"?>" + kRoot + end},
        {"version other than 1.0", "<?xml version=\"1.1\"?>" + kRoot + end},
    };
    for (const auto& c : cases) {
        ExpectGivenUp(c);
    }
}

// A token is held over from one piece to the next up to a mebibyte; beyond that, the scanner
// leaves it to expat rather than scanning it again and again. Whole, it is read.
TEST(XmlScanner, LongTokensCutIntoPiecesAreLeftToExpat) {
    for (const std::string& token : {"<t>" + std::string(std::size_t{3} << 20, 'x') + "</t>",
                                     "<c a=\"" + std::string(std::size_t{3} << 20, 'x') + "\"/>"}) {
        const tCase c{"long token", kRoot + token + "</worksheet>"};
        EXPECT_FALSE(ScannerEvents(c.Document, 1 << 16).has_value());
        EXPECT_EQ(ScannerEvents(c.Document, c.Document.size()), ExpatEvents(c.Document));
    }
}

} // namespace
} // namespace sheetrun::test
