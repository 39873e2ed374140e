#pragma once
// Grants secure settings the way an administrator does: a marker file for the current user under
// the Program Files known folder. The tests run as root, so the markers pass the administrator
// checks. Answers are cached per process: grant before the first check reads the setting.

#include "TestSupport.h"

#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace VkzTest {

// Writes the marker of `key` under the Program Files folder as it stands now, at the path the
// secure settings themselves resolve.
inline void GrantSecureSetting(Lumapak::Core::Security::SecureSettings::K key) {
    using Lumapak::Core::Security::SecureSettings;
    std::filesystem::path folder;
    std::filesystem::path marker;
    if (!SecureSettings::TryResolveSecureSettingPath(Lumapak::Platform::UserName(), SecureSettings::ResolveKey(key),
                                                     folder, marker)) {
        throw std::runtime_error("the secure setting's marker path does not resolve");
    }
    std::filesystem::create_directories(folder);
    WriteFile(marker, "");
}

// Points Program Files at a folder of its own while it lives, so grants never touch the machine's.
class SecureSettingsGrants {
public:
    SecureSettingsGrants() {
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramFiles, dir_.Path());
    }
    ~SecureSettingsGrants() {
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramFiles, std::nullopt);
    }
    SecureSettingsGrants(const SecureSettingsGrants&) = delete;
    SecureSettingsGrants& operator=(const SecureSettingsGrants&) = delete;
    void Grant(Lumapak::Core::Security::SecureSettings::K key) const { GrantSecureSetting(key); }

private:
    TempDir dir_;
};

} // namespace VkzTest
