// Windows: the grandchild is this program started again with the stand-in's standard handles; it
// stays in the stand-in's job, as every process a job's member starts does.
#include "../Grandchild.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace Standin {

void StartGrandchild() {
    // 32768 wide characters hold the longest path Windows allows, terminator included.
    std::vector<wchar_t> self(32768);
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // When the path does not fit, GetModuleFileNameW returns the buffer size, so a length equal to
    // it means a cut path, and no grandchild is started.
    if (length == 0 || length >= self.size()) {
        return;
    }
    const std::wstring variable(GrandchildOfVariable,
                                GrandchildOfVariable + std::char_traits<char>::length(GrandchildOfVariable));
    // CreateProcessW gets no environment block below, so the child inherits this process's
    // variables. This one must be set by then: main looks for it first and goes to RunGrandchild.
    SetEnvironmentVariableW(variable.c_str(), std::to_wstring(GetCurrentProcessId()).c_str());
    std::wstring commandLine = L"\"" + std::wstring(self.data(), length) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (CreateProcessW(self.data(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &started)) {
        // Closing these handles does not end the grandchild.
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    SetEnvironmentVariableW(variable.c_str(), nullptr);
}

void WaitForEndOf(std::int64_t pid) {
    // The open handle keeps the process id from being reused during the wait.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return;
    }
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

} // namespace Standin
