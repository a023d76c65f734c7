// The transfers' own work on large data: the export's collection pass and grid (N = 2) over
// 250,000 to 4,000,000 lines, and the import's lines from a 20,000 x 50 table.
#include <benchmark/benchmark.h>

#include <string>

#include "transfer/ExportGrid.h"
#include "transfer/Import.h"

namespace sheetrun {
namespace {

// rows x cols lines "rNNNNN.cNN       value", row by row.
tLines DataLines(int rows, int cols) {
    tLines lines;
    lines.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            lines.push_back("r" + std::to_string(r) + ".c" + std::to_string(c) + "       " +
                            std::to_string(r * 0.25 + c));
        }
    }
    return lines;
}

void BuildGridN2(benchmark::State& state) {
    const tLocale locale = tLocale::Named("C");
    const int cols = static_cast<int>(state.range(0));
    const tLines lines = DataLines(20000, cols);
    const std::string text = JoinLines(lines); // the data file as it is read
    for (auto _ : state) {
        tRunStatus status;
        const tExportGrid grid = BuildGrid(text, 2, locale, status);
        if (status.Failed || grid.Cols != static_cast<std::size_t>(cols) + 1) {
            state.SkipWithError("grid not built");
        }
        benchmark::DoNotOptimize(grid.Cells.Arr().get());
    }
    state.counters["lines"] = static_cast<double>(lines.size());
    state.counters["ns/line"] = benchmark::Counter(static_cast<double>(lines.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
// 20,000 row labels by 12.5 / 50 / 200 column labels: 250,000, 1,000,000 and 4,000,000 lines.
BENCHMARK(BuildGridN2)->Arg(12)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void ImportLinesN2(benchmark::State& state) {
    const tLocale locale = tLocale::Named("C");
    const std::size_t rows = 20001;
    const std::size_t cols = 51;
    trange grid(cols, std::vector<tVariant>(rows));
    for (std::size_t c = 1; c < cols; ++c) {
        grid[c][0] = tVariant::UText("c" + std::to_string(c));
    }
    for (std::size_t r = 1; r < rows; ++r) {
        grid[0][r] = tVariant::UText("r" + std::to_string(r));
        for (std::size_t c = 1; c < cols; ++c) {
            grid[c][r] = tVariant::Double(static_cast<double>(r) * 0.25 + static_cast<double>(c));
        }
    }
    for (auto _ : state) {
        const tLines lines = ImportLines(grid, 2, locale);
        if (lines.size() != 1000000) {
            state.SkipWithError("wrong number of lines");
        }
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(ImportLinesN2)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace sheetrun
