// Running winget.exe's source export and turning its exit code into a result or a failure.

#include "Lumapak/Platform/PathText.h"
#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Process.h"

#include <exception>
#include <limits>
#include <memory>
#include <system_error>

namespace Vestrel::Tamsel::Core {

namespace Strings = Lumapak::Core::Text;
using Lumapak::Core::InvalidOperationError;

namespace {

std::string RunFailurePrefix(const std::filesystem::path& program) {
    return "Failed to run the WinGet source command with " + Lumapak::Platform::PathToUtf8(program);
}

} // namespace

// A failed run or an unreadable export raises an error, while a successful run that prints nothing
// gives an empty list.
SourceStore SystemWingetSourceStore::Load(std::chrono::nanoseconds budget) {
    const auto result = RunChecked(BuildExportArguments(), ExportAction, budget);
    SourceStore store;
    store.Sources = MakeList(ParseExport(result.Stdout));
    return store;
}

// Tests the start of the trimmed text and nothing after it: "sha256:" and "Sha256:" both pass, "
// SHA256:" passes after trimming, and "SHA256" without the colon is too short.
bool SystemWingetSourceStore::IsSecureSettingsStub(const Text& text) {
    if (IsNullOrWhiteSpace(text)) {
        return false;
    }
    const std::string_view trimmed = Strings::Trim(*text);
    constexpr std::string_view prefix = "SHA256:";
    if (trimmed.size() < prefix.size()) {
        return false;
    }
    // Only the three letters may differ in case.
    return Strings::ToUpperAscii(trimmed.substr(0, 3)) == prefix.substr(0, 3) &&
           trimmed.substr(3, 4) == prefix.substr(3);
}

// The last switch keeps winget from prompting, which nobody could answer in a run without a
// window.
std::vector<std::string> SystemWingetSourceStore::BuildExportArguments() {
    return {"source", "export", "--disable-interactivity"};
}

// Exit code 0 returns the result as it is, even when something was printed to the error stream.
// Another code raises an error that quotes the error stream first and standard output second,
// leaving out blank ones. With nothing printed, code 5 ends the message as "winget exited with
// code 5."
WingetCommandResult SystemWingetSourceStore::RunChecked(const std::vector<std::string>& arguments,
                                                        std::string_view action, std::chrono::nanoseconds budget) {
    auto result = RunWinget(arguments, budget);
    if (result.ExitCode == 0) {
        return result;
    }
    std::vector<std::string> printed;
    for (const auto* stream : {&result.Stderr, &result.Stdout}) {
        if (!IsNullOrWhiteSpace(*stream)) {
            printed.push_back(*stream);
        }
    }
    const std::string details = Strings::Join(printed, "\r\n");
    std::string message =
        "Failed to " + std::string(action) + "; winget exited with code " + std::to_string(result.ExitCode);
    if (IsNullOrWhiteSpace(details)) {
        throw InvalidOperationError(message + ".");
    }
    throw InvalidOperationError(message + ":\r\n" + std::string(Strings::Trim(details)));
}

// Hands back whatever exit code winget gave, leaving its meaning to RunChecked. The failures
// caught below, such as a timeout or a process that could not be started, become
// InvalidOperationError, so callers have one type to handle.
WingetCommandResult SystemWingetSourceStore::RunWinget(const std::vector<std::string>& arguments,
                                                       std::chrono::nanoseconds budget) {
    const auto program = ResolveProgram();
    auto process = std::make_shared<Lumapak::Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = program;
    info.ArgumentList = arguments;
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    // Load parses standard output, and RunChecked quotes both streams when the command fails.
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;

    namespace Processes = Lumapak::Core::Processes;
    try {
        // Everything winget prints is kept: the export is small and is read whole.
        auto run = Processes::ManagedProcessRunner::RunAsync(process, budget, {}, nullptr,
                                                             std::numeric_limits<std::int32_t>::max());
        // Taking the result inside the try block lets the run's own failures reach the handlers
        // below.
        auto outcome = std::move(run).Get();
        return WingetCommandResult{outcome.ExitCode, std::move(outcome.StandardOutput),
                                   std::move(outcome.StandardError)};
    } catch (const Lumapak::Core::TimeoutError&) {
        // Floating-point seconds keep fractions: a budget of 1500 milliseconds gives 1.5, where
        // whole seconds would give 1.
        const double seconds = std::chrono::duration<double>(budget).count();
        std::throw_with_nested(InvalidOperationError(RunFailurePrefix(program) + "; it did not exit within " +
                                                     Strings::FormatUpToThreeDecimals(seconds) +
                                                     " seconds and was stopped."));
    } catch (const Lumapak::Core::IoError&) {
        // The platform handed back no process.
        throw InvalidOperationError(RunFailurePrefix(program) + ".");
    } catch (const std::system_error& error) {
        // The system's text goes into the message, and the caught exception stays attached as the
        // nested one for callers that need its error code.
        std::throw_with_nested(InvalidOperationError(RunFailurePrefix(program) + ": " + error.what()));
    } catch (const Lumapak::Platform::ProcessStateError& error) {
        std::throw_with_nested(InvalidOperationError(RunFailurePrefix(program) + ": " + error.what()));
    }
}

} // namespace Vestrel::Tamsel::Core
