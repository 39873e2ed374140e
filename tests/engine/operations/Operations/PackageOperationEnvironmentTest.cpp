// The variables a manager's operation helper names reach the operation's child (directly, and as
// the elevation tool's own environment), replacing every spelling of their names and never
// showing on the command line or in the operation's log; a helper that names none leaves the
// child the program's environment.

#include "FakeTool.h"
#include "ReferenceManager.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "OperationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace Lumapak::PackageEngine;
using EngineTest::FakeTool;
using EngineTest::ReferenceManager;
using Lumapak::Core::Data::CoreData;
using Packages::InstallOptions;
using Variables = std::map<std::string, std::string>;

constexpr const char* kSecretProxy = "http://user:s3cret@127.0.0.1:9/";

struct EnvironmentCase {
    const char* name;
    // The helper's variables; none: the base helper's answer.
    std::optional<Variables> helperVariables;
    bool throughElevationTool;
    // What the manager's tool sees of the three variables (absent: not in its environment).
    Variables expected;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class PackageOperationEnvironment : public ::testing::TestWithParam<EnvironmentCase> {
protected:
    void SetUp() override {
        OperationTest::UseEnglish();
        Lumapak::Platform::SetFakeTokenFacts(Lumapak::Platform::FakeTokenFacts{});
        previousElevationTool_ = CoreData::ElevationToolPath();
        tool_.Answer("--version", "1.2.3\n");
    }
    void TearDown() override {
        CoreData::SetElevationToolPath(previousElevationTool_);
        Lumapak::Platform::SetFakeTokenFacts(std::nullopt);
    }

    // Named as on Windows, so the search finds it by that name on every system; the search reads
    // ";" as a separator everywhere.
    FakeTool tool_{"reftool.exe"};
    VkzTest::ScopedEnv path_{"PATH", Lumapak::Platform::PathToUtf8(tool_.Folder()) + ";/usr/bin;/bin"};
    // The program's own proxy, in the spelling Python prefers.
    VkzTest::ScopedEnv ambient_{"http_proxy", "http://ambient.invalid:1/"};
    VkzTest::ScopedEnv noMarker_{"VKZ_OPERATION_MARK", std::nullopt};
    // An elevation tool that runs the command it is given.
    FakeTool elevation_{"elevate.sh"};
    std::string previousElevationTool_;
};

TEST_P(PackageOperationEnvironment, TheHelpersVariablesReachTheChildOnly) {
    const auto& param = GetParam();
    ReferenceManager::Options options;
    options.ExecutableName = "reftool.exe";
    options.OperationEnvironment = param.helperVariables;
    const auto manager = std::make_shared<ReferenceManager>(options);
    manager->Initialize();
    ASSERT_TRUE(manager->IsReady());

    InstallOptions installOptions;
    if (param.throughElevationTool) {
        elevation_.RunsItsArguments(FakeTool::AnyCall);
        CoreData::SetElevationToolPath(elevation_.Path().string());
        installOptions.Set(InstallOptions::Flag::RunAsAdministrator, true);
    }
    const auto row = std::make_shared<Packages::Package>("Vendor App", "Vendor.App", "1.0", "1.0",
                                                         manager->Properties().DefaultSource, manager);
    const auto operation = std::make_shared<Operations::InstallPackageOperation>(row, installOptions);
    EXPECT_EQ(operation->WillRunElevated(), param.throughElevationTool);
    operation->MainThread().Get();

    // The command line is the helper's arguments alone, whatever the variables hold.
    EXPECT_EQ(tool_.CallCount("install Vendor.App"), 1);
    const auto seen = tool_.Environment("install Vendor.App");
    Variables observed;
    for (const auto& [name, value] : seen) {
        if (name == "http_proxy" || name == "HTTP_PROXY" || name == "VKZ_OPERATION_MARK") {
            observed[name] = value;
        }
    }
    EXPECT_EQ(observed, param.expected);
    EXPECT_EQ(elevation_.Calls().size(), param.throughElevationTool ? 1U : 0U);
    for (const auto& line : OperationTest::Lines(operation->GetRawOutput())) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageOperationEnvironment,
    ::testing::Values(EnvironmentCase{"HelperVariablesReplaceEverySpelling",
                                      Variables{{"HTTP_PROXY", kSecretProxy}, {"VKZ_OPERATION_MARK", "set"}},
                                      false,
                                      {{"HTTP_PROXY", kSecretProxy}, {"VKZ_OPERATION_MARK", "set"}}},
                      EnvironmentCase{"ThroughTheElevationToolTheyAreItsEnvironment",
                                      Variables{{"HTTP_PROXY", kSecretProxy}, {"VKZ_OPERATION_MARK", "set"}},
                                      true,
                                      {{"HTTP_PROXY", kSecretProxy}, {"VKZ_OPERATION_MARK", "set"}}},
                      EnvironmentCase{"TheBaseHelperLeavesTheProgramsEnvironment",
                                      std::nullopt,
                                      false,
                                      {{"http_proxy", "http://ambient.invalid:1/"}}},
                      EnvironmentCase{"TheBaseHelperLeavesTheProgramsEnvironmentWhenElevated",
                                      std::nullopt,
                                      true,
                                      {{"http_proxy", "http://ambient.invalid:1/"}}}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& test) { return std::string(test.param.name); });

} // namespace
