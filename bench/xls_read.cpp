// Opening a 20,000 x 50 numeric BIFF8 workbook and reading its whole used range, next to
// python3-xlrd doing the same with the same file in the same run.
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DSHEETRUN_BENCH=ON -DSHEETRUN_TESTS=OFF
//   cmake --build build/bench -j2 --target xls_read
//   build/bench/bench/xls_read                   # both readers; writes the file on first use
//   /usr/bin/time -v build/bench/bench/xls_read --benchmark_filter=BM_XlsOpenAndRead
//   /usr/bin/time -v /usr/bin/python3 bench/xlrd_read.py /tmp/sheetrun_xls_20000x50.xls
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "BenchFiles.h"
#include "XlsBuild.h"

namespace {

namespace fs = std::filesystem;
using namespace sheetrun;

constexpr std::uint32_t kRows = 20000;
constexpr std::uint16_t kCols = 50;

// The workbook as a spreadsheet application would write it: NUMBER records (the values are
// not integers, so RK cannot hold them), one row after another.
std::string MakeWorkbook() {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> value(-1e6, 1e6);
    test::tBytes cells;
    cells.Data.reserve(std::size_t{kRows} * kCols * 18);
    for (std::uint32_t row = 0; row < kRows; ++row) {
        for (std::uint16_t col = 0; col < kCols; ++col) {
            cells.U16(0x0203).U16(14).U16(row).U16(col).U16(15).F64(value(random));
        }
    }
    // The XF table readers expect: 15 style XFs and the default cell XF 15 (all "General").
    test::tBiffBuilder xfs;
    for (unsigned i = 0; i < 16; ++i) {
        test::tBytes xf;
        xf.U16(0).U16(0).U16(i < 15 ? 0xFFF5 : 0x0001).U8(0x20).U8(0).U8(0).U8(0);
        xf.U32(0).U32(0).U16(0x20C0);
        xfs.Rec(0x00E0, xf);
    }
    return test::CompoundFile(u"Workbook", test::Biff8Stream(xfs.Stream, {{"Data", cells.Data}}))
        .Bytes;
}

const fs::path& BenchFile() {
    static const fs::path path = bench::GeneratedFile("sheetrun_xls_20000x50.xls", MakeWorkbook);
    return path;
}

const std::string& FileBytes() {
    static const std::string bytes = bench::WholeFile(BenchFile());
    return bytes;
}

void BM_XlsOpenAndRead(benchmark::State& state) {
    bench::OpenAndReadEveryCell(state, FileBytes());
}
BENCHMARK(BM_XlsOpenAndRead)->Unit(benchmark::kMillisecond);

// xlrd in its own process; the script times its own open and read (without interpreter
// start-up) and prints "seconds=<s> cells=<n>".
void BM_XlrdOpenAndRead(benchmark::State& state) {
    bench::TimeReferenceScript(state, "xlrd_read.py", BenchFile(), "python3-xlrd");
}
BENCHMARK(BM_XlrdOpenAndRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
