// Opening a 20,000 x 50 numeric BIFF8 workbook and reading its whole used range, next to
// python3-xlrd doing the same with the same file in the same run.
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DSHEETRUN_BENCH=ON -DSHEETRUN_TESTS=OFF
//   cmake --build build/bench -j2 --target xls_read
//   build/bench/bench/xls_read                   # both readers; writes the file on first use
//   /usr/bin/time -v build/bench/bench/xls_read --benchmark_filter=BM_XlsOpenAndRead
//   /usr/bin/time -v /usr/bin/python3 bench/xlrd_read.py /tmp/sheetrun_xls_20000x50.xls
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "XlsBuild.h"
#include "engine/formats/Formats.h"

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
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / "sheetrun_xls_20000x50.xls";
        if (!fs::exists(p)) {
            const fs::path tmp = p.string() + ".tmp";
            std::ofstream(tmp, std::ios::binary) << MakeWorkbook();
            fs::rename(tmp, p);
        }
        return p;
    }();
    return path;
}

const std::string& FileBytes() {
    static const std::string bytes = [] {
        std::ifstream in(BenchFile(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    return bytes;
}

void BM_XlsOpenAndRead(benchmark::State& state) {
    const std::string& bytes = FileBytes();
    std::size_t cells = 0;
    for (auto _ : state) {
        const auto book = engine::ReadWorkbook(bytes, "bench");
        const engine::tSheet& sheet = *book->Sheets.at(0);
        const auto used = sheet.UsedArea();
        double sum = 0;
        cells = 0;
        for (std::uint32_t row = used->Row1; row <= used->Row2; ++row) {
            for (std::uint32_t col = used->Col1; col <= used->Col2; ++col) {
                const engine::tCell* cell = sheet.Find(row, static_cast<std::uint16_t>(col));
                if (cell != nullptr) {
                    sum += cell->Number;
                    ++cells;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_XlsOpenAndRead)->Unit(benchmark::kMillisecond);

// xlrd in its own process; the script times its own open and read (without interpreter
// start-up) and prints "seconds=<s> cells=<n>".
void BM_XlrdOpenAndRead(benchmark::State& state) {
    const fs::path script = fs::path(__FILE__).parent_path() / "xlrd_read.py";
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + BenchFile().string() + "'";
    double cells = 0;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("cannot run python3");
            return;
        }
        double seconds = -1;
        if (std::fscanf(pipe, "seconds=%lf cells=%lf", &seconds, &cells) != 2 ||
            pclose(pipe) != 0) {
            state.SkipWithError("xlrd_read.py failed (is python3-xlrd installed?)");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["cells"] = cells;
}
BENCHMARK(BM_XlrdOpenAndRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
