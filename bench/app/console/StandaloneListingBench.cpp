// A standalone `vkz list --manager npm` (no desktop program running) as a whole process, against the
// same npm runs one after another in a shell. Each iteration runs both; the manual time is the
// listing's, and the counter "ratio" is the listing's time over the shell's (the goal: at most 1.05).
// Needs npm on the search path.

#include "Lumapak/Platform/Environment.h"

#include "FloorRatio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The seconds the process took, or a negative value when it could not start or did not end with 0.
double RunTimed(std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (auto& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv.front().c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

void BM_StandaloneNpmListingAgainstTheShell(benchmark::State& state) {
    // The npm runs of the listing: its version, the installed packages, the outdated ones.
    const std::vector<std::string> shell{
        "/bin/sh", "-c",
        "npm --version >/dev/null && npm list --json --global >/dev/null; npm outdated --json --global >/dev/null; "
        "exit 0"};
    if (RunTimed({"/bin/sh", "-c", "command -v npm >/dev/null"}) < 0) {
        state.SkipWithError("npm is not on the search path");
        return;
    }
    const std::string vkz = (Lumapak::Platform::ExecutablePath().parent_path() / "vkz").string();
    VkzBench::FloorRatio ratio;
    for (auto _ : state) {
        const double own = RunTimed({vkz, "list", "--manager", "npm"});
        const double same = RunTimed(shell);
        if (own < 0 || same < 0) {
            state.SkipWithError("the listing or the shell's npm runs failed");
            break;
        }
        state.SetIterationTime(own);
        ratio.Add(own, same);
    }
    ratio.Report(state, "shell_ms");
}
BENCHMARK(BM_StandaloneNpmListingAgainstTheShell)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace
