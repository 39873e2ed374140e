// Reading winget.exe's table of 3,000 installed packages, once with ASCII rows and once with
// double-width (CJK) names, against the floor of splitting the same output into lines: the ratio
// is what the table reader (column starts, row tests, the continuation merge) and, in the Cells
// variant, cutting every cell cost above the split the text back end does anyway.
//
//   managers_bench --benchmark_filter=WinGetTable --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/WinGet/WinGetTableLayout.h"

#include <benchmark/benchmark.h>

#include <string>

using Lumapak::PackageEngine::WinGet::WinGetTableLayout;
namespace Text = Lumapak::Core::Text;

namespace {

constexpr int kRows = 3000;

// Pads to a display width, counting the wide names as two columns a character.
std::string Pad(std::string text, std::size_t width) {
    const auto shown = WinGetTableLayout::DisplayWidth(text);
    return text + std::string(width > shown ? width - shown : 1, ' ');
}

// A "winget list" output: progress lines, a header, the separator, the rows and the count line.
std::string ListOutput(bool cjk) {
    const std::string header =
        cjk ? Pad("名称", 42) + Pad("ID", 42) + Pad("版本", 18) + Pad("可用", 14) + "源"
            : Pad("Name", 42) + Pad("Id", 42) + Pad("Version", 18) + Pad("Available", 14) + "Source";
    std::string out = "   - \n   \\ \n" + header + "\n" + std::string(122, '-') + "\n";
    for (int i = 0; i < kRows; ++i) {
        const auto n = std::to_string(i);
        const std::string name = cjk ? "网易云音乐 测试版 " + n : "Bench Package Number " + n;
        const std::string id = "Vendor" + n + ".Product.With.A.Long.Identifier";
        const std::string version = "1." + n + ".0";
        const std::string available = i % 3 == 0 ? "2." + n + ".0" : "";
        out += Pad(name, 42) + Pad(id.size() > 40 ? id.substr(0, 40) + "\xE2\x80\xA6" : id, 42) + Pad(version, 18) +
               (available.empty() ? std::string(14, ' ') : Pad(available, 14)) + "winget\n";
    }
    out += std::to_string(kRows) + " packages.\n";
    return out;
}

const std::string& Output(bool cjk) {
    static const std::string ascii = ListOutput(false);
    static const std::string wide = ListOutput(true);
    return cjk ? wide : ascii;
}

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
