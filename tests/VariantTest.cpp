#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "OfficeCtrl/Variant.h"

namespace sheetrun {
namespace {

TEST(SafeArray, BoundsAreCheckedAndElementsAreRowMajor) {
    tSafeArray a(1, 2, 1, 3);
    a.At(2, 3) = tVariant::Double(7);
    ASSERT_EQ(a.RowCount(), 2u);
    ASSERT_EQ(a.RowLength(), 3u);
    ASSERT_NE(a.Row(1), nullptr);
    EXPECT_EQ(a.Row(1)[2], tVariant::Double(7));
    EXPECT_THROW(a.At(0, 1), std::out_of_range);
    EXPECT_THROW(a.At(1, 4), std::out_of_range);
}

TEST(SafeArray, RowsNeverWrittenAreNotMadeAndReadAsEmpty) {
    tSafeArray a(1, 65536, 1, 256);
    a.At(65536, 256) = tVariant::Double(1);
    const tSafeArray& view = a;
    EXPECT_EQ(view.Row(0), nullptr);
    EXPECT_EQ(view.Row(65534), nullptr);
    ASSERT_NE(view.Row(65535), nullptr);
    EXPECT_TRUE(view.At(1, 1).IsEmpty());
    EXPECT_EQ(view.Row(0), nullptr); // reading did not make the row
    EXPECT_EQ(view.At(65536, 256), tVariant::Double(1));

    // An unmade row equals a row of empty values, and differs from one holding a value.
    tSafeArray b(1, 65536, 1, 256);
    b.At(1, 1) = tVariant();
    b.At(65536, 256) = tVariant::Double(1);
    EXPECT_TRUE(a == b);
    b.At(2, 5) = tVariant::Double(0);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == a);

