// Opening a 20,000 x 50 numeric .xlsx workbook and reading its whole used range, next to
// python3-openpyxl in read-only mode doing the same and Gnumeric's ssconvert converting the
// file to CSV, all with the same file in the same run.
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DSHEETRUN_BENCH=ON -DSHEETRUN_TESTS=OFF
//   cmake --build build/bench -j2 --target xlsx_read
//   build/bench/bench/xlsx_read                  # all three; writes the file on first use
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "BenchFiles.h"
#include "engine/formats/Formats.h"
#include "engine/formats/xlsx/XlsxWriter.h"

namespace {

namespace fs = std::filesystem;
using namespace sheetrun;

constexpr std::uint32_t kRows = 20000;
constexpr std::uint16_t kCols = 50;

// Numbers that are not integers, each written with its shortest round-trip text (about 17
// digits), as spreadsheet applications write them.
std::string MakeWorkbook() {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> value(-1e6, 1e6);
    engine::tWorkbook book;
    auto& sheet = book.InsertSheet(0, "Data");
    for (std::uint32_t row = 0; row < kRows; ++row) {
        for (std::uint16_t col = 0; col < kCols; ++col) {
            engine::tCell cell;
            cell.Type = engine::tCellType::Number;
            cell.Number = value(random);
            sheet.Put(row, col, cell);
        }
    }
    return engine::WriteNewXlsx(book, false);
}

const fs::path& BenchFile() {
    static const fs::path path = bench::GeneratedFile("sheetrun_xlsx_20000x50.xlsx", MakeWorkbook);
    return path;
}

const std::string& FileBytes() {
    static const std::string bytes = bench::WholeFile(BenchFile());
    return bytes;
}

void BM_XlsxOpenAndRead(benchmark::State& state) {
    bench::OpenAndReadEveryCell(state, FileBytes());
}
BENCHMARK(BM_XlsxOpenAndRead)->Unit(benchmark::kMillisecond);

// openpyxl in its own process; the script times its own open and read (without interpreter
// start-up) and prints "seconds=<s> cells=<n>".
void BM_OpenpyxlReadOnly(benchmark::State& state) {
    bench::TimeReferenceScript(state, "openpyxl_read.py", BenchFile(), "python3-openpyxl");
}
BENCHMARK(BM_OpenpyxlReadOnly)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// ssconvert converting the workbook to CSV: the whole process, start-up included.
void BM_SsconvertToCsv(benchmark::State& state) {
    const fs::path out = fs::temp_directory_path() / "sheetrun_xlsx_bench.csv";
    const std::string command = "HOME=/tmp GSETTINGS_BACKEND=memory ssconvert '" +
                                BenchFile().string() + "' '" + out.string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ssconvert failed (is gnumeric installed?)");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    fs::remove(out);
}
BENCHMARK(BM_SsconvertToCsv)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
