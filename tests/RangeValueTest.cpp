// Writing a range's value into the cell store: a large array, which may be checked and written
// on several threads, lands as one walk of its elements in row order puts them, checked
// against a plain model; a bad element anywhere names the first one and changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/RangeValue.h"
#include "engine/model/Reference.h"

namespace sheetrun::engine {
namespace {

constexpr std::uint32_t kRows = 300;
constexpr std::uint32_t kCols = 240; // 72,000 elements
constexpr std::uint32_t kTop = 10;
constexpr std::uint16_t kLeft = 3;
constexpr std::uint16_t kFormat = 9;
constexpr std::uint32_t kOldOrigin = 7;

// The element at (r, c): every kind a cell takes, the empty ones among them; some rows are
// never made and hold only empty values.
tVariant Element(std::uint32_t r, std::uint32_t c) {
    const auto n = static_cast<double>(r * 1000 + c);
    switch ((r * 7 + c * 3) % 11) {
    case 0:
        return tVariant::Double(n + 0.5);
    case 1:
        return tVariant::UText("t" + std::to_string(r) + "," + std::to_string(c));
    case 2:
        return {};
    case 3:
        return tVariant::Text("");
    case 4:
        return tVariant::Boolean(c % 2 == 0);
    case 5:
        return tVariant::Error(0x07);
    case 6:
        return tVariant::Date(40000.0 + r);
    case 7:
        return tVariant::Int32(static_cast<std::int32_t>(c) - 100);
    case 8:
        return tVariant::Double(std::numeric_limits<double>::quiet_NaN());
    case 9:
        return tVariant::Currency(123456);
    default:
        return tVariant::Text("x" + std::to_string(c));
    }
}

bool RowMade(std::uint32_t r) {
    return r % 37 != 5;
}

std::shared_ptr<tSafeArray> Array() {
    auto array = std::make_shared<tSafeArray>(0, kRows - 1, 0, kCols - 1);
    for (std::uint32_t r = 0; r < kRows; ++r) {
        if (!RowMade(r)) {
            continue;
        }
        tVariant* row = array->MakeRow(r);
        for (std::uint32_t c = 0; c < kCols; ++c) {
            row[c] = Element(r, c);
        }
    }
    return array;
}

// What a cell holds, its text by value rather than by index.
struct tShown {
    tCellType Type = tCellType::Empty;
    double Number = 0.0;
    std::string Text;
    std::uint32_t Str = 0;
    std::uint8_t Code = 0;
    std::uint16_t Xf = 0;
    std::uint32_t Origin = kNoOrigin;
    bool operator==(const tShown&) const = default;
};

using tCells = std::map<std::pair<std::uint32_t, std::uint16_t>, tShown>;

tCells Cells(const tWorkbook& book, const tSheet& sheet) {
    tCells cells;
    for (std::uint32_t row = 0; row < sheet.RowCount(); ++row) {
        for (const auto& e : sheet.Row(row)) {
            tShown s;
            s.Type = e.Cell.Type;
            s.Xf = e.Cell.Xf;
            s.Origin = e.Cell.Origin;
            if (s.Type == tCellType::Number) {
                s.Number = e.Cell.Number;
            } else if (s.Type == tCellType::Text) {
                s.Str = e.Cell.Str;
                s.Text = book.Strings.at(e.Cell.Str);
            } else if (s.Type != tCellType::Empty) {
                s.Code = e.Cell.Code;
            }
            cells[{row, e.Col}] = s;
        }
    }
    return cells;
}

// A workbook whose sheet already holds formatted cells inside the array's place (in made rows
// and in a row never made) and beside it, and two texts.
struct tFixture {
    tWorkbook Book;
    tSheet* Sheet = nullptr;

