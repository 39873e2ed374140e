// The secure settings tests' own Program Files folder and the grant they check (shared by the
// portable cases and the Linux owner and mode cases).
#pragma once

#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "TestSupport.h"

#include <filesystem>
#include <string>

namespace SecureSettingsCases {

namespace fs = std::filesystem;

inline constexpr unsigned OtherUser = 1000;

// A Program Files folder of its own, with the secure-settings root in it.
class ProgramFiles {
public:
    ProgramFiles() {
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramFiles, dir_.Path());
        fs::create_directories(Root());
    }
    ~ProgramFiles() {
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramFiles, std::nullopt);
    }
    ProgramFiles(const ProgramFiles&) = delete;
    ProgramFiles& operator=(const ProgramFiles&) = delete;

    fs::path Root() const { return dir_ / "Morvane Solutions" / "VKZUpdateManager" / "SecureSettings"; }
    fs::path Folder(const std::string& user) const { return Root() / user; }
    fs::path Marker(const std::string& user, const std::string& key) const { return Folder(user) / key; }
    fs::path Outside() const { return dir_ / "elsewhere"; }

    // The user's folder with the marker in it, as an administrator leaves them.
    void Grant(const std::string& user, const std::string& key) const {
        fs::create_directories(Folder(user));
        VkzTest::WriteFile(Marker(user, key), "");
    }

private:
    VkzTest::TempDir dir_;
};

inline const std::string Key =
    Lumapak::Core::Security::SecureSettings::ResolveKey(Lumapak::Core::Security::SecureSettings::K::AllowCLIArguments);

} // namespace SecureSettingsCases