    // One dimension: one storage row.
    tSafeArray line(0, 3);
    line.At(2, 0) = tVariant::Double(3);
    ASSERT_EQ(line.RowCount(), 1u);
    EXPECT_EQ(line.Row(0)[2], tVariant::Double(3));
}

TEST(SafeArray, RebaseMovesTheBoundsAndKeepsEveryElementInItsPlace) {
    tSafeArray a(1, 3, 1, 2);
    a.At(1, 1) = tVariant::Double(1);
    a.At(3, 2) = tVariant::UText("last");
    a.Rebase(0, 0);
    EXPECT_EQ(a.Lower(1), 0);
    EXPECT_EQ(a.Upper(1), 2);
    EXPECT_EQ(a.Lower(2), 0);
    EXPECT_EQ(a.Upper(2), 1);
    EXPECT_EQ(a.At(0, 0), tVariant::Double(1));
    EXPECT_EQ(a.At(2, 1), tVariant::UText("last"));
    EXPECT_THROW(a.At(3, 1), std::out_of_range);

    tSafeArray none(1, 0, 1, 5); // no rows: still none after the move
    none.Rebase(0, 0);
    EXPECT_EQ(none.Count(1), 0);
    EXPECT_EQ(none.Count(2), 5);
    tSafeArray far(1, 2, 1, 2);
    EXPECT_THROW(far.Rebase(INT32_MAX, 0), std::out_of_range);
    tSafeArray line(0, 3);
    EXPECT_THROW(line.Rebase(1, 1), std::invalid_argument);
}

// A grid's rows are made one by one as values are placed, far more of them than fit the first
// room taken: a row handed out stays where it is while later ones are made, every value stays
// its own, and a copy or a moved-in array owns what it holds.
TEST(SafeArray, RowsStayInPlaceAsMoreAreMadeAndCopiesOwnTheirValues) {
    constexpr std::int32_t kRows = 3000;
    constexpr std::int32_t kCols = 50;
    const auto text = [](std::int32_t r) { return "row " + std::to_string(r); };
    tSafeArray a(0, kRows - 1, 0, kCols - 1);
    const std::size_t firstRow = 17;
    tVariant* first = a.MakeRow(firstRow);
    first[0] = tVariant::Text(text(17));
    for (std::int32_t k = 0; k < kRows; ++k) {
        const std::int32_t r = (k * 7919) % kRows; // every row once, out of order
        a.At(r, r % kCols) = tVariant::Double(r);
        a.At(r, kCols - 1 - r % kCols) = tVariant::Text(text(r));
    }
    EXPECT_EQ(a.Row(firstRow), first);
    for (std::int32_t r = 0; r < kRows; ++r) {
        ASSERT_NE(a.Row(static_cast<std::size_t>(r)), nullptr) << r;
        EXPECT_EQ(a.At(r, kCols - 1 - r % kCols), tVariant::Text(text(r))) << r;
        if (r % kCols != kCols - 1 - r % kCols) {
            EXPECT_EQ(a.At(r, r % kCols), tVariant::Double(r)) << r;
        }
    }

    tSafeArray copy(a);
    EXPECT_TRUE(copy == a);
    a.At(5, kCols - 1 - 5) = tVariant::Text("changed");
    EXPECT_EQ(copy.At(5, kCols - 1 - 5), tVariant::Text(text(5)));
    EXPECT_FALSE(copy == a);

    tSafeArray target(0, 1, 0, 1);
    target.At(1, 1) = tVariant::Text("replaced");
    target = std::move(copy);
    EXPECT_EQ(target.RowCount(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(target.At(kRows - 1, kCols - 1 - (kRows - 1) % kCols),
              tVariant::Text(text(kRows - 1)));
    target = a; // a copy assigned over an array holding values
    EXPECT_TRUE(target == a);
}

// Making every row at once, on one thread or several: the rows made before keep their place
// and values, every other row is made of empty values, each its own, and rows made later or
// again stay where they are.
TEST(SafeArray, MakeRowsMakesEveryRowNotMadeYetOnAnyNumberOfThreads) {
    constexpr std::int32_t kRows = 5000;
    constexpr std::int32_t kCols = 51;
    for (const std::size_t threads : {1, 2, 3, 8, 10000}) {
        SCOPED_TRACE(threads);
        tSafeArray a(0, kRows - 1, 0, kCols - 1);
        tVariant* early = a.MakeRow(40);
        early[3] = tVariant::Text("early");
        a.At(kRows - 1, kCols - 1) = tVariant::Double(9);
        a.MakeRows(threads);
        EXPECT_EQ(a.Row(40), early);
        EXPECT_EQ(a.At(40, 3), tVariant::Text("early"));
        EXPECT_EQ(a.At(kRows - 1, kCols - 1), tVariant::Double(9));
        std::size_t empty = 0;
        for (std::int32_t r = 0; r < kRows; ++r) {
            const tVariant* row = a.Row(static_cast<std::size_t>(r));
            ASSERT_NE(row, nullptr) << r;
            for (std::int32_t c = 0; c < kCols; ++c) {
                empty += row[c].IsEmpty() ? 1 : 0;
            }
        }
        EXPECT_EQ(empty, static_cast<std::size_t>(kRows) * kCols - 2);
        // Each row's values are its own: writing every row's last value touches no other.
        for (std::int32_t r = 0; r < kRows; ++r) {
            a.MakeRow(static_cast<std::size_t>(r))[kCols - 1] = tVariant::Double(r);
        }
        for (std::int32_t r = 0; r + 1 < kRows; ++r) {
            ASSERT_TRUE(a.At(r + 1, 0).IsEmpty()) << r;
            ASSERT_EQ(a.At(r, kCols - 1), tVariant::Double(r)) << r;
        }
        const tVariant* kept = a.Row(17);
        a.MakeRows(threads); // nothing left to make
        EXPECT_EQ(a.Row(17), kept);
    }
    tSafeArray none(1, 0, 1, 5);
    none.MakeRows(4);
    EXPECT_EQ(none.RowCount(), 0u);
}

// Rows lent by a lender that knows each value from its place; every third row holds nothing.
// It can be told to fail on one row, as a lender whose memory runs out would.
class tPlacedRows final : public tLentRows {
public:
    tPlacedRows(std::size_t cols, std::size_t failing) : Cols_(cols), Failing_(failing) {}
    bool RowMade(std::size_t row) const override { return row % 3 != 1; }
    void ReadRow(std::size_t row, tVariant* out) const override {
        if (row == Failing_) {
            throw std::bad_alloc();
        }
        for (std::size_t c = 0; c < Cols_; c += 2) {
            out[c] = c % 4 == 0 ? tVariant::Double(static_cast<double>(row * Cols_ + c))
                                : tVariant::UText(std::to_string(row) + "." + std::to_string(c));
        }
    }

private:
    std::size_t Cols_;
    std::size_t Failing_;
};

// Keep makes every lent row with the lender's values, a large array's rows on several threads
// as a small one's on one; a lender that fails leaves the array lent, and no value half made.
TEST(SafeArray, KeptRowsHoldTheLentValuesLargeOrSmall) {
    constexpr std::size_t kCols = 50;
    for (const std::int32_t rows : {7, 20001}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        const auto lent = [&](std::size_t failing) {
            return std::make_unique<tSafeArray>(0, rows - 1, 0, kCols - 1,
                                                std::make_unique<tPlacedRows>(kCols, failing));
        };
        const std::size_t none = static_cast<std::size_t>(-1);
        const auto failing = lent(static_cast<std::size_t>(rows) - 1);
        EXPECT_THROW(failing->Keep(), std::bad_alloc);
        EXPECT_NE(failing->Lent(), nullptr);

        const auto array = lent(none);
        array->Keep();
        EXPECT_EQ(array->Lent(), nullptr);
        for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
            const tVariant* row = array->Row(r);
            ASSERT_EQ(row == nullptr, r % 3 == 1) << r;
            for (std::size_t c = 0; row != nullptr && c < kCols; ++c) {
                const tVariant expected =
                    c % 2 == 1   ? tVariant()
                    : c % 4 == 0 ? tVariant::Double(static_cast<double>(r * kCols + c))
                                 : tVariant::UText(std::to_string(r) + "." + std::to_string(c));
                ASSERT_EQ(row[c], expected) << r << ", " << c;
            }
        }
    }
}

// An empty text holds no payload, and is still an empty text in every way it is looked at.
TEST(Variant, AnEmptyTextIsATextOfNoCharacters) {
    for (const tVariant& v : {tVariant::Text(std::string()), tVariant::UText(std::string())}) {
        EXPECT_TRUE(v.IsText());
        EXPECT_FALSE(v.IsEmpty());
        EXPECT_EQ(v.Str(), "");
        const tVariant copy = v; // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_EQ(copy, v);
        EXPECT_EQ(copy.Kind(), v.Kind());
        EXPECT_FALSE(v == tVariant());
    }
    EXPECT_FALSE(tVariant::Text("") == tVariant::UText(""));
    EXPECT_FALSE(tVariant::Text("") == tVariant::Text("x"));
}

// A copy of a text owns its text; objects and arrays are shared; assignment replaces the kind
// and payload and survives self-assignment; a value moved from holds no text.
TEST(Variant, CopiesOwnTheirTextsAndShareObjectsAndArrays) {
    const std::string longText(100, 'x'); // past any short-string buffer
    tVariant text = tVariant::UText(longText);
    tVariant copy = text;
    text = tVariant::Double(2.5);
    EXPECT_EQ(copy.Kind(), tVarKind::UText);
    EXPECT_EQ(copy.Str(), longText);
    EXPECT_EQ(text, tVariant::Double(2.5));
    EXPECT_EQ(text.Str(), "");

    auto arr = std::make_shared<tSafeArray>(0, 0, 0, 0);
    const tVariant array = tVariant::Array(arr);
    tVariant shared = array;
    shared.SetByRef();
    EXPECT_EQ(shared.Arr(), arr);
    EXPECT_TRUE(shared.ByRef());
    EXPECT_FALSE(array.ByRef());

    tVariant& self = copy;
    copy = self;
    EXPECT_EQ(copy.Str(), longText);
    copy = array;
    EXPECT_EQ(copy.Kind(), tVarKind::Array);
    EXPECT_EQ(copy.Str(), "");
    EXPECT_EQ(copy.Arr(), arr);

    tVariant from = tVariant::Text(longText);
    const tVariant to = std::move(from);
    EXPECT_EQ(to.Str(), longText);
    EXPECT_EQ(to.Kind(), tVarKind::Text);
    EXPECT_EQ(from.Str(), ""); // NOLINT(bugprone-use-after-move): moved from on purpose
}

TEST(Variant, CloneOfAnArrayOwnsItsElements) {
    auto arr = std::make_shared<tSafeArray>(0, 0, 0, 0);
    arr->At(0, 0) = tVariant::Text("a");
    const tVariant v = tVariant::Array(arr);
    const tVariant copy = v.Clone();
    arr->At(0, 0) = tVariant::Text("b");
    EXPECT_EQ(copy.Arr()->At(0, 0), tVariant::Text("a"));
}

} // namespace
} // namespace sheetrun
