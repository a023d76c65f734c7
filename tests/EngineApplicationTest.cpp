#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>

#include "OfficeCtrl/Grid.h"
#include "engine/Application.h"
#include "engine/RangeValue.h"

namespace sheetrun::engine {
namespace {

// A cell as a reader stores it: value is the number, the string index or the code, as the
// type takes one.
tCell Cell(tCellType type, double value = 0, std::uint16_t xf = 0,
           std::uint32_t origin = kNoOrigin) {
    tCell cell;
    cell.Type = type;
    cell.Xf = xf;
    cell.Origin = origin;
    if (type == tCellType::Number) {
        cell.Number = value;
    } else if (type == tCellType::Text) {
        cell.Str = static_cast<std::uint32_t>(value);
    } else if (type == tCellType::Boolean || type == tCellType::Error) {
        cell.Code = static_cast<std::uint8_t>(value);
    }
    return cell;
}

tVariant T(const char* s) {
    return tVariant::UText(s);
}
tVariant N(double d) {
    return tVariant::Double(d);
}

tVariant Call(const tVariant& on, const char* member, tCallKind kind,
              std::vector<tVariant> args = {}) {
    return on.Obj()->Invoke(member, kind, args);
}
tVariant Get(const tVariant& on, const char* member, std::vector<tVariant> args = {}) {
    return Call(on, member, tCallKind::Get, std::move(args));
}

struct tFixture {
    std::shared_ptr<tApplication> App = CreateApplication();
    tVariant AppRef = tVariant::Object(App);

