// A status-like command forwarded over the command pipe to a live server, as the console program
// does it: every iteration runs a whole client process (vkz-pipe-peer send, over the console
// program's pipe client) against one server process (vkz-pipe-peer serve) started beforehand.

#include "BenchSandbox.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "VKZ/UpdateManager/Core/CliPipe.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts one server process whose standard input is a pipe, waits for its socket to appear, then
// times whole client processes that each send "status" to it. Spawn and WaitFor serve both kinds
// of process: one yields the pid, the other turns the way it ended into a number. The server lives
// on between iterations, and the pipe's write end is closed before it is waited for.
extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string& PeerProgram() {
    static const std::string program = (Lumapak::Platform::ExecutablePath().parent_path() / "vkz-pipe-peer").string();
    return program;
}

// At least one null must close the words, as posix_spawn reads up to the first; a negative input
// leaves standard input inherited.
pid_t Spawn(std::array<const char*, 5> argv, int input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, PeerProgram().c_str(), &actions, nullptr, const_cast<char* const*>(argv.data()), environ) !=
        0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An end by signal has no exit code and becomes 128, which the caller's test against 0 takes
    // as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void BM_ForwardedStatusCommand(benchmark::State& state) {
    const fs::path folder = VkzBench::SandboxRoot() / "pipe-bench" / "VKZ";
    const std::string path = folder.string();
    int input[2];
    // Close-on-exec keeps the write end out of the server, where a copy would hold off the end of
    // its own input.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const pid_t server = Spawn({PeerProgram().c_str(), "serve", path.c_str(), nullptr, nullptr}, input[0]);
    ::close(input[0]);
    const auto socket = Lumapak::Platform::LocalSocketPath(VKZ::UpdateManager::Core::CliPipe::Name(folder));
    // Waits at most 500 times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto _ : state) {
        const int code = WaitFor(Spawn({PeerProgram().c_str(), "send", path.c_str(), "status", nullptr}, -1));
        if (code != 0) {
            state.SkipWithError("the forwarded command failed");
            break;
        }
    }
    ::close(input[1]);
    WaitFor(server);
}
BENCHMARK(BM_ForwardedStatusCommand)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
