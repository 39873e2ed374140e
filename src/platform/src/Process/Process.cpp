/*
 * Starts a child program with posix_spawn and lets the caller feed it, read it, wait for it and
 * kill it. Start checks the start info, resolves the program, makes the pipes and spawns, then
 * puts the child's pid and pidfd into an ExitState that it shares with the child watcher. Waiting,
 * killing and stream access go through Started(), which throws until that state exists. The exit
 * is recorded under the state's mutex by whichever side reaps first; waits sleep on its condition
 * variable, and exit callbacks run after the lock is let go.
 */
#include "Lumapak/Platform/Process.h"

#include "Lumapak/Platform/CommandLine.h"
#include "Lumapak/Platform/Environment.h"

#include "../UniqueFd.h"
#include "ExitState.h"
#include "TextCodec.h"
#include "src/EnvironmentAccess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Lumapak::Platform {

using detail::UniqueFd;

// The first call copies this process's variables and later calls give the same map, so edits add
// up. Calling it at all has an effect: Start then passes this copy instead of the variables
// current at the start.
std::map<std::string, std::string>& ProcessStartInfo::Environment() {
    if (!environment_) {
        environment_ = GetEnvironmentVariables();
    }
    return *environment_;
}

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe MakePipe() {
    int fds[2];
    // pipe2 sets close-on-exec in the same step as it creates the pipe; a separate fcntl would
    // leave a gap in which another thread's child could inherit the ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot create a pipe");
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A child that writes much hands its output over in fewer, larger pieces through a larger pipe,
// each piece a pair of thread switches less. Best effort: the system may refuse (a user's quota of
// pipe memory), and the pages are taken only as the child fills them.
constexpr int kOutputPipeSize = 256 * 1024;

void EnlargeOutputPipe(const UniqueFd& readEnd) noexcept {
    [[maybe_unused]] const int size = ::fcntl(readEnd.Get(), F_SETPIPE_SZ, kOutputPipeSize);
}

// stat follows links, so a link to a program counts. The regular-file test is needed because
// folders commonly carry the execute permission too.
bool IsExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A name with a folder part counts from this process's current folder; a bare name is looked
// up on PATH only (never in the current folder).
std::filesystem::path ResolveProgram(const std::filesystem::path& fileName) {
    const std::string text = fileName.string();
    if (text.find('/') != std::string::npos) {
        return std::filesystem::absolute(fileName);
    }
    // An unset PATH becomes empty text, which gives a single empty entry below and so ends in the
    // "no such program" error.
    const std::string path = GetEnvironmentVariable("PATH").value_or("");
    std::size_t start = 0;
    // The bound includes the size so that the last entry is looked at: for "/a:/b" (size 5) the
    // entries are 0 to 2 and 3 to 5, then start becomes 6 and the loop ends.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string_view folder(path.data() + start, end - start);
        // By old convention an empty PATH entry means the current folder; skipping it keeps that
        // folder out of the search.
        if (!folder.empty()) {
            const auto candidate = std::filesystem::path(folder) / fileName;
            if (IsExecutableFile(candidate)) {
                // A relative folder counts from here, not from the child's working folder.
                return std::filesystem::absolute(candidate);
            }
        }
        start = end + 1;
    }
    throw std::system_error(ENOENT, std::generic_category(),
                            "Cannot start \"" + text + "\": no such program on the search path");
}

// Owns the list of steps the child carries out before it runs the program. They run in the order
// they were added, so callers must add them in a working order.
class SpawnActions {
public:
    SpawnActions() { Check(posix_spawn_file_actions_init(&actions_)); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    void Dup(int from, int to) { Check(posix_spawn_file_actions_adddup2(&actions_, from, to)); }
    // Closes every descriptor from `first` on in the child: descriptors that others opened
    // without close-on-exec (stream libraries, sockets) must not reach it.
    void CloseFrom(int first) { Check(posix_spawn_file_actions_addclosefrom_np(&actions_, first)); }
    void ChangeFolder(const std::filesystem::path& folder) {
        Check(posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str()));
    }
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

private:
    // The posix_spawn family returns the error number instead of setting errno, so the result
    // itself goes into the exception.
    static void Check(int error) {
        if (error != 0) {
            throw std::system_error(error, std::generic_category(), "Cannot prepare a process start");
        }
    }
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    // Own process group; no blocked signals and every signal at its default, whatever this
    // process ignores (an ignored SIGPIPE would otherwise be inherited).
    SpawnAttributes() {
        Check(posix_spawnattr_init(&attributes_));
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        // The system does not let these two signals' handling be changed, so they are left out of
        // the set to reset.
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        Check(posix_spawnattr_setsigmask(&attributes_, &none));
        Check(posix_spawnattr_setsigdefault(&attributes_, &all));
        // Group 0 makes the child the leader of a new group whose id is its own pid.
        // KillProcessTree relies on this when it signals the negated pid.
        Check(posix_spawnattr_setpgroup(&attributes_, 0));
        // The values set above take effect only when their flags are given here.
        Check(posix_spawnattr_setflags(
            &attributes_, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)));
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return &attributes_; }

