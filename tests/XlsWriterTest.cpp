/*
 * Tests the writing of BIFF8 .xls workbooks at four levels: the short number form, the shared
 * string table, the byte writer with its patches, and whole workbooks. Whole workbooks are built
 * in memory, written to a temporary file and read back through xlrd, and that dump is compared
 * with one made from the workbook itself. Other tests cut the raw stream into records and follow
 * the offsets stored in them. The streaming tests run the same writing steps through different
 * kinds of writer and demand identical bytes, so those steps must stay deterministic.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "XlsTestSupport.h"
#include "engine/formats/Formats.h"
#include "engine/formats/xls/BiffWriter.h"
#include "engine/formats/xls/XlsCellTable.h"
#include "engine/formats/xls/XlsWriter.h"
#include "platform/Files.h"

namespace sheetrun {
namespace {

using namespace engine;
using test::ExpectedDump;
using test::tTempDir;
using test::XlrdDump;

// Pos is the offset of the four-byte record header, so the data begins at Pos + 4. Data is a view
// into the stream given to Records, which must outlive the records.
struct tRec {
    std::uint16_t Id;
    std::size_t Pos;
    std::string_view Data;
};

// The records of a BIFF stream up to its zero padding.
std::vector<tRec> Records(std::string_view s) {
    std::vector<tRec> out;
    std::size_t pos = 0;
    while (pos + 4 <= s.size()) {
        const auto id = static_cast<std::uint16_t>(static_cast<unsigned char>(s[pos]) |
                                                   static_cast<unsigned char>(s[pos + 1]) << 8);
        const std::size_t len = static_cast<unsigned char>(s[pos + 2]) |
                                static_cast<std::size_t>(static_cast<unsigned char>(s[pos + 3]))
                                    << 8;
        // Four zero bytes read as id 0 with length 0 and mark the start of the padding. Padding
        // shorter than four bytes is ended by the loop condition instead.
        if (id == 0 && len == 0) {
            break;
        }
        // A failed check does not stop the walk: substr cuts the data at the end of the stream,
        // and the next position then lies past it, which ends the loop.
        EXPECT_LE(pos + 4 + len, s.size());
        out.push_back({id, pos, s.substr(pos + 4, len)});
        pos += 4 + len;
    }
    return out;
}

// Reads little-endian, starting with the highest byte: 0C 00 00 00 gives 12. The at() calls throw
// on a record that is too short, so a truncated record fails the test instead of being read past
// its end.
std::uint32_t U32At(std::string_view d, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(d.at(at + static_cast<std::size_t>(i)));
    }
    return v;
}
std::uint16_t U16At(std::string_view d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d.at(at)) |
                                      static_cast<unsigned char>(d.at(at + 1)) << 8);
}

tCell Number(double v, std::uint16_t xf = 0) {
    tCell c;
    c.Type = tCellType::Number;
    c.Number = v;
    c.Xf = xf;
    return c;
}
// The text goes into the workbook's string table and the cell keeps just the index, so the cell
// has meaning only in the book passed here.
tCell Text(tWorkbook& book, std::string s) {
    tCell c;
    c.Type = tCellType::Text;
    c.Str = book.AddString(std::move(s));
    return c;
}
tCell Code(tCellType type, std::uint8_t code) {
    tCell c;
    c.Type = type;
    c.Code = code;
    return c;
}

std::unique_ptr<tWorkbook> NewBook(std::initializer_list<const char*> sheets) {
    auto book = std::make_unique<tWorkbook>();
    book->XfIsDate = XlsNewBookDateXfs();
    for (const char* name : sheets) {
        // Inserting at the current size appends, so Sheets[i] is the i-th name given. The tests
        // rely on this when they address sheets by index.
        book->InsertSheet(book->Sheets.size(), name);
    }
    return book;
}

// The dump has to be taken inside this function, while the temporary directory object is still
// alive. The options are handed to the dump unchanged; "--formats" makes it show number formats
// too.
std::string SaveAndDump(const tWorkbook& book, const std::string& options = {}) {
    tTempDir dir;
    const std::string path = (dir / "book.xls");
    WriteFileAtomic(path, WriteXls(book));
    return XlrdDump(path, options);
}

// An RK value has 30 bits for a signed integer, so whole numbers run from -536870912 to 536870911.
// The same limit holds for hundredths: 5368709.11 is 536870911 of them and fits, 5368709.12 is one
// too many. A value that does not come back bit for bit must be refused: 0.35000000000000003 would
// return as 0.35, and -0.0 as 0.0.
TEST(XlsRk, OnlyExactIntegersAndHundredthsUseTheShortForm) {
    struct tCase {
        double Value;
        bool Rk;
    } cases[] = {
        {0.0, true},
        {1.0, true},
        {-1.0, true},
        {536870911.0, true},
        {-536870912.0, true},
        {536870912.0, false},
        {-536870913.0, false},
        {1.23, true},
        {-0.35, true},
        {0.35000000000000003, false},
        {-0.35000000000000003, false},
        {0.1, true},
        {1e-300, false},
        {5368709.11, true},
        {5368709.12, false},
        {-0.0, false},
        {0.5, true},
        {0.07, true},
        {1.005, false},
        {1e20, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases) {
        const auto rk = EncodeRk(c.Value);
        EXPECT_EQ(rk.has_value(), c.Rk) << c.Value;
        if (rk) {
            const double back = DecodeRk(*rk);
            // Compares bytes because == would accept 0.0 in place of -0.0.
            EXPECT_EQ(std::memcmp(&back, &c.Value, sizeof back), 0) << c.Value;
        }
    }
    // Decoding covers the float forms other writers use, and sign extension.
    EXPECT_EQ(DecodeRk(0x3FF00000u), 1.0);
    // The two lowest bits are flags. Bit 0 asks for a division by 100, and with bit 1 clear the
    // other 30 bits are the top of a double, here 1.0, so the result is 0.01.
    EXPECT_EQ(DecodeRk(0x3FF00001u), 0.01);
    // Bit 1 set means an integer in the upper 30 bits. They are all ones, which is -1 only if the
    // shift down keeps the sign.
    EXPECT_EQ(DecodeRk(0xFFFFFFFEu), -1.0);
    EXPECT_EQ(DecodeRk(0xFFFFFFFFu), -0.01);
}

// The short form as first written, with the library's rounding: the one EncodeRk must match.
std::optional<std::uint32_t> RkByLibraryRounding(double value) {
    constexpr double kMin = -536870912.0;
    constexpr double kMax = 536870911.0;
    // Equality is by bit pattern, which tells -0.0 from 0.0. A value that fails it as a whole
    // number goes on to the attempt with hundredths.
    const auto same = [value](double back) {
        return std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(value);
    };
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // The range is checked before the conversion because converting an out-of-range double to
    // int32_t is undefined. Whole numbers are tried first, which settles the encoding where both
    // forms fit: 1.0 becomes 1 << 2 | 2 = 6, not 100 << 2 | 3 = 403.
    if (value >= kMin && value <= kMax) {
        const auto whole = static_cast<std::int32_t>(value);
        if (same(static_cast<double>(whole))) {
            return static_cast<std::uint32_t>(whole) << 2 | 2u;
        }
    }
    // 1.23 scales to 123 and encodes as 123 << 2 | 3 = 495. Rounding alone proves nothing: 1.005
    // rounds to 100 hundredths, which is 1.0, and the comparison below rejects it.
    const double scaled = std::round(value * 100.0);
    if (scaled >= kMin && scaled <= kMax) {
        const auto hundredths = static_cast<std::int32_t>(scaled);
        if (same(static_cast<double>(hundredths) / 100)) {
            return static_cast<std::uint32_t>(hundredths) << 2 | 3u;
        }
    }
    return std::nullopt;
}

TEST(XlsRk, HundredthsFoundAsTheLibraryRoundingFindsThem) {
    // Hundredths and their neighbours one step either way, halves of hundredths, the ends of
    // the range, and values from all over the doubles.
    std::vector<double> values;
    const auto around = [&values](double v) {
        values.push_back(v);
        values.push_back(std::nextafter(v, -INFINITY));
        values.push_back(std::nextafter(v, INFINITY));
        values.push_back(-v);
    };
    for (std::int64_t k = -2000; k <= 2000; ++k) {
        around(static_cast<double>(k) / 100);
        // Halves of hundredths sit where rounding turns from one integer to the next, the place
        // where a different rounding method would most likely disagree with std::round.
        around((static_cast<double>(k) + 0.5) / 100);
    }
    for (const double edge : {5368709.11, 5368709.12, 5368709.115, -5368709.12, -5368709.125,
                              536870911.0, 536870911.5, 536870912.0, 1e-300, 4.9e-324, 1e300}) {
        around(edge);
    }
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        // Spans -10000000.00 to 9999999.99, about twice the range that hundredths can hold, so
        // both accepted and refused values occur.
        around(static_cast<double>(static_cast<std::int64_t>(random() % 2000000000) - 1000000000) /
               100);
        // Random bits taken as a double also reach NaNs, infinities, denormals and extreme
        // exponents, which arithmetic on hundredths would not produce.
        std::uint64_t bits = random();
        double any = 0;
        std::memcpy(&any, &bits, sizeof any);
        around(any);
    }
    for (const double v : values) {
        const auto expected = RkByLibraryRounding(v);
        const auto rk = EncodeRk(v);
        // Presence is compared before the values, because dereferencing expected is valid only
        // when both sides hold a result.
        ASSERT_EQ(rk.has_value(), expected.has_value()) << v;
        if (rk) {
            ASSERT_EQ(*rk, *expected) << v;
        }
    }
}

TEST(XlsWriter, NewWorkbookReadsBackWithXlrd) {
    auto book = NewBook({"Data", "Zahlen \u00e4\u00f6\u00fc", "\u65e5\u672c"});
    tSheet& s = *book->Sheets[0];
    const double values[] = {
        0,     1,       -1,        42,         1.23,        -0.35, 0.35000000000000003, 0.1,
        1e308, -1e-300, 536870912, -536870913, 123456789.5, -0.0,  3.14159265358979,    5e-324};
    std::uint16_t col = 0;
    for (double v : values) {
        s.Put(0, col++, Number(v));
    }
    s.Put(1, 0, Text(*book, "plain"));
    s.Put(1, 1, Text(*book, ""));
    s.Put(1, 2, Text(*book, "caf\u00e9 \u20ac \U0001F600 line\nbreak\ttab"));
    s.Put(1, 3, Text(*book, "plain")); // the same text again shares its SST entry
    s.Put(2, 0, Code(tCellType::Boolean, 1));
    s.Put(2, 1, Code(tCellType::Boolean, 0));
    s.Put(2, 2, Code(tCellType::Error, 0x07));
    s.Put(2, 3, Code(tCellType::Error, 0x2A));
    s.Put(2, 4, tCell{});                                         // formatted blank
    s.Put(3, 0, Number(std::numeric_limits<double>::infinity())); // shows as #NUM!
    s.Put(3, 1, Number(std::nan("")));
    s.Put(4, 0, Number(45000.5, kXlsDateXf)); // a date
    s.Put(65535, 255, Number(7));             // the last cell of a sheet
    tSheet& z = *book->Sheets[1];
    // The rows run 10, 13, ... 199 with the column going through 0 to 6, which leaves gaps between
    // rows and gives the used area that the name "Local" covers below.
    for (std::uint32_t r = 10; r < 200; r += 3) {
        z.Put(r, static_cast<std::uint16_t>(r % 7), Number(r * 1.5));
    }
    book->Sheets[2]->Visibility = 1;
    book->ActiveSheet = 1;
    // The area is first row, last row, first column, last column: here rows 0 to 4 and columns 0
    // to 15, the width of the 16 numbers in row 0. The names differ in scope (-1 or a sheet
    // index), flags and target, and the last one has no target at all.
    book->Names.push_back({"Everything", -1, false, false, 0, tArea{0, 4, 0, 15}});
    book->Names.push_back({"OneCell", -1, false, false, 1, tArea{10, 10, 3, 3}});
    book->Names.push_back({"Local", 1, false, true, 1, tArea{10, 199, 0, 6}});
    book->Names.push_back({"Print_Area", 0, true, false, 0, tArea{0, 3, 0, 4}});
    book->Names.push_back({"Nowhere", -1, false, false, std::nullopt, std::nullopt});
    EXPECT_EQ(SaveAndDump(*book), ExpectedDump(*book));
}

TEST(XlsWriter, DatesFollowTheWorkbookDateSystem) {
    // The stored number is the same in both date systems and only the workbook's date mode
    // changes. The writer must therefore not shift the values when Date1904 is set.
    for (bool date1904 : {false, true}) {
        auto book = NewBook({"Sheet1"});
        book->Date1904 = date1904;
        book->Sheets[0]->Put(0, 0, Number(1.0, kXlsDateXf));
        book->Sheets[0]->Put(0, 1, Number(40000.25, kXlsDateXf));
        // The same number without the date format must come back as a plain number, which shows
        // that the format, not the value, makes a date.
        book->Sheets[0]->Put(0, 2, Number(40000.25));
        const std::string dump = SaveAndDump(*book, "--formats");
        EXPECT_NE(dump.find(date1904 ? "datemode 1" : "datemode 0"), std::string::npos);
        EXPECT_NE(dump.find("cell 0 0 1 date 40000.25 [m/d/yy"), std::string::npos) << dump;
        EXPECT_NE(dump.find("cell 0 0 2 number 40000.25 [General]"), std::string::npos) << dump;
    }
}

TEST(XlsWriter, LongAndManyStringsCrossContinueRecords) {
    auto book = NewBook({"Texts"});
    tSheet& s = *book->Sheets[0];
    std::string longNarrow(20000, 'x');
    for (std::size_t i = 0; i < longNarrow.size(); i += 97) {
        longNarrow[i] = static_cast<char>('a' + i % 26);
    }
    std::string longWide;
    for (int i = 0; i < 9000; ++i) {
        // Alternates a character that would fit in one byte with one that needs two, so the string
        // as a whole has to be stored wide.
        longWide += i % 2 ? "\u0416" : "\u00e9"; // wide characters throughout
    }
    s.Put(0, 0, Text(*book, longNarrow));
    s.Put(0, 1, Text(*book, longWide));
    // Odd-sized strings so that string headers meet the record end at every offset.
    for (std::uint32_t r = 1; r < 3000; ++r) {
        // The length changes with r % 13 and with the digits of r, and each third string is wide.
        // This moves the string starts about relative to the record ends.
        std::string t = "r" + std::to_string(r) + std::string(r % 13, 'y');
        if (r % 3 == 0) {
            t += "\u03a9";
        }
        s.Put(r, static_cast<std::uint16_t>(r % 3), Text(*book, t));
    }
    // 32767 characters is the longest text an Excel cell can hold.
    s.Put(3000, 0, Text(*book, std::string(32767, 'q')));
    EXPECT_EQ(SaveAndDump(*book), ExpectedDump(*book));

    const std::string stream = WriteNewWorkbookStream(*book);
    for (const auto& r : Records(stream)) {
        EXPECT_LE(r.Data.size(), kMaxBiffData);
    }
}

// Walks the SST and its CONTINUE records by the format's rules and checks every cut.
TEST(XlsSst, HeadersStayWholeAndCutCharactersRestateTheirWidth) {
    // With 8224 data bytes to a record, the first string leaves 8213 minus pad bytes free after
    // the 8 bytes of counts and its own 3-byte header. Pad 8205 leaves 8, room for the next header
    // and two and a half wide characters. Pad 8210 leaves exactly the header's 3, and pad 8211
    // leaves 2, so the header has to move to the next record.
    for (std::size_t pad : {8205u, 8206u, 8207u, 8208u, 8209u, 8210u, 8211u}) {
        tBiffWriter out;
        std::vector<std::u16string> strings = {std::u16string(pad, u'a'), u"\u0416\u0416\u0416",
                                               u"", std::u16string(20000, u'\u0101'), u"tail"};
        tSstWriter sst(out, 5, 5);
        for (const auto& s : strings) {
            sst.Add(s);
        }
        sst.Finish();
        const auto recs = Records(out.Bytes());
        ASSERT_GE(recs.size(), 3u);
        EXPECT_EQ(recs.front().Id, 0x00FC);
        EXPECT_EQ(recs.back().Id, 0x00FF);
        // Re-read: a string starts inside one record; a cut in its characters is followed by
        // one flags byte in the next CONTINUE.
        std::size_t rec = 0, at = 8;
        std::vector<std::u16string> back;
        const auto need = [&](std::size_t n) {
            if (at + n > recs[rec].Data.size()) {
                ADD_FAILURE() << "string header or character cut at pad " << pad;
                return false;
            }
            return true;
        };
        for (std::size_t k = 0; k < strings.size(); ++k) {
            // Between strings a CONTINUE record begins directly with the next string header, with
            // no flags byte. Only a cut inside characters adds one, which is why the two cases are
            // handled apart.
            if (at == recs[rec].Data.size()) {
                ++rec;
                at = 0;
                ASSERT_EQ(recs[rec].Id, kContinueId);
            }
            if (!need(3)) {
                return;
            }
            std::size_t count = U16At(recs[rec].Data, at);
            bool wide = recs[rec].Data[at + 2] & 1;
            at += 3;
            std::u16string s;
            while (count > 0) {
                if (at == recs[rec].Data.size()) {
                    ++rec;
                    ASSERT_EQ(recs[rec].Id, kContinueId);
                    // The width is stated anew after a cut and may differ from the one before it,
                    // so the old value must not be kept. Reading goes on at 1, behind the flags
                    // byte.
                    wide = recs[rec].Data[0] & 1;
                    at = 1;
                }
                if (!need(wide ? 2 : 1)) {
                    return;
                }
                s.push_back(wide ? U16At(recs[rec].Data, at)
                                 : static_cast<unsigned char>(recs[rec].Data[at]));
                at += wide ? 2 : 1;
                --count;
            }
            back.push_back(s);
        }
        EXPECT_EQ(back, strings) << "pad " << pad;
        // EXTSST: one bucket of 8 strings, pointing at the first string.
        const auto ext = recs.back().Data;
        EXPECT_EQ(U16At(ext, 0), 8);
        // The SST is the first record here, so its first string lies at 12: 4 bytes of record
        // header and 8 of counts. For the same reason the stream position and the offset within
        // the record are equal.
        EXPECT_EQ(U32At(ext, 2), 12u);
        EXPECT_EQ(U16At(ext, 6), 12);
    }
}

// A stream written by the same steps into a writer that holds it, and into a measuring writer
// and then a sending one: the sent bytes are the held ones, patches included, also those of
// positions that went out before they were patched.
TEST(BiffWriter, SendingWriterGivesTheHeldBytesAsTheyCome) {
    const std::string big(300000, 'r');
    std::size_t sentBeforeEnd = 0;
    const std::string* received = nullptr;
    // The patched value and the extra bytes let a later run differ from the measured one in
    // content alone or in length. With the defaults each run writes the same stream.
    const auto steps = [&](tBiffWriter& out, std::uint32_t patched, std::string_view extra = {}) {
        out.Record(0x0809, std::string(16, 'b'));
        const std::size_t early = out.Pos(); // patched at the end, far behind
        out.Record(0x0085, std::string(8, '\0'));
        out.Record(0x00FC, std::string(20000, 's')); // goes on in CONTINUE records
        out.Record(0x0001, std::string_view());
        for (std::uint32_t i = 0; i < 30000; ++i) {
            tRecordData d;
            d.U16(static_cast<std::uint16_t>(i)).U16(3).U16(15).F64(i * 0.5);
            out.Record(0x0203, d);
        }
        const std::size_t insideRaw = out.Pos() + 123;
        out.Raw(big); // a long run with a patch inside it
        out.Raw(big); // and one without
        out.Raw("tail");
        out.Patch32(insideRaw, patched);
        out.Patch32(early + 4, patched + 1);
        out.Patch16(early + 8, 0xBEEF);
        // Taken before the padding and Finish, so it counts just the bytes sent while the stream
        // was still being written. It stays 0 for the runs that have no receiver.
        sentBeforeEnd = received ? received->size() : 0;
        out.PadTo(out.Pos() + 3);
        out.PadTo(10); // already longer: nothing
        out.Raw(extra);
        out.Finish();
    };
    tBiffWriter held;
    steps(held, 0x11223344);
    tBiffWriter measuring = tBiffWriter::Measuring();
    // The measuring run must get the same patch values as the sending run, since the sender has to
    // put out early bytes already patched before the patch call is reached.
    steps(measuring, 0x11223344);
    EXPECT_EQ(measuring.Pos(), held.Bytes().size());

    std::string sent;
    received = &sent;
    tBiffWriter sending =
        tBiffWriter::Sending(measuring, [&](std::string_view piece) { sent.append(piece); });
    steps(sending, 0x11223344);
    EXPECT_EQ(test::ByteDifference(sent, held.Bytes()), "same");
    // The stream is about 1.16 million bytes: 30000 records of 18, two runs of 300000 and some
    // 20000 more. Over 700000 must be out before the end.
    EXPECT_GT(sentBeforeEnd, 700000u) << "the bytes must go out while the stream is written";

    // A second run that is not the measured one is caught, not sent as if it were.
    std::string lost;
    tBiffWriter other =
        tBiffWriter::Sending(measuring, [&](std::string_view piece) { lost.append(piece); });
    received = &lost;
    // Here the length agrees and only the patched values differ, so a comparison of sizes would
    // not notice it. The run after this has equal patches but one byte more.
    EXPECT_THROW(steps(other, 0x55667788), std::logic_error);
    tBiffWriter longer =
        tBiffWriter::Sending(measuring, [&](std::string_view piece) { lost.append(piece); });
    received = nullptr;
    EXPECT_THROW(steps(longer, 0x11223344, "x"), std::logic_error);
}

// The same steps into a holding writer that gives its bytes on ahead: the pieces come in
// order, each right after the one before, while the stream is written; laid where they go,
// with the spans patched after they went ahead taken again from the held bytes, they are the
// held stream.
TEST(BiffWriter, BytesGivenAheadWithTheRepatchedSpansAreTheHeldStream) {
    const std::string big(300000, 'r');
    const auto steps = [&](tBiffWriter& out) {
        out.Record(0x0809, std::string(16, 'b'));
        const std::size_t early = out.Pos();
        out.Record(0x0085, std::string(8, '\0'));
        for (std::uint32_t i = 0; i < 30000; ++i) {
            tRecordData d;
            d.U16(static_cast<std::uint16_t>(i)).U16(3).U16(15).F64(i * 0.5);
            out.Raw(std::string_view(d.Data));
            // By now 20000 rows of 14 bytes, 280000 in all, have followed the patched position,
            // far more than the 50000 passed to ShowAhead.
            if (i == 20000) {
                out.Patch32(early + 4, 0xA1B2C3D4); // long given ahead by now
            }
        }
        const std::size_t late = out.Pos() + 7;
        out.Raw(big);
        out.Patch16(late, 0xBEEF);
        out.Patch16(late + 2, 0xCAFE); // touches the span before: one span
        out.Patch32(early + 12, 0x01020304);
        out.PadTo(out.Pos() + 3);
        out.Finish();
    };
    tBiffWriter held;
    steps(held);

    tBiffWriter ahead;
    std::string image;
    std::size_t pieces = 0;
    ahead.ShowAhead(50000, [&](std::size_t at, std::string_view bytes) {
        // Each piece must start where the image ends, so a gap, an overlap or a piece given twice
        // fails here.
        EXPECT_EQ(at, image.size()) << "a piece out of order";
        image.append(bytes);
        ++pieces;
    });
    steps(ahead);
    EXPECT_GT(pieces, 5u);
    EXPECT_EQ(ahead.Shown(), image.size());
    ASSERT_LE(image.size(), held.Bytes().size());
    const std::string& whole = ahead.Bytes();
    ASSERT_EQ(test::ByteDifference(whole, held.Bytes()), "same");
    EXPECT_NE(test::ByteDifference(image, whole.substr(0, image.size())), "same")
        << "the patches after the bytes went ahead must show in what went ahead";
    const auto spans = ahead.Repatched();
    // The first record takes 20 bytes, so early is 20. The patches cover 24 to 28 and 32 to 36,
    // which do not touch, and the two adjoining late ones merge into a third span.
    ASSERT_EQ(spans.size(), 3u);
    for (const auto& [from, to] : spans) {
        ASSERT_LE(to, image.size());
        // The replacement has the same length as the span, so the positions of the spans still to
        // come stay valid.
        image.replace(from, to - from, whole.substr(from, to - from));
    }
    // Adds the end of the stream that was never given ahead, and must come after the loop, whose
    // spans lie within the bytes given ahead.
    image.append(whole.substr(image.size()));
    EXPECT_EQ(test::ByteDifference(image, held.Bytes()), "same");
}

TEST(XlsWriter, IndexDbcellAndBoundsheetOffsetsPointAtTheirRecords) {
    auto book = NewBook({"A", "B", "Empty"});
    tSheet& a = *book->Sheets[0];
    // Rows 2, 4, 65 and 100: four blocks counted from row 2, the third one empty.
    for (std::uint32_t r : {2u, 4u, 65u, 100u}) {
        for (std::uint16_t c = 0; c < 5; ++c) {
            // The columns are 1, 3, 5, 7 and 9, so a first column wrongly written as 0 would show.
            a.Put(r, static_cast<std::uint16_t>(c * 2 + 1), Number(r + c * 0.5));
        }
    }
    tSheet& b = *book->Sheets[1];
    for (std::uint32_t r = 0; r < 1000; ++r) {
        for (std::uint16_t c = 0; c < 256; c = static_cast<std::uint16_t>(c + 17)) {
            b.Put(r, c, Number(r * 0.1 + c));
        }
    }
    const std::string stream = WriteNewWorkbookStream(*book);
    EXPECT_GE(stream.size(), 4096u);
    const auto recs = Records(stream);
    // Maps each record's offset to the record, so a stored offset counts as right only if a record
    // starts exactly there. The pointers refer into recs, which must not change from here on.
    std::map<std::size_t, const tRec*> at;
    for (const auto& r : recs) {
        at[r.Pos] = &r;
        EXPECT_LE(r.Data.size(), kMaxBiffData);
    }
    std::vector<std::uint32_t> sheetPos;
    for (const auto& r : recs) {
        if (r.Id == 0x0085) {
            sheetPos.push_back(U32At(r.Data, 0));
        }
    }
    ASSERT_EQ(sheetPos.size(), 3u);
    // First used row and one past the last; an empty sheet has 0 for both.
    const std::uint32_t expectRows[3][2] = {{2, 101}, {0, 1000}, {0, 0}};
    for (std::size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        ASSERT_TRUE(at.count(sheetPos[s]));
        const tRec& bof = *at[sheetPos[s]];
        EXPECT_EQ(bof.Id, 0x0809);
        EXPECT_EQ(U16At(bof.Data, 2), 0x0010);
        const tRec& index = *at[bof.Pos + 4 + bof.Data.size()];
        ASSERT_EQ(index.Id, 0x020B);
        const std::uint32_t rf = U32At(index.Data, 4), rl = U32At(index.Data, 8);
        EXPECT_EQ(rf, expectRows[s][0]);
        EXPECT_EQ(rl, expectRows[s][1]);
        ASSERT_TRUE(at.count(U32At(index.Data, 12)));
        EXPECT_EQ(at[U32At(index.Data, 12)]->Id, 0x0055);
        // Blocks of 32 rows are counted from the first used row, not from row 0. Sheet A has (101
        // - 2 - 1) / 32 + 1 = 4: rows 2 to 33, 34 to 65, 66 to 97 and 98 to 129.
        const std::size_t blocks = rl > rf ? (rl - rf - 1) / 32 + 1 : 0;
        ASSERT_EQ(index.Data.size(), 16 + 4 * blocks);
        for (std::size_t k = 0; k < blocks; ++k) {
            const std::uint32_t pos = U32At(index.Data, 16 + 4 * k);
            ASSERT_TRUE(at.count(pos));
            const tRec& db = *at[pos];
            ASSERT_EQ(db.Id, 0x00D7);
            // DBCELL data is a four-byte offset followed by two bytes for each row. A block
            // without rows still has its DBCELL and its INDEX entry, with the offset alone.
            const std::size_t rows = (db.Data.size() - 4) / 2;
            if (rows == 0) {
                continue; // the empty block
            }
            // The stored value is a distance back from the DBCELL record to the block's first ROW
            // record, not a stream position.
            const std::size_t firstRow = db.Pos - U32At(db.Data, 0);
            ASSERT_TRUE(at.count(firstRow));
            EXPECT_EQ(at[firstRow]->Id, 0x0208);
            // Row offsets count from the second ROW record, and a ROW record takes 20 bytes with
            // its header. Each later offset is relative to the first cell of the row before, so
            // the sum is carried through the loop. With two rows and the cells right behind them,
            // the first offset is 20.
            std::size_t cell = firstRow + 20;
            for (std::size_t i = 0; i < rows; ++i) {
                const tRec& row = *at[firstRow + 20 * i];
                ASSERT_EQ(row.Id, 0x0208);
                EXPECT_GE(U16At(row.Data, 0), rf + 32 * k);
                EXPECT_LT(U16At(row.Data, 0), rf + 32 * (k + 1));
                cell += U16At(db.Data, 4 + 2 * i);
                ASSERT_TRUE(at.count(cell));
                EXPECT_EQ(U16At(at[cell]->Data, 0), U16At(row.Data, 0)) << "first cell of row";
                EXPECT_EQ(U16At(at[cell]->Data, 2), U16At(row.Data, 2)) << "first column";
            }
        }
    }
    EXPECT_EQ(SaveAndDump(*book), ExpectedDump(*book));
}

TEST(XlsWriter, SameWorkbookGivesTheSameBytes) {
    auto book = NewBook({"One", "Two"});
    book->Sheets[0]->Put(3, 4, Number(2.5));
    book->Sheets[1]->Put(0, 0, Text(*book, "x"));
    book->Names.push_back({"N", -1, false, false, 1, tArea{0, 0, 0, 0}});
    const std::string first = WriteXls(*book);
    EXPECT_EQ(WriteXls(*book), first);
    // A small workbook keeps its stream out of the mini stream (padded to 4096 bytes).
    EXPECT_EQ(WriteNewWorkbookStream(*book).size(), 4096u);
}

// A workbook whose stream is large goes to the file while the stream is made: the file saved
// is the same bytes as the compound file made whole, sheet offsets and row-block indexes
// patched after their bytes went to the file included.
TEST(XlsWriter, LargeNewWorkbookSavedAsItIsMadeIsTheWholeFile) {
    tTempDir dir;
    auto book = NewBook({"Big", "After"});
    // A NUMBER record takes 18 bytes, so 300000 cells make about 5.4 million, enough for the 5 MiB
    // asserted below. Fewer cells could leave the saving of large workbooks untested.
    for (std::uint32_t r = 0; r < 1200; ++r) {
        for (std::uint16_t c = 0; c < 250; ++c) {
            book->Sheets[0]->Put(r, c, Number(r * 0.001 + c / 3.0)); // a NUMBER record each
        }
    }
    book->Sheets[1]->Put(5, 5, Text(*book, "the second sheet starts past the first pieces"));
    const std::string whole = WriteXls(*book);
    ASSERT_GT(whole.size(), std::size_t{5} << 20);
    const std::string saved = dir / "big.xls";
    SaveXls(*book, saved);
    EXPECT_EQ(test::ByteDifference(ReadWholeFile(saved), whole), "same");
}

TEST(XlsWriter, RefusesWorkbooksTheFormatCannotHold) {
    // A workbook without sheets cannot be written.
    tWorkbook none;
    EXPECT_THROW(WriteXls(none), tFormatError);
    auto unnamed = NewBook({""});
    EXPECT_THROW(WriteXls(*unnamed), tFormatError);
    // 26 letters and 6 digits make 32 characters, one over the 31 a sheet name may have.
    auto longName = NewBook({"abcdefghijklmnopqrstuvwxyz012345"});
    EXPECT_THROW(WriteXls(*longName), tFormatError);
    auto badText = NewBook({"S"});
    tCell c;
    c.Type = tCellType::Text;
    c.Str = 5; // no such string
    // The bad index goes into the sheet here and is expected to be refused at writing, when the
    // text is needed.
    badText->Sheets[0]->Put(0, 0, c);
    EXPECT_THROW(WriteXls(*badText), tFormatError);
}

} // namespace
} // namespace sheetrun