    tVariant Range(const char* address) { return Get(AppRef, "range", {T(address)}); }
    tVariant Value(const char* address) { return Get(Range(address), "value"); }
    void Put(const char* address, tVariant value) {
        Call(Range(address), "value", tCallKind::Put, {std::move(value)});
    }
    tWorkbook& Book() { return *App->ActiveWorkbook(); }
    tSheet& Sheet(std::size_t i = 0) { return *Book().Sheets.at(i); }
    std::vector<std::string> SheetNames() {
        std::vector<std::string> names;
        for (const auto& s : Book().Sheets) {
            names.push_back(s->Name);
        }
        return names;
    }
    void NewBook() { Call(Get(AppRef, "workbooks"), "add", tCallKind::Method); }
};

tVariant Rows(std::initializer_list<std::initializer_list<tVariant>> rows, std::int32_t lower = 0) {
    const auto nrows = static_cast<std::int32_t>(rows.size());
    const auto ncols = static_cast<std::int32_t>(rows.begin()->size());
    auto array = std::make_shared<tSafeArray>(lower, lower + nrows - 1, lower, lower + ncols - 1);
    std::int32_t i1 = lower;
    for (const auto& row : rows) {
        std::int32_t i2 = lower;
        for (const auto& cell : row) {
            array->At(i1, i2++) = cell;
        }
        ++i1;
    }
    return tVariant::Array(array);
}

TEST(EngineApplication, NoWorkbookUntilOneIsAddedWhichHasOneSheetNamedSheet1) {
    tFixture f;
    EXPECT_EQ(Get(f.AppRef, "ActiveWorkBook").Obj(), nullptr);
    EXPECT_THROW(Get(f.AppRef, "sheets"), tAutomationError);
    EXPECT_THROW(f.Range("a1"), tAutomationError);
    f.NewBook();
    EXPECT_NE(Get(f.AppRef, "activeworkbook").Obj(), nullptr);
    EXPECT_EQ(f.SheetNames(), std::vector<std::string>{"Sheet1"});
    EXPECT_EQ(Get(Get(f.AppRef, "sheets", {tVariant::Int32(1)}), "name"), T("Sheet1"));
}

TEST(EngineApplication, MemberNamesIgnoreCaseAndUnknownMembersFail) {
    tFixture f;
    Call(Get(f.AppRef, "WORKBOOKS"), "Add", tCallKind::Method);
    Call(f.AppRef, "DisplayAlerts", tCallKind::Put, {tVariant::Boolean(false)});
    EXPECT_EQ(Get(f.AppRef, "displayalerts"), tVariant::Boolean(false));
    EXPECT_THROW(Get(f.AppRef, "nosuchmember"), tAutomationError);
    EXPECT_THROW(Call(f.AppRef, "workbooks", tCallKind::Put, {N(1)}), tAutomationError);
    EXPECT_THROW(Get(f.Range("a1"), "formula"), tAutomationError);
}

TEST(EngineApplication, SheetsByPositionOrByNameIgnoringCase) {
    tFixture f;
    f.NewBook();
    Call(Get(f.AppRef, "sheets"), "add", tCallKind::Method);
    EXPECT_EQ(Get(Get(f.AppRef, "sheets", {T("SHEET1")}), "index"), tVariant::Int32(2));
    EXPECT_EQ(Get(Get(f.AppRef, "sheets", {N(2)}), "name"), T("Sheet1"));
    for (const tVariant& missing : {tVariant::Int32(0), tVariant::Int32(3), tVariant::Int32(-1),
                                    T("Sheet3"), T(""), tVariant()}) {
        EXPECT_THROW(Get(f.AppRef, "sheets", {missing}), tAutomationError);
    }
}

TEST(EngineApplication, AddedSheetGoesInFrontOfTheActiveOneWithTheFirstUnusedName) {
    tFixture f;
    f.NewBook();
    const tVariant sheets = Get(f.AppRef, "sheets");
    Call(sheets, "add", tCallKind::Method);
    EXPECT_EQ(f.SheetNames(), (std::vector<std::string>{"Sheet2", "Sheet1"}));
    EXPECT_EQ(f.Book().ActiveSheet, 0);

    // Select the last sheet: the next one goes in front of it, not at the start.
    Call(Get(f.AppRef, "sheets", {T("sheet1")}), "select", tCallKind::Method);
    Get(f.AppRef, "sheets", {tVariant::Int32(1)})
        .Obj()
        ->Invoke("name", tCallKind::Put, {T("sheet3")});
    Call(sheets, "add", tCallKind::Method);
    EXPECT_EQ(f.SheetNames(), (std::vector<std::string>{"sheet3", "Sheet2", "Sheet1"}));
    EXPECT_EQ(f.Book().ActiveSheet, 1);

    // A name pointing at a sheet keeps pointing at it.
    tDefinedName name;
    name.Name = "n";
    name.Scope = 2;
    name.Sheet = 2;
    name.Area = tArea{0, 0, 0, 0};
    f.Book().Names.push_back(name);
    Call(sheets, "add", tCallKind::Method);
    EXPECT_EQ(f.Book().Sheets[static_cast<std::size_t>(*f.Book().Names[0].Sheet)]->Name, "Sheet1");
    EXPECT_EQ(f.Book().Sheets[static_cast<std::size_t>(f.Book().Names[0].Scope)]->Name, "Sheet1");
}

TEST(EngineApplication, SheetNamesAreRefusedAsThePlatformRefusesThem) {
    tFixture f;
    f.NewBook();
    Call(Get(f.AppRef, "sheets"), "add", tCallKind::Method); // Sheet2 in front of Sheet1
    Get(f.AppRef, "sheets", {tVariant::Int32(2)})
        .Obj()
        ->Invoke("name", tCallKind::Put, {T("\xC3\x84rger")});
    const tVariant first = Get(f.AppRef, "sheets", {tVariant::Int32(1)});
    const auto rename = [&first](const std::string& name) {
        first.Obj()->Invoke("name", tCallKind::Put, {tVariant::UText(name)});
    };
    const std::string refused[] = {
        "",    std::string(32, 'x'), "a:b",          "a\\b", "a/b", "a?b", "a*b",     "a[b",
        "a]b", "\xC3\xA4RGER",       "\xC3\xA4rger", "'Q1",  "Q1'", "'",   "History", "hISTORY"};
    for (const auto& name : refused) {
        EXPECT_THROW(rename(name), tAutomationError) << name;
        EXPECT_EQ(f.SheetNames()[0], "Sheet2") << name;
    }
    const std::string accepted[] = {"SHEET2",   std::string(31, 'x'), "Q1 data",
                                    "It's (1)", "History 2",          "Histor"};
    for (const auto& name : accepted) {
        EXPECT_NO_THROW(rename(name)) << name;
        EXPECT_EQ(f.SheetNames()[0], name);
    }
    // 31 characters that take more than 31 bytes are still 31 characters.
    std::string umlauts;
    for (int i = 0; i < 31; ++i) {
        umlauts += "\xC3\xBC";
    }
    EXPECT_NO_THROW(rename(umlauts));
    EXPECT_THROW(rename(umlauts + "\xC3\xBC"), tAutomationError);
    EXPECT_THROW(first.Obj()->Invoke("name", tCallKind::Put, {N(5)}), tAutomationError);
}

TEST(EngineApplication, AHiddenSheetCannotBeSelected) {
    tFixture f;
    f.NewBook();
    f.Sheet().Visibility = 1;
    EXPECT_THROW(Call(Get(f.AppRef, "sheets", {T("Sheet1")}), "select", tCallKind::Method),
                 tAutomationError);
}

TEST(EngineApplication, ValueGivesTheKindsTheSheetHolds) {
    tFixture f;
    f.NewBook();
    tWorkbook& book = f.Book();
    book.XfIsDate = {false, false, true};
    tSheet& sheet = f.Sheet();
    const auto put = [&sheet](std::uint32_t row, std::uint16_t col, tCell cell) {
        sheet.Put(row, col, cell);
    };
    put(0, 0, Cell(tCellType::Number, 2.5));
    put(0, 1, Cell(tCellType::Text, book.AddString("K\xC3\xB6ln")));
    put(0, 2, Cell(tCellType::Boolean, 1));
    put(1, 0, Cell(tCellType::Error, 0x07));
    put(1, 1, Cell(tCellType::Number, 45000.25, 2));
    put(1, 2, Cell(tCellType::Empty, 0, 2)); // a formatted blank
    put(2, 0, Cell(tCellType::Boolean, 0));

    EXPECT_EQ(f.Value("A1"), N(2.5));
    EXPECT_EQ(f.Value("b1"), T("K\xC3\xB6ln"));
    EXPECT_EQ(f.Value("C1"), tVariant::Boolean(true));
    EXPECT_EQ(f.Value("a2"), tVariant::Error(0x07));
    EXPECT_EQ(f.Value("B2"), tVariant::Date(45000.25));
    EXPECT_EQ(f.Value("c2"), tVariant());
    EXPECT_EQ(f.Value("d9"), tVariant());

    const tVariant all = f.Value("a1:d3");
    const auto a = all.Arr();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Lower(1), 1);
    EXPECT_EQ(a->Upper(1), 3);
    EXPECT_EQ(a->Lower(2), 1);
    EXPECT_EQ(a->Upper(2), 4);
    EXPECT_EQ(a->At(1, 2), T("K\xC3\xB6ln"));
    EXPECT_EQ(a->At(2, 2), tVariant::Date(45000.25));
    EXPECT_EQ(a->At(3, 1), tVariant::Boolean(false));
    EXPECT_EQ(a->At(3, 4), tVariant());