private:
    static void Check(int error) {
        if (error != 0) {
            throw std::system_error(error, std::generic_category(), "Cannot prepare a process start");
        }
    }
    posix_spawnattr_t attributes_{};
};

// Builds the null-ended pointer array that posix_spawn expects. The pointers lead into the strings
// themselves, so `texts` must outlive the result and must not be changed or moved while it is in
// use.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

Process::Process() = default;
Process::Process(ProcessStartInfo startInfo) : startInfo_(std::move(startInfo)) {}
// Neither kills the child nor waits for it. The watcher was given the same shared state, so
// recording the exit does not depend on this object.
Process::~Process() = default;

bool Process::HasStarted() const noexcept { return state_ != nullptr; }

// Guards the members that need a child. Start sets state_ only after the spawn and the pidfd have
// succeeded, so a failure up to then leaves the object unstarted.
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
    // Unknown encodings fail before anything is started.
    std::optional<detail::TextEncoder> inputCheck;
    // Built only for redirected streams, since the encodings of the others are not used. The
    // objects themselves are thrown away; the real ones are made after the spawn.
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

    // The result is absolute, so the change of folder in the child cannot alter which program is
    // run.
    const auto program = ResolveProgram(info.FileName);
    // Checked here to name the folder in the message; a failed folder change in the child would
    // come back only as a spawn error naming the program.
    if (!info.WorkingDirectory.empty() && !std::filesystem::is_directory(info.WorkingDirectory)) {
        throw std::system_error(ENOENT, std::generic_category(),
                                "Cannot start \"" + program.string() + "\": the working folder \"" +
                                    info.WorkingDirectory.string() + "\" does not exist");
    }

    std::vector<std::string> arguments{program.string()};
    // List entries reach the child unchanged, one argument each. The single text is instead split
    // by the Windows quoting rules, and no shell expands either of them.
    if (!info.ArgumentList.empty()) {
        arguments.insert(arguments.end(), info.ArgumentList.begin(), info.ArgumentList.end());
    } else {
        auto split = SplitWindowsArguments(info.Arguments);
        arguments.insert(arguments.end(), std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
    }
    auto argv = PointersTo(arguments);

    std::vector<std::string> variables;
    if (info.environment_) {
        variables.reserve(info.environment_->size());
        for (const auto& [name, value] : *info.environment_) {
            variables.push_back(name + "=" + value);
        }
    } else {
        // A copy: the child must not walk `environ` while another thread sets a variable.
        variables = Detail::EnvironmentEntries();
    }
    auto envp = PointersTo(variables);

    // Each end is owned here, so an exception anywhere below closes whatever was already opened.
    Pipe input;
    Pipe output;
    Pipe error;
    SpawnActions actions;
    // Pipes are made close-on-exec, so a child started at the same time by another thread never
    // holds them; the duplicates made for this child are not.
    if (info.RedirectStandardInput) {
        input = MakePipe();
        actions.Dup(input.read.Get(), STDIN_FILENO);
    }
    if (info.RedirectStandardOutput) {
        output = MakePipe();
        EnlargeOutputPipe(output.read);
        actions.Dup(output.write.Get(), STDOUT_FILENO);
    }
    if (info.RedirectStandardError) {
        error = MakePipe();
        EnlargeOutputPipe(error.read);
        actions.Dup(error.write.Get(), STDERR_FILENO);
    }
    // Must come after the duplications above: closing first would take away the pipe ends they
    // copy. Descriptors 0 to 2 stay, so a stream that is not redirected is inherited from this
    // process.
    actions.CloseFrom(STDERR_FILENO + 1);
    if (!info.WorkingDirectory.empty()) {
        actions.ChangeFolder(info.WorkingDirectory);
    }
    SpawnAttributes attributes;

    pid_t pid = 0;
    const int spawnError =
        ::posix_spawn(&pid, program.c_str(), actions.Get(), attributes.Get(), argv.data(), envp.data());
    if (spawnError != 0) {
        throw std::system_error(spawnError, std::generic_category(), "Cannot start \"" + program.string() + "\"");
    }
    // The child has not been handed to the watcher yet and is still unreaped, so its pid names it
    // even if it has already ended.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        // Saved at once, because kill and waitpid below may overwrite errno.
        const int openError = errno;
        ::kill(pid, SIGKILL);
        // Reaps the killed child so that no zombie is left; a wait interrupted by a signal is
        // repeated.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw std::system_error(openError, std::generic_category(), "Cannot watch the started process");
    }

    // The child's ends belong to the child now.
    input.read.Reset();
    // While this process kept a write end open, its own reader would never see the end of the
    // output, even after the child had ended.
    output.write.Reset();
    error.write.Reset();
    if (info.RedirectStandardInput) {
        // Release gives the descriptor to the writer, which from here on is responsible for it;
        // the local Pipe no longer closes it.
        input_ = std::make_shared<ProcessInputWriter>(input.write.Release(), info.StandardInputEncoding);
    }
    if (info.RedirectStandardOutput) {
        output_ = std::make_shared<ProcessOutputReader>(output.read.Release(), info.StandardOutputEncoding);
    }
    if (info.RedirectStandardError) {
        error_ = std::make_shared<ProcessOutputReader>(error.read.Release(), info.StandardErrorEncoding);
    }
    state_ = std::make_shared<ExitState>(pid, std::move(pidfd));
    detail::WatchChild(state_);
    return true;
}

