#include "Lumapak/Platform/Process.h"

#include "Lumapak/Platform/CommandLine.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/ExitCode.h"
#include "Lumapak/Platform/PathText.h"

#include "src/Process/TextCodec.h"
#include "src/win32/Process/ChildPipes.h"
#include "src/win32/Process/ProcessAdoption.h"
#include "src/win32/UniqueHandle.h"
#include "src/win32/WaitOrStop.h"
#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace Lumapak::Platform {

using detail::UniqueHandle;

std::map<std::string, std::string>& ProcessStartInfo::Environment() {
    if (!environment_) {
        environment_ = GetEnvironmentVariables();
    }
    return *environment_;
}

// The child's process handle and the job that holds it and all it starts. Its exit is recorded by
// whoever sees it first: a call on the object or the system's wait on the handle.
struct Process::ExitState {
    using Callbacks = std::vector<std::pair<std::uint64_t, std::function<void()>>>;

    ExitState(int childPid, UniqueHandle childProcess, UniqueHandle childJob)
        : pid(childPid), process(std::move(childProcess)), job(std::move(childJob)) {}

    std::mutex mutex;
    std::condition_variable_any changed;
    const int pid;
    const UniqueHandle process;
    const UniqueHandle job;
    // The system's wait for the end; set under the lock before the wait can finish.
    HANDLE wait = nullptr;
    bool exited = false;
    // Killed by this object: its code is the kill's, whatever side file it left.
    bool killed = false;
    int exitCode = 0;
    std::uint64_t nextKey = 1;
    Callbacks callbacks;

    // With `mutex` held: true when the child has exited, recording its end when it has just
    // happened; the exit callbacks then move to `due`, to be run after the lock is let go.
    bool CheckLocked(Callbacks& due) {
        if (exited) {
            return true;
        }
        if (WaitForSingleObject(process.Get(), 0) != WAIT_OBJECT_0) {
            return false;
        }
        DWORD code = 0;
        GetExitCodeProcess(process.Get(), &code);
        exitCode = static_cast<int>(code);
        if (!killed) {
            exitCode = TakeWideExitCode(pid).value_or(exitCode);
        }
        exited = true;
        due.swap(callbacks);
        return true;
    }
    void Finish(Callbacks& due) noexcept {
        changed.notify_all();
        for (auto& [key, callback] : due) {
            try {
                callback();
            } catch (...) {
            }
        }
    }
    bool Check() {
        Callbacks due;
        bool done = false;
        {
            std::lock_guard lock(mutex);
            done = CheckLocked(due);
        }
        Finish(due);
        return done;
    }
};

namespace {

// Exit code of a killed child: what a kill gives on Linux too (128 + the kill signal).
constexpr UINT kKilledExitCode = 137;

[[noreturn]] void ThrowLastError(const std::string& what) { throw std::system_error(detail::LastError(), what); }

bool HasFolderPart(const std::wstring& name) { return name.find_first_of(L"\\/:") != std::wstring::npos; }

bool IsProgramFile(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A name with a folder part counts from this process's current folder; a bare name is looked up
// in the folders of PATH only (never in the current folder or the system folders first, as the
// system's own search would), with ".exe" added when it has no extension.
std::filesystem::path ResolveProgram(const std::filesystem::path& fileName) {
    if (HasFolderPart(fileName.native())) {
        return std::filesystem::absolute(fileName);
    }
    std::filesystem::path name = fileName;
    if (!name.has_extension()) {
        name += L".exe";
    }
    const std::string path = GetEnvironmentVariable("PATH").value_or("");
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(';', start), path.size());
        std::string_view folder(path.data() + start, end - start);
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (!folder.empty()) {
            const auto candidate = PathFromUtf8(folder) / name;
            if (IsProgramFile(candidate)) {
                return std::filesystem::absolute(candidate);
            }
        }
        start = end + 1;
    }
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "Cannot start \"" + PathToUtf8(fileName) + "\": no such program on the search path");
}

bool IsBatchFile(const std::filesystem::path& program) {
    std::wstring extension = program.extension().native();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return extension == L".cmd" || extension == L".bat";
}

std::filesystem::path CommandInterpreter() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        ThrowLastError("Cannot find the command interpreter");
    }
    return std::filesystem::path(std::wstring(folder, length)) / L"cmd.exe";
}

