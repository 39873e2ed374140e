/*
 * Finds other processes by program name and lets the caller wait for them, ask them to close or
 * kill them. A search walks a system snapshot and opens a handle to each match; the resulting
 * object owns that handle and closes it when destroyed. Waits and kills go through the handle,
 * while closing windows goes by the stored id, which the system does not reuse as long as the
 * handle is open. Killing a tree takes new snapshots as it goes and ties children to parents by
 * parent id and creation time.
 */
#include "Lumapak/Platform/RunningProcess.h"

#include "src/AsciiText.h"
#include "src/win32/UniqueHandle.h"
#include "src/win32/WaitOrStop.h"
#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <tlhelp32.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace Lumapak::Platform {

using detail::UniqueHandle;

namespace {

// Exit code of a killed process: what a kill gives on Linux too (128 + the kill signal).
constexpr UINT kKilledExitCode = 137;

// Waiting needs the first right, killing the second, and reading the id and creation time the
// third. They are asked for together, so a process that refuses one of them cannot be opened at
// all, and both the search and the tree kill pass over it.
constexpr DWORD kAccess = SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;

struct Entry {
    DWORD pid;
    DWORD parent;
    std::wstring name;
};

std::vector<Entry> ListProcesses() {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        throw std::system_error(detail::LastError(), "Cannot list the processes");
    }
    std::vector<Entry> entries;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    }
    return entries;
}

ULONGLONG CreationTime(HANDLE process) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    // The two halves form one number, so times compare with a plain <: high 2 and low 5 give 2 *
    // 4294967296 + 5 = 8589934597.
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool Exited(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

void Terminate(HANDLE process) {
    // Ending a process that is already gone fails, but the goal is reached, so only a failure with
    // the process still running is raised.
    if (!TerminateProcess(process, kKilledExitCode) && !Exited(process)) {
        throw std::system_error(detail::LastError(), "Cannot kill a process");
    }
}

// Kills the process, then looks up its children and does the same to each: a process is dead
// before its children are listed, so none can start another that escapes. A child is one whose
// parent id is the process's and that was made after it, so a reused id is never taken for one.
void KillTree(HANDLE root) {
    const DWORD rootPid = GetProcessId(root);
    Terminate(root);
    std::vector<std::pair<DWORD, ULONGLONG>> parents{{rootPid, CreationTime(root)}};
    const DWORD self = GetCurrentProcessId();
    while (!parents.empty()) {
        const auto [parentPid, parentCreated] = parents.back();
        parents.pop_back();
        // Listed anew for each parent, after that parent was ended, so children it started late
        // are seen too.
        for (const auto& entry : ListProcesses()) {
            // This process may itself descend from the root; it is skipped, and so its own
            // children are never looked up.
            if (entry.parent != parentPid || entry.pid == self || entry.pid == parentPid) {
                continue;
            }
            UniqueHandle child(OpenProcess(kAccess, FALSE, entry.pid));
            if (!child) {
                continue;
            }
            const ULONGLONG created = CreationTime(child.Get());
            // With a parent made at 500, an entry made at 300 belongs to an earlier holder of the
            // parent's id and is left alone; equal times count as a child.
            if (created < parentCreated || Exited(child.Get())) {
                continue;
            }
            Terminate(child.Get());
            parents.emplace_back(entry.pid, created);
        }
    }
}

HANDLE Handle(NativeHandle value) { return detail::ToHandle(value); }

} // namespace

RunningProcess::~RunningProcess() {
    if (pidfd_ != ClosedNativeHandle) {
        CloseHandle(Handle(pidfd_));
    }
}

// The source keeps id 0 and no handle, so its destructor closes nothing and the handle has one
// owner.
RunningProcess::RunningProcess(RunningProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), pidfd_(std::exchange(other.pidfd_, ClosedNativeHandle)) {}

RunningProcess& RunningProcess::operator=(RunningProcess&& other) noexcept {
    // Without this check, moving an object to itself would close the handle it is meant to keep.
    if (this != &other) {
        if (pidfd_ != ClosedNativeHandle) {
            CloseHandle(Handle(pidfd_));
        }
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::exchange(other.pidfd_, ClosedNativeHandle);
    }
    return *this;
}

std::vector<RunningProcess> RunningProcess::GetProcessesByName(std::string_view name) {
    std::vector<RunningProcess> found;
    if (name.empty()) {
        return found;
    }
    const DWORD self = GetCurrentProcessId();
    for (const auto& entry : ListProcesses()) {
        if (entry.pid == self || entry.pid == 0) {
            continue;
        }
        // The listing names the program file ("tool.exe"); the name without its extension is the
        // process's own name.
        const std::string file = detail::Narrow(entry.name);
        // Only the last extension is cut: "my.tool.exe" is found as "my.tool.exe" or "my.tool",
        // not as "my".
        const auto dot = file.rfind('.');
        const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
        if (!Detail::EqualsAsciiIgnoreCase(file, name) && !Detail::EqualsAsciiIgnoreCase(stem, name)) {
            continue;
        }
        const HANDLE process = OpenProcess(kAccess, FALSE, entry.pid);
        if (process != nullptr) {
            found.push_back(RunningProcess(static_cast<int>(entry.pid), detail::FromHandle(process)));
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.pid_ < b.pid_; });
    return found;
}

bool RunningProcess::HasExited() const { return Exited(Handle(pidfd_)); }

namespace {

struct CloseRequest {
    DWORD pid;
    bool sent;
};

BOOL CALLBACK AskWindowToClose(HWND window, LPARAM context) {
    auto& request = *reinterpret_cast<CloseRequest*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Windows owned by another window, such as most dialogs, are left out.
    if (owner == request.pid && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
        request.sent = PostMessageW(window, WM_CLOSE, 0, 0) != FALSE || request.sent;
    }
    // TRUE keeps the enumeration going, so further windows of the process are reached as well.
    return TRUE;
}

} // namespace

void RunningProcess::CloseMainWindow() {
    // What closing its main window by hand does: a close message to each of its visible top-level
    // windows. A process without a window is not asked.
    CloseRequest request{static_cast<DWORD>(pid_), false};
    EnumWindows(&AskWindowToClose, reinterpret_cast<LPARAM>(&request));
}

bool RunningProcess::WaitForExit(std::chrono::nanoseconds timeout, std::stop_token stop) const {
    // Rounded up, so 1 ns waits 1 ms instead of merely polling; a negative timeout becomes 0.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(timeout, timeout.zero())).count();
    // INFINITE is 4294967295, so longer timeouts are capped at 4294967294 ms, about 49.7 days, and
    // a finite timeout never turns into an endless wait.
    const DWORD wait =
        milliseconds >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
    const HANDLE process = Handle(pidfd_);
    const DWORD result = detail::WaitOrStop(&process, 1, wait, stop);
    if (result == WAIT_FAILED) {
        throw std::system_error(detail::LastError(), "Cannot wait for a process");
    }
    return result == WAIT_OBJECT_0;
}

void RunningProcess::Kill(bool entireProcessTree) {
    const HANDLE process = Handle(pidfd_);
    // Once the process has ended this does nothing, even for a tree: its children are not looked
    // for.
    if (Exited(process)) {
        return;
    }
    if (entireProcessTree) {
        KillTree(process);
    } else {
        Terminate(process);
    }
}

} // namespace Lumapak::Platform
