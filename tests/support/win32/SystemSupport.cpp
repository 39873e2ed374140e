// The Windows half of the test support: processes, pipes and the forked child's stand-in.
#include "SystemSupport.h"
#include "ChildKill.h"
#include "Sandbox.h"
#include "TestSupport.h"

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/ProcessEnvironment.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace fs = std::filesystem;
using Lumapak::Platform::PathToUtf8;

namespace VkzTest {

namespace {

// The helper arguments that make a test program a forked child's stand-in; gtest leaves them be.
constexpr std::string_view kChildArgument = "--vkz-forked-child=";
constexpr std::string_view kTempDirArgument = "--vkz-first-temp-dir=";
constexpr std::string_view kChannelArgument = "--vkz-channel=";
constexpr std::string_view kReadyArgument = "--vkz-ready=";

HANDLE HandleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t ValueOf(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

std::intptr_t Number(std::string_view text) {
    std::intptr_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw std::runtime_error("bad helper argument " + std::string(text));
    }
    return value;
}

// What a stand-in was told: which ForkedChild of the case it is, where its parent's TempDir
// numbers started and the pipes of the Channels its parent had made.
struct StandIn {
    int child = 0;
    int firstTempDir = 0;
    // The event the stand-in sets once its replay reached the child's body.
    std::intptr_t ready = 0;
    std::map<int, std::pair<std::intptr_t, std::intptr_t>> channels;
};

// Read once from the command line, also by the static initialisers that run before main.
const std::optional<StandIn>& StandInRole() {
    static const std::optional<StandIn> role = [] {
        std::optional<StandIn> found;
        for (const std::string& argument : Lumapak::Platform::ProgramArguments(0, nullptr)) {
            const std::string_view text(argument);
            if (text.starts_with(kChildArgument)) {
                found.emplace().child = static_cast<int>(Number(text.substr(kChildArgument.size())));
            }
        }
        if (!found) {
            return found;
        }
        for (const std::string& argument : Lumapak::Platform::ProgramArguments(0, nullptr)) {
            std::string_view text(argument);
            if (text.starts_with(kTempDirArgument)) {
                found->firstTempDir = static_cast<int>(Number(text.substr(kTempDirArgument.size())));
            } else if (text.starts_with(kReadyArgument)) {
                found->ready = Number(text.substr(kReadyArgument.size()));
            } else if (text.starts_with(kChannelArgument)) {
                // <sequence>:<read handle>:<write handle>
                text.remove_prefix(kChannelArgument.size());
                const auto first = text.find(':');
                const auto second = text.find(':', first + 1);
                if (first == std::string_view::npos || second == std::string_view::npos) {
                    throw std::runtime_error("bad channel argument " + argument);
                }
                found->channels[static_cast<int>(Number(text.substr(0, first)))] = {
                    Number(text.substr(first + 1, second - first - 1)), Number(text.substr(second + 1))};
            }
        }
        return found;
    }();
    return role;
}

// The live state of the current case: how many Channels and ForkedChildren it made, and the
// number of its first TempDir. Started afresh when gtest reports another case.
struct CaseState {
    std::string name;
    int channels = 0;
    int children = 0;
    int firstTempDir = 0;
    // In a stand-in: true once its own child's body runs, so Channels act again.
    bool inBody = false;
    // The parent's live Channels, by sequence.
    std::map<int, const Channel*> live;
};

int gTempDirs = 0;

std::string CurrentCaseName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info == nullptr ? std::string() : std::string(info->test_suite_name()) + "." + info->name();
}

CaseState& Case() {
    static CaseState state;
    static bool first = true;
    const std::string name = CurrentCaseName();
    if (first || name != state.name) {
        first = false;
        state = CaseState{};
        state.name = name;
        state.firstTempDir = gTempDirs;
    }
    return state;
}

bool Replaying() { return StandInRole().has_value() && !Case().inBody; }

// One argument of a command line as the Windows rules split it back.
std::string Quoted(std::string_view argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::wstring Wide(std::string_view text) { return Lumapak::Platform::PathFromUtf8(text).wstring(); }

// The sandbox's known folders, for this process (the platform reads them from the shell, not the
// environment; only the temporary folder follows TMP, which the sandbox sets). Set once main runs,
// after every static initialiser of the platform.
class SandboxFolders : public ::testing::Environment {
public:
    void SetUp() override {
        using Lumapak::Platform::KnownFolder;
        const fs::path& root = VkzSandbox::Root();
        const std::pair<KnownFolder, fs::path> folders[] = {
            {KnownFolder::LocalApplicationData, root / "data"},
            {KnownFolder::UserProfile, root / "home"},
            {KnownFolder::ProgramData, root / "programdata"},
            {KnownFolder::Desktop, root / "home" / "Desktop"},
            {KnownFolder::Documents, root / "home" / "Documents"},
            {KnownFolder::Programs, root / "data" / "applications"},
        };
        for (const auto& [folder, path] : folders) {
            Lumapak::Platform::SetKnownFolderOverride(folder, path);
        }
    }
};

[[maybe_unused]] ::testing::Environment* const kSandboxFolders =
    ::testing::AddGlobalTestEnvironment(new SandboxFolders);

} // namespace

int Detail::NextTempDirNumber() {
    if (StandInRole() && gTempDirs < StandInRole()->firstTempDir) {
        gTempDirs = StandInRole()->firstTempDir;
    }
    (void)Case();
    return gTempDirs++;
}

bool Detail::IsForkedChildStandIn() { return StandInRole().has_value(); }

bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string SearchPathWith(const fs::path& folder) {
    std::string root = Lumapak::Platform::GetProcessVariable("SystemRoot").value_or("");
    if (root.empty()) {
        root = "C:\\Windows";
    }
    return PathToUtf8(folder) + ";" + root + "\\System32;" + root;
}
bool MachinePipesAreShared() { return true; }

void WriteExecutable(const fs::path& path, std::string_view content) { WriteFile(path, content); }

bool IsProcessRunning(int pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

bool RunsAsAdministrator() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    const bool checked = CheckTokenMembership(nullptr, administrators, &member) != FALSE;
    FreeSid(administrators);
    return checked && member != FALSE;
}

void KillProcess(int pid) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return;
    }
    TerminateProcess(process, 137);
    CloseHandle(process);
}

