// The embedded application's cell store: reading a whole range of a large sheet through the
// automation seam, the memory each stored cell takes, and whole columns of a small sheet.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

#include "OfficeCtrl/ExcelBook.h"
#include "engine/Application.h"

namespace {

using namespace sheetrun;

constexpr std::uint32_t kRows = 10000;
constexpr std::uint16_t kCols = 100; // 1,000,000 cells

std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// A sheet of numbers with every tenth cell a text.
std::shared_ptr<engine::tWorkbook> BigBook() {
    auto book = std::make_shared<engine::tWorkbook>();
    engine::tSheet& sheet = book->InsertSheet(0, "Sheet1");
    for (std::uint32_t row = 0; row < kRows; ++row) {
        for (std::uint16_t col = 0; col < kCols; ++col) {
            engine::tCell cell;
            if ((row + col) % 10 == 0) {
                cell.Type = engine::tCellType::Text;
                cell.Str = book->AddString("r" + std::to_string(row));
            } else {
                cell.Type = engine::tCellType::Number;
                cell.Number = row * 0.5 + col;
            }
            sheet.Put(row, col, cell);
        }
    }
    return book;
}

tVariant ReadValue(tDispatch& app, const char* address) {
    const tVariant range = app.Invoke("range", tCallKind::Get, {tVariant::UText(address)});
    return range.Obj()->Invoke("value", tCallKind::Get, {});
}

void BM_ReadMillionCellSheetAsOneRange(benchmark::State& state) {
    auto app = engine::CreateApplication();
    app->OpenWorkbook(BigBook());
    for (auto _ : state) {
        tVariant value = ReadValue(*app, "A1:CV10000");
        benchmark::DoNotOptimize(value.Arr()->Row(0));
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_ReadMillionCellSheetAsOneRange)->Unit(benchmark::kMillisecond);

void BM_ReadMillionCellSheetThroughExcelBook(benchmark::State& state) {
    std::shared_ptr<engine::tApplication> app;
    tClassRegistration registration("Excel.Application", [&app] {
        app = engine::CreateApplication();
        app->OpenWorkbook(BigBook());
        return app;
    });
    tExcelBook book;
    for (auto _ : state) {
        trange grid = book.ReadRange("A:CV");
        benchmark::DoNotOptimize(grid.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_ReadMillionCellSheetThroughExcelBook)->Unit(benchmark::kMillisecond);

// Heap taken by the stored cells (texts and the shared string table included).
void BM_MemoryPerStoredCell(benchmark::State& state) {
    double perCell = 0;
    for (auto _ : state) {
        const std::size_t before = HeapInUse();
        auto book = BigBook();
        const std::size_t after = HeapInUse();
        perCell = static_cast<double>(after - before) / (kRows * kCols);
        benchmark::DoNotOptimize(book.get());
    }
    state.counters["bytes_per_cell"] = perCell;
}
BENCHMARK(BM_MemoryPerStoredCell)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteMillionCellsThroughExcelBook(benchmark::State& state) {
    trange grid(kCols, std::vector<tVariant>(kRows));
    for (std::uint16_t col = 0; col < kCols; ++col) {
        for (std::uint32_t row = 0; row < kRows; ++row) {
            grid[col][row] = tVariant::Double(row + col * 0.25);
        }
    }
    tClassRegistration registration("Excel.Application",
                                    [] { return engine::CreateApplication(); });
    tExcelBook book;
    book.NewBook();
    for (auto _ : state) {
        book.WriteRangeAt(1, 1, grid);
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_WriteMillionCellsThroughExcelBook)->Unit(benchmark::kMillisecond);

// Whole columns of a 10 x 3 sheet: 65536 x 3 on the platform, the used part here.
void BM_WholeColumnsOfSmallSheet(benchmark::State& state) {
    auto small = std::make_shared<engine::tWorkbook>();
    engine::tSheet& sheet = small->InsertSheet(0, "Sheet1");
    for (std::uint32_t row = 0; row < 10; ++row) {
        for (std::uint16_t col = 0; col < 3; ++col) {
            engine::tCell cell;
            cell.Type = engine::tCellType::Number;
            cell.Number = row + col * 10.0;
            sheet.Put(row, col, cell);
        }
    }
    auto app = engine::CreateApplication();
    app->OpenWorkbook(small);
    std::int64_t cells = 0;
    for (auto _ : state) {
        tVariant value = ReadValue(*app, "A:C");
        cells = value.Arr()->Count(1) * value.Arr()->Count(2);
        benchmark::DoNotOptimize(value.Arr()->Row(0));
    }
    state.counters["cells_delivered"] = static_cast<double>(cells);
}
BENCHMARK(BM_WholeColumnsOfSmallSheet)->Unit(benchmark::kMicrosecond);

} // namespace
