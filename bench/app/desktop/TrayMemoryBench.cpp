// Resident memory of the desktop program resting after its start-up scan, against the minimal Qt
// program of one window and a tray icon (desktop_minimal_tray), both whole processes in the same run,
// offscreen. The goal: at most 2 times the minimal one. Without a tray host (offscreen has none) the
// program and the minimal one keep their windows, as both would on a desktop without a tray.

#include "BenchSandbox.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "VKZ/UpdateManager/Core/StateStore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path Beside(const char* name) { return Lumapak::Platform::ExecutablePath().parent_path() / name; }

struct Child {
    pid_t pid = -1;
    int output = -1;
};

// Starts the program offscreen with its standard output on a pipe and the data folder given.
Child Start(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& data) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return {};
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Child child;
    if (::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    child.output = pipe[0];
    return child;
}

void Stop(Child& child) {
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
    }
    if (child.output >= 0) {
        ::close(child.output);
    }
    child = {};
}

// A field of the process's status in KiB (VmRSS, all resident pages; RssAnon, those backed by no
// file, which the system cannot drop and read again); none when it is gone.
std::optional<long> StatusKiB(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return std::nullopt;
}

struct Resident {
    std::optional<long> AllKiB;
    std::optional<long> AnonymousKiB;
};

Resident ResidentOf(pid_t pid) { return {StatusKiB(pid, "VmRSS"), StatusKiB(pid, "RssAnon")}; }

bool WaitForReadyLine(const Child& child, std::chrono::seconds limit) {
    pollfd descriptor{child.output, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) <= 0) {
        return false;
    }
    char buffer[64];
    return ::read(child.output, buffer, sizeof buffer) > 0;
}

// The start-up scan has ended once the state file records a check.
bool WaitForFirstCheck(const fs::path& stateFile, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // A file not written yet reads as empty.
        std::string text;
        Lumapak::Platform::ReadWholeFile(stateFile, text);
        if (text.find("\"LastCheck\": \"") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

void BM_RestingResidentMemoryAgainstMinimalTrayProgram(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        const fs::path data = VkzBench::SandboxRoot() / ("tray-memory-" + std::to_string(run++));
        fs::create_directories(data);

        Child minimal = Start(Beside("desktop_minimal_tray"), {}, data / "minimal");
        if (minimal.pid < 0 || !WaitForReadyLine(minimal, 30s)) {
            Stop(minimal);
            state.SkipWithError("the minimal program did not start");
            return;
        }
        std::this_thread::sleep_for(1s);
        const auto minimalKiB = ResidentOf(minimal.pid);
        Stop(minimal);

        Child program = Start(Beside("VKZ.UpdateManager"), {"--tray"}, data / "program");
        const fs::path stateFile = data / "program" / "Morvane Solutions" / "VKZUpdateManager" / "VKZ" /
                                   VKZ::UpdateManager::Core::StateStore::StateFileName;
        if (program.pid < 0 || !WaitForFirstCheck(stateFile, 120s)) {
            Stop(program);
            state.SkipWithError("the program did not finish its start-up scan");
            return;
        }
        std::this_thread::sleep_for(1s);
        const auto programKiB = ResidentOf(program.pid);
        Stop(program);

        if (!minimalKiB.AllKiB || !programKiB.AllKiB || !minimalKiB.AnonymousKiB || !programKiB.AnonymousKiB) {
            state.SkipWithError("a process ended before it was measured");
            return;
        }
        state.counters["minimal_MiB"] = static_cast<double>(*minimalKiB.AllKiB) / 1024.0;
        state.counters["program_MiB"] = static_cast<double>(*programKiB.AllKiB) / 1024.0;
        state.counters["ratio"] = static_cast<double>(*programKiB.AllKiB) / static_cast<double>(*minimalKiB.AllKiB);
        // The part of each that no file backs, beside the goal's measure.
        state.counters["minimal_anon_MiB"] = static_cast<double>(*minimalKiB.AnonymousKiB) / 1024.0;
        state.counters["program_anon_MiB"] = static_cast<double>(*programKiB.AnonymousKiB) / 1024.0;
    }
}
BENCHMARK(BM_RestingResidentMemoryAgainstMinimalTrayProgram)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

} // namespace
