// The BIFF record layer on hand-built streams: records walked where they stand, CONTINUE joined
// only where one follows, nested substreams, and the MULRK/MULBLANK cell lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XlsBuild.h"
#include "engine/formats/FormatError.h"
#include "engine/formats/xls/BiffRecords.h"

namespace sheetrun {
namespace {

using engine::Hex;
using engine::tBiffRecord;
using engine::tByteCursor;
using engine::tFormatError;
using namespace engine::biff;
using test::tBiffBuilder;
using test::tBytes;

TEST(BiffRecordLayer, RecordsAreViewedWhereTheyStandAndContinueIsJoinedOnlyWhereItFollows) {
    tBiffBuilder b;
    b.Rec(kNumber, "abcd").Rec(kLabel, "12").Rec(kContinue, "34").Rec(kContinue, "5");
    b.Rec(kEof, "");
    const std::string stream = b.Stream + "\x01\x02"; // padding shorter than a header

    tRecordCursor cursor(stream, "test stream");
    tBiffRecord r;
    ASSERT_TRUE(cursor.Next(r));
    EXPECT_EQ(r.Id, kNumber);
    EXPECT_EQ(r.Offset, 0u);
    // No CONTINUE follows: the data is the stream's own bytes, not a copy.
    const std::string_view number = cursor.Joined(r);
    EXPECT_EQ(number, "abcd");
    EXPECT_EQ(number.data(), stream.data() + 4);

    ASSERT_TRUE(cursor.Next(r));
    EXPECT_EQ(r.Id, kLabel);
    EXPECT_EQ(cursor.Data(r), "12");
    EXPECT_EQ(cursor.Joined(r), "12345");
    // The CONTINUEs were stepped over with the join.
    ASSERT_TRUE(cursor.Next(r));
    EXPECT_EQ(r.Id, kEof);
    EXPECT_FALSE(cursor.Next(r));
}

TEST(BiffRecordLayer, ARecordRunningPastTheLimitIsRefused) {
    const std::string stream = tBiffBuilder().Rec(kNumber, "abcd").Rec(kEof, "").Stream;
    // Within the whole stream the records fit; a limit inside the first one cuts it.
    tRecordCursor whole(stream, "test stream");
    tBiffRecord r;
    EXPECT_TRUE(whole.Next(r));
    tRecordCursor cut(stream, 0, 6, "test stream");
    EXPECT_THROW(cut.Next(r), tFormatError);
    // A CONTINUE that runs past the end cannot be joined.
    const std::string broken =
        tBiffBuilder().Rec(kLabel, "12").Stream + tBytes().U16(kContinue).U16(10).Raw("34").Data;
    tRecordCursor joined(broken, "test stream");
    ASSERT_TRUE(joined.Next(r));
    EXPECT_THROW(joined.Joined(r), tFormatError);
}

TEST(BiffRecordLayer, ContinuedCursorReadsAcrossContinueAndStopsAtTheNextRecord) {
    const std::string stream = tBiffBuilder()
                                   .Rec(kSst, tBytes().U8(0x01).U8(0x02))
                                   .Rec(kContinue, tBytes().U8(0x03))
                                   .Rec(kNumber, tBytes().U8(0x04).U8(0x05))
                                   .Stream;
    tBiffRecord sst{0, kSst, 2};
    tContinuedCursor c(stream, sst, "SST");
    EXPECT_EQ(c.U16(), 0x0201);
    EXPECT_EQ(c.U8(), 0x03);
    EXPECT_TRUE(c.AtEnd()); // the NUMBER after the CONTINUE is not part of it
    EXPECT_THROW(c.U8(), tFormatError);
}

TEST(BiffRecordLayer, NestingKeepsTheRecordsOfEmbeddedSubstreamsOutOfTheBody) {
    // A sheet with an embedded chart between its cells.
    const std::vector<std::uint16_t> ids = {kBof, kNumber, kBof, kNumber, kEof, kRk, kEof};
    const std::vector<bool> body = {false, true, false, false, false, true, false};
    const std::vector<int> depth = {1, 1, 2, 2, 1, 1, 0};
    tNesting nesting;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(nesting.Take(ids[i]), body[i]) << "record " << i;
        EXPECT_EQ(nesting.Depth(), depth[i]) << "record " << i;
    }
}

TEST(BiffRecordLayer, MulCellsAgreeWithTheirLastColumnOrAreRefused) {
    struct tCase {
        const char* What;
        std::uint16_t First;
        std::size_t Cells; // cells of the given width in the record
        std::uint16_t Last;
        std::size_t Width;
        std::size_t Extra; // stray bytes before the last column
        bool Accepted;
    };
    const tCase cases[] = {
        {"three RK cells", 2, 3, 4, 6, 0, true},
        {"one blank cell", 7, 1, 7, 2, 0, true},
        {"last column one too far", 2, 3, 5, 6, 0, false},
        {"last column before the first", 4, 1, 3, 2, 0, false},
        {"no cells", 0, 0, 0, 6, 0, false},
        {"size not a list of cells", 2, 2, 3, 6, 1, false},
    };
    for (const tCase& c : cases) {
        const std::string data =
            tBytes().Raw(std::string(c.Cells * c.Width + c.Extra, '\x11')).U16(c.Last).Data;
        tByteCursor cur(data);
        const auto cells = ReadMulCells(cur, {5, c.First}, c.Width);
        ASSERT_EQ(cells.has_value(), c.Accepted) << c.What;
        if (cells) {
            EXPECT_EQ(cells->Count, c.Cells) << c.What;
            EXPECT_EQ(cells->First.Col, c.First) << c.What;
            EXPECT_EQ(cells->First.Row, 5) << c.What;
            EXPECT_EQ(cur.Pos(), 0u) << c.What; // left on the first cell
        }
    }
}

TEST(BiffVocabulary, BofIdsOfEveryVersion) {
    for (const std::uint16_t id : std::vector<std::uint16_t>{0x0009, 0x0209, 0x0409, 0x0809}) {
        EXPECT_TRUE(IsBof(id)) << std::hex << id;
    }
    for (const std::uint16_t id :
         std::vector<std::uint16_t>{0x0000, 0x0008, 0x0109, 0x0609, 0x080A, 0x000A}) {
        EXPECT_FALSE(IsBof(id)) << std::hex << id;
    }
    EXPECT_EQ(Hex(0x00FC), "0x00FC");
    EXPECT_EQ(Hex(0xBEEF), "0xBEEF");
}

} // namespace
} // namespace sheetrun
