// A package manager's tool in tests; never shipped. The test places this program under the tool's
// name in a folder of its own (tests/engine/support/FakeTool.h) and writes the answers beside it
// beforehand; the program finds that folder from its own path, so one build serves every tool.
//
// Each call appends its arguments, joined by single blanks, as a line to "calls.log", and as a
// record to "calls.items" (the arguments separated by U+001F, the record ended by U+001E, so an
// argument may hold blanks and line feeds), and writes its
// environment ("NAME=value" entries, each ended by a NUL) to "<key>.environ", where the key is the
// whole argument text with every byte other than a letter, digit, "." or "-" read as "_". The
// answer files are looked up under that key, else under the first argument as it is, else under
// "_call_<n>_" (the answer to the n-th call, n being the number of lines in "calls.log" once this
// call's line is in), else under "_any_call_" (the answer to every call without one of its own):
//   <key>.failonce  written to standard error, exit code 1, once (the file is then removed);
//   <key>.gate      the process id is appended as a line to <key>.pids, then the call waits until
//                   <key>.go exists;
//   <key>.remove / <key>.touch  each line a UTF-8 path to delete / to create empty if missing;
//   <key>.out / <key>.err  copied byte for byte to standard output / standard error;
//   <key>.exec      the arguments are run as a program and its arguments (as an elevation tool
//                   passes its command on), with this call's streams and environment; the call
//                   exits with its code;
//   <key>.hang      a child is started that waits until killed or until <key>.release exists;
//                   "<own id> <child id>" is appended as a line to <key>.pids, and the call waits
//                   for the child;
//   <key>.linger    the same child is started and its ids noted, but the call ends at once: the
//                   child keeps the call's output streams open after its end;
//   <key>.code      the exit code in decimal (0 without it).
// Once "fake-tool.released" exists in the folder (the test is over), no call waits any longer.

#include "Lumapak/Platform/Console.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace Platform = Lumapak::Platform;

namespace {

// The name of the answer to every call that has none of its own.
constexpr std::string_view AnyCall = "_any_call_";

// Set in the environment of the child a hanging or lingering call starts, to the UTF-8 path of the
// file whose appearance ends it: that child only waits.
constexpr std::string_view WaiterVariable = "VKZ_FAKE_TOOL_WAITER";

std::string JoinArguments(const std::vector<std::string>& arguments) {
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        joined += (i == 0 ? "" : " ") + arguments[i];
    }
    return joined;
}

std::string KeyOf(std::string_view arguments) {
    std::string key(arguments);
    for (auto& c : key) {
        const bool kept =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!kept) {
            c = '_';
        }
    }
    return key;
}

bool Exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

void Copy(const fs::path& file, std::FILE* stream) {
    std::string content;
    if (Platform::ReadWholeFile(file, content)) {
        return;
    }
    std::fwrite(content.data(), 1, content.size(), stream);
    std::fflush(stream);
}

void Append(const fs::path& file, const std::string& line) {
    if (const auto error = Platform::AppendToFile(file, line + "\n")) {
        throw std::system_error(error, "cannot append to " + file.string());
    }
}

void AppendRecord(const fs::path& file, const std::vector<std::string>& arguments) {
    std::string record;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        record += (i == 0 ? "" : "\x1f") + arguments[i];
    }
    if (const auto error = Platform::AppendToFile(file, record + "\x1e")) {
        throw std::system_error(error, "cannot append to " + file.string());
    }
}

void WriteEnvironment(const fs::path& file) {
    std::string dump;
    for (const auto& [name, value] : Platform::GetEnvironmentVariables()) {
        dump += name + "=" + value;
        dump += '\0';
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << dump;
}

// The file whose appearance ends every wait of the calls in `folder`.
fs::path EveryWaitEnds(const fs::path& folder) { return folder / "fake-tool.released"; }

int WaitUntilReleased(const fs::path& release) {
    while (!Exists(release) && !Exists(EveryWaitEnds(release.parent_path()))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// The UTF-8 paths of the file, one a line.
std::vector<fs::path> PathsIn(const fs::path& file) {
    std::string text;
    if (const auto error = Platform::ReadWholeFile(file, text)) {
        throw std::system_error(error, "cannot read " + file.string());
    }
    std::vector<fs::path> paths;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            paths.push_back(Platform::PathFromUtf8(std::string_view(text).substr(start, end - start)));
        }
        start = end + 1;
    }
    return paths;
}

int RunAsProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        throw std::invalid_argument("no program to run");
    }
    Platform::Process program;
    program.StartInfo().FileName = Platform::PathFromUtf8(arguments.front());
    program.StartInfo().ArgumentList.assign(arguments.begin() + 1, arguments.end());
    program.Start();
    program.WaitForExit();
    return program.ExitCode();
}

