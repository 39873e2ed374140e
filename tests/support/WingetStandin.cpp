/*
 * Lays out a folder tree for one test and talks to the copied program through files in it. The
 * constructor makes the tree, copies the program and points the environment at the transcript; Add
 * then writes one numbered folder per answer. The reading methods parse the logs found in the same
 * transcript folder afresh at each call, so their results grow as the program runs.
 */
#include "WingetStandin.h"

#include "Lumapak/Platform/ExitCode.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace VkzTest {

namespace fs = std::filesystem;

namespace {

fs::path Made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}

} // namespace

WingetStandin::WingetStandin()
    : WingetStandin("VKZ_WINGET_STANDIN_TRANSCRIPT", VKZ_WINGET_STANDIN_PROGRAM, "winget.exe") {}

// root_ is declared before the two variables, so its path is ready when their initialisers create
// folders below it. Made creates transcript/cases, and parent_path then hands the variable the
// transcript folder above it.
WingetStandin::WingetStandin(const std::string& transcriptVariable, const fs::path& program, std::string programName)
    : programName_(std::move(programName)), programSource_(program),
      transcript_(transcriptVariable, Made(root_ / "transcript" / "cases").parent_path().string()),
      exitCodes_(std::string(Lumapak::Platform::WideExitCodeFolderVariable), Made(root_ / "exit-codes").string()) {
    fs::create_directories(ProgramFolder());
    WriteExecutable(Program(), ReadFile(programSource_));
    // This process gets the folder by this call, its children by the variable set above; both must
    // name the same one.
    Lumapak::Platform::SetWideExitCodeFolder(root_ / "exit-codes");
}

WingetStandin::~WingetStandin() { Lumapak::Platform::SetWideExitCodeFolder(std::nullopt); }

fs::path WingetStandin::ProgramFolder() const { return root_ / "bin"; }

fs::path WingetStandin::Program() const { return ProgramFolder() / programName_; }

ChocoStandin::ChocoStandin() : WingetStandin("VKZ_CHOCO_STANDIN_TRANSCRIPT", VKZ_CHOCO_STANDIN_PROGRAM, "choco.exe") {}

DotNetStandin::DotNetStandin()
    : WingetStandin("VKZ_DOTNET_STANDIN_TRANSCRIPT", VKZ_DOTNET_STANDIN_PROGRAM, "dotnet.exe") {}

void WingetStandin::Add(const WingetCase& answer) {
    char name[16];
    // Padding with zeros keeps the order of names equal to the order of adding: the first case is
    // 000000, the thirteenth 000012.
    std::snprintf(name, sizeof name, "%06d", cases_++);
    const fs::path folder = Made(root_ / "transcript" / "cases" / name);
    std::string joined;
    for (std::size_t i = 0; i < answer.Arguments.size(); ++i) {
        // The bounds between arguments are lost here: {"a b"} and {"a", "b"} both give the text "a
        // b".
        joined += (i == 0 ? "" : " ") + answer.Arguments[i];
    }
    WriteFile(folder / "args", joined);
    WriteFile(folder / "stdout", answer.Output);
    WriteFile(folder / "stderr", answer.Error);
    WriteFile(folder / "exit", std::to_string(answer.ExitCode));
    if (answer.Delay.count() > 0) {
        WriteFile(folder / "delay-ms", std::to_string(answer.Delay.count()));
    }
    // The file is empty, so its presence alone carries the setting; the same holds for
    // "grandchild" below.
    if (answer.Hang) {
        WriteFile(folder / "hang", "");
    }
    if (answer.LeaveGrandchild) {
        WriteFile(folder / "grandchild", "");
    }
}

fs::path WingetStandin::InstallCopy(const fs::path& path) const {
    fs::create_directories(path.parent_path());
    WriteExecutable(path, ReadFile(programSource_));
    return path;
}

std::optional<int> WingetStandin::GrandchildPid() const {
    std::error_code error;
    const fs::path file = root_ / "transcript" / "grandchild.pid";
    // With the error_code form a failed check does not throw but counts as no file yet.
    if (!fs::exists(file, error)) {
        return std::nullopt;
    }
    return std::stoi(ReadFile(file));
}

bool WingetStandin::GrandchildOrphaned() const {
    std::error_code error;
    return fs::exists(root_ / "transcript" / "grandchild.orphaned", error);
}

std::vector<int> WingetStandin::CallPids() const {
    std::vector<int> pids;
    std::error_code error;
    const fs::path file = root_ / "transcript" / "pids.log";
    if (!fs::exists(file, error)) {
        return pids;
    }
    const std::string log = ReadFile(file);
    for (std::size_t at = 0; at < log.size();) {
        // A last line without a line feed still counts: in "12\n34" the second search finds
        // nothing, min gives 5, and 34 is read before the loop ends.
        const std::size_t end = std::min(log.find('\n', at), log.size());
        if (end > at) {
            pids.push_back(std::stoi(log.substr(at, end - at)));
        }
        at = end + 1;
    }
    return pids;
}

std::vector<std::vector<std::string>> WingetStandin::Calls() const {
    std::vector<std::vector<std::string>> calls;
    std::error_code error;
    if (!fs::exists(root_ / "transcript" / "calls.log", error)) {
        return calls;
    }
    const std::string log = ReadFile(root_ / "transcript" / "calls.log");
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = log.find('\n', at);
        // Without a line feed end is npos, and substr cuts the huge length down to the rest of the
        // log.
        const std::string line = log.substr(at, end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        std::vector<std::string> arguments;
        // An empty line is kept as a call with no arguments, whereas CallPids skips empty lines.
        if (!line.empty()) {
            std::size_t from = 0;
            for (;;) {
                const std::size_t separator = line.find('\x1f', from);
                // Empty arguments survive: two separators in a row yield an empty string between
                // them, and a separator at the end yields one after it.
                arguments.push_back(line.substr(from, separator - from));
                if (separator == std::string::npos) {
                    break;
                }
                from = separator + 1;
            }
        }
        calls.push_back(std::move(arguments));
    }
    return calls;
}

} // namespace VkzTest
