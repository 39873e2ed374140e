/*
 * Checks the stored environment of the machine and the user, the search paths taken from it, and
 * the name and separator rules for variables of this process and of an environment block. The
 * fixture's tests point both hives at folders under a temporary one, so what they write lands in
 * JSON files there. The location tests follow the order in which a hive's place is chosen: a
 * folder set in code, then a variable, then the platform's default. A folder set in code outlasts
 * the object that set it, so each test that sets one clears it again.
 */
#include "Lumapak/Platform/StoredEnvironment.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessEnvironment.h"
#include "Lumapak/Platform/Registry.h"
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
        // Neither subfolder exists yet. Reading must cope with that, and the first write has to
        // create the folder itself.
        SetStoredEnvironmentFolder(EnvironmentHive::Machine, store_ / "machine");
        SetStoredEnvironmentFolder(EnvironmentHive::User, store_ / "user");
    }
    void TearDown() override {
        // std::nullopt withdraws the folder, so later tests see the variable or the default again.
        // TearDown runs before the fixture's members are destroyed, so no hive still points into
        // store_ when it goes.
        SetStoredEnvironmentFolder(EnvironmentHive::Machine, std::nullopt);
        SetStoredEnvironmentFolder(EnvironmentHive::User, std::nullopt);
    }
    TempDir store_;
};

TEST_F(StoredEnvironmentTest, ValuesSurviveAWriteAndReadInOrder) {
    // The names are not in alphabetical order: a store that sorted its keys would return Count
    // first and fail the comparison. The quotes need escaping in JSON, and \xC3\xA4 is a two-byte
    // UTF-8 character.
    const std::vector<StoredEnvironmentValue> values{
        {"Path", StoredValueKind::ExpandString, "%HOME%/bin;/opt/tool"},
        {"TOOL_HOME", StoredValueKind::String, "/opt/tool \"quoted\" \xC3\xA4"},
        {"Count", StoredValueKind::Other, "3"},
    };
    // The result converts to true on failure, so ASSERT_FALSE demands a successful write.
    ASSERT_FALSE(WriteStoredEnvironment(EnvironmentHive::User, values));
    const auto read = ReadStoredEnvironment(EnvironmentHive::User);
    EXPECT_EQ(read, (StoredEnvironmentRead{true, values, {}}));
    // The machine's hive is another file.
    EXPECT_TRUE(ReadStoredEnvironment(EnvironmentHive::Machine).Values.empty());
}

// None of these bytes is valid UTF-8 where it stands: \xE9 and \xC3 start sequences that never
// continue, and \xFF occurs in no sequence. One is in a name, so names need the same care as
// values.
TEST_F(StoredEnvironmentTest, ValuesThatAreNotUtf8SurviveAWriteAndRead) {
    // Environment values are bytes here; a Latin-1 path must not make the whole hive unreadable.
    const std::vector<StoredEnvironmentValue> values{
        {"TOOL_HOME", StoredValueKind::String, "/opt/caf\xE9"},
        {"N\xFF", StoredValueKind::ExpandString, "%HOME%/\xC3"},
    };
    ASSERT_FALSE(WriteStoredEnvironment(EnvironmentHive::User, values));
    EXPECT_EQ(ReadStoredEnvironment(EnvironmentHive::User), (StoredEnvironmentRead{true, values, {}}));
}

// A missing file is no error for either hive, but the two differ: the machine's environment counts
// as existing and empty, the user's as not existing.
TEST_F(StoredEnvironmentTest, MissingFilesAnEmptyMachineAndNoUserEnvironment) {
    EXPECT_EQ(ReadStoredEnvironment(EnvironmentHive::Machine), (StoredEnvironmentRead{true, {}, {}}));
    EXPECT_EQ(ReadStoredEnvironment(EnvironmentHive::User), (StoredEnvironmentRead{false, {}, {}}));
}

