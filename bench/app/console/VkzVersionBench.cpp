// `vkz --version` as a whole process (start, the program's start-up, the answer and the exit)
// against a minimal C++ program that prints a version, both started the same way in the same run.

#include "Lumapak/Platform/Environment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The median of `runs` starts of `name` from the build's bin folder, in milliseconds; -1 when one
// could not start or failed.
double MedianStartMilliseconds(const std::string& name, const std::vector<std::string>& arguments, int runs) {
    const auto program = (Lumapak::Platform::ExecutablePath().parent_path() / name).string();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto started = std::chrono::steady_clock::now();
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            break;
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    posix_spawn_file_actions_destroy(&actions);
    if (static_cast<int>(times.size()) != runs) {
        return -1;
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[static_cast<std::size_t>(runs / 2)];
}

void BM_VkzVersionProcessAgainstMinimalProgram(benchmark::State& bench) {
    for (auto _ : bench) {
        const double minimal = MedianStartMilliseconds("console_minimal_version", {}, 41);
        const double program = MedianStartMilliseconds("vkz", {"--version"}, 41);
        if (minimal < 0 || program < 0) {
            bench.SkipWithError("a program could not be started or failed");
            return;
        }
        bench.counters["minimal_ms"] = minimal;
        bench.counters["program_ms"] = program;
        bench.counters["ratio"] = program / minimal;
    }
}
BENCHMARK(BM_VkzVersionProcessAgainstMinimalProgram)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
