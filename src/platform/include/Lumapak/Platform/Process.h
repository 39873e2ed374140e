#pragma once
// Child processes: a program started directly with an argument vector (never through a shell),
// its standard streams, waiting for its end, and killing it together with its descendants.
//
// Each child runs in a process group of its own (on Windows a job object, which also holds all it
// starts). A process-wide watcher reaps every child as soon as it ends, also after its Process
// object is gone, so no child is left a zombie.
//
// Exit codes: the code the child passed to exit (Linux keeps its low 8 bits, see ExitCode.h); a
// child ended by a signal has 128 + the signal number; a kill gives 137 on every system.
//
// Failures: the system refusing a call (missing program, no rights, a failed read) raises
// std::system_error; a call that the object's state does not allow raises ProcessStateError.
//
// Waits and stream calls take an optional std::stop_token; a stop request ends them early (the
// engine's cancellation tokens are bridged to these in Lumapak/Core/Processes/ProcessWaits.h).

#include "Lumapak/Platform/NativeHandle.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform {

// A call that the process object's state does not allow: not started yet, started twice, a
// stream that was not redirected, an exit code before the exit.
class ProcessStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// What a process is started with. Text encodings are ICU converter names ("UTF-8",
// "windows-1252", "ibm-850"); an empty name means UTF-8.
class ProcessStartInfo {
public:
    // The program: a path (relative ones count from the current folder of this process, not from
    // WorkingDirectory), or a bare name, which is looked up in the folders of this process's PATH
    // (on Windows with ".exe" added when it has no extension). A Windows batch file (.cmd, .bat)
    // runs in the command interpreter.
    std::filesystem::path FileName;
    // The arguments as one Windows argument text, split by SplitWindowsArguments (CommandLine.h).
    std::string Arguments;
    // The arguments one by one. Only one of Arguments and ArgumentList may be used.
    std::vector<std::string> ArgumentList;
    // The child's current folder; empty: this process's current folder.
    std::filesystem::path WorkingDirectory;

    bool RedirectStandardInput = false;
    bool RedirectStandardOutput = false;
    bool RedirectStandardError = false;
    std::string StandardInputEncoding;
    std::string StandardOutputEncoding;
    std::string StandardErrorEncoding;

    // Starting through the shell is never done: a start that asks for it is refused.
    bool UseShellExecute = false;
    // On Windows the child gets no console window; Linux has none to give.
    bool CreateNoWindow = false;

    // The child's environment. Filled with this process's environment on first use; a start
    // information whose environment was never touched passes the environment current at the start.
    std::map<std::string, std::string>& Environment();
    bool HasEnvironment() const noexcept { return environment_.has_value(); }

private:
    friend class Process;
    std::optional<std::map<std::string, std::string>> environment_;
};

enum class ReadStatus {
    // Text was appended.
    Data,
    // The child closed the stream (all writers of the pipe, descendants included) and every
    // character was read.
    EndOfStream,
    // The stop token fired before any text arrived.
    Stopped,
};

// The reading end of a redirected standard output or error, decoding its encoding into UTF-8.
// One caller at a time, Close included.
class ProcessOutputReader {
public:
    // Takes over `fd`, the reading end of a pipe.
    ProcessOutputReader(NativeHandle fd, std::string_view encoding);
    ~ProcessOutputReader();
    ProcessOutputReader(const ProcessOutputReader&) = delete;
    ProcessOutputReader& operator=(const ProcessOutputReader&) = delete;

    // Waits until text is available and appends what there is, up to `maxUnits` UTF-16 code
    // units (at least one character; a character beyond U+FFFF counts two and is never split, so
    // with a limit of 1 it comes whole); `unitsRead` gets the units appended. Bytes that are not
    // valid in the encoding become U+FFFD.
    ReadStatus Read(std::string& text, std::size_t maxUnits, std::stop_token stop = {},
                    std::size_t* unitsRead = nullptr);
    // Closes the pipe; the child then gets a broken pipe when it writes.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The writing end of a redirected standard input, encoding UTF-8 text into its encoding.
// Writes are not buffered. One caller at a time, Close included.
class ProcessInputWriter {
public:
    // Takes over `fd`, the writing end of a pipe.
    ProcessInputWriter(NativeHandle fd, std::string_view encoding);
    ~ProcessInputWriter();
    ProcessInputWriter(const ProcessInputWriter&) = delete;
    ProcessInputWriter& operator=(const ProcessInputWriter&) = delete;

    // Writes all of the text; false when the stop token fired first (a part may have been
    // written). A child that closed its input raises std::system_error (EPIPE).
    bool Write(std::string_view text, std::stop_token stop = {});
    // The child then reads the end of its input. Closing twice does nothing.
    void Close();
    bool IsClosed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace detail {
class ProcessAdoption;
} // namespace detail

class Process {
public:
    Process();
    explicit Process(ProcessStartInfo startInfo);
    // Releases the streams; a child still running is left to run (and reaped when it ends).
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    ProcessStartInfo& StartInfo() { return startInfo_; }
    const ProcessStartInfo& StartInfo() const { return startInfo_; }

    // Starts the program of StartInfo, with a pipe for each redirected stream; the others are
    // this process's own. True when a process was started (always, when nothing is raised).
    // Raises ProcessStateError when already started, for shell execution, without a program file
    // or with both argument forms; std::invalid_argument for an unknown encoding or an argument a
    // Windows command line cannot carry (there: JoinWindowsArguments, JoinBatchArguments); std::system_error
    // when the program cannot be found or started, or the working folder does not exist.
    bool Start();
    bool HasStarted() const noexcept;

    // The process id.
    int Id() const;
    bool HasExited() const;
    int ExitCode() const;

    void WaitForExit() const;
    // False when the time passed first.
    bool WaitForExit(std::chrono::nanoseconds timeout) const;
    // False when the stop token fired first.
    bool WaitForExit(std::stop_token stop) const;

    // Runs the callback once the child has exited: at once on this thread when it already has,
    // else on the thread that watches children, so it must be short. Gives a key for
    // RemoveExitedCallback (0 when it already ran).
    std::uint64_t OnExited(std::function<void()> callback);
    void RemoveExitedCallback(std::uint64_t key);

    // Kills the child, and with `entireProcessTree` also every descendant: the processes reached
    // through parent links from it and the members of its process group. Each found process is
    // stopped before its children are looked up, so none can escape by starting new ones. A child
    // that has already exited is not touched (nor what it left behind). On Windows the descendants
    // are the processes of the child's job, which all end at once.
    void Kill(bool entireProcessTree = false);
    // After the child has exited: kills what is left in its process group (descendants that kept
    // the group, such as one holding its output pipes). The group is reached through the child's
    // own pid descriptor, so a pid number reused since can never be hit. False when the child still
    // runs, nothing is left, or the system offers no such signal. On Windows the group is the
    // child's job.
    bool KillLeftInGroup();

    // The redirected streams; ProcessStateError before the start or for a stream not redirected.
    std::shared_ptr<ProcessInputWriter> StandardInput() const;
    std::shared_ptr<ProcessOutputReader> StandardOutput() const;
    std::shared_ptr<ProcessOutputReader> StandardError() const;

    struct ExitState;

private:
    friend class detail::ProcessAdoption;
    ExitState& Started() const;

    ProcessStartInfo startInfo_;
    std::shared_ptr<ExitState> state_;
    std::shared_ptr<ProcessInputWriter> input_;
    std::shared_ptr<ProcessOutputReader> output_;
    std::shared_ptr<ProcessOutputReader> error_;
};

} // namespace Lumapak::Platform
