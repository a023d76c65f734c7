// Reading legacy workbooks: the largest corpus file of each format, and full-size synthetic
// sheets (8,000 x 50 .wk1, whose sheets end at row 8192; 16,000 x 50 BIFF5).
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DSHEETRUN_BENCH=ON -DSHEETRUN_TESTS=OFF
//   cmake --build build/bench -j2 --target legacy_read
//   build/bench/bench/legacy_read
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "LegacyFiles.h"
#include "engine/formats/Formats.h"
#include "engine/formats/lotus/LotusReader.h"
#include "engine/formats/xls/LegacyBiff.h"

namespace {

using namespace sheetrun;

std::string Corpus(const std::string& rel) {
    // The corpus beside this source file.
    const std::filesystem::path path =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/corpus" / rel;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void ReadFile(benchmark::State& state, const std::string& rel) {
    const std::string bytes = Corpus(rel);
    if (bytes.empty()) {
        state.SkipWithError("corpus file missing");
        return;
    }
    std::size_t cells = 0;
    for (auto _ : state) {
        auto book = engine::ReadWorkbook(bytes, "bench");
        cells = 0;
        for (const auto& sheet : book->Sheets) {
            cells += sheet->CellCount();
        }
        benchmark::DoNotOptimize(book);
    }
    state.counters["cells"] = static_cast<double>(cells);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(ReadFile, wk1_PEYNEVAL, std::string("wk1/PEYNEVAL.WK1"));
BENCHMARK_CAPTURE(ReadFile, wks_testLotus123, std::string("wks/testLotus123.wks"));
BENCHMARK_CAPTURE(ReadFile, wq1_KSBASE, std::string("wq1/KSBASE.WQ1"));
BENCHMARK_CAPTURE(ReadFile, biff2_as3xls, std::string("xls/biff2/as3xls_BIFF2.xls"));
BENCHMARK_CAPTURE(ReadFile, biff3_testEXCEL_3, std::string("xls/biff3/testEXCEL_3.xls"));
BENCHMARK_CAPTURE(ReadFile, biff4_testEXCEL_4, std::string("xls/biff4/testEXCEL_4.xls"));
BENCHMARK_CAPTURE(ReadFile, biff5_as3xls, std::string("xls/biff5/as3xls_BIFF5.xls"));

void ReadSyntheticWk1(benchmark::State& state) {
    const std::string bytes = test::MakeWk1(8000, 50);
    for (auto _ : state) {
        auto book = engine::ReadLotus(bytes, "bench");
        benchmark::DoNotOptimize(book);
    }
    state.counters["cells"] = 8000.0 * 50;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(ReadSyntheticWk1)->Unit(benchmark::kMillisecond);

void ReadSyntheticBiff5(benchmark::State& state) {
    const std::string bytes = test::MakeBiff5(16000, 50);
    for (auto _ : state) {
        auto book = engine::ReadLegacyBiff(bytes, "bench");
        benchmark::DoNotOptimize(book);
    }
    state.counters["cells"] = 16000.0 * 50;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(ReadSyntheticBiff5)->Unit(benchmark::kMillisecond);

} // namespace