TEST_F(StoredEnvironmentTest, MembersOfAnotherFormAreValuesOfAnotherKind) {
    // No WriteStoredEnvironment call comes first here, so the test makes the folder itself.
    std::filesystem::create_directories(store_ / "user");
    VkzTest::WriteFile(StoredEnvironmentFile(EnvironmentHive::User),
                       R"({"A": {"Kind": "String", "Value": "a"}, "B": 5, "C": {"Kind": "MultiString", "Value": "c"},
                           "D": {"Kind": "String", "Value": 7}, "E": "plain", "F": {"Kind": "ExpandString", "Value": "%X%"}})");
    const auto read = ReadStoredEnvironment(EnvironmentHive::User);
    ASSERT_TRUE(read.Error.empty()) << read.Error;
    // A member that does not fit is kept as Other instead of being dropped or failing the read. C
    // has an unknown kind but a string value, so its text "c" stays. D has a known kind, but its
    // value 7 is no string, so the kind becomes Other and the text empty. B and E are not objects
    // at all and have no text to keep.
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
        // The second case is valid JSON of the wrong shape. The third is a file of zero length,
        // which is an error, unlike a file that is absent.
        const char* content;
    } cases[] = {{"not JSON", "{ \"Path\": "}, {"not an object", "[1, 2]"}, {"empty", ""}};
    std::filesystem::create_directories(store_ / "machine");
    for (const auto& c : cases) {
        VkzTest::WriteFile(StoredEnvironmentFile(EnvironmentHive::Machine), c.content);
        const auto read = ReadStoredEnvironment(EnvironmentHive::Machine);
        EXPECT_FALSE(read.Error.empty()) << c.name;
        EXPECT_TRUE(read.Values.empty()) << c.name;
    }
    // A folder in the file's place exists but cannot be read as a file, so it must not pass for a
    // missing hive. The file has to go first, because create_directories cannot make a folder
    // where a file stands.
    std::filesystem::remove(StoredEnvironmentFile(EnvironmentHive::Machine));
    std::filesystem::create_directories(StoredEnvironmentFile(EnvironmentHive::Machine));
    EXPECT_FALSE(ReadStoredEnvironment(EnvironmentHive::Machine).Error.empty());
}

TEST(StoredEnvironmentLocation, StoreVariableThenDefaults) {
    TempDir dir;
    {
        // The variable names one folder for both hives, so only the file names keep them apart.
        ScopedEnv store("VKZ_ENVIRONMENT_STORE", dir.Path().string());
        EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::Machine), dir / "machine.json");
        EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::User), dir / "user.json");
        // A folder set in code wins over the variable. It must be cleared before the defaults are
        // checked below, or the user's file would still be found under "code".
        SetStoredEnvironmentFolder(EnvironmentHive::User, dir / "code");
        EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::User), dir / "code" / "user.json");
        SetStoredEnvironmentFolder(EnvironmentHive::User, std::nullopt);
    }
    // std::nullopt unsets the variable for this scope, so a value from the surrounding shell
    // cannot hide the defaults.
    ScopedEnv store("VKZ_ENVIRONMENT_STORE", std::nullopt);
    if (VkzTest::kOnWindows) {
        // Only a folder set in code puts the hives into these files; else they are the registry's.
        EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::User),
                  GetKnownFolder(KnownFolder::LocalApplicationData) / "VKZ" / "Environment" / "user.json");
        EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::Machine),
                  GetKnownFolder(KnownFolder::ProgramData) / "VKZ" / "Environment" / "machine.json");
        return;
    }
    // XDG_DATA_HOME moves the user's file only; the machine's file has a fixed path.
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::User), dir / "data" / "VKZ" / "Environment" / "user.json");
    EXPECT_EQ(StoredEnvironmentFile(EnvironmentHive::Machine), "/etc/vkz/environment/machine.json");
}