    // In a 1904 workbook the serial is moved so it still counts from 1899-12-30.
    book.Date1904 = true;
    EXPECT_EQ(f.Value("B2"), tVariant::Date(45000.25 + 1462));
}

// A range's value is lent from the cells rather than copied: a view reads it in place without
// making its rows, and a value taken before a write still gives the cells as they were then,
// also when it is read only after the workbook is closed.
TEST(EngineApplication, AValueKeepsTheCellsAsTheyWereWhenItWasTaken) {
    tFixture f;
    f.NewBook();
    f.Put("b2", Rows({{N(1), T("x")}, {tVariant(), N(4)}}));
    const tVariant before = f.Value("a1:c4");
    const tVariant viewed = f.Value("a1:c4");
    const tGridView view(viewed);
    ASSERT_EQ(view.Cols(), 3u);
    ASSERT_EQ(view.Rows(), 4u);
    EXPECT_FALSE(view.RowMade(0));
    EXPECT_TRUE(view.RowMade(1));
    EXPECT_FALSE(view.RowMade(3));
    EXPECT_EQ(view.At(1, 1), N(1));
    EXPECT_EQ(view.At(2, 1), T("x"));
    EXPECT_EQ(view.At(0, 2), tVariant());
    EXPECT_EQ(view.At(2, 2), N(4));
    EXPECT_EQ(view.At(2, 3), tVariant());
    EXPECT_NE(viewed.Arr()->Lent(), nullptr); // read in place: no row made

    f.Put("a1:c3", Rows({{N(9), N(9), N(9)}}));
    EXPECT_EQ(f.Value("c3"), tVariant());
    const tVariant during = f.Value("a1:b2");
    Call(Get(f.AppRef, "ActiveWorkBook"), "close", tCallKind::Method);
    for (const tVariant* value : {&before, &viewed}) {
        const auto a = value->Arr();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Lent(), nullptr); // made before the write
        EXPECT_EQ(a->At(1, 1), tVariant());
        EXPECT_EQ(a->At(2, 2), N(1));
        EXPECT_EQ(a->At(2, 3), T("x"));
        EXPECT_EQ(a->At(3, 3), N(4));
    }
    EXPECT_EQ(view.At(2, 2), N(4));
    // Lent still, and read after its workbook was closed.
    ASSERT_NE(during.Arr()->Lent(), nullptr);
    EXPECT_EQ(during.Arr()->At(1, 1), N(9));
    EXPECT_EQ(during.Arr()->At(2, 2), tVariant());
    const trange grid = GridFromValue(during);
    EXPECT_EQ(grid, (trange{{N(9), tVariant()}, {N(9), tVariant()}}));
}

