// Reading winget.exe's table of 3,000 installed packages, once with ASCII rows and once with
// double-width (CJK) names, against the floor of splitting the same output into lines: the ratio
// is what the table reader (column starts, row tests, the continuation merge) and, in the Cells
// variant, cutting every cell cost above the split the text back end does anyway.
//
//   managers_bench --benchmark_filter=WinGetTable --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true

#include "Lumapak/Core/Text/DisplayWidth.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/WinGet/WinGetTableLayout.h"

#include "WinGetListOutput.h"

#include <benchmark/benchmark.h>

#include <string>

using Lumapak::PackageEngine::WinGet::WinGetTableLayout;
namespace Text = Lumapak::Core::Text;

namespace {

using VkzBench::WinGetListing::kRows;
using VkzBench::WinGetListing::Output;

void BM_WinGetTableLineSplitFloor(benchmark::State& state) {
    const auto& output = Output(state.range(0) != 0);
    for (auto _ : state) {
        auto lines = Text::Split(output, '\n');
        benchmark::DoNotOptimize(lines.data());
    }
}

void BM_WinGetTableReadTables(benchmark::State& state) {
    const auto& output = Output(state.range(0) != 0);
    for (auto _ : state) {
        const auto tables = WinGetTableLayout::ReadTables(Text::Split(output, '\n'));
        if (tables.size() != 1 || tables[0].Rows->size() != kRows) {
            state.SkipWithError("the table was not read whole");
            break;
        }
        benchmark::DoNotOptimize(tables.data());
    }
}

void BM_WinGetTableReadTablesAndCells(benchmark::State& state) {
    const auto& output = Output(state.range(0) != 0);
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& table : WinGetTableLayout::ReadTables(Text::Split(output, '\n'))) {
            for (const auto& row : *table.Rows) {
                for (std::size_t column = 0; column < table.Layout->ColumnCount(); ++column) {
                    bytes += table.Layout->GetCell(row, column, column + 1).size();
                }
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
}

} // namespace

BENCHMARK(BM_WinGetTableLineSplitFloor)->ArgName("cjk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WinGetTableReadTables)->ArgName("cjk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WinGetTableReadTablesAndCells)->ArgName("cjk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
