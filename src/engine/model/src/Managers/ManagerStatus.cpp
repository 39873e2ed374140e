#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Process.h"

namespace Lumapak::PackageEngine::Managers {

void ManagerStatus::ApplyArguments(std::string& argumentString, std::vector<std::string>& argumentList,
                                   const std::vector<std::string>& extraArguments) const {
    if (!ExecutableCallArgv.empty() || Core::Text::Trim(ExecutableCallArgs).empty()) {
        argumentString.clear();
        argumentList.clear();
        argumentList.insert(argumentList.end(), ExecutableCallArgv.begin(), ExecutableCallArgv.end());
        argumentList.insert(argumentList.end(), extraArguments.begin(), extraArguments.end());
        return;
    }
    argumentString = ExecutableCallArgs + " " + Core::Text::Join(extraArguments, " ");
}

void ManagerStatus::ApplyArguments(Platform::ProcessStartInfo& startInfo,
                                   const std::vector<std::string>& extraArguments) const {
    ApplyArguments(startInfo.Arguments, startInfo.ArgumentList, extraArguments);
}

} // namespace Lumapak::PackageEngine::Managers
