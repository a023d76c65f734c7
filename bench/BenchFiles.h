// What the reader benchmarks share: a generated workbook kept in the temporary folder between
// runs, and a reference reader in its own process timing its own open and read.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/formats/Formats.h"

namespace sheetrun::bench {

namespace fs = std::filesystem;

// The file named in the temporary folder, made by `make` on first use (through a temporary
// name, so that an interrupted run never leaves half a workbook behind).
template <typename Make> fs::path GeneratedFile(const std::string& name, Make make) {
    fs::path path = fs::temp_directory_path() / name;
    if (!fs::exists(path)) {
        const fs::path tmp = path.string() + ".tmp";
        std::ofstream(tmp, std::ios::binary) << make();
        fs::rename(tmp, path);
    }
    return path;
}

inline std::string WholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The embedded engine opening the workbook and visiting every cell of its first sheet.
inline void OpenAndReadEveryCell(benchmark::State& state, const std::string& bytes) {
    std::size_t cells = 0;
    for (auto _ : state) {
        const auto book = engine::ReadWorkbook(bytes, "bench");
        const engine::tSheet& sheet = *book->Sheets.at(0);
        double sum = 0;
        cells = 0;
        for (std::uint32_t row = 0; row < sheet.RowCount(); ++row) {
            for (const auto& entry : sheet.Row(row)) {
                sum += entry.Cell.Number;
                ++cells;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

// Runs a python3 script that prints "seconds=<s> cells=<n>" for its own open and read
// (interpreter start-up left out) and takes those seconds as the iteration's time.
inline void TimeReferenceScript(benchmark::State& state, const std::string& script,
                                const fs::path& file, const std::string& package) {
    const fs::path path = fs::path(__FILE__).parent_path() / script;
    const std::string command = "/usr/bin/python3 '" + path.string() + "' '" + file.string() + "'";
    double cells = 0;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("cannot run python3");
            return;
        }
        double seconds = -1;
        const bool read = std::fscanf(pipe, "seconds=%lf cells=%lf", &seconds, &cells) == 2;
        if (pclose(pipe) != 0 || !read) {
            state.SkipWithError((script + " failed (is " + package + " installed?)").c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["cells"] = cells;
}

} // namespace sheetrun::bench
