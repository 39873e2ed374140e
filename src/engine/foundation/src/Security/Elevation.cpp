#include "Lumapak/Core/Security/Elevation.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/Foreground.h"

#include <exception>
#include <string>

namespace Lumapak::Core::Security {

using Logging::Logger;

bool IsAdministrator() {
    try {
        return Platform::IsInBuiltInRole(Platform::BuiltInAdministratorsRole);
    } catch (const std::exception& error) {
        Logger::Warn("Could not check if user is administrator");
        Logger::Warn(error);
        return false;
    }
}

bool PrepareForegroundForElevation() { return Platform::AllowSetForegroundWindow(Platform::AnyProcessId); }

Platform::TokenQueryResult TokenElevation::GetTokenInformation(int informationClass) {
    return Platform::QueryCurrentProcessToken(informationClass);
}

std::int32_t TokenElevation::GetElevationType() {
    const auto answer = GetTokenInformation(Platform::TokenElevationTypeClass);
    if (!answer.Succeeded) {
        throw InvalidOperationError("GetTokenInformation failed with error " + std::to_string(answer.LastError));
    }
    return answer.Value;
}

bool TokenElevation::CanElevateAsCurrentAccount() {
    try {
        return GetElevationType() == Platform::TokenElevationTypeLimited;
    } catch (const std::exception& error) {
        Logger::Warn(std::string("Could not read the elevation type of the current token: ") + error.what());
        return false;
    }
}

} // namespace Lumapak::Core::Security
