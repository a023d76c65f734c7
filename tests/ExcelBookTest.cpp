#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "OfficeCtrl/ExcelBook.h"
#include "RecordingApplication.h"

namespace sheetrun {
namespace {

using test::tRecordingApplication;
using Calls = std::vector<std::string>;

const Calls kStart = {"app put displayalerts(bool:false)"};

// The calls an operation made, without the constructor's.
Calls After(const Calls& all, std::size_t skip) {
    return Calls(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
}

TEST(ExcelBook, ConstructionTurnsAlertsOffAndDestructionQuitsAndReleases) {
    tRecordingApplication app;
    {
        tExcelBook book;
        EXPECT_EQ(app.Recorder->Calls, kStart);
        EXPECT_EQ(app.Recorder->Alive(), 1);
    }
    EXPECT_EQ(app.Recorder->Calls, (Calls{kStart[0], "app method quit()"}));
    EXPECT_EQ(app.Recorder->Alive(), 0);
}

struct tTraceCase {
    const char* Name;
    std::function<void(tExcelBook&)> Operation;
    Calls Expected;
};

TEST(ExcelBook, EachOperationMakesTheCallsOfItsTableInOrder) {
    const trange grid = {
        {tVariant::Text("a"), tVariant::Double(1), tVariant(), tVariant::Double(3)},
        {tVariant::Double(5), tVariant::Double(6), tVariant::Double(7), tVariant::Double(8)},
        {tVariant::Double(9), tVariant::Double(10), tVariant::Double(11), tVariant::Double(12)}};
    const tTraceCase cases[] = {
        {"OpenBook",
         [](tExcelBook& b) { b.OpenBook("/data/In Book.xls"); },
         {"app get workbooks()", "workbooks method open(&\"/data/In Book.xls\")"}},
        {"NewBook",
         [](tExcelBook& b) { b.NewBook(); },
         {"app get workbooks()", "workbooks method add()"}},
        {"SaveBookAs",
         [](tExcelBook& b) { b.SaveBookAs("out.xls"); },
         {"app get ActiveWorkBook()", "ActiveWorkBook method saveas(&\"out.xls\")"}},
        {"CloseBook",
         [](tExcelBook& b) { b.CloseBook(); },
         {"app get ActiveWorkBook()", "ActiveWorkBook method close()"}},
        {"SelectSheet",
         [](tExcelBook& b) { b.SelectSheet("Q1 data"); },
         {"app get sheets(&\"Q1 data\")", "sheets method select()"}},
        {"AddSheet",
         [](tExcelBook& b) { b.AddSheet("Q1 data"); },
         {"app get sheets(i4:1)", "sheets method select()", "app get sheets()",
          "sheets method add()", "app get sheets(i4:1)", "sheets put name(&\"Q1 data\")"}},
        {"ReadRange address",
         [](tExcelBook& b) { b.ReadRange("$B$2:c9"); },
         {"app get range(&\"$B$2:c9\")", "range get value()"}},
        {"ReadRange name",
         [](tExcelBook& b) { b.ReadRange("SalesTable"); },
         {"app get range(&\"SalesTable\")", "range get value()"}},
        {"ReadRangeAt",
         [](tExcelBook& b) { b.ReadRangeAt(1, 2, 3, 4); },
         {"app get range(\"a2:c4\")", "range get value()"}},
        {"ReadRangeAt one cell",
         [](tExcelBook& b) { b.ReadRangeAt(1, 1, 1, 1); },
         {"app get range(\"a1:a1\")", "range get value()"}},
        {"WriteRange",
         [&grid](tExcelBook& b) { b.WriteRange("Sheet2!A1", grid); },
         {"app get range(&\"Sheet2!A1\")", "range put value(&array[0..3,0..2])"}},
        {"WriteRangeAt",
         [&grid](tExcelBook& b) { b.WriteRangeAt(2, 5, grid); },
         {"app get range(\"b5:d8\")", "range put value(&array[0..3,0..2])"}},
    };
    for (const auto& c : cases) {
        tRecordingApplication app;
        {
            tExcelBook book;
            c.Operation(book);
            EXPECT_EQ(After(app.Recorder->Calls, 1), c.Expected) << c.Name;
            // Every intermediate object is released when the operation returns.
            EXPECT_EQ(app.Recorder->Alive(), 1) << c.Name;
        }
        EXPECT_EQ(app.Recorder->Calls.back(), "app method quit()") << c.Name;
        EXPECT_EQ(app.Recorder->Alive(), 0) << c.Name;
    }
}

TEST(ExcelBook, WriteRangeAtPutsGridColumnsIntoArrayColumns) {
    tRecordingApplication app;
    tExcelBook book;
    trange grid(3, std::vector<tVariant>(4));
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 4; ++row) {
            grid[col][row] = tVariant::Double(col * 10 + row);
        }
    }
    grid[1][2] = tVariant::Text("label");
    book.WriteRangeAt(2, 5, grid);
    ASSERT_EQ(app.Recorder->PutValues.size(), 2u); // displayalerts, then value
    const auto array = app.Recorder->PutValues[1].Arr();
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 4; ++row) {
            const tVariant expected =
                col == 1 && row == 2 ? tVariant::UText("label") : grid[col][row];
            EXPECT_EQ(array->At(row, col), expected) << col << "," << row;
        }
    }
}

