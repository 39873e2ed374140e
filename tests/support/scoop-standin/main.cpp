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

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int RefusedExitCode = 98;
constexpr int NoCaseExitCode = 99;

std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream read;
    read << in.rdbuf();
    return read.str();
}

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        joined += (i == 0 ? "" : separator) + parts[i];
    }
    return joined;
}

// One write with O_APPEND, so calls of several stand-ins at once never mix within a line.
void LogCall(const fs::path& transcript, const std::vector<std::string>& arguments, const std::string& script,
             const std::string& key) {
    const std::string line = Join(arguments, "\x1f") + "\x1e" + script + "\x1e" + key + "\n";
    const int fd = ::open((transcript / "calls.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        WriteAll(fd, line);
        ::close(fd);
    }
}

[[noreturn]] void Refuse(const std::string& why) {
    WriteAll(STDERR_FILENO, "scoop stand-in: " + why + "\n");
    std::_Exit(RefusedExitCode);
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
    const char* transcriptVariable = std::getenv("VKZ_SCOOP_STANDIN_TRANSCRIPT");
    if (transcriptVariable == nullptr || *transcriptVariable == '\0') {
        WriteAll(STDERR_FILENO, "scoop stand-in: VKZ_SCOOP_STANDIN_TRANSCRIPT is not set\n");
        return NoCaseExitCode;
    }
    const fs::path transcript(transcriptVariable);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string name = fs::path(argv[0]).filename().string();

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
    if (!script.empty() && !fs::is_regular_file(script, error)) {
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
        WriteAll(STDERR_FILENO, ReadFile(folder / "stderr").value_or(""));
        WriteAll(STDOUT_FILENO, ReadFile(folder / "stdout").value_or(""));
        if (fs::exists(folder / "hang")) {
            const int fd = ::open((transcript / "hangs.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                WriteAll(fd, key + "\n");
                ::close(fd);
            }
            for (;;) {
                ::pause();
            }
        }
        const auto code = ReadFile(folder / "exit");
        return code ? std::atoi(code->c_str()) : 0;
    }
    WriteAll(STDERR_FILENO, "scoop stand-in: no case for " + key + "\n");
    return NoCaseExitCode;
}
