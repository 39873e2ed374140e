#include "Lumapak/Platform/StoredEnvironment.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/ProcessEnvironment.h"
#include "Lumapak/Platform/SearchPath.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace Lumapak::Platform;
using VkzTest::ScopedEnv;
using VkzTest::TempDir;

namespace {

class StoredEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetStoredEnvironmentFolder(EnvironmentHive::Machine, store_ / "machine");
        SetStoredEnvironmentFolder(EnvironmentHive::User, store_ / "user");
    }
    void TearDown() override {
        SetStoredEnvironmentFolder(EnvironmentHive::Machine, std::nullopt);
        SetStoredEnvironmentFolder(EnvironmentHive::User, std::nullopt);
    }
    TempDir store_;
};

TEST_F(StoredEnvironmentTest, ValuesSurviveAWriteAndReadInOrder) {
    const std::vector<StoredEnvironmentValue> values{
        {"Path", StoredValueKind::ExpandString, "%HOME%/bin;/opt/tool"},
        {"TOOL_HOME", StoredValueKind::String, "/opt/tool \"quoted\" \xC3\xA4"},
        {"Count", StoredValueKind::Other, "3"},
    };
    ASSERT_FALSE(WriteStoredEnvironment(EnvironmentHive::User, values));
    const auto read = ReadStoredEnvironment(EnvironmentHive::User);
    EXPECT_EQ(read, (StoredEnvironmentRead{true, values, {}}));
    // The machine's hive is another file.
    EXPECT_TRUE(ReadStoredEnvironment(EnvironmentHive::Machine).Values.empty());
}

TEST_F(StoredEnvironmentTest, ValuesThatAreNotUtf8SurviveAWriteAndRead) {
    // Environment values are bytes here; a Latin-1 path must not make the whole hive unreadable.
    const std::vector<StoredEnvironmentValue> values{
        {"TOOL_HOME", StoredValueKind::String, "/opt/caf\xE9"},
        {"N\xFF", StoredValueKind::ExpandString, "%HOME%/\xC3"},
    };
    ASSERT_FALSE(WriteStoredEnvironment(EnvironmentHive::User, values));
    EXPECT_EQ(ReadStoredEnvironment(EnvironmentHive::User), (StoredEnvironmentRead{true, values, {}}));
}

TEST_F(StoredEnvironmentTest, MissingFilesAnEmptyMachineAndNoUserEnvironment) {
    EXPECT_EQ(ReadStoredEnvironment(EnvironmentHive::Machine), (StoredEnvironmentRead{true, {}, {}}));
    EXPECT_EQ(ReadStoredEnvironment(EnvironmentHive::User), (StoredEnvironmentRead{false, {}, {}}));
}

TEST_F(StoredEnvironmentTest, MembersOfAnotherFormAreValuesOfAnotherKind) {
    std::filesystem::create_directories(store_ / "user");
    VkzTest::WriteFile(StoredEnvironmentFile(EnvironmentHive::User),
                       R"({"A": {"Kind": "String", "Value": "a"}, "B": 5, "C": {"Kind": "MultiString", "Value": "c"},
                           "D": {"Kind": "String", "Value": 7}, "E": "plain", "F": {"Kind": "ExpandString", "Value": "%X%"}})");
    const auto read = ReadStoredEnvironment(EnvironmentHive::User);
    ASSERT_TRUE(read.Error.empty()) << read.Error;
    const std::vector<StoredEnvironmentValue> expected{
        {"A", StoredValueKind::String, "a"}, {"B", StoredValueKind::Other, ""},
        {"C", StoredValueKind::Other, "c"},  {"D", StoredValueKind::Other, ""},
        {"E", StoredValueKind::Other, ""},   {"F", StoredValueKind::ExpandString, "%X%"},
    };
    EXPECT_EQ(read.Values, expected);
}

TEST_F(StoredEnvironmentTest, UnreadableHivesReportAnError) {
    const struct {
        const char* name;
        const char* content;
    } cases[] = {{"not JSON", "{ \"Path\": "}, {"not an object", "[1, 2]"}, {"empty", ""}};
    std::filesystem::create_directories(store_ / "machine");
    for (const auto& c : cases) {
        VkzTest::WriteFile(StoredEnvironmentFile(EnvironmentHive::Machine), c.content);
        const auto read = ReadStoredEnvironment(EnvironmentHive::Machine);
        EXPECT_FALSE(read.Error.empty()) << c.name;
        EXPECT_TRUE(read.Values.empty()) << c.name;
    }
    std::filesystem::remove(StoredEnvironmentFile(EnvironmentHive::Machine));
    std::filesystem::create_directories(StoredEnvironmentFile(EnvironmentHive::Machine));
    EXPECT_FALSE(ReadStoredEnvironment(EnvironmentHive::Machine).Error.empty());
}