TEST(EngineApplication, WholeColumnsAndRowsEndAfterTheUsedPart) {
    tFixture f;
    f.NewBook();
    tSheet& sheet = f.Sheet();
    for (std::uint32_t row = 0; row < 10; ++row) {
        for (std::uint16_t col = 0; col < 3; ++col) {
            sheet.Put(row, col, Cell(tCellType::Number, row * 3.0 + col));
        }
    }
    const struct {
        const char* Address;
        std::int32_t Rows, Cols;
    } cases[] = {
        // Reaching the last row: the used rows and one empty row below them.
        {"A:C", 11, 3},
        {"b:b", 11, 1},
        {"A:IV", 11, 256},
        {"E:F", 11, 2},
        {"a1:c65536", 11, 3},
        {"5:65536", 7, 256},
        {"a20:c65536", 2, 3}, // below the used rows: the first two
        {"a65535:a65536", 2, 1},
        // Not reaching it: the exact size.
        {"1:2", 2, 256},
        {"ir5:iv6", 2, 5},
        {"a1:c20", 20, 3},
        {"b2:iu3", 2, 254},
    };
    for (const auto& c : cases) {
        const auto a = f.Value(c.Address).Arr();
        ASSERT_NE(a, nullptr) << c.Address;
        EXPECT_EQ(a->Upper(1), c.Rows) << c.Address;
        EXPECT_EQ(a->Upper(2), c.Cols) << c.Address;
    }
    const auto columns = f.Value("A:C").Arr();
    EXPECT_EQ(columns->At(10, 3), N(29));
    EXPECT_EQ(columns->At(11, 3), tVariant());
    EXPECT_EQ(f.Value("2:2").Arr()->At(1, 1), N(3));

    // An empty sheet still gives the first two rows of a whole column.
    sheet = tSheet();
    EXPECT_EQ(f.Value("C:C").Arr()->Upper(1), 2);
    EXPECT_EQ(f.Value("3:3").Arr()->Upper(2), 256);
}

TEST(EngineApplication, OneCellTakesTheWholeArrayWithinTheSheet) {
    tFixture f;
    f.NewBook();
    f.Put("b2", Rows({{N(1), N(2), N(3)}, {T("x"), tVariant(), tVariant::Boolean(true)}}));
    EXPECT_EQ(f.Value("b2"), N(1));
    EXPECT_EQ(f.Value("d2"), N(3));
    EXPECT_EQ(f.Value("b3"), T("x"));
    EXPECT_EQ(f.Value("d3"), tVariant::Boolean(true));
    EXPECT_EQ(f.Sheet().CellCount(), 5u);
    EXPECT_TRUE(f.Sheet().Modified);

    // Reaching past the last column or row refuses and changes nothing.
    f.Sheet().Modified = false;
    EXPECT_THROW(f.Put("iv1", Rows({{N(1), N(2)}})), tAutomationError);
    EXPECT_THROW(f.Put("a65536", Rows({{N(1)}, {N(2)}})), tAutomationError);
    EXPECT_EQ(f.Value("iv1"), tVariant());
    EXPECT_EQ(f.Value("a65536"), tVariant());
    EXPECT_FALSE(f.Sheet().Modified);
    EXPECT_NO_THROW(f.Put("iu65535", Rows({{N(1), N(2)}, {N(3), N(4)}})));
    EXPECT_EQ(f.Value("iv65536"), N(4));
}