int Process::Id() const { return Started().pid; }

// Tries to reap without blocking, so an exit shows up even before the watcher has got to it. The
// exit callbacks may therefore run on the calling thread.
bool Process::HasExited() const { return Started().Reap(false); }

int Process::ExitCode() const {
    auto& state = Started();
    if (!state.Reap(false)) {
        throw ProcessStateError("The process has not exited yet.");
    }
    // Reap has let go of the lock again, and the code may have been recorded by another thread, so
    // it is read under the mutex.
    std::lock_guard lock(state.mutex);
    return state.exitCode;
}

// Does not reap by itself: it sleeps until whoever reaps the child has set `exited` and woken the
// waiters. The predicate covers an exit recorded before the wait as well as spurious wake-ups.
void Process::WaitForExit() const {
    auto& state = Started();
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.exited; });
}

// Gives false when the time runs out first. A zero timeout only looks at the recorded flag,
// whereas HasExited also tries to reap.
bool Process::WaitForExit(std::chrono::nanoseconds timeout) const {
    auto& state = Started();
    std::unique_lock lock(state.mutex);
    return state.changed.wait_for(lock, timeout, [&] { return state.exited; });
}

bool Process::WaitForExit(std::stop_token stop) const {
    auto& state = Started();
    std::unique_lock lock(state.mutex);
    // The result is the predicate's value, so an exit already recorded gives true even when a stop
    // was requested too.
    return state.changed.wait(lock, stop, [&] { return state.exited; });
}

// The check and the registration share one lock, so an exit cannot slip in between and leave the
// callback unrun. Keys start at 1, which leaves 0 to say that the callback already ran here and
// there is nothing to remove.
std::uint64_t Process::OnExited(std::function<void()> callback) {
    auto& state = Started();
    {
        std::lock_guard lock(state.mutex);
        if (!state.exited) {
            const auto key = state.nextKey++;
            state.callbacks.emplace_back(key, std::move(callback));
            return key;
        }
    }
    // Run without the lock, so the callback may itself call members such as ExitCode that take the
    // same non-recursive mutex.
    callback();
    return 0;
}

// An unknown key removes nothing. Once the child has been reaped the callbacks have moved out of
// this list, so removal no longer holds one back.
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
        // The lock stays held from this check until the signal is sent, so the child cannot be
        // reaped in between and its pid and group remain its own. A child that has already exited
        // is not an error.
        if (!state.ReapLocked(false, due)) {
            if (entireProcessTree) {
                detail::KillProcessTree(state);
            } else if (::syscall(SYS_pidfd_send_signal, state.pidfd.Get(), SIGKILL, nullptr, 0) != 0 &&
                       errno != ESRCH) {
                throw std::system_error(errno, std::generic_category(), "Cannot kill a child process");
            }
        }
    }
    // Outside the lock, as Finish runs callbacks. `due` is empty unless this very call reaped the
    // child.
    state.Finish(due);
}

// Meant for what the child left running in its group after its own end, so it does nothing and
// gives false while the child runs. False also covers a refused signal, such as an empty group or
// a kernel that does not know the flag.
bool Process::KillLeftInGroup() {
    // PIDFD_SIGNAL_PROCESS_GROUP (Linux 6.9): the signal goes to the group of the very process the
    // descriptor names, whether or not that process has been reaped.
    constexpr unsigned int SignalProcessGroup = 4U;
    auto& state = Started();
    if (!HasExited()) {
        return false;
    }
    return ::syscall(SYS_pidfd_send_signal, state.pidfd.Get(), SIGKILL, nullptr, SignalProcessGroup) == 0;
}

std::shared_ptr<ProcessInputWriter> Process::StandardInput() const {
    // Called for its check alone, so an object that was never started reports that instead of a
    // missing redirection.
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
