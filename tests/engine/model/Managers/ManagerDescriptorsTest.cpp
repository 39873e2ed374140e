#include "Lumapak/PackageEngine/Managers/ManagerCapabilities.h"
#include "Lumapak/PackageEngine/Managers/ManagerProperties.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"

#include <gtest/gtest.h>

namespace {

using namespace Lumapak::PackageEngine::Managers;

TEST(ManagerDescriptorsTest, CapabilityFlagsDefaultAsStated) {
    struct Flag {
        const char* name;
        bool ManagerCapabilities::*member;
        bool expected;
    };
    // Eight flags default to true, the other 27 to false.
    const Flag flags[] = {
        {"IsPlaceholder", &ManagerCapabilities::IsPlaceholder, false},
        {"Spare1", &ManagerCapabilities::Spare1, false},
        {"NeverRunsElevated", &ManagerCapabilities::NeverRunsElevated, false},
        {"RequestsElevationItself", &ManagerCapabilities::RequestsElevationItself, false},
        {"Spare2", &ManagerCapabilities::Spare2, false},
        {"HonorsInteractiveInstallation", &ManagerCapabilities::HonorsInteractiveInstallation, false},
        {"HonorsRemoveDataOnUninstall", &ManagerCapabilities::HonorsRemoveDataOnUninstall, false},
        {"SupportsUninstall", &ManagerCapabilities::SupportsUninstall, true},
        {"CanUninstallBeforeUpdate", &ManagerCapabilities::CanUninstallBeforeUpdate, false},
        {"UninstallBeforeUpdateNeedsMachineScope", &ManagerCapabilities::UninstallBeforeUpdateNeedsMachineScope, false},
        {"DistinguishesPackagesBySource", &ManagerCapabilities::DistinguishesPackagesBySource, true},
        {"ReportsInstalledScope", &ManagerCapabilities::ReportsInstalledScope, true},
        {"Spare3", &ManagerCapabilities::Spare3, false},
        {"Spare4", &ManagerCapabilities::Spare4, false},
        {"CanListDependencies", &ManagerCapabilities::CanListDependencies, false},
        {"Spare5", &ManagerCapabilities::Spare5, false},
        {"SupportsCustomVersions", &ManagerCapabilities::SupportsCustomVersions, false},
        {"CanListVersions", &ManagerCapabilities::CanListVersions, true},
        {"UpdateHonorsVersion", &ManagerCapabilities::UpdateHonorsVersion, true},
        {"SupportsCustomArchitectures", &ManagerCapabilities::SupportsCustomArchitectures, false},
        {"SupportsCustomScopes", &ManagerCapabilities::SupportsCustomScopes, false},
        {"UninstallHonorsScope", &ManagerCapabilities::UninstallHonorsScope, true},
        {"Spare6", &ManagerCapabilities::Spare6, true},
        {"Spare7", &ManagerCapabilities::Spare7, false},
        {"CanSearchWithEmptyQuery", &ManagerCapabilities::CanSearchWithEmptyQuery, false},
        {"RunsOperationsOneAtATime", &ManagerCapabilities::RunsOperationsOneAtATime, false},
        {"HonorsCustomInstallLocation", &ManagerCapabilities::HonorsCustomInstallLocation, false},
        {"SupportsCustomSources", &ManagerCapabilities::SupportsCustomSources, false},
        {"SupportsCustomPackageIcons", &ManagerCapabilities::SupportsCustomPackageIcons, false},
        {"Spare8", &ManagerCapabilities::Spare8, false},
        {"Spare9", &ManagerCapabilities::Spare9, false},
        {"Spare10", &ManagerCapabilities::Spare10, false},
        {"KnowsSourcePackageCount", &ManagerCapabilities::KnowsSourcePackageCount, false},
        {"Spare11", &ManagerCapabilities::Spare11, false},
        {"Spare12", &ManagerCapabilities::Spare12, true},
    };
    static_assert(std::size(flags) == 35);
    const ManagerCapabilities defaults;
    const ManagerCapabilities placeholder(true);
    for (const auto& flag : flags) {
        SCOPED_TRACE(flag.name);
        EXPECT_EQ(defaults.*flag.member, flag.expected);
        if (flag.member != &ManagerCapabilities::IsPlaceholder) {
            EXPECT_EQ(placeholder.*flag.member, flag.expected);
        }
    }
    EXPECT_TRUE(placeholder.IsPlaceholder);
    EXPECT_TRUE(defaults.SupportedCustomArchitectures.empty());
    EXPECT_EQ(defaults.SpareNumber1, 0);
    EXPECT_EQ(defaults.SpareNumber2, 0);
    EXPECT_NE(defaults, placeholder);
}

TEST(ManagerDescriptorsTest, PropertiesDefaultAsStated) {
    const ManagerProperties defaults;
    EXPECT_EQ(defaults.Id, "");
    for (const std::string* unset : {&defaults.Name, &defaults.Description, &defaults.IconId, &defaults.ExecutableName,
                                     &defaults.InstallVerb, &defaults.UpdateVerb, &defaults.UninstallVerb}) {
        EXPECT_EQ(*unset, "Unset");
    }
    EXPECT_FALSE(defaults.DisplayName.has_value());
    EXPECT_TRUE(defaults.KnownSources.empty());
    EXPECT_EQ(defaults.DefaultSource, nullptr);
    EXPECT_EQ(defaults.DocumentationAnchor, "");
    EXPECT_EQ(defaults.IconGlyph, 0xE916);
    EXPECT_FALSE(defaults.IsPlaceholder);
    EXPECT_FALSE(defaults.WindowsInstallHint.has_value());
    EXPECT_FALSE(defaults.OtherSystemInstallHint.has_value());

    ManagerProperties placeholder(true);
    EXPECT_TRUE(placeholder.IsPlaceholder);
    placeholder.IsPlaceholder = false;
    EXPECT_EQ(placeholder, defaults);
}

TEST(ManagerDescriptorsTest, ApplyArgumentsPutsCallArgumentsBeforeExtraOnes) {
    struct Case {
        const char* label;
        std::string callArgs;
        std::vector<std::string> callArgv;
        std::vector<std::string> extra;
        std::string expectedString;
        std::vector<std::string> expectedList;
    };
    const std::vector<std::string> stale{"stale"};
    const Case cases[] = {
        {"fresh status", "Unset", {}, {"list", "--json"}, "Unset list --json", stale},
        {"call string", "-NoProfile -Command", {}, {"Get-Module"}, "-NoProfile -Command Get-Module", stale},
        {"call string, no extra", "tool", {}, {}, "tool ", stale},
        {"blank string, empty vector", "  ", {}, {"a b", "c"}, "", {"a b", "c"}},
        {"empty string", "", {}, {"x"}, "", {"x"}},
        {"vector wins over string", "ignored", {"run", "--no-color"}, {"list"}, "", {"run", "--no-color", "list"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ManagerStatus status;
        status.ExecutableCallArgs = c.callArgs;
        status.ExecutableCallArgv = c.callArgv;
        std::string argumentString = "previous";
        std::vector<std::string> argumentList = stale;
        status.ApplyArguments(argumentString, argumentList, c.extra);
        EXPECT_EQ(argumentString, c.expectedString);
        EXPECT_EQ(argumentList, c.expectedList);
    }
}

TEST(ManagerDescriptorsTest, FreshStatusDefaults) {
    const ManagerStatus status;
    EXPECT_EQ(status.Version, "");
    EXPECT_EQ(status.ExecutablePath, "");
    EXPECT_EQ(status.ExecutableCallArgs, "Unset");
    EXPECT_TRUE(status.ExecutableCallArgv.empty());
    EXPECT_FALSE(status.Found);
}

} // namespace

#include "FakeTool.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/Process.h"

namespace {

// What a child really receives: every item of the vector and every extra argument as one argument
// each; a call string is split by Windows rules together with the joined extra arguments.
std::vector<std::string> ArgumentsSeenByChild(const ManagerStatus& status, const std::vector<std::string>& extra) {
    const EngineTest::FakeTool tool("child");
    Lumapak::Platform::Process child;
    child.StartInfo().FileName = Lumapak::Platform::PathToUtf8(tool.Path());
    status.ApplyArguments(child.StartInfo(), extra);
    child.Start();
    child.WaitForExit();
    const auto calls = tool.CallArguments();
    return calls.size() == 1 ? calls.front() : std::vector<std::string>{"(" + std::to_string(calls.size()) + " calls)"};
}

TEST(ManagerDescriptorsTest, ApplyArgumentsReachTheChildAsStated) {
    ManagerStatus vector;
    vector.ExecutableCallArgv = {"run", "a script"};
    EXPECT_EQ(ArgumentsSeenByChild(vector, {"two words", "quote\"inside", ""}),
              (std::vector<std::string>{"run", "a script", "two words", "quote\"inside", ""}));

    ManagerStatus text;
    text.ExecutableCallArgs = "run \"a script\"";
    EXPECT_EQ(ArgumentsSeenByChild(text, {"a", "b c"}), (std::vector<std::string>{"run", "a script", "a", "b", "c"}));
}

} // namespace
