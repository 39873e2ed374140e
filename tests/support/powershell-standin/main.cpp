// A stand-in for powershell.exe and pwsh.exe in tests; never shipped. It reads its argument vector
// as PowerShell's command line does:
//
//   [-NoProfile] [-ExecutionPolicy <policy>] -File <script> <arguments...>
//       the script must exist; the case key is the arguments joined by blanks.
//   [-NoProfile] -Command <words...>
//       the words joined by blanks are the command text, and the case key.
//   [-NoProfile] -Version
//       the case key is "-Version".
//
// Answers come from the transcript folder that VKZ_POWERSHELL_STANDIN_TRANSCRIPT names:
//
//   <transcript>/cases/<any name>/key     the case key (required)
//                                 stdout  bytes written to standard output (optional)
//                                 stderr  bytes written to standard error (optional)
//                                 exit    the exit code in decimal (optional: 0)
//                                 hang    when present, the program never ends after its output
//   <transcript>/calls.log                one call a record, each ended by U+001D (command texts
//                                         may hold line feeds): the argument vector (items separated by
//                                         U+001F), U+001E, the script (after -File), U+001E, the
//                                         key, U+001E, the command text's reading
//
// The reading of a command text is what PowerShell's parser would make of it when it is meant as
// one command of plain words: the words separated by U+001F, single-quoted literals unquoted (a
// doubled quote is one quote; U+2018 to U+201B count as quotes, as PowerShell reads them). It is
// "CODE:" and the first word PowerShell would read as more than a plain word (an operator, a
// variable, a subexpression, a double-quoted string, a splat, an escape) when there is one, and
// "OPEN" for a literal that is never closed. Case folders are tried in name order; the first
// whose key matches answers. A missing script exits with 98; no matching case with 99.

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

// The length of the quote character at `at` (one of ' and U+2018..U+201B in UTF-8), or 0.
std::size_t QuoteAt(const std::string& text, std::size_t at) {
    if (text[at] == '\'') {
        return 1;
    }
    if (at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xE2 &&
        static_cast<unsigned char>(text[at + 1]) == 0x80) {
        const auto third = static_cast<unsigned char>(text[at + 2]);
        if (third >= 0x98 && third <= 0x9B) {
            return 3;
        }
    }
    return 0;
}

// A bare word PowerShell reads as plain text: a parameter name (with ":$true" or ":$false"
// joined), or text without any character that starts an expression, a variable, a string, a
// splat, an escape, a block or a second command.
bool IsPlainWord(const std::string& word) {
    if (word.starts_with('-')) {
        const auto colon = word.find(':');
        if (colon != std::string::npos) {
            const std::string value = word.substr(colon + 1);
            if (value == "$true" || value == "$false") {
                return IsPlainWord(word.substr(0, colon));
            }
        }
    }
    if (word.starts_with('@')) {
        return false;
    }
    return word.find_first_of(";|&$`\"(){}<>,#") == std::string::npos;
}

std::string ReadCommand(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
            continue;
        }
        std::string word;
        bool quoted = false;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t') {
            if (const auto open = QuoteAt(text, at); open != 0) {
                quoted = true;
                at += open;
                for (;;) {
                    if (at >= text.size()) {
                        return "OPEN";
                    }
                    if (const auto close = QuoteAt(text, at); close != 0) {
                        at += close;
                        if (at < text.size() && QuoteAt(text, at) != 0) {
                            word += text.substr(at, QuoteAt(text, at));
                            at += QuoteAt(text, at);
                            continue;
                        }
                        break;
                    }
                    word += text[at++];
                }
                continue;
            }
            if (quoted) {
                // Text joined to a literal makes PowerShell read an expression, not one literal.
                return "CODE:" + word + text.substr(at);
            }
            const auto end = text.find_first_of(" \t", at);
            word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? text.size() : end;
            if (!IsPlainWord(word)) {
                return "CODE:" + word;
            }
        }
        words.push_back(word);
    }
    return Join(words, "\x1f");
}

void LogCall(const fs::path& transcript, const std::vector<std::string>& arguments, const std::string& script,
             const std::string& key, const std::string& reading) {
    const std::string line = Join(arguments, "\x1f") + "\x1e" + script + "\x1e" + key + "\x1e" + reading + "\x1d";
    Platform::AppendToFile(transcript / "calls.log", line);
}

} // namespace

int main(int argc, char** argv) {
    Platform::UseStandardStreamsAsBytes();
    const auto transcriptVariable = Platform::GetEnvironmentVariable("VKZ_POWERSHELL_STANDIN_TRANSCRIPT");
    if (!transcriptVariable || transcriptVariable->empty()) {
        WriteAll(stderr, "powershell stand-in: VKZ_POWERSHELL_STANDIN_TRANSCRIPT is not set\n");
        return NoCaseExitCode;
    }
    const fs::path transcript = Platform::PathFromUtf8(*transcriptVariable);
    const std::vector<std::string> arguments = Platform::ProgramArguments(argc, argv);

    std::size_t at = 0;
    while (at < arguments.size()) {
        if (arguments[at] == "-NoProfile" || arguments[at] == "-NoLogo" || arguments[at] == "-NonInteractive") {
            ++at;
        } else if (arguments[at] == "-ExecutionPolicy" && at + 1 < arguments.size()) {
            at += 2;
        } else {
            break;
        }
    }
    std::string script;
    std::string key;
    std::string reading;
    if (at < arguments.size() && arguments[at] == "-Command") {
        key = Join(std::vector<std::string>(arguments.begin() + static_cast<long>(at) + 1, arguments.end()), " ");
        reading = ReadCommand(key);
    } else if (at + 1 < arguments.size() && arguments[at] == "-File") {
        script = arguments[at + 1];
        key = Join(std::vector<std::string>(arguments.begin() + static_cast<long>(at) + 2, arguments.end()), " ");
    } else {
        key = Join(std::vector<std::string>(arguments.begin() + static_cast<long>(at), arguments.end()), " ");
    }
    LogCall(transcript, arguments, script, key, reading);
    std::error_code error;
    if (!script.empty() && !fs::is_regular_file(Platform::PathFromUtf8(script), error)) {
        WriteAll(stderr, "The argument '" + script + "' is not recognized as the name of a script file.\n");
        return RefusedExitCode;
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
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        }
        const auto code = ReadFile(folder / "exit");
        return code ? std::atoi(code->c_str()) : 0;
    }
    WriteAll(stderr, "powershell stand-in: no case for " + key + "\n");
    return NoCaseExitCode;
}
