// The installed listing of the npm manager against the floor of running `npm list --json --global`
// alone (started by the platform's process layer, its output read to the end), both over the same
// throwaway global prefix of 200 packages, so the ratio of the two medians is what the manager
// costs above npm itself (the listing's task, logging and reading of the JSON). The goal is a
// ratio of at most 1.05.
//
//   managers_bench --benchmark_filter=NpmInstalled --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Processes/ExecutableSearch.h"
#include "Lumapak/PackageEngine/Npm/Npm.h"
#include "Lumapak/Platform/Process.h"

#include "BenchSandbox.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using Lumapak::PackageEngine::Npm::Npm;

namespace {

constexpr int kPackages = 200;

// The prefix, cache and configuration every npm of the benchmark uses.
class GlobalPrefix {
public:
    GlobalPrefix() : root_(VkzBench::SandboxRoot() / "npm-bench") {
        const auto modules = root_ / "prefix" / "lib" / "node_modules";
        for (int i = 0; i < kPackages; ++i) {
            const std::string name = "bench-package-" + std::to_string(i);
            fs::create_directories(modules / name);
            std::ofstream(modules / name / "package.json")
                << "{\"name\": \"" << name << "\", \"version\": \"1." << i << ".0\"}\n";
        }
        ::setenv("npm_config_prefix", (root_ / "prefix").c_str(), 1);
        ::setenv("npm_config_cache", (root_ / "cache").c_str(), 1);
        ::setenv("npm_config_userconfig", (root_ / "user.npmrc").c_str(), 1);
        ::setenv("npm_config_globalconfig", (root_ / "global.npmrc").c_str(), 1);
        ::setenv("npm_config_update_notifier", "false", 1);
        ::setenv("npm_config_registry", "http://127.0.0.1:9/", 1);
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(root_ / "data");
    }
    ~GlobalPrefix() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    GlobalPrefix(const GlobalPrefix&) = delete;
    GlobalPrefix& operator=(const GlobalPrefix&) = delete;

private:
    fs::path root_;
};

GlobalPrefix& Prefix() {
    static GlobalPrefix prefix;
    return prefix;
}

void BM_NpmInstalledAlone(benchmark::State& state) {
    Prefix();
    const auto [found, npm] = Lumapak::Core::Processes::Which("npm");
    std::string path = npm;
    if (!found) {
        // The Windows search rules look for npm with an extension; npm here has none.
        path = "/usr/bin/npm";
    }
    for (auto _ : state) {
        Lumapak::Platform::Process process;
        auto& info = process.StartInfo();
        info.FileName = path;
        info.ArgumentList = {"list", "--json", "--global"};
        info.RedirectStandardInput = true;
        info.RedirectStandardOutput = true;
        process.Start();
        process.StandardInput()->Close();
        std::string output;
        while (process.StandardOutput()->Read(output, 1 << 20) == Lumapak::Platform::ReadStatus::Data) {
        }
        process.WaitForExit();
        if (output.size() < kPackages * 20) {
            state.SkipWithError("npm listed too little");
        }
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(BM_NpmInstalledAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NpmInstalledThroughTheManager(benchmark::State& state) {
    Prefix();
    const auto npm = std::make_shared<Npm>();
    npm->Initialize();
    if (!npm->IsReady()) {
        state.SkipWithError("npm is not installed");
        return;
    }
    for (auto _ : state) {
        bool incomplete = false;
        const auto rows = npm->GetInstalledPackages(incomplete);
        if (rows.size() != kPackages || incomplete) {
            state.SkipWithError("the manager listed another number of packages");
        }
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_NpmInstalledThroughTheManager)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
