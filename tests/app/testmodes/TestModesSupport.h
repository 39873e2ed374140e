#pragma once
// What the test modes meet on the disposable machine, made here: a limited token, and a gsudo
// stand-in beside the program that answers as the helper does after the prompt (the marker and 0
// when accepted, 999 when cancelled) and records the arguments it got.

#include "TestSupport.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Security/SignatureCheck.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "VKZ/UpdateManager/Trust/ElevationHelper.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace VkzTestModes {

namespace fs = std::filesystem;
namespace Trust = VKZ::UpdateManager::Trust;

// The process runs with the token the test names (CI runs as root, which is an administrator).
class ScopedToken {
public:
    explicit ScopedToken(bool administrator) {
        Lumapak::Platform::FakeTokenFacts facts;
        facts.Administrator = administrator;
        Lumapak::Platform::SetFakeTokenFacts(facts);
    }
    ~ScopedToken() { Lumapak::Platform::SetFakeTokenFacts(std::nullopt); }
    ScopedToken(const ScopedToken&) = delete;
    ScopedToken& operator=(const ScopedToken&) = delete;
};

// An installation folder whose "Helpers/gsudo/gsudo.exe" is a shell script; the detection accepts
// it through its pinned digest and a signature check that names the publisher.
class BundledHelper {
public:
    BundledHelper() {
        Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(install_.Path());
        Answer("echo 'VKZ-ELEVATED=True'\nexit 0\n");
    }
    ~BundledHelper() {
        Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(std::nullopt);
        Lumapak::Core::Data::CoreData::SetElevationToolCheck({});
        Lumapak::Core::Data::CoreData::SetElevationToolPath("");
    }
    BundledHelper(const BundledHelper&) = delete;
    BundledHelper& operator=(const BundledHelper&) = delete;

    fs::path Path() const { return install_.Path() / "Helpers" / "gsudo" / "gsudo.exe"; }
    fs::path ArgumentsFile() const { return install_.Path() / "arguments.txt"; }

    // The helper's body after it recorded its arguments, one a line.
    void Answer(const std::string& body) {
        fs::create_directories(Path().parent_path());
        VkzTest::WriteFile(Path(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + ArgumentsFile().string() + "'\n" + body);
        ::chmod(Path().c_str(), 0755);
        pinned_ = Trust::GsudoUpdates::HashFile(Path());
    }
    // Removes the helper, so the detection accepts none.
    void Remove() { fs::remove(Path()); }

    Trust::ElevationChecks Checks() const {
        return {[](const fs::path&) {
                    return Lumapak::Core::Security::SignatureCheck(0, Trust::GsudoSources::Current().Publisher);
                },
                {}};
    }

private:
    VkzTest::TempDir install_;
    std::string pinned_;
    Trust::ScopedPinnedHelperDigestOverride pin_{pinned_};
};

} // namespace VkzTestModes
