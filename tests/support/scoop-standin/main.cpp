// A stand-in for PowerShell running Scoop's scoop.ps1, and for scoop-search.exe, in tests; never
// shipped. Copied as "pwsh.exe" or "powershell.exe" it reads its argument vector as PowerShell's
// command line does:
//
//   [-NoProfile] [-NoLogo] [-NonInteractive] [-ExecutionPolicy <policy>] -Command <words...>
//       the words after -Command, joined by blanks, are the command text; it must read
//       "& '<script>' <rest>" with the script path a PowerShell single-quoted literal ('' for a
//       quote), naming an existing file. The case key is <rest>.
//   [...] -File <script> <arguments...>
//       the case key is the arguments joined by blanks.
//
// Copied as "scoop-search.exe" the case key is "scoop-search" and its arguments, joined by
// blanks. Answers come from the transcript folder that VKZ_SCOOP_STANDIN_TRANSCRIPT names:
//
//   <transcript>/cases/<any name>/key     the case key (required)
//                                 stdout  bytes written to standard output (optional)
//                                 stderr  bytes written to standard error (optional)
//                                 exit    the exit code in decimal (optional: 0)
//                                 hang    when present, the program never ends after its output
//   <transcript>/hangs.log                one line for every call that has begun to hang
//   <transcript>/calls.log                one call a line: the argument vector (items separated by
//                                         U+001F), U+001E, the script path read, U+001E, the key
//
// Case folders are tried in name order; the first whose key matches answers. A command text that
// PowerShell would not read as that call, or a script that does not exist, exits with 98 and
// says why on standard error; with no matching case the program exits with 99.

#include "Lumapak/Platform/Console.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/PathText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
namespace Platform = Lumapak::Platform;

namespace {

constexpr int RefusedExitCode = 98;
constexpr int NoCaseExitCode = 99;

std::optional<std::string> ReadFile(const fs::path& path) {
    std::string content;
    if (Platform::ReadWholeFile(path, content)) {
        return std::nullopt;
    }
    return content;
}

void WriteAll(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        joined += (i == 0 ? "" : separator) + parts[i];
    }
    return joined;
}

// One write in append mode, so calls of several stand-ins at once never mix within a line.
void LogCall(const fs::path& transcript, const std::vector<std::string>& arguments, const std::string& script,
             const std::string& key) {
    const std::string line = Join(arguments, "\x1f") + "\x1e" + script + "\x1e" + key + "\n";
    Platform::AppendToFile(transcript / "calls.log", line);
}

[[noreturn]] void Refuse(const std::string& why) {
    WriteAll(stderr, "scoop stand-in: " + why + "\n");
    std::exit(RefusedExitCode);
}

// "& '<literal>' <rest>": the literal's value and the rest, trimmed.
std::pair<std::string, std::string> ReadCommandText(const std::string& text) {
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos || text.compare(at, 2, "& ") != 0) {
        Refuse("the command text does not start with the call operator: " + text);
    }
    at = text.find_first_not_of(' ', at + 2);
    if (at == std::string::npos || text[at] != '\'') {
        Refuse("the script is not a single-quoted literal: " + text);
    }
    std::string script;
    for (++at;; ++at) {
        if (at >= text.size()) {
            Refuse("the script literal is not closed: " + text);
        }
        if (text[at] == '\'') {
            if (at + 1 < text.size() && text[at + 1] == '\'') {
                script += '\'';
                ++at;
                continue;
            }
            ++at;
            break;
        }
        script += text[at];
    }
    if (at < text.size() && text[at] != ' ') {
        Refuse("the script literal runs into further text: " + text);
    }
    const auto first = text.find_first_not_of(' ', at);
    const auto last = text.find_last_not_of(' ');
    return {script, first == std::string::npos ? std::string() : text.substr(first, last - first + 1)};
}

} // namespace

int main(int argc, char** argv) {
    Platform::UseStandardStreamsAsBytes();
    const auto transcriptVariable = Platform::GetEnvironmentVariable("VKZ_SCOOP_STANDIN_TRANSCRIPT");
    if (!transcriptVariable || transcriptVariable->empty()) {
        WriteAll(stderr, "scoop stand-in: VKZ_SCOOP_STANDIN_TRANSCRIPT is not set\n");
        return NoCaseExitCode;
    }
    const fs::path transcript = Platform::PathFromUtf8(*transcriptVariable);
    const std::vector<std::string> arguments = Platform::ProgramArguments(argc, argv);
    const std::string name = Platform::PathToUtf8(Platform::ExecutablePath().filename());

    std::string script;
    std::string key;
    if (name == "scoop-search.exe") {
        std::vector<std::string> words{"scoop-search"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        key = Join(words, " ");
    } else {
        std::size_t at = 0;
        while (at < arguments.size()) {
            const std::string& option = arguments[at];
            if (option == "-NoProfile" || option == "-NoLogo" || option == "-NonInteractive") {
                ++at;
            } else if (option == "-ExecutionPolicy" && at + 1 < arguments.size()) {
                at += 2;
            } else {
                break;
            }
        }
        if (at < arguments.size() && arguments[at] == "-Command") {
            const std::vector<std::string> words(arguments.begin() + static_cast<long>(at) + 1, arguments.end());
            std::tie(script, key) = ReadCommandText(Join(words, " "));
        } else if (at + 1 < arguments.size() && arguments[at] == "-File") {
            script = arguments[at + 1];
            key = Join(std::vector<std::string>(arguments.begin() + static_cast<long>(at) + 2, arguments.end()), " ");
        } else {
            LogCall(transcript, arguments, "", "");
            Refuse("neither -Command nor -File: " + Join(arguments, " "));
        }
    }
    LogCall(transcript, arguments, script, key);
    std::error_code error;
    if (!script.empty() && !fs::is_regular_file(Platform::PathFromUtf8(script), error)) {
        Refuse("The term '" + script +
               "' is not recognized as a name of a cmdlet, function, script file, or "
               "executable program.");
    }

    std::vector<fs::path> cases;
    for (const auto& entry : fs::directory_iterator(transcript / "cases", error)) {
        cases.push_back(entry.path());
    }
    std::sort(cases.begin(), cases.end());
    for (const auto& folder : cases) {
        if (ReadFile(folder / "key") != key) {
            continue;
        }
        // The error first: a reader that drains the output alone before the error stalls on it.
        WriteAll(stderr, ReadFile(folder / "stderr").value_or(""));
        WriteAll(stdout, ReadFile(folder / "stdout").value_or(""));
        if (fs::exists(folder / "hang", error)) {
            Platform::AppendToFile(transcript / "hangs.log", key + "\n");
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        }
        const auto code = ReadFile(folder / "exit");
        return code ? std::atoi(code->c_str()) : 0;
    }
    WriteAll(stderr, "scoop stand-in: no case for " + key + "\n");
    return NoCaseExitCode;
}
