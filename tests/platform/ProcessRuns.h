#pragma once
// Running a started process to its end in the process tests: both streams read side by side, so a
// child that fills one pipe never waits on the other.

#include "Lumapak/Platform/Process.h"

#include <string>
#include <thread>
#include <utility>

namespace PlatformTest {

inline std::string ReadAll(Lumapak::Platform::ProcessOutputReader& reader) {
    std::string text;
    while (reader.Read(text, 4096) == Lumapak::Platform::ReadStatus::Data) {
    }
    return text;
}

struct Run {
    int exitCode = 0;
    std::string output;
    std::string error;
};

inline Run RunToEnd(Lumapak::Platform::ProcessStartInfo info) {
    Lumapak::Platform::Process process(std::move(info));
    process.Start();
    if (process.StartInfo().RedirectStandardInput) {
        process.StandardInput()->Close();
    }
    std::string error;
    std::thread errors([&] {
        if (process.StartInfo().RedirectStandardError) {
            error = ReadAll(*process.StandardError());
        }
    });
    Run run;
    run.output = ReadAll(*process.StandardOutput());
    errors.join();
    process.WaitForExit();
    run.exitCode = process.ExitCode();
    run.error = error;
    return run;
}

} // namespace PlatformTest