TEST(EngineApplication, ALargerRangeIsFilledAndEmptiedBeyondTheArray) {
    tFixture f;
    f.NewBook();
    tSheet& sheet = f.Sheet();
    for (std::uint32_t row = 0; row < 5; ++row) {
        for (std::uint16_t col = 0; col < 5; ++col) {
            sheet.Put(row, col, Cell(tCellType::Number, 9, 3, 7));
        }
    }
    f.Put("b2:d4", Rows({{N(1), N(2)}, {N(3), N(4)}}));
    const tVariant v = f.Value("a1:e5");
    const double expected[5][5] = {
        {9, 9, 9, 9, 9}, {9, 1, 2, -1, 9}, {9, 3, 4, -1, 9}, {9, -1, -1, -1, 9}, {9, 9, 9, 9, 9}};
    for (std::int32_t r = 0; r < 5; ++r) {
        for (std::int32_t c = 0; c < 5; ++c) {
            const tVariant want = expected[r][c] < 0 ? tVariant() : N(expected[r][c]);
            EXPECT_EQ(v.Arr()->At(r + 1, c + 1), want) << r << "," << c;
        }
    }
    // Written and emptied cells keep their format and lose their origin.
    const tCell* written = sheet.Find(1, 1);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->Xf, 3);
    EXPECT_EQ(written->Origin, kNoOrigin);
    const tCell* emptied = sheet.Find(3, 3);
    ASSERT_NE(emptied, nullptr);
    EXPECT_EQ(emptied->Type, tCellType::Empty);
    EXPECT_EQ(emptied->Xf, 3);
    EXPECT_EQ(emptied->Origin, kNoOrigin);
    EXPECT_EQ(sheet.Find(0, 0)->Origin, 7u); // untouched
}

TEST(EngineApplication, ARangeSmallerThanTheArrayRefusesWithoutChange) {
    tFixture f;
    f.NewBook();
    f.Put("a1", N(5));
    f.Sheet().Modified = false;
    for (const char* address : {"a1:b1", "a1:a2", "a1:c1", "a:a", "1:1"}) {
        EXPECT_THROW(f.Put(address, Rows({{N(1), N(2)}, {N(3), N(4)}})), tAutomationError)
            << address;
    }
    EXPECT_EQ(f.Value("a1"), N(5));
    EXPECT_EQ(f.Sheet().CellCount(), 1u);
    EXPECT_FALSE(f.Sheet().Modified);
}

