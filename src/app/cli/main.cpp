// The console program `vkz`.

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Tools/DangerousTask.h"
#include "Lumapak/PackageEngine/Pip/PipIndexClient.h"
#include "Lumapak/PackageEngine/Pip/PypiIndexClient.h"
#include "Lumapak/PackageEngine/Shortcuts/DeleteShortcutsCommand.h"
#include "Lumapak/Platform/Environment.h"
#include "VKZ/UpdateManager/Cli/Program.h"

#include <csignal>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // A reader that closed standard output makes the write fail (exit code 4) instead of ending the
    // program; the tools it starts get every signal at its default again.
    // (Windows has no such signal: the write fails there anyway.)
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const std::vector<std::string> arguments = Lumapak::Platform::ProgramArguments(argc, argv);
    if (const auto code = Lumapak::PackageEngine::Shortcuts::HandleDeleteShortcutsCommand(arguments)) {
        return *code;
    }
    Lumapak::Core::Data::AppPaths::UseScratchDirectoryForSessionLog();
    Lumapak::Core::CoreTools::LogUnobservedTaskErrors();
    return VKZ::UpdateManager::Cli::Program::Main(arguments, [] {
        // pip's searches and update checks ask the Python Package Index through the process's client,
        // whose cache lives in the data folder.
        Lumapak::PackageEngine::Pip::PipIndexClient::Install(
            std::make_shared<Lumapak::PackageEngine::Pip::PypiIndexClient>());
    });
}
