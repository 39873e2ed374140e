// A child that prints 4 MiB, collected by the runner, against the floor of collecting the same
// child's output at all: a plain posix_spawn with one pipe and a read loop of 64 KiB into a
// std::string. Both run `cat` on the same file, so the ratio of the two medians is what the runner
// costs above moving the bytes through a pipe. Three outputs: one long ASCII line, ASCII in 64-byte
// lines, and German text with umlauts (valid UTF-8 that is not ASCII).
//
// Compare the pairs from one run, e.g.
//   foundation_bench --benchmark_filter=Collect --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true

#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Platform/Process.h"

#include "BenchSandbox.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Lumapak::Core::Processes::ManagedProcessRunner;
using Lumapak::Platform::Process;

namespace {

constexpr std::size_t kOutputSize = 4194304;
constexpr std::int32_t kListingLimit = 4194304;

enum class Output { Flat, Lines, Umlauts };

// The three outputs, written once per benchmark process.
class OutputFiles {
public:
    OutputFiles() : folder_(VkzBench::SandboxRoot() / "process-bench") {
        fs::create_directories(folder_);
        Write(Output::Flat, std::string(64, 'x'));
        Write(Output::Lines, std::string(63, 'x') + '\n');
        // 64 bytes: 56 ASCII and 4 two-byte characters.
        Write(Output::Umlauts, "Gr\xC3\xBC\xC3\x9F"
                               "e aus M\xC3\xBCnchen, sch\xC3\xB6n ist es dort - 0123456789abcdefghij\n");
    }
    ~OutputFiles() {
        std::error_code error;
        fs::remove_all(folder_, error);
    }
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    std::string PathOf(Output output) const { return (folder_ / Name(output)).string(); }

    static const OutputFiles& Instance() {
        static const OutputFiles files;
        return files;
    }

private:
    static const char* Name(Output output) {
        switch (output) {
        case Output::Flat: return "flat.txt";
        case Output::Lines: return "lines.txt";
        case Output::Umlauts: return "umlauts.txt";
        }
        return "";
    }
    void Write(Output output, const std::string& unit) {
        std::ofstream out(folder_ / Name(output), std::ios::binary);
        for (std::size_t written = 0; written < kOutputSize; written += unit.size()) {
            out << unit;
        }
    }
    fs::path folder_;
};

// The floor: the same child, one pipe for its standard output, 64 KiB reads appended to a string.
std::string CollectPlainly(const std::string& file) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string program = "/bin/cat";
    std::string argument = file;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    if (spawned == 0) {
        std::array<char, 64 * 1024> buffer;
        for (;;) {
            const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
            if (n > 0) {
                text.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fds[0]);
    return text;
}

void BM_CollectFloor(benchmark::State& state, Output output) {
    const auto file = OutputFiles::Instance().PathOf(output);
    // The loop runs on a thread of its own, as the runner's reads run on the pool: glibc's heap of
    // the main thread hands a 4 MiB string's pages back to the system at every free, which would
    // charge the floor some 2,000 page faults a run that the runner never pays.
    std::thread([&] {
        for (auto _ : state) {
            const std::string text = CollectPlainly(file);
            if (text.size() != kOutputSize) {
                state.SkipWithError("wrong output");
                break;
            }
            benchmark::DoNotOptimize(text.data());
        }
    }).join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputSize));
}

void BM_CollectRunner(benchmark::State& state, Output output) {
    const auto file = OutputFiles::Instance().PathOf(output);
    for (auto _ : state) {
        auto process = std::make_shared<Process>();
        process->StartInfo().FileName = "/bin/cat";
        process->StartInfo().ArgumentList = {file};
        const auto result =
            ManagedProcessRunner::RunAsync(process, std::chrono::seconds(60), {}, nullptr, kListingLimit).Get();
        if (result.StandardOutput.size() != kOutputSize || result.OutputTruncated || result.ExitCode != 0) {
            state.SkipWithError("wrong output");
            break;
        }
        benchmark::DoNotOptimize(result.StandardOutput.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputSize));
}

} // namespace

BENCHMARK_CAPTURE(BM_CollectFloor, flat, Output::Flat)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CollectRunner, flat, Output::Flat)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CollectFloor, lines, Output::Lines)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CollectRunner, lines, Output::Lines)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CollectFloor, umlauts, Output::Umlauts)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CollectRunner, umlauts, Output::Umlauts)->Unit(benchmark::kMicrosecond)->UseRealTime();