// The block CreateProcessW takes: "NAME=value" entries sorted by name without regard to letter
// case, as the system keeps its own, each ended by a null and the block by one more.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& variables) {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    entries.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        entries.emplace_back(detail::Widen(name), detail::Widen(value));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return CompareStringOrdinal(a.first.data(), static_cast<int>(a.first.size()), b.first.data(),
                                    static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& [name, value] : entries) {
        block += name;
        block += L'=';
        block += value;
        block += L'\0';
    }
    if (entries.empty()) {
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The attribute list that limits what the child inherits to the handles given.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        if (handles_.empty()) {
            return;
        }
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            ThrowLastError("Cannot prepare a process start");
        }
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ThrowLastError("Cannot prepare a process start");
        }
    }
    ~InheritedHandles() {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }
    bool Any() const { return !handles_.empty(); }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// An inheritable copy of one of this process's own standard handles, for a stream that is not
// redirected; none when this process has no such stream.
UniqueHandle InheritableOwn(DWORD which) {
    const HANDLE own = GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) {
        return {};
    }
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    return UniqueHandle(copy);
}

void CALLBACK ChildEnded(void* context, BOOLEAN) {
    // The wait holds a reference to the state until it has run.
    std::unique_ptr<std::shared_ptr<Process::ExitState>> state(
        static_cast<std::shared_ptr<Process::ExitState>*>(context));
    auto& ended = **state;
    ended.Check();
    // The wait ran once and is done; it is let go here, on its own thread, where letting go does
    // not wait for it.
    HANDLE wait = nullptr;
    {
        std::lock_guard lock(ended.mutex);
        wait = std::exchange(ended.wait, nullptr);
    }
    if (wait != nullptr) {
        UnregisterWaitEx(wait, nullptr);
    }
}

// Has the system record the child's end as soon as it happens.
void WatchExit(const std::shared_ptr<Process::ExitState>& state) {
    // The lock keeps the wait from finishing before its handle is stored.
    std::lock_guard lock(state->mutex);
    auto* context = new std::shared_ptr<Process::ExitState>(state);
    if (!RegisterWaitForSingleObject(&state->wait, state->process.Get(), &ChildEnded, context, INFINITE,
                                     WT_EXECUTEONLYONCE)) {
        delete context;
        state->wait = nullptr;
    }
}

} // namespace

Process::Process() = default;
Process::Process(ProcessStartInfo startInfo) : startInfo_(std::move(startInfo)) {}
Process::~Process() = default;

bool Process::HasStarted() const noexcept { return state_ != nullptr; }

Process::ExitState& Process::Started() const {
    if (!state_) {
        throw ProcessStateError("No process is associated with this object.");
    }
    return *state_;
}

