/*
 * Runs one console command from arguments to exit code. Main answers help and version itself and
 * passes the rest to RunCommand, which tries the pipe first and falls back to RunStandaloneAsync
 * when nobody answers there. Exceptions from either route end in Main, which turns them into a
 * failure reply. The redirect lives in Main but is set in RunCommand, so that both the normal and
 * the failure reply can reach the saved output.
 */
#include "VKZ/UpdateManager/Cli/Program.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/Platform/ConsoleCancelKey.h"
#include "Lumapak/Platform/StandardOutputRedirect.h"
#include "Lumapak/Platform/WindowsVersion.h"
#include "VKZ/UpdateManager/Cli/CliPipe.h"
#include "VKZ/UpdateManager/Cli/ConsoleOutput.h"
#include "VKZ/UpdateManager/Core/CliCommands.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#ifndef VKZ_VERSION_TEXT
#error "the build gives the program's version as VKZ_VERSION_TEXT"
#endif

namespace VKZ::UpdateManager::Cli {

namespace {

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::SettingsEngine::Settings;

// The size is fixed at 16: a further line without raising it does not compile, and a removed one
// leaves an empty entry that prints as a blank line at the end.
constexpr std::array<std::string_view, 16> UsageLines = {
    "VKZ Update Manager CLI (Freeware)",
    "vkz status|list|updates|scan [--manager ID] [--json]",
    "vkz search --query TEXT [--manager ID] [--json]",
    "vkz update --identity KEY --dry-run|--yes [--json]",
    "vkz update --all-allowed --dry-run|--yes [--json]",
    "vkz uninstall --identity KEY --dry-run|--yes [--json]",
    "vkz install --manager ID --id ID --source URL [--context PATH]",
    "            [--scope SCOPE] [--arch ARCH] [--version VERSION] --dry-run|--yes [--json]",
    "vkz --version",
    "",
    "Bei laufender App verarbeitet VKZ die Befehle auch im Tray.",
    "--dry-run prüft nur den Plan; --yes erlaubt die konkrete Paketänderung.",
    "Manager: winget, chocolatey, scoop, npm, pip, dotnet-tool, winps, pwsh.",
    "Python-/Projektkontexte müssen bereits in VKZ ausgewählt sein.",
    "Exitcodes: 0 erfolgreich, 2 Argument/Ziel ungültig, 3 belegt,",
    "           4 Prüfung/Aktion fehlgeschlagen, 5 unbestätigt, 130 abgebrochen.",
};

// The workspace folder once the data folder holding it exists and the program's set-up has run.
// Either failing is reported in German, naming the folder that could not be made.
std::filesystem::path PrepareWorkspaceFolder(const std::function<void()>& setUp) {
    try {
        auto folder = Program::WorkspaceFolder();
        if (setUp) {
            setUp();
        }
        return folder;
    } catch (const Lumapak::Core::FileError& error) {
        // A file error carries its own path, which names the exact place that failed. The general
        // handler below has none and falls back to the per-user data directory.
        std::throw_with_nested(Lumapak::Core::IoError("Der Datenordner von VKZ kann nicht angelegt werden: " +
                                                      Lumapak::Platform::PathToUtf8(error.Path())));
    } catch (const std::exception&) {
        std::throw_with_nested(Lumapak::Core::IoError(
            "Der Datenordner von VKZ kann nicht angelegt werden: " +
            Lumapak::Platform::PathToUtf8(Lumapak::Core::Data::CoreData::PerUserDataDirectoryPath())));
    }
}

// The command's run once the arguments are parsed: the system check, the redirection, the cancel
// key, the data folder, the pipe or the standalone run, and the printed reply. `redirect` stays in
// place for the caller, which prints a failure reply through it and then puts standard output back.
int RunCommand(std::span<const std::string> arguments, bool json, const std::function<void()>& setUp,
               std::optional<Lumapak::Platform::StandardOutputRedirect>& redirect) {
    // Parsing and the system check come before the redirect, so when they fail nothing has been
    // diverted and Main prints to the ordinary std::cout.
    const auto parsed = Core::CliArguments::Parse(arguments);
    if (Lumapak::Platform::CurrentWindowsVersion() < Lumapak::Platform::FirstWindows11) {
        throw Lumapak::Core::ArgumentError("Diese CLI benötigt Windows 11 x64.");
    }
    redirect.emplace();

    // The handler refers to both of these objects, so they are declared before it: destruction
    // runs in reverse, and the handler is gone before what it uses. The flag is atomic because the
    // key press can arrive on another thread.
    Runtime::CancellationTokenSource cancel;
    std::atomic<bool> cancelKeyPressed{false};
    const Lumapak::Platform::ConsoleCancelKeyHandler cancelKey([&] {
        cancelKeyPressed.store(true);
        cancel.Cancel();
    });

    const auto folder = PrepareWorkspaceFolder(setUp);
    // The pipe gets the raw arguments; the parsed form serves only the standalone run.
    auto reply = CliPipe::TrySendAsync(folder, arguments, cancel.Token()).Get();
    // Only an empty reply leads here. An exception from the pipe skips the standalone run, so a
    // command already handed over is not started a second time.
    if (!reply) {
        reply = Program::RunStandaloneAsync(folder, parsed, cancel.Token()).Get();
    }
    ConsoleOutput::Write(redirect->SavedOutput(), json, reply->Output);
    // The reply has been printed by now either way; a key press changes just the exit code, so a
    // reply with code 0 still ends the run with 130.
    return cancelKeyPressed.load() ? 130 : reply->ExitCode;
}

} // namespace

int Program::Main(std::span<const std::string> arguments, const std::function<void()>& setUp) {
    // Help counts only as the sole argument: "--help --json" goes on to the parser.
    if (arguments.empty() || (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "help"))) {
        std::cout << UsageText() << ConsoleOutput::LineEnd << std::flush;
        // The flush comes first, so that a failed write already shows in the stream's state.
        return std::cout ? 0 : 4;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        std::cout << VersionText() << ConsoleOutput::LineEnd << std::flush;
        return std::cout ? 0 : 4;
    }