TEST(ExcelBook, ReadsTurnTheValueIntoAGrid) {
    tRecordingApplication app;
    tExcelBook book;
    app.Recorder->Value = tVariant::UText("only");
    EXPECT_EQ(book.ReadRangeAt(1, 1, 1, 1), (trange{{tVariant::UText("only")}}));

    auto array = std::make_shared<tSafeArray>(1, 3, 1, 3);
    array->At(2, 1) = tVariant::Double(21);
    array->At(1, 3) = tVariant::Boolean(true);
    app.Recorder->Value = tVariant::Array(array);
    const trange grid = book.ReadRangeAt(1, 2, 3, 4);
    ASSERT_EQ(grid.size(), 3u);
    EXPECT_EQ(grid[0][1], tVariant::Double(21));
    EXPECT_EQ(grid[2][0], tVariant::Boolean(true));
    EXPECT_EQ(grid[1][1], tVariant());
}

TEST(ExcelBook, TextsGoThroughTheCodePageConversion) {
    tRecordingApplication app;
    tExcelBook book([](std::string_view s) { return "<" + std::string(s) + ">"; });
    book.OpenBook("p");
    book.SelectSheet("s");
    book.ReadRangeAt(1, 1, 2, 2);
    book.WriteRange("n", {{tVariant::Text("t")}});
    EXPECT_EQ(
        After(app.Recorder->Calls, 1),
        (Calls{"app get workbooks()", "workbooks method open(&\"<p>\")", "app get sheets(&\"<s>\")",
               "sheets method select()", "app get range(\"<a1:b2>\")", "range get value()",
               "app get range(&\"<n>\")", "range put value(&array[0..0,0..0])"}));
    EXPECT_EQ(app.Recorder->PutValues.back().Arr()->At(0, 0), tVariant::UText("<t>"));
}

TEST(ExcelBook, TextsOfALatin1LocaleReachTheApplicationAsAutomationTexts) {
    tRecordingApplication app;
    tExcelBook book(tLocale::Named("de_DE.ISO-8859-1"));
    book.SelectSheet("K\xF6ln");
    book.WriteRangeAt(1, 1,
                      {{tVariant::Text("Stra\xDF"
                                       "e")}});
    EXPECT_EQ(app.Recorder->Calls[1], "app get sheets(&\"K\xC3\xB6ln\")");
    EXPECT_EQ(app.Recorder->PutValues.back().Arr()->At(0, 0), tVariant::UText("Stra\xC3\x9F"
                                                                              "e"));
}