bool Process::Start() {
    const auto& info = startInfo_;
    if (state_) {
        throw ProcessStateError("The process has already been started.");
    }
    if (info.UseShellExecute) {
        throw ProcessStateError("Programs are never started through the shell; start the program itself.");
    }
    if (info.FileName.empty()) {
        throw ProcessStateError("Cannot start a process because no program file has been given.");
    }
    if (!info.Arguments.empty() && !info.ArgumentList.empty()) {
        throw ProcessStateError("Only one of the argument text and the argument list may be given.");
    }
    std::optional<detail::TextEncoder> inputCheck;
    std::optional<detail::TextDecoder> outputCheck;
    std::optional<detail::TextDecoder> errorCheck;
    if (info.RedirectStandardInput) {
        inputCheck.emplace(info.StandardInputEncoding);
    }
    if (info.RedirectStandardOutput) {
        outputCheck.emplace(info.StandardOutputEncoding);
    }
    if (info.RedirectStandardError) {
        errorCheck.emplace(info.StandardErrorEncoding);
    }

    const auto program = ResolveProgram(info.FileName);
    const std::string programText = PathToUtf8(program);
    if (!IsProgramFile(program)) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "Cannot start \"" + programText + "\"");
    }
    if (!info.WorkingDirectory.empty() && !std::filesystem::is_directory(info.WorkingDirectory)) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "Cannot start \"" + programText + "\": the working folder \"" +
                                    PathToUtf8(info.WorkingDirectory) + "\" does not exist");
    }

    std::vector<std::string> arguments = info.ArgumentList;
    if (info.ArgumentList.empty()) {
        arguments = SplitWindowsArguments(info.Arguments);
    }
    std::filesystem::path application = program;
    std::wstring commandLine;
    if (IsBatchFile(program)) {
        // A batch file runs in the command interpreter, which reads the line by rules of its own.
        // /d: no AutoRun commands; /v:off: ! stays literal; /s /c: the outer quotes are dropped and
        // the rest is run as written.
        application = CommandInterpreter();
        std::string line = JoinBatchArguments({programText});
        if (!arguments.empty()) {
            line += ' ' + JoinBatchArguments(arguments);
        }
        commandLine = detail::Widen("\"" + PathToUtf8(application) + "\" /d /v:off /s /c \"" + line + "\"");
    } else {
        std::string line = "\"" + programText + "\"";
        if (!arguments.empty()) {
            line += ' ' + JoinWindowsArguments(arguments);
        }
        commandLine = detail::Widen(line);
    }

    std::wstring environment;
    if (info.environment_) {
        environment = EnvironmentBlock(*info.environment_);
    }

    detail::ChildPipe input;
    detail::ChildPipe output;
    detail::ChildPipe error;
    UniqueHandle ownInput;
    UniqueHandle ownOutput;
    UniqueHandle ownError;
    if (info.RedirectStandardInput) {
        input = detail::MakeChildPipe(detail::PipeDirection::ToChild);
    } else {
        ownInput = InheritableOwn(STD_INPUT_HANDLE);
    }
    if (info.RedirectStandardOutput) {
        output = detail::MakeChildPipe(detail::PipeDirection::FromChild);
    } else {
        ownOutput = InheritableOwn(STD_OUTPUT_HANDLE);
    }
    if (info.RedirectStandardError) {
        error = detail::MakeChildPipe(detail::PipeDirection::FromChild);
    } else {
        ownError = InheritableOwn(STD_ERROR_HANDLE);
    }
    const HANDLE childInput = info.RedirectStandardInput ? input.child.Get() : ownInput.Get();
    const HANDLE childOutput = info.RedirectStandardOutput ? output.child.Get() : ownOutput.Get();
    const HANDLE childError = info.RedirectStandardError ? error.child.Get() : ownError.Get();
    // The child inherits these three and nothing else, whatever other handles of ours are
    // inheritable; one handle may stand for two streams but is listed once.
    std::vector<HANDLE> inherited;
    for (const HANDLE handle : {childInput, childOutput, childError}) {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr &&
            std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    InheritedHandles attributes(inherited);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput;
    startup.StartupInfo.hStdOutput = childOutput;
    startup.StartupInfo.hStdError = childError;
    startup.lpAttributeList = attributes.Get();

    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        ThrowLastError("Cannot make a job for a process");
    }

    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (attributes.Any()) {
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    if (info.CreateNoWindow) {
        flags |= CREATE_NO_WINDOW;
    }
    const std::wstring folder = info.WorkingDirectory.empty() ? std::wstring() : info.WorkingDirectory.native();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, attributes.Any() ? TRUE : FALSE,
                        flags, environment.empty() ? nullptr : environment.data(),
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started)) {
        ThrowLastError("Cannot start \"" + programText + "\"");
    }
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    // In the job before its first instruction, so that everything it starts is in the job too.
    if (!AssignProcessToJobObject(job.Get(), process.Get())) {
        const auto assignError = detail::LastError();
        TerminateProcess(process.Get(), kKilledExitCode);
        throw std::system_error(assignError, "Cannot watch the started process");
    }
    if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
        const auto resumeError = detail::LastError();
        TerminateJobObject(job.Get(), kKilledExitCode);
        throw std::system_error(resumeError, "Cannot let \"" + programText + "\" run");
    }
    thread.Reset();

    // The child's ends belong to the child now.
    input.child.Reset();
    output.child.Reset();
    error.child.Reset();
    if (info.RedirectStandardInput) {
        input_ =
            std::make_shared<ProcessInputWriter>(detail::FromHandle(input.own.Release()), info.StandardInputEncoding);
    }
    if (info.RedirectStandardOutput) {
        output_ = std::make_shared<ProcessOutputReader>(detail::FromHandle(output.own.Release()),
                                                        info.StandardOutputEncoding);
    }
    if (info.RedirectStandardError) {
        error_ =
            std::make_shared<ProcessOutputReader>(detail::FromHandle(error.own.Release()), info.StandardErrorEncoding);
    }
    auto state = std::make_shared<ExitState>(static_cast<int>(started.dwProcessId), std::move(process), std::move(job));
    WatchExit(state);
    state_ = std::move(state);
    return true;
}

