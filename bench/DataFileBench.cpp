// The data file side of a transfer: loading lines, cutting them, converting value texts, and
// ordering labels with the locale's collation. Each grows linearly (sorting: n log n).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/Locale.h"
#include "task/Lines.h"
#include "transfer/DataFile.h"

namespace {

using namespace sheetrun;

tLines MakeLines(std::int64_t count) {
    tLines lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        lines.push_back("Region" + std::to_string(i % 97) + ".Product" + std::to_string(i) +
                        "       " + std::to_string(i) + ".25");
    }
    return lines;
}

void BM_SaveAndLoadLines(benchmark::State& state) {
    const tLines lines = MakeLines(state.range(0));
    char pattern[] = "/tmp/sheetrun-bench-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ::close(fd);
    for (auto _ : state) {
        SaveLines(pattern, lines);
        benchmark::DoNotOptimize(LoadLines(pattern));
    }
    std::remove(pattern);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveAndLoadLines)->Arg(10000)->Arg(100000);

void BM_CutAndConvert(benchmark::State& state) {
    const tLines lines = MakeLines(state.range(0));
    std::vector<std::string> components(2);
    std::string value;
    tRunStatus status;
    for (auto _ : state) {
        long double sum = 0;
        for (const auto& line : lines) {
            SplitDataLine(line, components, value, status);
            sum += TextToNumber(value, '.');
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CutAndConvert)->Arg(10000)->Arg(100000);

void BM_SortLabels(benchmark::State& state) {
    const tLocale locale = tLocale::Named("de_DE.UTF-8");
    std::vector<std::string> labels;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        labels.push_back((i % 2 ? "Produkt " : "produkt ") + std::to_string(i * 7919 % 100003));
    }
    for (auto _ : state) {
        std::vector<std::string> sorted = labels;
        std::sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
            return locale.CompareNoCase(a, b) < 0;
        });
        benchmark::DoNotOptimize(sorted);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortLabels)->Arg(1000)->Arg(10000);

} // namespace