struct tFailureCase {
    const char* Operation;
    std::function<void(tExcelBook&)> Run;
    const char* FailingMember;
    std::size_t CallsMade; // including the failing one
};

TEST(ExcelBook, AFailingCallEndsTheOperationReleasesTemporariesAndQuitStillFollows) {
    const trange grid = {{tVariant::Double(1)}};
    const tFailureCase cases[] = {
        {"OpenBook", [](tExcelBook& b) { b.OpenBook("x"); }, "workbooks", 1},
        {"OpenBook", [](tExcelBook& b) { b.OpenBook("x"); }, "open", 2},
        {"NewBook", [](tExcelBook& b) { b.NewBook(); }, "workbooks", 1},
        {"NewBook", [](tExcelBook& b) { b.NewBook(); }, "add", 2},
        {"SaveBookAs", [](tExcelBook& b) { b.SaveBookAs("x"); }, "ActiveWorkBook", 1},
        {"SaveBookAs", [](tExcelBook& b) { b.SaveBookAs("x"); }, "saveas", 2},
        {"CloseBook", [](tExcelBook& b) { b.CloseBook(); }, "ActiveWorkBook", 1},
        {"CloseBook", [](tExcelBook& b) { b.CloseBook(); }, "close", 2},
        {"SelectSheet", [](tExcelBook& b) { b.SelectSheet("x"); }, "sheets", 1},
        {"SelectSheet", [](tExcelBook& b) { b.SelectSheet("x"); }, "select", 2},
        {"AddSheet", [](tExcelBook& b) { b.AddSheet("x"); }, "sheets", 1},
        {"AddSheet", [](tExcelBook& b) { b.AddSheet("x"); }, "select", 2},
        {"AddSheet", [](tExcelBook& b) { b.AddSheet("x"); }, "add", 4},
        {"AddSheet", [](tExcelBook& b) { b.AddSheet("x"); }, "name", 6},
        {"ReadRange", [](tExcelBook& b) { b.ReadRange("x"); }, "range", 1},
        {"ReadRange", [](tExcelBook& b) { b.ReadRange("x"); }, "value", 2},
        {"ReadRangeAt", [](tExcelBook& b) { b.ReadRangeAt(1, 1, 2, 2); }, "range", 1},
        {"ReadRangeAt", [](tExcelBook& b) { b.ReadRangeAt(1, 1, 2, 2); }, "value", 2},
        {"WriteRange", [&grid](tExcelBook& b) { b.WriteRange("x", grid); }, "range", 1},
        {"WriteRange", [&grid](tExcelBook& b) { b.WriteRange("x", grid); }, "value", 2},
        {"WriteRangeAt", [&grid](tExcelBook& b) { b.WriteRangeAt(1, 1, grid); }, "range", 1},
        {"WriteRangeAt", [&grid](tExcelBook& b) { b.WriteRangeAt(1, 1, grid); }, "value", 2},
    };
    for (const auto& c : cases) {
        tRecordingApplication app;
        {
            tExcelBook book;
            app.Recorder->FailMembers = {c.FailingMember};
            EXPECT_THROW(c.Run(book), tAutomationError) << c.Operation << " " << c.FailingMember;
            EXPECT_EQ(app.Recorder->Calls.size(), 1 + c.CallsMade)
                << c.Operation << " " << c.FailingMember;
            EXPECT_EQ(app.Recorder->Alive(), 1) << c.Operation << " " << c.FailingMember;
            app.Recorder->FailMembers.clear();
        }
        EXPECT_EQ(app.Recorder->Calls.back(), "app method quit()") << c.Operation;
        EXPECT_EQ(app.Recorder->Alive(), 0) << c.Operation;
    }
}