    // Looked up in the raw arguments, because a failure of the parser itself must also be printed
    // in the requested form.
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    const std::string command = arguments[0];
    std::optional<Lumapak::Platform::StandardOutputRedirect> redirect;
    int exitCode = 0;
    try {
        exitCode = RunCommand(arguments, json, setUp, redirect);
    } catch (...) {
        const auto failure = Core::CliCommands::Failure(command, std::current_exception());
        exitCode = failure.ExitCode;
        // Without a redirect the run failed before standard output was diverted, so std::cout is
        // still the real one.
        auto& output = redirect ? redirect->SavedOutput() : std::cout;
        try {
            // If the normal reply could not be written, that error arrives here as the failure;
            // the stream is still in its failed state, so this write raises again and standard
            // error takes over.
            ConsoleOutput::Write(output, json, failure.Output);
        } catch (const Lumapak::Core::IoError&) {
            // Standard output takes nothing: the reply goes where the user may still read it, and
            // the run has failed whatever the command did.
            std::cerr << ConsoleOutput::Format(json, failure.Output) << std::flush;
            exitCode = 4;
        }
    }
    // Ended only after the last write, since the saved output is reached through this object.
    redirect.reset();
    return exitCode;
}

Runtime::Task<Core::CliReply> Program::RunStandaloneAsync(std::filesystem::path workspaceFolder,
                                                          Core::CliArguments arguments,
                                                          Runtime::CancellationToken token) {
    return Runtime::Run([folder = std::move(workspaceFolder), arguments = std::move(arguments), token] {
        // Taken before anything is written, so a busy folder leaves the settings untouched. Being
        // the first local, it is also released last, after the workspace has been destroyed.
        const auto lease = Core::WorkspaceLease::Acquire(folder);
        Program::WriteSharedSettings();
        Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("de");
        Core::VkzWorkspace workspace(folder);
        std::optional<std::string> filter;
        // An empty value means the option was not given; the filter then stays unset and every
        // manager is initialised.
        if (const auto& manager = arguments.Value("--manager"); !manager.empty()) {
            filter = manager;
        }
        workspace.InitializeAsync(filter).Get();
        // Waits inside the lambda on purpose: the workspace, the arguments and the lease must
        // outlive the command, and returning the inner task would destroy them early.
        return Core::CliCommands::ExecuteAsync(workspace, arguments, token, false).Get();
    });
}

void Program::WriteSharedSettings() {
    Settings::Set(Settings::K::DisableAutoUpdateDornwell, true);
    Settings::Set(Settings::K::DisableTelemetry, true);
    Settings::Set(Settings::K::UseAgentBroker, false);
    Settings::Set(Settings::K::AskToDeleteNewDesktopShortcuts, false);
    // This preference holds a text, hence SetValue; the switches above are booleans.
    Settings::SetValue(Settings::K::WinGetCliToolPreference, "winget");
}

std::filesystem::path Program::WorkspaceFolder() {
    return Lumapak::Core::Data::CoreData::LumapakDataDirectory() / "VKZ";
}

std::string Program::UsageText() {
    std::string text(UsageLines[0]);
    // The separator goes before each line from the second on, giving 15 for 16 lines and none at
    // the end; Main adds the final line end.
    for (std::size_t i = 1; i < UsageLines.size(); ++i) {
        text += "\r\n";
        text += UsageLines[i];
    }
    return text;
}

std::string Program::VersionText() { return VKZ_VERSION_TEXT; }

} // namespace VKZ::UpdateManager::Cli