int ExitCodeFrom(const fs::path& file) {
    std::string text;
    if (Platform::ReadWholeFile(file, text)) {
        return 0;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    int code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (error != std::errc{} || end != text.data() + text.size()) {
        std::fprintf(stderr, "fake tool: no exit code in %s\n", file.string().c_str());
        return 2;
    }
    return code;
}

int Run(const std::vector<std::string>& arguments) {
    const fs::path self = Platform::ExecutablePath();
    const fs::path folder = self.parent_path();
    const std::string line = JoinArguments(arguments);
    const std::string key = KeyOf(line);
    const std::string first = arguments.empty() ? std::string() : arguments.front();

    Append(folder / "calls.log", line);
    AppendRecord(folder / "calls.items", arguments);
    WriteEnvironment(folder / (key + ".environ"));

    std::string logged;
    if (const auto error = Platform::ReadWholeFile(folder / "calls.log", logged)) {
        throw std::system_error(error, "cannot read the call log");
    }
    const auto number = std::count(logged.begin(), logged.end(), '\n');
    const std::string nthCall = "_call_" + std::to_string(number) + "_";

    std::string base = first;
    for (const std::string& name : {key, first, nthCall, std::string(AnyCall)}) {
        bool answered = false;
        for (const char* suffix :
             {".out", ".err", ".code", ".hang", ".linger", ".gate", ".failonce", ".exec", ".remove", ".touch"}) {
            answered = answered || Exists(folder / Platform::PathFromUtf8(name + suffix));
        }
        if (answered) {
            base = name;
            break;
        }
    }
    const auto answer = [&](const char* suffix) { return folder / Platform::PathFromUtf8(base + suffix); };
    const std::string ownId = std::to_string(Platform::CurrentProcessId());

    if (Exists(answer(".failonce"))) {
        Copy(answer(".failonce"), stderr);
        std::error_code ignored;
        fs::remove(answer(".failonce"), ignored);
        return 1;
    }
    if (Exists(answer(".gate"))) {
        Append(answer(".pids"), ownId);
        while (!Exists(answer(".go")) && !Exists(EveryWaitEnds(folder))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (Exists(answer(".remove"))) {
        for (const auto& path : PathsIn(answer(".remove"))) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
    if (Exists(answer(".touch"))) {
        for (const auto& path : PathsIn(answer(".touch"))) {
            if (const auto error = Platform::CreateFileIfMissing(path); error && error != std::errc::file_exists) {
                throw std::system_error(error, "cannot create " + path.string());
            }
        }
    }
    if (Exists(answer(".out"))) {
        Copy(answer(".out"), stdout);
    }
    if (Exists(answer(".err"))) {
        Copy(answer(".err"), stderr);
    }
    if (Exists(answer(".exec"))) {
        return RunAsProgram(arguments);
    }
    const bool hangs = Exists(answer(".hang"));
    if (hangs || Exists(answer(".linger"))) {
        // The waiter keeps this call's standard streams, as a tool's own helper would.
        Platform::Process waiter;
        waiter.StartInfo().FileName = self;
        waiter.StartInfo().Environment()[std::string(WaiterVariable)] = Platform::PathToUtf8(answer(".release"));
        waiter.Start();
        Append(answer(".pids"), ownId + " " + std::to_string(waiter.Id()));
        if (hangs) {
            waiter.WaitForExit();
        }
    }
    return ExitCodeFrom(answer(".code"));
}

} // namespace

int main(int argc, char** argv) {
    if (const auto release = Platform::GetEnvironmentVariable(WaiterVariable)) {
        return WaitUntilReleased(Platform::PathFromUtf8(*release));
    }
    Platform::UseStandardStreamsAsBytes();
    try {
        return Run(Platform::ProgramArguments(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake tool: %s\n", error.what());
        return 125;
    }
}