TEST(EngineApplication, EmptyTextsEmptyCellsAndValuesAreStoredByKind) {
    tFixture f;
    f.NewBook();
    f.Put("a1:c1", Rows({{N(1), N(2), N(3)}}));
    f.Put("a1:c1", Rows({{T(""), tVariant(), tVariant::Text("")}}));
    EXPECT_EQ(f.Sheet().CellCount(), 0u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    f.Put("a1", Rows({{tVariant::Int32(7), tVariant::Date(45000), tVariant::Currency(12345),
                       tVariant::Error(0x2A), N(nan), N(-inf), tVariant::Text("8bit"),
                       tVariant::Null()}}));
    EXPECT_EQ(f.Value("a1"), N(7));
    EXPECT_EQ(f.Value("b1"), N(45000)); // general format: a number
    EXPECT_EQ(f.Value("c1"), N(1.2345));
    EXPECT_EQ(f.Value("d1"), tVariant::Error(0x2A));
    EXPECT_EQ(f.Value("e1"), tVariant::Error(0x24)); // #NUM!
    EXPECT_EQ(f.Value("f1"), tVariant::Error(0x24));
    EXPECT_EQ(f.Value("g1"), T("8bit"));
    EXPECT_EQ(f.Value("h1"), tVariant());

    // A single value fills the range.
    f.Put("a3:b4", T("z"));
    EXPECT_EQ(f.Value("b4"), T("z"));
    EXPECT_EQ(f.Value("a3"), T("z"));
}

// An array written over cells the sheet holds, as a table read and written back is, leaves
// each cell as a write of its own value alone leaves it: its format kept, its origin and
// formula gone, a number that cannot be stored an error, an empty value emptying it; cells
// missing among the stored ones are made, and texts are added in cell order; for a small array
// and a large one.
TEST(EngineApplication, AnArrayOverStoredCellsLeavesWhatCellByCellWritesLeave) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The value at (r, c) and whether the sheet holds a cell there before the write.
    const auto value = [&](std::uint32_t r, std::uint32_t c) -> tVariant {
        switch ((r * 7 + c * 3) % 23) {
        case 1:
            return N(nan);
        case 2:
            return T(("t" + std::to_string((r + c) % 5)).c_str());
        case 3:
            return tVariant();
        case 4:
            return tVariant::Date(45000 + r);
        case 5:
            return tVariant::Boolean(true);
        case 6:
            return T("");
        case 7:
            return tVariant::Int32(static_cast<std::int32_t>(r));
        default:
            return N(r * 1000.0 + c + 0.25);
        }
    };
    const auto held = [](std::uint32_t r, std::uint32_t c) { return (r * 5 + c) % 17 != 0; };
    for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{4, 5}, {1100, 250}}) {
        const std::uint32_t rows = size.first;
        const std::uint32_t cols = size.second;
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
        const auto stored = [&](tWorkbook& book) -> tSheet& {
            tSheet& sheet = book.InsertSheet(0, "S");
            for (std::uint32_t r = 0; r < rows; ++r) {
                for (std::uint32_t c = 0; c < cols; ++c) {
                    if (held(r, c)) {
                        tCell cell = Cell(tCellType::Number, r * 10.0 + c,
                                          static_cast<std::uint16_t>(c % 9), r * cols + c);
                        cell.Formula = c % 4 == 1;
                        sheet.Put(r + 1, static_cast<std::uint16_t>(c + 1), cell);
                    }
                }
                sheet.Put(r + 1, 0, Cell(tCellType::Number, 99, 3, 7)); // left of the range
            }
            return sheet;
        };
        tWorkbook whole;
        tSheet& wholeSheet = stored(whole);
        auto array = std::make_shared<tSafeArray>(1, static_cast<std::int32_t>(rows), 1,
                                                  static_cast<std::int32_t>(cols));
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t c = 0; c < cols; ++c) {
                array->At(static_cast<std::int32_t>(r + 1), static_cast<std::int32_t>(c + 1)) =
                    value(r, c);
            }
        }
        const tArea area{1, rows, 1, static_cast<std::uint16_t>(cols)};
        WriteRangeValue(whole, wholeSheet, area, tVariant::Array(array));

        tWorkbook single;
        tSheet& singleSheet = stored(single);
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t c = 0; c < cols; ++c) {
                const auto col = static_cast<std::uint16_t>(c + 1);
                WriteRangeValue(single, singleSheet, tArea{r + 1, r + 1, col, col}, value(r, c));
            }
        }

        ASSERT_EQ(whole.Strings, single.Strings);
        for (std::uint32_t r = 0; r <= rows; ++r) {
            const auto a = wholeSheet.Row(r);
            const auto b = singleSheet.Row(r);
            ASSERT_EQ(a.size(), b.size()) << "row " << r;
            for (std::size_t i = 0; i < a.size(); ++i) {
                SCOPED_TRACE("row " + std::to_string(r) + ", entry " + std::to_string(i));
                ASSERT_EQ(a[i].Col, b[i].Col);
                ASSERT_EQ(a[i].Cell.Type, b[i].Cell.Type);
                ASSERT_EQ(a[i].Cell.Xf, b[i].Cell.Xf);
                ASSERT_EQ(a[i].Cell.Origin, b[i].Cell.Origin);
                ASSERT_EQ(a[i].Cell.Formula, b[i].Cell.Formula);
                if (a[i].Cell.Type == tCellType::Number) {
                    ASSERT_EQ(a[i].Cell.Number, b[i].Cell.Number);
                } else if (a[i].Cell.Type == tCellType::Text) {
                    ASSERT_EQ(a[i].Cell.Str, b[i].Cell.Str);
                } else if (a[i].Cell.Type != tCellType::Empty) {
                    ASSERT_EQ(a[i].Cell.Code, b[i].Cell.Code);
                }
            }
        }
        // The written cells lost their origin; the ones left of the range kept theirs.
        EXPECT_EQ(wholeSheet.Find(1, 2)->Origin, kNoOrigin);
        EXPECT_FALSE(wholeSheet.Find(1, 2)->Formula);
        EXPECT_EQ(wholeSheet.Find(rows, 0)->Origin, 7u);
    }
}

TEST(EngineApplication, AWriteWithOneBadElementChangesNothing) {
    tFixture f;
    f.NewBook();
    f.Put("a1", N(5));
    f.Sheet().Modified = false;
    const tVariant bad[] = {tVariant::UText(std::string(32768, 'x')), tVariant::Error(0x99),
                            tVariant::Object(f.App),
                            tVariant::Array(std::make_shared<tSafeArray>(0, 0, 0, 0))};
    for (const auto& element : bad) {
        EXPECT_THROW(f.Put("a1", Rows({{N(1), N(2)}, {N(3), element}})), tAutomationError);
    }
    EXPECT_THROW(f.Put("a1", tVariant::Array(std::make_shared<tSafeArray>(0, -1, 0, 0))),
                 tAutomationError);
    EXPECT_EQ(f.Value("a1"), N(5));
    EXPECT_EQ(f.Sheet().CellCount(), 1u);
    EXPECT_FALSE(f.Sheet().Modified);
    EXPECT_NO_THROW(f.Put("a1", T(std::string(32767, 'x').c_str())));
}

