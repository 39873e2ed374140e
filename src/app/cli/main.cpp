// The console program `vkz`.

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Tools/DangerousTask.h"
#include "Lumapak/PackageEngine/Pip/PipIndexClient.h"
#include "Lumapak/PackageEngine/Pip/PypiIndexClient.h"
#include "Lumapak/PackageEngine/Shortcuts/DeleteShortcutsCommand.h"
#include "VKZ/UpdateManager/Cli/Program.h"

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (const auto code = Lumapak::PackageEngine::Shortcuts::HandleDeleteShortcutsCommand(arguments)) {
        return *code;
    }
    Lumapak::Core::Data::AppPaths::UseScratchDirectoryForSessionLog();
    Lumapak::Core::CoreTools::LogUnobservedTaskErrors();
    // pip's searches and update checks ask the Python Package Index through the process's client.
    Lumapak::PackageEngine::Pip::PipIndexClient::Install(
        std::make_shared<Lumapak::PackageEngine::Pip::PypiIndexClient>());
    return VKZ::UpdateManager::Cli::Program::Main(arguments);
}