TEST(StoredEnvironmentLocation, StoreVariableThenDefaults) {
    TempDir dir;
    {
        ScopedEnv store("VKZ_ENVIRONMENT_STORE", dir.Path().string());
        EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::Machine), dir / "machine.json");
        EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::User), dir / "user.json");
        SetStoredEnvironmentFolder(EnvironmentHive::User, dir / "code");
        EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::User), dir / "code" / "user.json");
        SetStoredEnvironmentFolder(EnvironmentHive::User, std::nullopt);
    }
    ScopedEnv store("VKZ_ENVIRONMENT_STORE", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::User), dir / "data" / "VKZ" / "Environment" / "user.json");
    EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::Machine), "/etc/vkz/environment/machine.json");
}

TEST_F(StoredEnvironmentTest, SearchPathsComeFromTheHives) {
    ASSERT_FALSE(WriteStoredEnvironment(EnvironmentHive::Machine, {{"PATH", StoredValueKind::String, "/m1;/m2"},
                                                                   {"Other", StoredValueKind::String, "x"}}));
    ASSERT_FALSE(
        WriteStoredEnvironment(EnvironmentHive::User, {{"path", StoredValueKind::ExpandString, "%HOME%/bin"}}));
    EXPECT_EQ(ReadStoredSearchPaths(),
              (StoredSearchPaths{StoredPathValue{"/m1;/m2", false}, StoredPathValue{"%HOME%/bin", true}}));

    // A Path of another kind is no search path; an unreadable hive has none.
    ASSERT_FALSE(WriteStoredEnvironment(EnvironmentHive::User, {{"Path", StoredValueKind::Other, "/x"}}));
    VkzTest::WriteFile(StoredEnvironmentFile(EnvironmentHive::Machine), "garbage");
    EXPECT_EQ(ReadStoredSearchPaths(), StoredSearchPaths{});
}

TEST(ProcessEnvironment, NamesIgnoreCaseAndPathIsASemicolonList) {
    ScopedEnv path("PATH", "/usr/bin:/bin");
    ScopedEnv mixed("Vkzt_Mixed", "m");
    EXPECT_EQ(GetProcessVariable("Path"), "/usr/bin;/bin");
    EXPECT_EQ(GetProcessVariable("VKZT_MIXED"), "m");
    EXPECT_EQ(GetProcessVariable("VKZT_ABSENT"), std::nullopt);

    SetProcessVariable("path", "/a;/b");
    EXPECT_EQ(GetEnvironmentVariable("PATH"), "/a:/b");
    SetProcessVariable("VKZT_MIXED", "n");
    EXPECT_EQ(GetEnvironmentVariable("Vkzt_Mixed"), "n");
    EXPECT_EQ(GetEnvironmentVariable("VKZT_MIXED"), std::nullopt);
    SetProcessVariable("vkzt_mixed", std::nullopt);
    EXPECT_EQ(GetEnvironmentVariable("Vkzt_Mixed"), std::nullopt);
}

TEST(ProcessEnvironment, BlocksFollowTheSameRules) {
    EnvironmentBlock block{{"PATH", "/usr/bin:/bin"}, {"Tool_Home", "/t"}};
    EXPECT_EQ(GetBlockVariable(block, "Path"), "/usr/bin;/bin");
    EXPECT_EQ(GetBlockVariable(block, "TOOL_HOME"), "/t");
    SetBlockVariable(block, "Path", "/m;/u");
    SetBlockVariable(block, "TOOL_HOME", "/t2");
    SetBlockVariable(block, "NEW", "n");
    EXPECT_EQ(block, (EnvironmentBlock{{"NEW", "n"}, {"PATH", "/m:/u"}, {"Tool_Home", "/t2"}}));
    SetBlockVariable(block, "tool_home", std::nullopt);
    EXPECT_EQ(block.count("Tool_Home"), 0u);
}

TEST(ProcessEnvironment, AReplacedBlockVariableKeepsNoOtherSpelling) {
    EnvironmentBlock block{{"http_proxy", "lower"}, {"Http_Proxy", "mixed"}, {"HTTP_PROXY", "upper"}, {"KEEP", "k"}};
    ReplaceBlockVariable(block, "HTTP_PROXY", "new");
    EXPECT_EQ(block, (EnvironmentBlock{{"HTTP_PROXY", "new"}, {"KEEP", "k"}}));
    ReplaceBlockVariable(block, "ADDED", "a");
    EXPECT_EQ(block.at("ADDED"), "a");
}

} // namespace
