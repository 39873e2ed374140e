#pragma once
// The winget.exe stand-in (tests/support/winget-standin) set up for one test: the program copied
// as "winget.exe" into a folder of its own, an empty transcript, and the environment and exit-code
// seam it needs, all for the object's lifetime. Children started meanwhile inherit the two
// variables through this process's environment.

#include "TestSupport.h"

#include "Lumapak/Platform/ProcessToken.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace VkzTest {

// How the stand-in answers one argument vector.
struct WingetCase {
    std::vector<std::string> Arguments;
    std::string Output;
    std::string Error;
    // Any 32-bit code; one outside 0..255 reaches the process layer through the exit-code seam.
    int ExitCode = 0;
    // A wait before any output.
    std::chrono::milliseconds Delay{0};
    // Never ends after its output (until killed).
    bool Hang = false;
    // Leaves a grandchild holding both output pipes, living until killed.
    bool LeaveGrandchild = false;
};

// winget.exe's answer to the source export the core runs, with that output and exit code.
inline WingetCase ExportAnswer(std::string output, int exitCode = 0) {
    WingetCase answer;
    answer.Arguments = {"source", "export", "--disable-interactivity"};
    answer.Output = std::move(output);
    answer.ExitCode = exitCode;
    return answer;
}

// An ordinary user's token for the object's lifetime. The tests run as root, where only a
// winget.exe that administrators alone can change would run; the stand-in in the sandbox runs for
// an ordinary user.
struct UnelevatedToken {
    UnelevatedToken() { Lumapak::Platform::SetFakeTokenFacts(Lumapak::Platform::FakeTokenFacts{}); }
    ~UnelevatedToken() { Lumapak::Platform::SetFakeTokenFacts(std::nullopt); }
    UnelevatedToken(const UnelevatedToken&) = delete;
    UnelevatedToken& operator=(const UnelevatedToken&) = delete;
};

class WingetStandin {
public:
    WingetStandin();
    ~WingetStandin();
    WingetStandin(const WingetStandin&) = delete;
    WingetStandin& operator=(const WingetStandin&) = delete;

    // The copied program, ".../winget.exe", and the folder that holds only it.
    std::filesystem::path Program() const;
    std::filesystem::path ProgramFolder() const;

    // Adds a case; the first added of equal argument vectors answers.
    void Add(const WingetCase& answer);
    // Every argument vector the stand-in was called with, in call order.
    std::vector<std::vector<std::string>> Calls() const;
    // The process id of every call, in call order.
    std::vector<int> CallPids() const;

    // Another copy of the program at `path` (folders made), answering from the same transcript;
    // the path is returned.
    std::filesystem::path InstallCopy(const std::filesystem::path& path) const;
    // The pid of the grandchild a LeaveGrandchild case started, once it wrote it; and whether the
    // stand-in that started it has ended since.
    std::optional<int> GrandchildPid() const;
    bool GrandchildOrphaned() const;

protected:
    // The stand-in of another tool: the program built at `program`, copied as `programName`,
    // reading its transcript from `transcriptVariable`.
    WingetStandin(const std::string& transcriptVariable, const std::filesystem::path& program, std::string programName);

private:
    TempDir root_;
    std::string programName_;
    std::filesystem::path programSource_;
    ScopedEnv transcript_;
    ScopedEnv exitCodes_;
    int cases_ = 0;
};

// The choco.exe stand-in (tests/support/choco-standin): the same program and transcript form,
// copied as "choco.exe", reading VKZ_CHOCO_STANDIN_TRANSCRIPT.
class ChocoStandin : public WingetStandin {
public:
    ChocoStandin();
};

// The dotnet.exe stand-in (tests/support/dotnet-standin): the same program and transcript form,
// copied as "dotnet.exe", reading VKZ_DOTNET_STANDIN_TRANSCRIPT.
class DotNetStandin : public WingetStandin {
public:
    DotNetStandin();
};

} // namespace VkzTest
