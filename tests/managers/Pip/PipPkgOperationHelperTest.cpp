#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"

#include "Lumapak/PackageEngine/Pip/Pip.h"
#include "Lumapak/PackageEngine/Pip/PipPkgOperationHelper.h"
#include "TestSupport.h"

#include "SecureSettingsGrants.h"

#include <gtest/gtest.h>

namespace {

using Lumapak::Core::Security::SecureSettings;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Enums::OperationVeredict;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Pip::Pip;
using Lumapak::PackageEngine::Pip::PipPkgOperationHelper;
using Strings = std::vector<std::string>;

using Grants = VkzTest::SecureSettingsGrants;

struct ParameterCase {
    const char* Name;
    OperationType Operation;
    const char* Version;
    bool PreRelease;
    const char* OptionScope;
    std::optional<std::string> RowScope;
    bool BreakSystemPackages;
    Strings Expected;
};

class PipOperationParametersTest : public testing::TestWithParam<ParameterCase> {};

TEST_P(PipOperationParametersTest, FollowTheOptionsAndTheRowsOverrides) {
    const auto& c = GetParam();
    if (!VkzTest::RunsAsAdministrator()) {
        GTEST_SKIP() << "the administrator checks need markers owned by root";
    }
    Grants grants;
    grants.Grant(SecureSettings::K::AllowCLIArguments);
    Lumapak::PackageEngine::Pip::PipToolAccess access;
    access.Proxy = [] { return Lumapak::PackageEngine::Pip::PipProxy{{"--proxy", "http://proxy.test:3128/"}, {}}; };
    auto manager = std::make_shared<Pip>(Lumapak::Platform::ExecutablePath());
    PipPkgOperationHelper helper(*manager, access);
    OverridenInstallationOptions overrides;
    overrides.Scope = c.RowScope;
    overrides.Pip_BreakSystemPackages = c.BreakSystemPackages;
    const auto row = std::make_shared<Package>("Requests", "requests", "2.0.0", "2.32.3",
                                               manager->Properties().DefaultSource, manager, overrides);
    InstallOptions options;
    options.Set(InstallOptions::Text::Version, c.Version);
    options.VersionIsExplicit = true;
    options.Set(InstallOptions::Flag::PreRelease, c.PreRelease);
    options.Set(InstallOptions::Text::InstallationScope, c.OptionScope);
    options.Set(InstallOptions::List::CustomParameters_Install, {"--i"});
    options.Set(InstallOptions::List::CustomParameters_Update, {"--u"});
    options.Set(InstallOptions::List::CustomParameters_Uninstall, {"--r"});
    EXPECT_EQ(helper.GetParameters(row, options, c.Operation), c.Expected);
}

const Strings kProxy{"--proxy", "http://proxy.test:3128/"};
Strings With(Strings head, const Strings& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PipOperationParametersTest,
    testing::Values(
        ParameterCase{"UpdateToAChosenVersion", OperationType::Update, "2.31.0", false, "", "machine", false,
                      With({"install", "--upgrade", "requests==2.31.0", "--no-input", "--no-color", "--no-cache"},
                           With(kProxy, {"--u"}))},
        ParameterCase{"InstallForTheUserWithoutARowScope", OperationType::Install, "", true, "user", std::nullopt,
                      false,
                      With({"install", "requests", "--no-input", "--no-color", "--no-cache", "--pre", "--user"},
                           With(kProxy, {"--i"}))},
        ParameterCase{"AMachineRowScopeOutweighsTheUserOption", OperationType::Install, "", false, "user", "machine",
                      false,
                      With({"install", "requests", "--no-input", "--no-color", "--no-cache"}, With(kProxy, {"--i"}))},
        ParameterCase{
            "AUserRowScopeAddsUser", OperationType::Install, "", false, "", "user", false,
            With({"install", "requests", "--no-input", "--no-color", "--no-cache", "--user"}, With(kProxy, {"--i"}))},
        ParameterCase{"UninstallNeverCarriesPreOrUser", OperationType::Uninstall, "", true, "", "user", true,
                      With({"uninstall", "requests", "--no-input", "--no-color", "--no-cache", "--yes",
                            "--break-system-packages"},
                           With(kProxy, {"--r"}))},
        ParameterCase{
            "BreakSystemPackagesOnlyWhenTheRowAsks", OperationType::Install, "1.0", false, "", "machine", true,
            With({"install", "requests==1.0", "--no-input", "--no-color", "--no-cache", "--break-system-packages"},
                 With(kProxy, {"--i"}))}),
    [](const testing::TestParamInfo<ParameterCase>& param) { return std::string(param.param.Name); });

TEST(PipOperationHelper, ExitCodeIsTheVerdictAndTheExternallyManagedRefusalIsExplained) {
    // The manager's own helper.
    auto manager = std::make_shared<Pip>(Lumapak::Platform::ExecutablePath());
    const auto row = std::make_shared<Package>("Demo", "demo", "1", "1", manager->Properties().DefaultSource, manager);
    auto& helper = *manager->OperationHelper();
    const InstallOptions options;
    const Strings refusal{"error: externally-managed-environment", "", "x This environment is externally managed"};
    EXPECT_EQ(helper.GetResult(row, OperationType::Install, refusal, 0, options, false), OperationVeredict::Success);
    EXPECT_EQ(helper.GetResult(row, OperationType::Install, {}, 1, options, false), OperationVeredict::Failure);
    EXPECT_EQ(helper.GetFailureExplanation(row, OperationType::Install, refusal, 1, options),
              "This Python environment is externally managed. Select a virtual environment; its protection has not "
              "been disabled.");
    EXPECT_EQ(
        helper.GetFailureExplanation(row, OperationType::Update, {"error: Externally-Managed-Environment"}, 1, options),
        std::nullopt);
    EXPECT_THROW(helper.GetParameters(row, options, OperationType::None), Lumapak::Core::Error);
}

} // namespace
