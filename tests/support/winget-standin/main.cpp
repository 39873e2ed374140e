// A stand-in for winget.exe in tests; never shipped. Built a second time as the choco.exe stand-in
// (tests/support/choco-standin), with its own name and transcript variable (STANDIN_NAME,
// STANDIN_TRANSCRIPT_VARIABLE). It answers by its argument vector from the transcript folder that
// VKZ_WINGET_STANDIN_TRANSCRIPT (VKZ_CHOCO_STANDIN_TRANSCRIPT) names:
//
//   <transcript>/cases/<any name>/args    the arguments joined by single blanks (required)
//                                 stdout  bytes written to standard output (optional)
//                                 stderr  bytes written to standard error (optional)
//                                 exit    the exit code in decimal, any 32-bit value (optional: 0)
//                                 delay-ms  a wait before any output (optional)
//                                 hang    when present, the program never ends after its output
//                                 grandchild  when present, a grandchild is started after the
//                                         output; it keeps both output pipes open and lives until
//                                         killed, writing its pid to <transcript>/grandchild.pid at
//                                         once and touching <transcript>/grandchild.orphaned once
//                                         the stand-in has ended
//   <transcript>/calls.log                each call's arguments, separated by U+001F, one call a line
//
// Case folders are tried in name order; the first whose args match answers. With no match the
// program writes "winget stand-in: no case for <arguments>" to standard error and exits with 99.
// A code outside 0..255 is also written to "<VKZ_WIDE_EXIT_CODE_FOLDER>/<pid>" for the platform's
// test seam (Lumapak/Platform/ExitCode.h), as Linux passes only its low 8 bits.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <sys/types.h>

#ifndef STANDIN_NAME
#define STANDIN_NAME "winget"
#endif
#ifndef STANDIN_TRANSCRIPT_VARIABLE
#define STANDIN_TRANSCRIPT_VARIABLE "VKZ_WINGET_STANDIN_TRANSCRIPT"
#endif

namespace fs = std::filesystem;

namespace {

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

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// One write with O_APPEND, so calls of several stand-ins at once never mix within a line.
void AppendLine(const fs::path& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        WriteAll(fd, line + "\n");
        ::close(fd);
    }
}

std::string Join(const std::vector<std::string>& parts, char separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            joined += separator;
        }
        joined += parts[i];
    }
    return joined;
}

[[noreturn]] void Exit(long long code) {
    if (code < 0 || code > 255) {
        if (const char* folder = std::getenv("VKZ_WIDE_EXIT_CODE_FOLDER"); folder != nullptr && *folder != '\0') {
            std::ofstream(fs::path(folder) / std::to_string(::getpid()), std::ios::binary) << code;
        }
    }
    std::_Exit(static_cast<int>(code & 0xFF));
}

// Written whole, then renamed, so a reader never sees half a file.
void WriteMarker(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".tmp";
    std::ofstream(temporary, std::ios::binary) << text;
    std::error_code ignored;
    fs::rename(temporary, path, ignored);
}

// Ended (gone, or a zombie waiting to be reaped).
bool HasEnded(pid_t pid) {
    const auto stat = ReadFile(fs::path("/proc") / std::to_string(pid) / "stat");
    if (!stat) {
        return true;
    }
    const auto close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z' ||
           (*stat)[close + 2] == 'X';
}

// A grandchild that inherits the output pipes and outlives the stand-in, as an installer's
// helper process can.
void LeaveGrandchild(const fs::path& transcript) {
    const pid_t parent = ::getpid();
    if (::fork() != 0) {
        return;
    }
    WriteMarker(transcript / "grandchild.pid", std::to_string(::getpid()));
    while (!HasEnded(parent)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WriteMarker(transcript / "grandchild.orphaned", "");
    for (;;) {
        ::pause();
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* transcriptVariable = std::getenv(STANDIN_TRANSCRIPT_VARIABLE);
    if (transcriptVariable == nullptr || *transcriptVariable == '\0') {
        WriteAll(STDERR_FILENO, STANDIN_NAME " stand-in: " STANDIN_TRANSCRIPT_VARIABLE " is not set\n");
        return NoCaseExitCode;
    }
    const fs::path transcript(transcriptVariable);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    AppendLine(transcript / "calls.log", Join(arguments, '\x1f'));

    const std::string joined = Join(arguments, ' ');
    std::vector<fs::path> cases;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(transcript / "cases", error)) {
        cases.push_back(entry.path());
    }
    std::sort(cases.begin(), cases.end());
    for (const auto& folder : cases) {
        if (ReadFile(folder / "args") != joined) {
            continue;
        }
        if (const auto delay = ReadFile(folder / "delay-ms")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(delay->c_str())));
        }
        WriteAll(STDOUT_FILENO, ReadFile(folder / "stdout").value_or(""));
        WriteAll(STDERR_FILENO, ReadFile(folder / "stderr").value_or(""));
        if (fs::exists(folder / "grandchild")) {
            LeaveGrandchild(transcript);
        }
        if (fs::exists(folder / "hang")) {
            for (;;) {
                ::pause();
            }
        }
        const auto code = ReadFile(folder / "exit");
        Exit(code ? std::atoll(code->c_str()) : 0);
    }
    WriteAll(STDERR_FILENO, STANDIN_NAME " stand-in: no case for " + joined + "\n");
    return NoCaseExitCode;
}