// Without a store folder the user's hive is the registry's HKCU\Environment, which every program
// the shell starts reads; the case puts the user's values back as they were.
TEST(StoredEnvironmentLocation, WithoutAStoreTheUsersHiveIsTheRegistrysEnvironmentKey) {
    VKZ_ONLY_ON_WINDOWS("Linux keeps the stored environment in files of ours");
    ScopedEnv store("VKZ_ENVIRONMENT_STORE", std::nullopt);
    const StoredEnvironmentRead before = ReadStoredEnvironment(EnvironmentHive::User);
    ASSERT_TRUE(before.Error.empty()) << before.Error;
    std::vector<StoredEnvironmentValue> values = before.Values;
    // Values of kind Other are left out of what is written, yet the last check expects the hive to
    // equal `before`. A write must therefore leave such registry values untouched.
    std::erase_if(values, [](const StoredEnvironmentValue& value) { return value.Kind == StoredValueKind::Other; });
    auto changed = values;
    changed.push_back({"VKZT_STORED", StoredValueKind::ExpandString, "%USERPROFILE%\\Gr\u00FC\u00DFe"});
    ASSERT_FALSE(WriteStoredEnvironment(EnvironmentHive::User, changed));

    // Looked up in lower case, since the registry ignores case in value names. The text must
    // arrive with %USERPROFILE% unexpanded.
    const auto inRegistry = SystemRegistry().GetValue(RegistryHive::CurrentUser, UserEnvironmentKeyPath, "vkzt_stored");
    EXPECT_EQ(inRegistry, (RegistryValue{RegistryValueKind::ExpandString, "%USERPROFILE%\\Gr\u00FC\u00DFe", 0}));
    const StoredEnvironmentRead read = ReadStoredEnvironment(EnvironmentHive::User);
    EXPECT_TRUE(read.Exists);
    EXPECT_EQ(read.Values.back(), changed.back());

    // Writing the list without VKZT_STORED must delete that value: a write replaces the strings of
    // the hive and does not merge into them. The checks since the first write are EXPECTs, so a
    // mismatch there still reaches this restoring write.
    ASSERT_FALSE(WriteStoredEnvironment(EnvironmentHive::User, values));
    EXPECT_EQ(SystemRegistry().GetValue(RegistryHive::CurrentUser, UserEnvironmentKeyPath, "VKZT_STORED"),
              std::nullopt);
    EXPECT_EQ(ReadStoredEnvironment(EnvironmentHive::User), before);
}

TEST_F(StoredEnvironmentTest, SearchPathsComeFromTheHives) {
    ASSERT_FALSE(WriteStoredEnvironment(EnvironmentHive::Machine, {{"PATH", StoredValueKind::String, "/m1;/m2"},
                                                                   {"Other", StoredValueKind::String, "x"}}));
    ASSERT_FALSE(
        WriteStoredEnvironment(EnvironmentHive::User, {{"path", StoredValueKind::ExpandString, "%HOME%/bin"}}));
    // PATH and path are both found, whatever their case. The flag is true for an ExpandString,
    // whose text is handed on with %HOME% still in it.
    EXPECT_EQ(ReadStoredSearchPaths(),
              (StoredSearchPaths{StoredPathValue{"/m1;/m2", false}, StoredPathValue{"%HOME%/bin", true}}));

    // A Path of another kind is no search path; an unreadable hive has none.
    ASSERT_FALSE(WriteStoredEnvironment(EnvironmentHive::User, {{"Path", StoredValueKind::Other, "/x"}}));
    // Overwrites the good machine file from above, so an empty result shows that nothing of the
    // earlier read is reused.
    VkzTest::WriteFile(StoredEnvironmentFile(EnvironmentHive::Machine), "garbage");
    EXPECT_EQ(ReadStoredSearchPaths(), StoredSearchPaths{});
}

// The search path as the system keeps it and as these calls show it: Linux separates its folders
// with ':', Windows with ';' already, and a Windows folder's drive colon is no separator.
struct SearchPathForms {
    const char* Native;
    const char* View;
};
const SearchPathForms kSearchPath = VkzTest::kOnWindows ? SearchPathForms{"C:\\Tools;D:\\bin", "C:\\Tools;D:\\bin"}
                                                        : SearchPathForms{"/usr/bin:/bin", "/usr/bin;/bin"};
