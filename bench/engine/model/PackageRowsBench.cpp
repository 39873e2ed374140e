// Building the package rows of one listing of 3,000 packages (name, identifier, installed and
// offered version, over one manager and source), against the floor of plain records holding the
// same texts and pointers, each made with one allocation as a row is. Each iteration builds both;
// the manual time is the rows', and the counter "ratio" is the rows' time over the records'.
// With Arg(1) every row is also asked for what the package list and the loaders read of it (the
// keys, the hashes and the icon id), so nothing a row computes later is left out.
//
//   model_bench --benchmark_filter=PackageRows --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true

#include "Lumapak/PackageEngine/Packages/Package.h"

#include "support/FakeManager.h"

#include "FloorRatio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Lumapak::PackageEngine::Packages::InstallationContext;
using Lumapak::PackageEngine::Packages::Package;

constexpr int kRows = 3000;

struct RowTexts {
    std::string Name, Id, Version, NewVersion;
};

// The floor: what any row costs, its texts copied into one allocation with the shared pointers.
struct PlainRecord {
    std::string Name, Id, Version, NewVersion;
    std::shared_ptr<Lumapak::PackageEngine::Interfaces::IManagerSource> Source;
    std::shared_ptr<Lumapak::PackageEngine::Interfaces::IPackageManager> Manager;
};

std::vector<RowTexts> Texts() {
    std::vector<RowTexts> texts;
    for (int i = 0; i < kRows; ++i) {
        const auto n = std::to_string(i);
        texts.push_back({"Bench Package Number " + n, "Vendor" + n + ".Product.With.A.Long.Identifier", "1." + n + ".0",
                         i % 3 == 0 ? "2." + n + ".0" : ""});
    }
    return texts;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_PackageRowsAgainstPlainRecords(benchmark::State& state) {
    const bool readAll = state.range(0) != 0;
    // The manager's context names no principal, so every row asks for the account and machine.
    const auto manager = std::make_shared<ModelTest::FakeManager>("Winget", "winget");
    manager->SetContext(InstallationContext("user", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "x64"));
    const auto source = std::make_shared<ModelTest::FakeSource>(*manager, "winget", "https://cdn.winget.example/cache");
    const auto texts = Texts();
    VkzBench::FloorRatio ratio;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            std::vector<std::shared_ptr<PlainRecord>> records;
            records.reserve(kRows);
            for (const auto& t : texts) {
                records.push_back(
                    std::make_shared<PlainRecord>(PlainRecord{t.Name, t.Id, t.Version, t.NewVersion, source, manager}));
            }
            benchmark::DoNotOptimize(records.data());
        }
        const double floor = Seconds(start);
        start = std::chrono::steady_clock::now();
        {
            std::vector<std::shared_ptr<Package>> rows;
            rows.reserve(kRows);
            for (const auto& t : texts) {
                rows.push_back(std::make_shared<Package>(t.Name, t.Id, t.Version, t.NewVersion, source, manager));
            }
            if (readAll) {
                for (const auto& row : rows) {
                    benchmark::DoNotOptimize(row->StorageKey().data());
                    benchmark::DoNotOptimize(row->IdentityVersionHash());
                    benchmark::DoNotOptimize(row->RowHash());
                    benchmark::DoNotOptimize(row->IconId().data());
                }
            }
            benchmark::DoNotOptimize(rows.data());
        }
        const double own = Seconds(start);
        state.SetIterationTime(own);
        ratio.Add(own, floor);
    }
    ratio.Report(state);
}
BENCHMARK(BM_PackageRowsAgainstPlainRecords)
    ->ArgName("read_all")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace
