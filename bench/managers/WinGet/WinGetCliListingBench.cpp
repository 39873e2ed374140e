// The installed listing of 3,000 packages through the winget.exe text back end (the run under the
// CLI lock, the task log, the tables, the rows and their sources), once with ASCII rows and once
// with double-width (CJK) names, against the floor of the same stand-in run read to its end by the
// process runner without parsing. The ratio of the two medians is what the back end costs above
// running winget.exe; the goal is at most 1.2.
//
// BM_WinGetCliInstalledAgainstTheFloor runs both in turns and prints that ratio itself.
//
//   managers_bench --benchmark_filter=WinGetCliInstalled --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCliHelper.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "BenchSandbox.h"
#include "FloorRatio.h"
#include "WinGetListOutput.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using Lumapak::PackageEngine::WinGet::WinGet;
using Lumapak::PackageEngine::WinGet::WinGetCliHelper;
using VkzBench::WinGetListing::kRows;

namespace {

// The winget.exe stand-in as "winget.exe" on the search path, answering "--version" and the
// installed listing of one of the two outputs, with a manager that chose the text back end.
class StandinListing {
public:
    explicit StandinListing(bool cjk) : root_(VkzBench::SandboxRoot() / (cjk ? "winget-cli-cjk" : "winget-cli")) {
#ifdef VKZ_WINGET_STANDIN_PROGRAM
        fs::create_directories(root_ / "bin");
        program_ = root_ / "bin" / "winget.exe";
        fs::copy_file(VKZ_WINGET_STANDIN_PROGRAM, program_, fs::copy_options::overwrite_existing);
        Case("0-version", "--version", "v1.9.25200\n");
        Case("1-list", "list --accept-source-agreements", VkzBench::WinGetListing::Output(cjk));
        ::setenv("VKZ_WINGET_STANDIN_TRANSCRIPT", (root_ / "transcript").c_str(), 1);
        ::setenv("PATH", (root_ / "bin").c_str(), 1);
        // The stand-in in the sandbox runs for an ordinary user, as in the tests.
        Lumapak::Platform::SetFakeTokenFacts(Lumapak::Platform::FakeTokenFacts{});
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(root_ / "data");
        manager_ = std::make_shared<WinGet>();
        manager_->Initialize();
        helper_ = std::dynamic_pointer_cast<WinGetCliHelper>(WinGet::ActiveBackEnd());
#endif
    }

    const fs::path& Program() const { return program_; }
    // Null when the stand-in was not built or the manager chose another back end.
    const std::shared_ptr<WinGetCliHelper>& Helper() const { return helper_; }

private:
    void Case(const std::string& name, const std::string& arguments, const std::string& output) {
        const auto folder = root_ / "transcript" / "cases" / name;
        fs::create_directories(folder);
        std::ofstream(folder / "args", std::ios::binary) << arguments;
        std::ofstream(folder / "stdout", std::ios::binary) << output;
    }

    fs::path root_;
    fs::path program_;
    std::shared_ptr<WinGet> manager_;
    std::shared_ptr<WinGetCliHelper> helper_;
};

StandinListing& Listing(bool cjk) {
    static StandinListing ascii(false);
    static StandinListing wide(true);
    return cjk ? wide : ascii;
}

// The stand-in run read to its end without parsing; false when it did not print the listing.
bool RunTheFloor(const StandinListing& listing) {
    auto process = std::make_shared<Lumapak::Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = listing.Program();
    info.ArgumentList = {"list", "--accept-source-agreements"};
    info.StandardOutputEncoding = "UTF-8";
    info.StandardErrorEncoding = "UTF-8";
    const auto result = Lumapak::Core::Processes::ManagedProcessRunner::RunAsync(process, WinGet::ListingTimeout, {},
                                                                                 nullptr, WinGet::ListingOutputLimit)
                            .Get();
    benchmark::DoNotOptimize(result.StandardOutput.data());
    return result.ExitCode == 0 && result.StandardOutput.size() >= static_cast<std::size_t>(kRows) * 100;
}

// The installed listing through the back end; false when it listed another number of packages.
bool RunTheBackEnd(const StandinListing& listing) {
    const auto rows = listing.Helper()->GetInstalledPackages_UnSafe();
    benchmark::DoNotOptimize(rows.data());
    return rows.size() == static_cast<std::size_t>(kRows);
}

void BM_WinGetCliInstalledRunFloor(benchmark::State& state) {
    const auto& listing = Listing(state.range(0) != 0);
    if (!listing.Helper()) {
        state.SkipWithError("the winget.exe stand-in is not built (configure with the tests)");
        return;
    }
    for (auto _ : state) {
        if (!RunTheFloor(listing)) {
            state.SkipWithError("the stand-in did not print the listing");
            break;
        }
    }
}

// The back end and its floor in turns within each iteration, so both see the same machine load;
// prints the floor's time and the ratio.
void BM_WinGetCliInstalledAgainstTheFloor(benchmark::State& state) {
    const auto& listing = Listing(state.range(0) != 0);
    if (!listing.Helper()) {
        state.SkipWithError("the winget.exe stand-in is not built (configure with the tests)");
        return;
    }
    const auto seconds = [](auto start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    VkzBench::FloorRatio ratio;
    for (auto _ : state) {
        const auto floorStart = std::chrono::steady_clock::now();
        const bool floorRan = RunTheFloor(listing);
        const double floor = seconds(floorStart);
        const auto ownStart = std::chrono::steady_clock::now();
        const bool ownRan = RunTheBackEnd(listing);
        const double own = seconds(ownStart);
        if (!floorRan || !ownRan) {
            state.SkipWithError("the stand-in did not print the listing, or the back end listed another number");
            break;
        }
        ratio.Add(own, floor);
    }
    ratio.Report(state);
}

void BM_WinGetCliInstalledThroughTheBackEnd(benchmark::State& state) {
    const auto& listing = Listing(state.range(0) != 0);
    if (!listing.Helper()) {
        state.SkipWithError("the winget.exe stand-in is not built (configure with the tests)");
        return;
    }
    for (auto _ : state) {
        if (!RunTheBackEnd(listing)) {
            state.SkipWithError("the back end listed another number of packages");
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_WinGetCliInstalledRunFloor)->ArgName("cjk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WinGetCliInstalledThroughTheBackEnd)
    ->ArgName("cjk")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WinGetCliInstalledAgainstTheFloor)
    ->ArgName("cjk")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace {

// The rows alone, from the output already split into lines: how much of the back end's time the
// tables and the rows take.
void BM_WinGetCliInstalledParseOnly(benchmark::State& state) {
    const bool cjk = state.range(0) != 0;
    const auto& listing = Listing(cjk);
    if (!listing.Helper()) {
        state.SkipWithError("the winget.exe stand-in is not built (configure with the tests)");
        return;
    }
    const auto lines = Lumapak::Core::Text::SplitOutputLines(VkzBench::WinGetListing::Output(cjk));
    for (auto _ : state) {
        const auto rows = listing.Helper()->ParseInstalledPackages(lines);
        benchmark::DoNotOptimize(rows.data());
    }
}

} // namespace

BENCHMARK(BM_WinGetCliInstalledParseOnly)->ArgName("cjk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