const SearchPathForms kWrittenPath =
    VkzTest::kOnWindows ? SearchPathForms{"C:\\a;C:\\b", "C:\\a;C:\\b"} : SearchPathForms{"/a:/b", "/a;/b"};

TEST(ProcessEnvironment, NamesIgnoreCaseAndPathIsASemicolonList) {
    ScopedEnv path("PATH", kSearchPath.Native);
    ScopedEnv mixed("Vkzt_Mixed", "m");
    EXPECT_EQ(GetProcessVariable("Path"), kSearchPath.View);
    EXPECT_EQ(GetProcessVariable("VKZT_MIXED"), "m");
    EXPECT_EQ(GetProcessVariable("VKZT_ABSENT"), std::nullopt);

    // The name "path" reaches the existing PATH, and the separators are turned back on the way: on
    // Linux "/a;/b" is stored as "/a:/b". GetEnvironmentVariable shows the stored form.
    SetProcessVariable("path", kWrittenPath.View);
    EXPECT_EQ(GetEnvironmentVariable("PATH"), kWrittenPath.Native);
    // The existing Vkzt_Mixed takes the new value under its own spelling; no second variable
    // appears beside it.
    SetProcessVariable("VKZT_MIXED", "n");
    EXPECT_EQ(GetEnvironmentVariable("Vkzt_Mixed"), "n");
    // Under the other spelling: Linux keeps one variable per exact name, Windows ignores case.
    EXPECT_EQ(GetEnvironmentVariable("VKZT_MIXED"),
              VkzTest::kOnWindows ? std::optional<std::string>("n") : std::nullopt);
    SetProcessVariable("vkzt_mixed", std::nullopt);
    EXPECT_EQ(GetEnvironmentVariable("Vkzt_Mixed"), std::nullopt);
}

TEST(ProcessEnvironment, BlocksFollowTheSameRules) {
    // Windows spells the variable "Path"; Linux knows only "PATH".
    const std::string pathName = VkzTest::kOnWindows ? "Path" : "PATH";
    EnvironmentBlock block{{pathName, kSearchPath.Native}, {"Tool_Home", "/t"}};
    EXPECT_EQ(GetBlockVariable(block, "PATH"), kSearchPath.View);
    EXPECT_EQ(GetBlockVariable(block, "TOOL_HOME"), "/t");
    // An existing entry is found without regard to case and keeps its spelling, so the block still
    // holds pathName and Tool_Home afterwards. Only a name not yet present, such as NEW, is added
    // as given.
    SetBlockVariable(block, "path", kWrittenPath.View);
    SetBlockVariable(block, "TOOL_HOME", "/t2");
    SetBlockVariable(block, "NEW", "n");
    EXPECT_EQ(block, (EnvironmentBlock{{"NEW", "n"}, {pathName, kWrittenPath.Native}, {"Tool_Home", "/t2"}}));
    SetBlockVariable(block, "tool_home", std::nullopt);
    EXPECT_EQ(block.count("Tool_Home"), 0u);
    SetBlockVariable(block, "Path", std::nullopt);
    EXPECT_EQ(block, (EnvironmentBlock{{"NEW", "n"}}));
}

TEST(ProcessEnvironment, AReplacedBlockVariableKeepsNoOtherSpelling) {
    EnvironmentBlock block{{"http_proxy", "lower"}, {"Http_Proxy", "mixed"}, {"HTTP_PROXY", "upper"}, {"KEEP", "k"}};
    // Unlike SetBlockVariable, which keeps the spelling it finds, this leaves one entry under
    // exactly the name given. A program reading http_proxy could otherwise still see the old value
    // "lower".
    ReplaceBlockVariable(block, "HTTP_PROXY", "new");
    EXPECT_EQ(block, (EnvironmentBlock{{"HTTP_PROXY", "new"}, {"KEEP", "k"}}));
    ReplaceBlockVariable(block, "ADDED", "a");
    EXPECT_EQ(block.at("ADDED"), "a");
}

} // namespace