std::shared_ptr<Process> detail::ProcessAdoption::Adopt(HANDLE handle) {
    UniqueHandle process(handle);
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (job && !AssignProcessToJobObject(job.Get(), process.Get())) {
        job.Reset();
    }
    auto state = std::make_shared<Process::ExitState>(static_cast<int>(GetProcessId(process.Get())), std::move(process),
                                                      std::move(job));
    WatchExit(state);
    auto adopted = std::make_shared<Process>();
    adopted->state_ = std::move(state);
    return adopted;
}

int Process::Id() const { return Started().pid; }

bool Process::HasExited() const { return Started().Check(); }

int Process::ExitCode() const {
    auto& state = Started();
    if (!state.Check()) {
        throw ProcessStateError("The process has not exited yet.");
    }
    std::lock_guard lock(state.mutex);
    return state.exitCode;
}

void Process::WaitForExit() const {
    auto& state = Started();
    WaitForSingleObject(state.process.Get(), INFINITE);
    state.Check();
}

bool Process::WaitForExit(std::chrono::nanoseconds timeout) const {
    auto& state = Started();
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(timeout, timeout.zero())).count();
    const DWORD wait =
        milliseconds >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
    WaitForSingleObject(state.process.Get(), wait);
    return state.Check();
}

bool Process::WaitForExit(std::stop_token stop) const {
    auto& state = Started();
    const HANDLE process = state.process.Get();
    detail::WaitOrStop(&process, 1, INFINITE, stop);
    return state.Check();
}

std::uint64_t Process::OnExited(std::function<void()> callback) {
    auto& state = Started();
    ExitState::Callbacks due;
    {
        std::lock_guard lock(state.mutex);
        if (!state.CheckLocked(due)) {
            const auto key = state.nextKey++;
            state.callbacks.emplace_back(key, std::move(callback));
            return key;
        }
    }
    state.Finish(due);
    callback();
    return 0;
}

void Process::RemoveExitedCallback(std::uint64_t key) {
    if (!state_ || key == 0) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->callbacks, [key](const auto& entry) { return entry.first == key; });
}

void Process::Kill(bool entireProcessTree) {
    auto& state = Started();
    ExitState::Callbacks due;
    {
        std::lock_guard lock(state.mutex);
        if (!state.CheckLocked(due)) {
            // The job holds the child and everything started below it, whether or not the
            // processes in between still run.
            // A process the shell started may be in no job of ours: then it alone is ended.
            const bool killed = entireProcessTree && state.job ? TerminateJobObject(state.job.Get(), kKilledExitCode)
                                                               : TerminateProcess(state.process.Get(), kKilledExitCode);
            if (!killed && WaitForSingleObject(state.process.Get(), 0) != WAIT_OBJECT_0) {
                ThrowLastError("Cannot kill a child process");
            }
            state.killed = killed;
        }
    }
    state.Finish(due);
}

bool Process::KillLeftInGroup() {
    auto& state = Started();
    if (!HasExited()) {
        return false;
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!state.job ||
        !QueryInformationJobObject(state.job.Get(), JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                   nullptr) ||
        accounting.ActiveProcesses == 0) {
        return false;
    }
    return TerminateJobObject(state.job.Get(), kKilledExitCode) != FALSE;
}

std::shared_ptr<ProcessInputWriter> Process::StandardInput() const {
    Started();
    if (!input_) {
        throw ProcessStateError("The standard input has not been redirected.");
    }
    return input_;
}

std::shared_ptr<ProcessOutputReader> Process::StandardOutput() const {
    Started();
    if (!output_) {
        throw ProcessStateError("The standard output has not been redirected.");
    }
    return output_;
}

std::shared_ptr<ProcessOutputReader> Process::StandardError() const {
    Started();
    if (!error_) {
        throw ProcessStateError("The standard error has not been redirected.");
    }
    return error_;
}

} // namespace Lumapak::Platform
