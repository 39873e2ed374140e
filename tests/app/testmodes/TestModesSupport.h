#pragma once
// What the test modes meet on the disposable machine, made here: a limited token, and a gsudo
// stand-in beside the program that answers as the helper does after the prompt (the marker and 0
// when accepted, 999 when cancelled) and records the arguments it got.

#include "FakeTool.h"
#include "TestSupport.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Security/SignatureCheck.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "VKZ/UpdateManager/Trust/ElevationHelper.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// An installation folder whose "Helpers/gsudo/gsudo.exe" is a fake tool (FakeTool.h); the detection
// accepts it through its pinned digest and a signature check that names the publisher.
class BundledHelper {
public:
    BundledHelper() {
        Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(install_.Path());
        Answer("VKZ-ELEVATED=True\n", 0);
    }
    ~BundledHelper() {
        Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(std::nullopt);
        Lumapak::Core::Data::CoreData::SetElevationToolCheck({});
        Lumapak::Core::Data::CoreData::SetElevationToolPath("");
    }
    BundledHelper(const BundledHelper&) = delete;
    BundledHelper& operator=(const BundledHelper&) = delete;

    fs::path Path() const { return install_.Path() / "Helpers" / "gsudo" / "gsudo.exe"; }

    // A fresh helper that answers every call so, with no calls yet.
    void Answer(const std::string& output, int exitCode, const std::string& error = {}) {
        tool_.reset();
        tool_.emplace(Path().parent_path(), Path().filename().string());
        tool_->Answer(EngineTest::FakeTool::AnyCall, output, exitCode, error);
        pinned_ = Trust::GsudoUpdates::HashFile(Path());
    }
    // Removes the helper, so the detection accepts none.
    void Remove() { tool_.reset(); }
    // The argument vectors of the present helper's calls.
    std::vector<std::vector<std::string>> Calls() const {
        return tool_ ? tool_->CallArguments() : std::vector<std::vector<std::string>>{};
    }

    Trust::ElevationChecks Checks() const {
        return {[](const fs::path&) {
                    return Lumapak::Core::Security::SignatureCheck(0, Trust::GsudoSources::Current().Publisher);
                },
                {}};
    }

private:
    VkzTest::TempDir install_;
    std::optional<EngineTest::FakeTool> tool_;
    std::string pinned_;
    Trust::ScopedPinnedHelperDigestOverride pin_{pinned_};
};

} // namespace VkzTestModes
