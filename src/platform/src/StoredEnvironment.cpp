#include "StoredEnvironmentFile.h"

namespace Lumapak::Platform {

// The file form is the whole store here.
std::filesystem::path Detail::DefaultMachineEnvironmentFolder() { return "/etc/vkz/environment"; }

StoredEnvironmentRead ReadStoredEnvironment(EnvironmentHive hive) { return Detail::ReadStoredEnvironmentFile(hive); }

std::error_code WriteStoredEnvironment(EnvironmentHive hive, const std::vector<StoredEnvironmentValue>& values) {
    return Detail::WriteStoredEnvironmentFile(hive, values);
}

} // namespace Lumapak::Platform
