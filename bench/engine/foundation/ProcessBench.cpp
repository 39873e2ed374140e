// A child that prints 4 MiB, collected by the runner, against the same child run by the shell
// into /dev/null: the cost of the spawn, the pipes, the decoding and the bounded reads above the
// floor of starting a program and writing that much at all.

#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Platform/Process.h"

#include "BenchSandbox.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using Lumapak::Core::Processes::ManagedProcessRunner;
using Lumapak::Platform::Process;

namespace {

constexpr std::size_t kOutputSize = 4194304;

// 4 MiB of text in 64-character lines, printed by cat.
struct TextFile {
    fs::path folder;
    fs::path path;
    TextFile() {
        folder = VkzBench::SandboxRoot() / "process-bench";
        fs::create_directories(folder);
        path = folder / "output.txt";
        std::string line(63, 'x');
        line += '\n';
        std::ofstream out(path, std::ios::binary);
        for (std::size_t written = 0; written < kOutputSize; written += line.size()) {
            out << line;
        }
    }
    ~TextFile() {
        std::error_code error;
        fs::remove_all(folder, error);
    }
};

const TextFile& Output() {
    static const TextFile file;
    return file;
}

void BM_RunnerCollects4MiB(benchmark::State& state) {
    const auto& file = Output();
    for (auto _ : state) {
        auto process = std::make_shared<Process>();
        process->StartInfo().FileName = "/bin/cat";
        process->StartInfo().ArgumentList = {file.path.string()};
        const auto result =
            ManagedProcessRunner::RunAsync(process, std::chrono::seconds(60), {}, nullptr, 4194304).Get();
        if (result.StandardOutput.size() != kOutputSize || result.OutputTruncated) {
            state.SkipWithError("wrong output");
            break;
        }
        benchmark::DoNotOptimize(result.StandardOutput.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputSize));
}

void BM_ShellIntoDevNull4MiB(benchmark::State& state) {
    const auto& file = Output();
    for (auto _ : state) {
        Process process;
        process.StartInfo().FileName = "/bin/sh";
        process.StartInfo().ArgumentList = {"-c", "cat \"$0\" > /dev/null", file.path.string()};
        process.Start();
        process.WaitForExit();
        if (process.ExitCode() != 0) {
            state.SkipWithError("the shell failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputSize));
}

} // namespace

BENCHMARK(BM_RunnerCollects4MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_ShellIntoDevNull4MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(15)->ReportAggregatesOnly(true);