// Windows has no override of permission bits to give up.
bool DropFileAccessOverride() { return false; }

Channel::Channel() {
    CaseState& state = Case();
    sequence_ = state.channels++;
    if (StandInRole()) {
        if (const auto found = StandInRole()->channels.find(sequence_); found != StandInRole()->channels.end()) {
            read_ = found->second.first;
            write_ = found->second.second;
            return;
        }
    }
    // Inheritable, so a forked child's stand-in gets them; the parent names them on its command line.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) {
        throw std::runtime_error("cannot make a pipe");
    }
    read_ = ValueOf(read);
    write_ = ValueOf(write);
    state.live[sequence_] = this;
}

Channel::~Channel() {
    if (auto& live = Case().live; live.contains(sequence_) && live[sequence_] == this) {
        live.erase(sequence_);
    }
    CloseHandle(HandleOf(read_));
    CloseHandle(HandleOf(write_));
}

void Channel::Send(char byte) {
    if (Replaying()) {
        return; // the parent sent it already
    }
    DWORD written = 0;
    if (!::WriteFile(HandleOf(write_), &byte, 1, &written, nullptr) || written != 1) {
        throw std::runtime_error("cannot write to the channel");
    }
}

char Channel::Receive() {
    if (Replaying()) {
        return '.'; // the parent received it already
    }
    char byte = 0;
    DWORD got = 0;
    if (!::ReadFile(HandleOf(read_), &byte, 1, &got, nullptr) || got != 1) {
        throw std::runtime_error("the channel was closed");
    }
    return byte;
}

ForkedChild::ForkedChild(const std::function<int()>& body) {
    CaseState& state = Case();
    const int index = state.children++;
    if (const auto& role = StandInRole()) {
        if (index != role->child) {
            return; // an earlier child, which the parent started
        }
        state.inBody = true;
        SetEvent(HandleOf(role->ready));
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 99;
        }
        std::fflush(nullptr);
        // No atexit handlers or static destructors: the sandbox and the folders are the parent's.
        std::_Exit(code);
    }
    // Set by the stand-in when its replay reaches this child, so the parent goes on only once the
    // replay's own steps are done, as a forked child starts from the parent's state at the fork.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE ready = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    if (ready == nullptr) {
        throw std::runtime_error("cannot make the child's ready event");
    }
    const fs::path program = Lumapak::Platform::ExecutablePath();
    std::string line = Quoted(PathToUtf8(program)) + " " + Quoted("--gtest_filter=" + state.name) +
                       " --gtest_brief=1 " + std::string(kChildArgument) + std::to_string(index) + " " +
                       std::string(kTempDirArgument) + std::to_string(state.firstTempDir) + " " +
                       std::string(kReadyArgument) + std::to_string(ValueOf(ready));
    for (const auto& [sequence, channel] : state.live) {
        line += " " + std::string(kChannelArgument) + std::to_string(sequence) + ":" + std::to_string(channel->read_) +
                ":" + std::to_string(channel->write_);
    }
    std::wstring command = Wide(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::fflush(nullptr);
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        const DWORD error = GetLastError();
        CloseHandle(ready);
        throw std::runtime_error("cannot start the child: error " + std::to_string(error));
    }
    CloseHandle(process.hThread);
    // Either the replay got there or the child ended before (its Wait then tells).
    const HANDLE either[] = {ready, process.hProcess};
    WaitForMultipleObjects(2, either, FALSE, INFINITE);
    CloseHandle(ready);
    pid_ = static_cast<int>(process.dwProcessId);
    handle_ = ValueOf(process.hProcess);
}

ForkedChild::~ForkedChild() {
    if (pid_ > 0) {
        Wait();
    }
}

int ForkedChild::Wait() {
    if (pid_ <= 0) {
        return 0; // not started here: a stand-in's earlier child
    }
    const HANDLE process = HandleOf(handle_);
    DWORD code = 1;
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) {
        throw std::runtime_error("cannot wait for the child");
    }
    CloseHandle(process);
    pid_ = -1;
    handle_ = 0;
    return static_cast<int>(code);
}

void KillChild(int pid) {
    if (pid <= 0) {
        return;
    }
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process != nullptr) {
        TerminateProcess(process, 128 + 9);
        CloseHandle(process);
    }
}

} // namespace VkzTest