TEST(ExcelBook, ANullObjectFailsTheCallOnIt) {
    tRecordingApplication app;
    tExcelBook book;
    app.Recorder->NullActiveWorkBook = true;
    EXPECT_THROW(book.SaveBookAs("x"), tAutomationError);
    EXPECT_THROW(book.CloseBook(), tAutomationError);
    EXPECT_EQ(After(app.Recorder->Calls, 1),
              (Calls{"app get ActiveWorkBook()", "app get ActiveWorkBook()"}));
}

TEST(ExcelBook, AGridOutsideTheContractFailsBeforeAnyCall) {
    tRecordingApplication app;
    tExcelBook book;
    const trange ragged = {{tVariant::Double(1), tVariant::Double(2)}, {tVariant::Double(3)}};
    const trange noRows = {{}, {}};
    EXPECT_ANY_THROW(book.WriteRangeAt(1, 1, ragged));
    EXPECT_ANY_THROW(book.WriteRangeAt(1, 1, noRows));
    EXPECT_ANY_THROW(book.WriteRangeAt(1, 1, {}));
    EXPECT_ANY_THROW(book.WriteRange("a1", ragged));
    EXPECT_ANY_THROW(book.WriteRange("a1", {}));
    EXPECT_EQ(app.Recorder->Calls, kStart);
}

TEST(ExcelBook, ReadOfAnArrayStartingAboveOneFailsAfterReleasingTheRange) {
    tRecordingApplication app;
    tExcelBook book;
    app.Recorder->Value = tVariant::Array(std::make_shared<tSafeArray>(2, 3, 2, 3));
    EXPECT_ANY_THROW(book.ReadRange("a1:b2"));
    EXPECT_EQ(app.Recorder->Alive(), 1);
}

TEST(ExcelBook, FailedConstructionQuitsAndReleasesTheInstance) {
    tRecordingApplication app;
    app.Recorder->FailMembers = {"displayalerts"};
    std::optional<tExcelBook> book;
    EXPECT_THROW(book.emplace(), tAutomationError);
    EXPECT_FALSE(book.has_value());
    EXPECT_EQ(app.Recorder->Calls, (Calls{kStart[0], "app method quit()"}));
    EXPECT_EQ(app.Recorder->Alive(), 0);

    // Quit failing as well: the first failure is the one that leaves.
    tRecordingApplication both;
    both.Recorder->FailMembers = {"displayalerts", "quit"};
    try {
        tExcelBook failing;
        ADD_FAILURE() << "construction succeeded";
    } catch (const tAutomationError& e) {
        EXPECT_NE(std::string(e.what()).find("displayalerts"), std::string::npos);
    }
    EXPECT_EQ(both.Recorder->Alive(), 0);
}

TEST(ExcelBook, NoObjectWhenNoApplicationAnswers) {
    tClassRegistration nothing("Excel.Application", [] { return tDispatchPtr(); });
    EXPECT_THROW(tExcelBook(), tAutomationError);
}

TEST(ExcelBook, AFailingQuitReachesTheDestroyerAndTheInstanceIsStillReleased) {
    tRecordingApplication app;
    bool thrown = false;
    try {
        tExcelBook book;
        app.Recorder->FailMembers = {"quit"};
    } catch (const tAutomationError&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(app.Recorder->Calls.back(), "app method quit()");
    EXPECT_EQ(app.Recorder->Alive(), 0);
}

TEST(ExcelBook, AFailingQuitDuringUnwindingDoesNotEndTheProcess) {
    tRecordingApplication app;
    try {
        tExcelBook book;
        app.Recorder->FailMembers = {"quit", "open"};
        book.OpenBook("x"); // throws; the destructor's quit then fails during unwinding
    } catch (const tAutomationError& e) {
        EXPECT_NE(std::string(e.what()).find("open"), std::string::npos);
    }
    EXPECT_EQ(app.Recorder->Calls.back(), "app method quit()");
    EXPECT_EQ(app.Recorder->Alive(), 0);
}

} // namespace
} // namespace sheetrun
