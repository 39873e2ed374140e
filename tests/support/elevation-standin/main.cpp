// The elevation tool in tests, on every system; never shipped. It speaks only the calls the engine
// makes of the tool, and its environment says how it answers:
//
//   status CacheAvailable     answers FAKE_GSUDO_STATUS: a comma-separated list used one entry per
//                             status call (the last one repeats): "true", "false", "unsupported"
//                             (the unknown-status-key error) or "hang"; "false" when unset.
//   cache on --pid N -d 1     acts as FAKE_GSUDO_CACHE says: "ok" (the default, exit 0), "refuse"
//                             (the refused-consent answer), "exit:N", "hang", or "stdin" (exit 0
//                             once standard input reaches its end). FAKE_GSUDO_CACHE_STDOUT and
//                             FAKE_GSUDO_CACHE_STDERR are printed first.
//   -v                        exits 0 (the caching call of a tool named "sudo").
//   anything else             runs the target (the first argument) with the rest as its arguments,
//                             with this call's streams and environment, and ends with its exit code,
//                             unless FAKE_GSUDO_REFUSE=1 asks for the refused-consent answer instead.
//
// With FAKE_GSUDO_STATE set to a folder, every call appends its process id as a line to "pids" there
// and then its arguments, joined by blanks, to "calls"; the status calls are counted in
// "status-count".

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
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace Platform = Lumapak::Platform;

namespace {

// The tool's own exit code for a refused consent, as the real tool ends.
constexpr int RefusedExitCode = 999;

std::string Variable(const char* name) { return Platform::GetEnvironmentVariable(name).value_or(""); }

std::optional<fs::path> StateFolder() {
    const auto state = Platform::GetEnvironmentVariable("FAKE_GSUDO_STATE");
    if (!state || state->empty()) {
        return std::nullopt;
    }
    return Platform::PathFromUtf8(*state);
}

void Append(const fs::path& file, const std::string& text) {
    if (const auto error = Platform::AppendToFile(file, text)) {
        throw std::system_error(error, "cannot append to " + Platform::PathToUtf8(file));
    }
}

void Print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void Record(const std::vector<std::string>& arguments) {
    const auto state = StateFolder();
    if (!state) {
        return;
    }
    // The id first: a call that shows in "calls" has its id in "pids".
    Append(*state / "pids", std::to_string(Platform::CurrentProcessId()) + "\n");
    std::string line;
    for (const auto& argument : arguments) {
        line += (line.empty() ? "" : " ") + argument;
    }
    Append(*state / "calls", line + "\n");
}

int Refuse() {
    Print(stdout, "Elevating...\nError: The operation was canceled by the user.\n");
    return RefusedExitCode;
}

[[noreturn]] void Hang() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
}

std::string Trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

int NumberIn(const std::string& text, int otherwise) {
    int number = otherwise;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc{} && end == text.data() + text.size() ? number : otherwise;
}

std::string NextStatus() {
    std::vector<std::string> answers;
    const std::string list = Platform::GetEnvironmentVariable("FAKE_GSUDO_STATUS").value_or("false");
    for (std::size_t start = 0;;) {
        const auto comma = list.find(',', start);
        answers.push_back(Trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    int index = 0;
    if (const auto state = StateFolder()) {
        const auto counter = *state / "status-count";
        std::string count;
        if (!Platform::ReadWholeFile(counter, count)) {
            index = NumberIn(Trimmed(count), 0);
        }
        std::ofstream(counter, std::ios::binary | std::ios::trunc) << (index + 1);
    }
    return answers[std::min<std::size_t>(static_cast<std::size_t>(index), answers.size() - 1)];
}

int AnswerStatus() {
    const auto answer = NextStatus();
    if (answer == "hang") {
        Hang();
    }
    if (answer == "unsupported") {
        Print(stderr, "Error: 'CacheAvailable' is not a valid Status Key.\n");
        return 1;
    }
    Print(stdout, answer + "\n");
    return 0;
}

int AnswerCache() {
    Print(stdout, Variable("FAKE_GSUDO_CACHE_STDOUT"));
    Print(stderr, Variable("FAKE_GSUDO_CACHE_STDERR"));
    const std::string mode = Platform::GetEnvironmentVariable("FAKE_GSUDO_CACHE").value_or("ok");
    if (mode == "refuse") {
        return Refuse();
    }
    if (mode == "hang") {
        Hang();
    }
    if (mode == "stdin") {
        char buffer[4096];
        while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
        }
        return 0;
    }
    if (mode.rfind("exit:", 0) == 0) {
        return NumberIn(mode.substr(5), 2);
    }
    return 0;
}

int RunTarget(const std::vector<std::string>& arguments) {
    Platform::Process target;
    target.StartInfo().FileName = Platform::PathFromUtf8(arguments.front());
    target.StartInfo().ArgumentList.assign(arguments.begin() + 1, arguments.end());
    target.Start();
    target.WaitForExit();
    return target.ExitCode();
}

int Run(const std::vector<std::string>& arguments) {
    Record(arguments);
    if (arguments == std::vector<std::string>{"status", "CacheAvailable"}) {
        return AnswerStatus();
    }
    if (arguments.size() == 6 && arguments[0] == "cache" && arguments[1] == "on" && arguments[2] == "--pid" &&
        arguments[4] == "-d" && arguments[5] == "1") {
        return AnswerCache();
    }
    if (arguments == std::vector<std::string>{"-v"}) {
        return 0;
    }
    if (arguments.empty()) {
        Print(stderr, "elevation stand-in: nothing to run\n");
        return 2;
    }
    if (Variable("FAKE_GSUDO_REFUSE") == "1") {
        return Refuse();
    }
    return RunTarget(arguments);
}

} // namespace

int main(int argc, char** argv) {
    Platform::UseStandardStreamsAsBytes();
    try {
        return Run(Platform::ProgramArguments(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "elevation stand-in: %s\n", error.what());
        return 125;
    }
}