TEST(EngineApplication, ArraysOfAnyLowerBoundAndOneDimensionLandAtTheTopLeft) {
    tFixture f;
    f.NewBook();
    f.Put("c3", Rows({{N(1), N(2)}, {N(3), N(4)}}, 1));
    EXPECT_EQ(f.Value("c3"), N(1));
    EXPECT_EQ(f.Value("d4"), N(4));
    auto row = std::make_shared<tSafeArray>(5, 7);
    row->At(5, 0) = N(1);
    row->At(7, 0) = N(3);
    f.Put("a10", tVariant::Array(row));
    EXPECT_EQ(f.Value("c10"), N(3));
}

TEST(EngineApplication, RangeNamesFollowThePrecedenceOfTheActiveSheet) {
    tFixture f;
    f.NewBook();
    Call(Get(f.AppRef, "sheets"), "add", tCallKind::Method); // Sheet2, Sheet1
    tWorkbook& book = f.Book();
    book.Sheets[0]->Put(0, 0, Cell(tCellType::Number, 20));
    book.Sheets[1]->Put(0, 0, Cell(tCellType::Number, 10));
    book.Names.push_back({.Name = "Total", .Scope = -1, .Sheet = 1, .Area = tArea{0, 0, 0, 0}});
    book.Names.push_back({.Name = "TOTAL", .Scope = 0, .Sheet = 0, .Area = tArea{0, 0, 0, 0}});
    EXPECT_EQ(f.Value("total"), N(20)); // Sheet2 is active: its own name
    Call(Get(f.AppRef, "sheets", {T("Sheet1")}), "select", tCallKind::Method);
    EXPECT_EQ(f.Value("total"), N(10));
    EXPECT_EQ(f.Value("Sheet2!a1"), N(20));
    f.Put("'Sheet2'!B1", N(3));
    EXPECT_EQ(book.Sheets[0]->Find(0, 1)->Number, 3);
    EXPECT_THROW(f.Value("nothing"), tAutomationError);
}

TEST(EngineApplication, QuitDiscardsWorkbooksAndEndsEveryObject) {
    tFixture f;
    f.NewBook();
    const tVariant range = f.Range("a1");
    const tVariant books = Get(f.AppRef, "workbooks");
    Call(f.AppRef, "quit", tCallKind::Method);
    EXPECT_EQ(f.App->ActiveWorkbook(), nullptr);
    EXPECT_THROW(Get(range, "value"), tAutomationError);
    EXPECT_THROW(Call(books, "add", tCallKind::Method), tAutomationError);
    EXPECT_THROW(Get(f.AppRef, "workbooks"), tAutomationError);
}

TEST(EngineApplication, CloseLeavesObjectsOfTheWorkbookDead) {
    tFixture f;
    f.NewBook();
    const auto first = f.App->ActiveWorkbook();
    f.NewBook();
    const tVariant range = f.Range("a1");
    const tVariant book = Get(f.AppRef, "ActiveWorkBook");
    Call(book, "close", tCallKind::Method);
    EXPECT_EQ(f.App->ActiveWorkbook(), first);
    EXPECT_THROW(Get(range, "value"), tAutomationError);
    EXPECT_THROW(Call(book, "close", tCallKind::Method), tAutomationError);
    Call(Get(f.AppRef, "ActiveWorkBook"), "close", tCallKind::Method);
    EXPECT_EQ(Get(f.AppRef, "ActiveWorkBook").Obj(), nullptr);
}

TEST(EngineApplication, FilesThatCannotBeReadOrWrittenFailTheCall) {
    tFixture f;
    const tVariant books = Get(f.AppRef, "workbooks");
    const std::string dir = ::testing::TempDir();
    EXPECT_THROW(Call(books, "open", tCallKind::Method, {T((dir + "/no-such-file.xls").c_str())}),
                 tAutomationError);
    const std::string garbage = dir + "/engine-garbage.xls";
    std::ofstream(garbage) << "not a workbook at all";
    EXPECT_THROW(Call(books, "open", tCallKind::Method, {T(garbage.c_str())}), tAutomationError);
    EXPECT_THROW(Call(books, "open", tCallKind::Method, {T(dir.c_str())}), tAutomationError);
    std::remove(garbage.c_str());
    EXPECT_EQ(Get(f.AppRef, "ActiveWorkBook").Obj(), nullptr);

    f.NewBook();
    EXPECT_THROW(Call(Get(f.AppRef, "ActiveWorkBook"), "saveas", tCallKind::Method,
                      {T((dir + "/no-such-folder/out.xls").c_str())}),
                 tAutomationError);
}

} // namespace
} // namespace sheetrun::engine

