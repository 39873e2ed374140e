// choco.exe's operations: the argument items of each operation and the verdict on a finished run,
// with the explanation of an upgrade that changed nothing.

#include "Lumapak/PackageEngine/Chocolatey/Chocolatey.h"
#include "Lumapak/PackageEngine/Chocolatey/ChocolateyPkgOperationHelper.h"

#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include "SecureSettingsGrants.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Lumapak::PackageEngine;
using Enums::OperationType;
using Enums::OperationVeredict;
using Lumapak::Core::SettingsEngine::Settings;
using Packages::InstallOptions;
using Strings = std::vector<std::string>;

std::shared_ptr<Chocolatey::Chocolatey> Choco() { return std::make_shared<Chocolatey::Chocolatey>(); }

Interfaces::PackagePtr Row(const std::shared_ptr<Chocolatey::Chocolatey>& choco, const std::string& version,
                           const std::string& newVersion, bool update) {
    auto row = std::make_shared<Packages::Package>("Git", "git", version, newVersion, choco->Properties().DefaultSource,
                                                   choco);
    row->SetOffersUpdate(update);
    return row;
}

Strings Lines(const std::string& text) { return Lumapak::Core::Text::Split(text, '\n'); }

TEST(ChocolateyOperations, BuildTheArgumentItemsOfEachOperation) {
    const auto choco = Choco();
    InstallOptions everything;
    everything.Set(InstallOptions::Flag::InteractiveInstallation, true);
    everything.Set(InstallOptions::Text::Architecture, "x86");
    everything.Set(InstallOptions::Flag::PreRelease, true);
    everything.Set(InstallOptions::Flag::SkipHashCheck, true);
    everything.Set(InstallOptions::Text::Version, "2.40.1");
    everything.VersionIsExplicit = true;
    InstallOptions capitals;
    capitals.Set(InstallOptions::Text::Architecture, "X86");
    const struct {
        const char* Name;
        OperationType Operation;
        const InstallOptions& Options;
        Strings Expected;
    } cases[] = {
        {"install with every option",
         OperationType::Install,
         everything,
         {"install", "git", "-y", "--notsilent", "--no-progress", "--forcex86", "--prerelease", "--ignore-checksums",
          "--force", "--version=2.40.1", "--allow-downgrade"}},
        {"architecture in capitals", OperationType::Install, capitals, {"install", "git", "-y", "--no-progress"}},
        {"update", OperationType::Update, capitals, {"upgrade", "git", "-y", "--no-progress"}},
        {"uninstall keeps no install option",
         OperationType::Uninstall,
         everything,
         {"uninstall", "git", "-y", "--notsilent"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            choco->OperationHelper()->GetParameters(Row(choco, "2.42.0", "2.42.0", false), c.Options, c.Operation),
            c.Expected)
            << c.Name;
    }
}

TEST(ChocolateyOperations, CustomArgumentsFollowTheProxyWhenAllowed) {
    if (!VkzTest::RunsAsAdministrator()) {
        GTEST_SKIP() << "the administrator checks need markers owned by root";
    }
    VkzTest::SecureSettingsGrants grants;
    grants.Grant(Lumapak::Core::Security::SecureSettings::K::AllowCLIArguments);
    Settings::Set(Settings::K::EnableProxy, true);
    Settings::SetValue(Settings::K::ProxyURL, "http://proxy.invalid:3128/");
    const auto choco = Choco();
    InstallOptions options;
    options.Set(InstallOptions::List::CustomParameters_Uninstall, {"--skip-autouninstaller"});
    EXPECT_EQ(
        choco->OperationHelper()->GetParameters(Row(choco, "1.0", "1.0", false), options, OperationType::Uninstall),
        (Strings{"uninstall", "git", "-y", "--proxy", "http://proxy.invalid:3128/", "--skip-autouninstaller"}));
    Settings::Set(Settings::K::EnableProxy, false);
}

TEST(ChocolateyOperations, GiveTheVerdictOfEachRun) {
    const auto choco = Choco();
    const std::string noop = VkzTest::ReadFile(VkzTest::FixturePath("choco/upgrade-noop.txt"));
    const std::string denied = "ERROR: Access to the path 'C:\\ProgramData\\chocolatey\\lib' is denied.";
    const struct {
        const char* Name;
        OperationType Operation;
        std::string Output;
        int ExitCode;
        const char* Offered;
        bool ProhibitElevation;
        bool AlreadyElevated;
        OperationVeredict Expected;
    } cases[] = {
        {"restart 3010 even with an elevation text", OperationType::Install, denied, 3010, "2.43.0", false, false,
         OperationVeredict::RestartRequired},
        {"restart 1641", OperationType::Update, "", 1641, "2.43.0", false, false, OperationVeredict::RestartRequired},
        {"no-op reaching the offered version", OperationType::Update, noop, 0, "2.43.0", false, false,
         OperationVeredict::Success},
        {"no-op below the offered version", OperationType::Update, noop, 0, "2.44.0", false, false,
         OperationVeredict::Failure},
        {"no-op without a latest-version line", OperationType::Update, "Chocolatey upgraded 0/1 packages.", 0, "2.43.0",
         false, false, OperationVeredict::Failure},
        {"the last summary counts", OperationType::Update,
         "Chocolatey upgraded 0/1 packages.\nChocolatey upgraded 1/1 packages.", 0, "2.44.0", false, false,
         OperationVeredict::Success},
        {"1605 is a success", OperationType::Uninstall, "", 1605, "", false, false, OperationVeredict::Success},
        {"1614 is a success", OperationType::Uninstall, "", 1614, "", false, false, OperationVeredict::Success},
        {"missing rights retry elevated", OperationType::Install, denied, 1, "", false, false,
         OperationVeredict::AutoRetry},
        {"a second failure after elevation", OperationType::Install, denied, 1, "", false, true,
         OperationVeredict::Failure},
        {"no retry under ProhibitElevation", OperationType::Install, denied, 1, "", true, false,
         OperationVeredict::Failure},
        {"another failure", OperationType::Install, "ERROR: network", 1, "", false, false, OperationVeredict::Failure},
    };
    for (const auto& c : cases) {
        Settings::Set(Settings::K::ProhibitElevation, c.ProhibitElevation);
        const bool update = std::string(c.Offered).size() > 0;
        auto row = Row(choco, "2.42.0", update ? c.Offered : "2.42.0", update);
        if (c.AlreadyElevated) {
            row->Overrides().RunAsAdministrator = true;
        }
        EXPECT_EQ(
            choco->OperationHelper()->GetResult(row, c.Operation, Lines(c.Output), c.ExitCode, InstallOptions{}, false),
            c.Expected)
            << c.Name;
        if (c.Expected == OperationVeredict::AutoRetry) {
            EXPECT_EQ(row->Overrides().RunAsAdministrator, true) << c.Name;
        }
    }
    Settings::Set(Settings::K::ProhibitElevation, false);
}

TEST(ChocolateyOperations, ExplainAnUpgradeThatChangedNothing) {
    const auto choco = Choco();
    const auto noop = Lines(VkzTest::ReadFile(VkzTest::FixturePath("choco/upgrade-noop.txt")));
    const auto& helper = choco->OperationHelper();
    EXPECT_EQ(helper->GetFailureExplanation(Row(choco, "2.42.0", "2.44.0", true), OperationType::Update, noop, 0, {}),
              "Chocolatey did not update Git: version 2.43.0 is the newest one its sources offer");
    EXPECT_EQ(helper->GetFailureExplanation(Row(choco, "2.42.0", "2.44.0", true), OperationType::Update,
                                            {"other v9.0 is the latest version available", "upgraded 0/1 packages"}, 0,
                                            {}),
              "Chocolatey did not update Git. The package may be pinned, or its sources may offer no newer version");
    EXPECT_EQ(helper->GetFailureExplanation(Row(choco, "2.42.0", "2.43.0", true), OperationType::Update, noop, 0, {}),
              std::nullopt);
    // A chosen version is the target, whatever the row offered.
    InstallOptions chosen;
    chosen.Set(InstallOptions::Text::Version, "2.50.0");
    chosen.VersionIsExplicit = true;
    EXPECT_TRUE(
        helper->GetFailureExplanation(Row(choco, "2.42.0", "2.43.0", true), OperationType::Update, noop, 0, chosen));
}

} // namespace
