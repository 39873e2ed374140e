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
//   <transcript>/pids.log                 each call's process id in decimal, one call a line
//
// Case folders are tried in name order; the first whose args match answers. With no match the
// program writes "winget stand-in: no case for <arguments>" to standard error and exits with 99.
// A code the system cannot pass whole (Linux passes only its low 8 bits) is also written to
// "<VKZ_WIDE_EXIT_CODE_FOLDER>/<pid>" for the platform's test seam (Lumapak/Platform/ExitCode.h).
// Output goes out as bytes (no CR LF translation on Windows), so transcripts keep their CR LF, lone
// CRs and colour sequences as the real tool wrote them.

#include "Grandchild.h"

#include "Lumapak/Platform/Console.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/ExitCode.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef STANDIN_NAME
#define STANDIN_NAME "winget"
#endif
#ifndef STANDIN_TRANSCRIPT_VARIABLE
#define STANDIN_TRANSCRIPT_VARIABLE "VKZ_WINGET_STANDIN_TRANSCRIPT"
#endif

namespace fs = std::filesystem;
namespace Platform = Lumapak::Platform;

namespace {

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

std::int64_t Number(const std::string& text) {
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

[[noreturn]] void Exit(std::int64_t code) {
    const int exitCode = static_cast<int>(static_cast<std::uint32_t>(code));
    if (Platform::ReportedExitCode(exitCode) != exitCode) {
        if (const auto folder = Platform::GetEnvironmentVariable(Platform::WideExitCodeFolderVariable);
            folder && !folder->empty()) {
            Platform::WriteFileAtomically(
                Platform::PathFromUtf8(*folder) / std::to_string(Platform::CurrentProcessId()), std::to_string(code));
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

// Written whole, then renamed, so a reader never sees half a file.
void WriteMarker(const fs::path& path, const std::string& text) { Platform::WriteFileAtomically(path, text); }

[[noreturn]] void HangForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

fs::path Transcript() {
    return Platform::PathFromUtf8(Platform::GetEnvironmentVariable(STANDIN_TRANSCRIPT_VARIABLE).value_or(""));
}

} // namespace

namespace Standin {

void RunGrandchild(std::int64_t parent) {
    const fs::path transcript = Transcript();
    WriteMarker(transcript / "grandchild.pid", std::to_string(Platform::CurrentProcessId()));
    WaitForEndOf(parent);
    WriteMarker(transcript / "grandchild.orphaned", "");
    HangForever();
}

} // namespace Standin

int main(int argc, char** argv) {
    if (const auto parent = Platform::GetEnvironmentVariable(Standin::GrandchildOfVariable)) {
        Standin::RunGrandchild(Number(*parent));
    }
    Platform::UseStandardStreamsAsBytes();
    const auto transcriptVariable = Platform::GetEnvironmentVariable(STANDIN_TRANSCRIPT_VARIABLE);
    if (!transcriptVariable || transcriptVariable->empty()) {
        WriteAll(stderr, STANDIN_NAME " stand-in: " STANDIN_TRANSCRIPT_VARIABLE " is not set\n");
        return NoCaseExitCode;
    }
    const fs::path transcript = Transcript();
    const std::vector<std::string> arguments = Platform::ProgramArguments(argc, argv);
    // One write in append mode, so calls of several stand-ins at once never mix within a line.
    Platform::AppendToFile(transcript / "calls.log", Join(arguments, '\x1f') + "\n");
    Platform::AppendToFile(transcript / "pids.log", std::to_string(Platform::CurrentProcessId()) + "\n");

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
            std::this_thread::sleep_for(std::chrono::milliseconds(Number(*delay)));
        }
        WriteAll(stdout, ReadFile(folder / "stdout").value_or(""));
        WriteAll(stderr, ReadFile(folder / "stderr").value_or(""));
        if (fs::exists(folder / "grandchild", error)) {
            Standin::StartGrandchild();
        }
        if (fs::exists(folder / "hang", error)) {
            HangForever();
        }
        const auto code = ReadFile(folder / "exit");
        Exit(code ? Number(*code) : 0);
    }
    WriteAll(stderr, STANDIN_NAME " stand-in: no case for " + joined + "\n");
    return NoCaseExitCode;
}
