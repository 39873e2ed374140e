// Start to the first shown window of the whole desktop program, against the minimal Qt program of one
// window and a tray icon (desktop_minimal_tray), both started as processes in the same X server
// (run under xvfb-run; without a display the benchmark is skipped). A window counts as shown when
// the X server maps it. The goal: at most 1.5 times the minimal one.

#include "BenchSandbox.h"
#include "Lumapak/Platform/Environment.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct XConnection {
    xcb_connection_t* connection = nullptr;
    explicit XConnection() : connection(xcb_connect(nullptr, nullptr)) {}
    ~XConnection() { xcb_disconnect(connection); }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    bool Usable() const { return connection != nullptr && xcb_connection_has_error(connection) == 0; }
};

// Asks the X server for the root window's structure events, so every top-level map is seen.
void WatchTopLevelMaps(xcb_connection_t* connection) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

// Waits for the first map of a window that is not override-redirect (menus, tooltips); false after
// the limit.
bool WaitForFirstMap(xcb_connection_t* connection, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    const int descriptor = xcb_get_file_descriptor(connection);
    while (Clock::now() < end) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect == 0) {
                return true;
            }
        }
        pollfd wait{descriptor, POLLIN, 0};
        ::poll(&wait, 1, 5);
    }
    return false;
}

pid_t Start(const fs::path& program, const fs::path& data) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Milliseconds from the start of the program to its first mapped window; negative when none came.
double FirstMapMilliseconds(const char* name, const fs::path& data) {
    XConnection x;
    if (!x.Usable()) {
        return -1;
    }
    WatchTopLevelMaps(x.connection);
    const auto started = Clock::now();
    const pid_t pid = Start(Lumapak::Platform::ExecutablePath().parent_path() / name, data);
    const bool mapped = pid > 0 && WaitForFirstMap(x.connection, std::chrono::seconds(60));
    const auto elapsed = Clock::now() - started;
    Stop(pid);
    return mapped ? std::chrono::duration<double, std::milli>(elapsed).count() : -1;
}

void BM_ProgramStartToFirstWindowAgainstMinimalTrayProgram(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X server: run under xvfb-run");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        const fs::path data = VkzBench::SandboxRoot() / ("first-window-" + std::to_string(run++));
        fs::create_directories(data);
        const double minimal = FirstMapMilliseconds("desktop_minimal_tray", data / "minimal");
        const double program = FirstMapMilliseconds("VKZ.UpdateManager", data / "program");
        if (minimal < 0 || program < 0) {
            state.SkipWithError("a program showed no window");
            return;
        }
        state.counters["minimal_ms"] = minimal;
        state.counters["program_ms"] = program;
        state.counters["ratio"] = program / minimal;
    }
}
BENCHMARK(BM_ProgramStartToFirstWindowAgainstMinimalTrayProgram)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

} // namespace
