#include "Lumapak/Core/Tools/EnvironmentVariables.h"

#include "Lumapak/Core/Environment/PersistedEnvironment.h"

namespace Lumapak::Core::CoreTools {

namespace {
using Environment::PersistedEnvironment;

std::string Value(const PersistedEnvironment::PersistedValue& value) {
    return value.Expandable ? PersistedEnvironment::Expand(value.Raw, Platform::GetProcessVariable) : value.Raw;
}
} // namespace

Platform::EnvironmentBlock& UpdateEnvironmentVariables(Platform::EnvironmentBlock& environment) {
    if (const auto machine =
            PersistedEnvironment::Read(Platform::EnvironmentHive::Machine, Platform::MachineEnvironmentKeyPath, true)) {
        for (const auto& [name, value] : *machine) {
            Platform::SetBlockVariable(environment, name, Value(value));
        }
    }
    if (const auto user =
            PersistedEnvironment::Read(Platform::EnvironmentHive::User, Platform::UserEnvironmentKeyPath, false)) {
        for (const auto& [name, value] : *user) {
            const std::string userValue = Value(value);
            const auto existing = Platform::GetBlockVariable(environment, name);
            if (existing && existing->find(';') != std::string::npos && !userValue.empty()) {
                Platform::SetBlockVariable(environment, name, *existing + ";" + userValue);
            } else {
                Platform::SetBlockVariable(environment, name, userValue);
            }
        }
    }
    return environment;
}

Platform::ProcessStartInfo& UpdateEnvironmentVariables(Platform::ProcessStartInfo& startInfo) {
    UpdateEnvironmentVariables(startInfo.Environment());
    return startInfo;
}

} // namespace Lumapak::Core::CoreTools
