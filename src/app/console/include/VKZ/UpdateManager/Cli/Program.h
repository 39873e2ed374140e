#pragma once
// The console program `vkz`: usage and version, the argument and system checks, the hand-over of
// the command to the running desktop program over the command pipe, and otherwise the command's
// run in this process under the workspace lease. Every run prints exactly one reply, as text or as
// one JSON document ("--json"), and ends with the reply's exit code.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Core/CliArguments.h"
#include "VKZ/UpdateManager/Core/CliReply.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>

namespace VKZ::UpdateManager::Cli {

class Program {
public:
    // The program's run over its arguments (without the program name); the process's exit code.
    // No arguments, or only "--help" or "help": the usage text and 0. Only "--version": the
    // version and 0. Otherwise the arguments are parsed, the system checked (at least the first
    // Windows 11 build, else "Diese CLI benötigt Windows 11 x64.", exit code 2), and while the
    // command runs standard output goes to standard error and Ctrl+C requests cancellation
    // instead of ending the process. The command goes to the desktop program when one answers on
    // the command pipe, else RunStandaloneAsync runs it. The reply (or the failure reply of
    // whatever failed, for the command word as typed) is written to the saved standard output in
    // the form "--json" asks for, anywhere in the arguments. The exit code is 130 when Ctrl+C was
    // pressed at any time during the command, also after its reply arrived, else the reply's.
    // Nothing before the parse touches a file. Then the data folder is created and `setUp` (the
    // program's own preparations that touch files) runs, both inside the failure handling: when
    // either fails, the failure reply says "Der Datenordner von VKZ kann nicht angelegt werden: "
    // and the folder, exit code 4. When standard output takes nothing (a full disk, a reader that
    // closed the pipe), the reply goes to standard error instead and the exit code is 4.
    static int Main(std::span<const std::string> arguments, const std::function<void()>& setUp = {});

    // Runs the command in this process: takes the folder's workspace lease (WorkspaceBusyException
    // while the desktop program or another run holds it; nothing else happens then), writes the
    // engine settings both programs run with (DisableAutoUpdateDornwell, DisableTelemetry,
    // UseAgentBroker off, AskToDeleteNewDesktopShortcuts off, WinGetCliToolPreference "winget"),
    // loads the German translations, creates the workspace on the folder, initialises only the
    // manager "--manager" names (every manager without it) and executes the command without a
    // verification scan. The lease is released when the run ends, whatever the outcome. Failures
    // before the command (lease, settings, workspace) make the task fail; the command's own become
    // its reply.
    static Lumapak::Core::Runtime::Task<Core::CliReply> RunStandaloneAsync(
        std::filesystem::path workspaceFolder, Core::CliArguments arguments,
        Lumapak::Core::Runtime::CancellationToken token);

    // The folder "VKZ" in the engine's data directory, which the desktop program uses too.
    static std::filesystem::path WorkspaceFolder();
    // The engine settings both programs run with: DisableAutoUpdateDornwell and DisableTelemetry on,
    // UseAgentBroker and AskToDeleteNewDesktopShortcuts off, WinGetCliToolPreference "winget".
    static void WriteSharedSettings();
    // The 16 lines of the usage, joined by CR LF, without a line end after the last.
    static std::string UsageText();
    // The program's version as major.minor.build.
    static std::string VersionText();
};

} // namespace VKZ::UpdateManager::Cli