namespace sheetrun::engine {
namespace {

// Sheets and defined names are found in any letter case in every script a name can hold;
// a mistyped one is refused with the names that are there.
TEST(EngineApplication, SheetAndDefinedNamesMatchIgnoringCaseInEveryScript) {
    const struct {
        const char* Script;
        const char* Stored;
        const char* Asked;
    } cases[] = {
        {"Armenian", "\xD4\xB1\xD5\xB7\xD5\xAD\xD5\xA1\xD5\xBF",
         "\xD5\xA1\xD5\x87\xD4\xBD\xD4\xB1\xD5\x8F"},
        {"Latin Extended-B", "\xC6\x87\xC7\xB4", "\xC6\x88\xC7\xB5"},
        {"fullwidth", "\xEF\xBC\xB1\xEF\xBC\x91", "\xEF\xBD\x91\xEF\xBC\x91"}, // Ｑ１ ｑ１
        {"Greek", "\xCE\xA3\xCE\xB7\xCE\xBC\xCE\xB1", "\xCF\x83\xCE\x97\xCE\x9C\xCE\x91"},
        {"Cyrillic", "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5",
         "\xD0\xB4\xD0\x90\xD0\x9D\xD0\x9D\xD0\xAB\xD0\x95"},
    };
    for (const auto& c : cases) {
        tFixture f;
        f.NewBook();
        Call(Get(f.AppRef, "sheets"), "add", tCallKind::Method); // Sheet2, Sheet1
        Get(f.AppRef, "sheets", {N(1)}).Obj()->Invoke("name", tCallKind::Put, {T(c.Stored)});
        f.Book().Sheets[0]->Put(1, 1, Cell(tCellType::Number, 7));
        f.Book().Names.push_back(
            {.Name = c.Stored, .Scope = -1, .Sheet = 0, .Area = tArea{1, 1, 1, 1}});
        Call(Get(f.AppRef, "sheets", {T("Sheet1")}), "select", tCallKind::Method);

        EXPECT_EQ(Get(Get(f.AppRef, "sheets", {T(c.Asked)}), "index"), tVariant::Int32(1))
            << c.Script;
        EXPECT_EQ(f.Value(c.Asked), N(7)) << c.Script; // the defined name
        EXPECT_EQ(f.Value((std::string(c.Asked) + "!B2").c_str()), N(7)) << c.Script;
        // Another sheet cannot take the name in another case.
        EXPECT_THROW(
            Get(f.AppRef, "sheets", {N(2)}).Obj()->Invoke("name", tCallKind::Put, {T(c.Asked)}),
            tAutomationError)
            << c.Script;
    }
}

TEST(EngineApplication, AMissingSheetOrNameIsRefusedWithTheNamesThatAreThere) {
    tFixture f;
    f.NewBook();
    Call(Get(f.AppRef, "sheets"), "add", tCallKind::Method); // Sheet2, Sheet1
    try {
        Get(f.AppRef, "sheets", {T("Prices ")});
        ADD_FAILURE() << "a missing sheet was found";
    } catch (const tAutomationError& e) {
        EXPECT_NE(std::string(e.what()).find("no sheet named \"Prices \"; the sheets are "
                                             "\"Sheet2\", \"Sheet1\""),
                  std::string::npos)
            << e.what();
    }
    const auto refusal = [&f](const char* text) {
        try {
            f.Value(text);
        } catch (const tAutomationError& e) {
            return std::string(e.what());
        }
        return std::string("no refusal");
    };
    EXPECT_NE(refusal("Totals").find("\"Totals\" names no range; the workbook's defined names: "
                                     "none"),
              std::string::npos)
        << refusal("Totals");
    f.Book().Names.push_back({.Name = "Total", .Scope = -1, .Sheet = 0, .Area = tArea{0, 0, 0, 0}});
    EXPECT_NE(refusal("Totals").find("the workbook's defined names are \"Total\""),
              std::string::npos)
        << refusal("Totals");
    EXPECT_NE(refusal("Sheet9!A1").find("the workbook's sheets are \"Sheet2\", \"Sheet1\""),
              std::string::npos)
        << refusal("Sheet9!A1");
}

} // namespace
} // namespace sheetrun::engine