    tFixture() {
        Book.Date1904 = true;
        Book.Strings = {"old0", "old1"};
        Sheet = &Book.InsertSheet(0, "Data");
        const std::pair<std::uint32_t, std::uint16_t> old[] = {
            {kTop + 2, 1},   {kTop + 2, 50}, {kTop + 5, kLeft + 4}, {kTop + 5, 200},
            {kTop + 7, 100}, {kTop + 42, 0}, {kTop + 42, kLeft},    {400, 3},
        };
        for (const auto& [row, col] : old) {
            tCell cell;
            cell.Type = tCellType::Number;
            cell.Number = row + col / 1000.0;
            cell.Xf = col % 2 == 0 ? kFormat : 0;
            cell.Origin = kOldOrigin;
            Sheet->Put(row, col, cell);
        }
    }
};

// The plain model: each element in row order; an emptying one clears an old cell (a formatted
// one stays as a blank), any other takes the old cell's format and adds its text.
tCells Model(const tCells& before, std::size_t strings) {
    tCells cells = before;
    auto next = static_cast<std::uint32_t>(strings);
    for (std::uint32_t r = 0; r < kRows; ++r) {
        for (std::uint32_t c = 0; c < kCols; ++c) {
            const tVariant v = RowMade(r) ? Element(r, c) : tVariant();
            const std::pair<std::uint32_t, std::uint16_t> at{kTop + r,
                                                             static_cast<std::uint16_t>(kLeft + c)};
            const auto old = cells.find(at);
            const std::uint16_t xf = old == cells.end() ? 0 : old->second.Xf;
            tShown s;
            s.Xf = xf;
            switch (v.Kind()) {
            case tVarKind::Empty:
            case tVarKind::Text:
            case tVarKind::UText:
                if (v.Kind() == tVarKind::Empty || v.Str().empty()) {
                    if (old != cells.end() && xf == 0) {
                        cells.erase(old);
                    } else if (old != cells.end()) {
                        old->second = s;
                    }
                    continue;
                }
                s.Type = tCellType::Text;
                s.Text = v.Str();
                s.Str = next++;
                break;
            case tVarKind::Double:
            case tVarKind::Int32:
                if (std::isnan(v.Number())) {
                    s.Type = tCellType::Error;
                    s.Code = 0x24;
                } else {
                    s.Type = tCellType::Number;
                    s.Number = v.Number();
                }
                break;
            case tVarKind::Date:
                s.Type = tCellType::Number;
                s.Number = v.Number() - 1462.0;
                break;
            case tVarKind::Currency:
                s.Type = tCellType::Number;
                s.Number = 12.3456;
                break;
            case tVarKind::Boolean:
                s.Type = tCellType::Boolean;
                s.Code = v.Bool() ? 1 : 0;
                break;
            case tVarKind::Error:
                s.Type = tCellType::Error;
                s.Code = v.ErrorCode();
                break;
            default:
                ADD_FAILURE() << "no such element";
            }
            cells[at] = s;
        }
    }
    return cells;
}

void ExpectCells(const tCells& written, const tCells& expected) {
    ASSERT_EQ(written.size(), expected.size());
    std::size_t wrong = 0;
    for (const auto& [at, shown] : expected) {
        const auto it = written.find(at);
        if (it == written.end() || !(it->second == shown)) {
            if (++wrong <= 5) {
                ADD_FAILURE() << "cell " << CellName(at.first, at.second);
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(RangeValueWrite, ALargeArrayLandsAsOneWalkInRowOrderPutsIt) {
    tFixture f;
    const tCells before = Cells(f.Book, *f.Sheet);
    const tCells expected = Model(before, f.Book.Strings.size());
    WriteRangeValue(f.Book, *f.Sheet, tArea{kTop, kTop, kLeft, kLeft}, tVariant::Array(Array()));
    ExpectCells(Cells(f.Book, *f.Sheet), expected);
    std::size_t texts = 2;
    for (const auto& [at, shown] : expected) {
        texts += shown.Type == tCellType::Text ? 1 : 0;
    }
    EXPECT_EQ(f.Book.Strings.size(), texts);
    EXPECT_EQ(f.Book.Strings[0], "old0");
    EXPECT_TRUE(f.Sheet->Modified);
}

// Written again over itself, every row the array makes holds cells of every kind already:
// numbers go into their cells in place on threads, the rest (texts, cells emptied or made) in
// row order after; the cells and the texts' order are those of the one walk.
TEST(RangeValueWrite, ALargeArrayOverCellsOfEveryKindLandsAsOneWalkPutsIt) {
    tFixture f;
    WriteRangeValue(f.Book, *f.Sheet, tArea{kTop, kTop, kLeft, kLeft}, tVariant::Array(Array()));
    const tCells before = Cells(f.Book, *f.Sheet);
    const tCells expected = Model(before, f.Book.Strings.size());
    WriteRangeValue(f.Book, *f.Sheet, tArea{kTop, kTop, kLeft, kLeft}, tVariant::Array(Array()));
    ExpectCells(Cells(f.Book, *f.Sheet), expected);
}

// Wherever the bad elements fall (the first row, the last, two in rows side by side, two in
// one row), the first in row order is the one named and no cell or text changes.
TEST(RangeValueWrite, ABadElementInALargeArrayNamesTheFirstAndChangesNothing) {
    const struct {
        const char* Name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> Bad; // elements made bad
        std::pair<std::uint32_t, std::uint32_t> Named;
    } cases[] = {
        {"the first element", {{0, 0}}, {0, 0}},
        {"the last element", {{kRows - 1, kCols - 1}}, {kRows - 1, kCols - 1}},
        {"rows side by side, the later one first in its row",
         {{kRows / 2, 0}, {kRows / 2 - 1, kCols - 1}},
         {kRows / 2 - 1, kCols - 1}},
        {"one row, the later column given first", {{75, 10}, {75, 5}}, {75, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        tFixture f;
        const tCells before = Cells(f.Book, *f.Sheet);
        const auto array = Array();
        for (const auto& [r, col] : c.Bad) {
            array->MakeRow(r)[col] = tVariant::Error(0x99);
        }
        const std::string named = "cell " + CellName(kTop + c.Named.first, kLeft + c.Named.second);
        try {
            WriteRangeValue(f.Book, *f.Sheet, tArea{kTop, kTop, kLeft, kLeft},
                            tVariant::Array(array));
            ADD_FAILURE() << "written";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, named.size() + 1), named + ":");
        }
        EXPECT_EQ(Cells(f.Book, *f.Sheet), before);
        EXPECT_EQ(f.Book.Strings.size(), 2u);
        EXPECT_FALSE(f.Sheet->Modified);
    }
}

// A text cell that points outside the workbook's texts is refused when the value is read, not
// when its row is: wherever it lies in a small range or in a large one, looked at in runs of
// rows at once, and only when it lies inside the range.
TEST(RangeValueRead, ATextCellPointingOutsideTheTextsIsRefusedAtOnce) {
    for (const std::uint32_t rows : {std::uint32_t{4}, kRows}) {
        for (const std::uint32_t badRow : {std::uint32_t{0}, rows / 2, rows - 1, rows}) {
            SCOPED_TRACE(std::to_string(rows) + " rows, bad cell in row " + std::to_string(badRow));
            auto book = std::make_shared<tWorkbook>();
            book->Strings = {"a"};
            tSheet& sheet = book->InsertSheet(0, "Data");
            for (std::uint32_t r = 0; r <= rows; ++r) {
                for (std::uint16_t c = 0; c < kCols; ++c) {
                    tCell cell;
                    cell.Type = (r + c) % 3 == 0 ? tCellType::Text : tCellType::Number;
                    cell.Number = r + c;
                    cell.Str = 0;
                    if (r == badRow && c == kCols / 3 * 2) {
                        cell.Type = tCellType::Text;
                        cell.Str = 1;
                    }
                    sheet.Put(r, c, cell);
                }
            }
            const tArea area{0, rows - 1, 0, static_cast<std::uint16_t>(kCols - 1)};
            if (badRow < rows) {
                EXPECT_THROW(ReadRangeValue(book, sheet, area), std::out_of_range);
            } else {
                const tVariant value = ReadRangeValue(book, sheet, area);
                EXPECT_EQ(value.Kind(), tVarKind::Array);
            }
        }
    }
}

} // namespace
} // namespace sheetrun::engine
