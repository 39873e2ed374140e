/*
 * Asks an elevation rule whether one package should run as administrator and compares the answer
 * with a fixed expectation. Four inputs feed the rule: a global prohibition setting, a capability
 * flag of the package manager, an optional override stored with the package, and an install
 * option. The first test goes through combinations of them in a table, with one manager and source
 * shared by the cases and a new package for each. The second keeps a single package and changes
 * its override between two calls.
 */
#include "Lumapak/PackageEngine/Operations/ElevationRule.h"
#include "../../model/support/FakeManager.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace ModelTest;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Operations::ElevationRule;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;

TEST(ElevationRule, RequestsElevationByTheFirstRuleThatHolds) {
    struct Case {
        const char* what;
        bool prohibit, neverElevated;
        std::optional<bool> overrideValue;
        bool option, elevated;
    };
    // The override and the option are joined, not ranked: override false with option true still
    // gives true, and only both off gives false. Either prohibition beats them both.
    const Case cases[] = {
        {"nothing asks", false, false, std::nullopt, false, false},
        {"the option asks", false, false, std::nullopt, true, true},
        {"the override asks", false, false, true, false, true},
        {"a false override does not forbid", false, false, false, true, true},
        {"a false override and no option", false, false, false, false, false},
        {"prohibited despite the option", true, false, std::nullopt, true, false},
        {"prohibited despite the override", true, false, true, true, false},
        {"the manager never elevates", false, true, true, true, false},
    };
    auto manager = std::make_shared<FakeManager>("Winget", "winget");
    auto source = std::make_shared<FakeSource>(*manager, "winget", "https://cdn.example/feed");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The setting and the manager outlive a case, so both are written every time. Otherwise
        // the prohibition of the seventh case would still hold in the eighth and hide what the
        // manager's flag does.
        Settings::Set(Settings::K::ProhibitElevation, c.prohibit);
        manager->MutableCapabilities().NeverRunsElevated = c.neverElevated;
        OverridenInstallationOptions overrides;
        overrides.RunAsAdministrator = c.overrideValue;
        const auto row =
            std::make_shared<Package>("Contoso App", "Contoso.App", "1.0", "1.1", source, manager, overrides);
        InstallOptions options;
        options.Set(InstallOptions::Flag::RunAsAdministrator, c.option);
        EXPECT_EQ(ElevationRule::RequestsElevation(*row, options), c.elevated);
    }
}

// A retry that turns the override on is answered anew at the next start.
TEST(ElevationRule, FollowsOverridesChangedBetweenAttempts) {
    auto manager = std::make_shared<FakeManager>("Winget", "winget");
    auto source = std::make_shared<FakeSource>(*manager, "winget", "https://cdn.example/feed");
    const auto row = std::make_shared<Package>("Contoso App", "Contoso.App", "1.0", "1.1", source, manager);
    // The option stays off throughout, so the change from false to true can come only from the
    // override.
    const InstallOptions options;
    EXPECT_FALSE(ElevationRule::RequestsElevation(*row, options));
    row->Overrides().RunAsAdministrator = true;
    EXPECT_TRUE(ElevationRule::RequestsElevation(*row, options));
}

} // namespace
