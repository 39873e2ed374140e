#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsCache.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/UpdateVersionPin.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "TestSupport.h"
#include "support/FakeManager.h"

#include "SecureSettingsGrants.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ModelTest;
using Lumapak::Core::Data::CoreData;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Security::SecureSettings;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallationContext;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::InstallOptionsCache;
using Lumapak::PackageEngine::Packages::InstallOptionsFactory;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Packages::ScopedInstallOptionsCacheOverride;
using Lumapak::PackageEngine::Packages::UpdateVersionPin;
using Flag = InstallOptions::Flag;
using Text = InstallOptions::Text;
using List = InstallOptions::List;
using Strings = std::vector<std::string>;

int CountLogs(std::string_view text, int level) {
    int count = 0;
    for (const auto& entry : Logger::GetLogs()) {
        if (entry.Severity == level && entry.Content.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// A manager whose exactness of updates the test chooses.
class ExactManager : public FakeManager {
public:
    using FakeManager::FakeManager;
    bool CanUpdateToExactVersion() const override { return exact; }
    bool exact = true;
};

// A data folder, an options cache and a manager of the test's own.
class InstallOptionsTest : public ::testing::Test {
protected:
    InstallOptionsTest() : cacheOverride_(cache_) {
        CoreData::SetDataDirectoryOverride(data_.Path());
        manager->SetContext(InstallationContext("user", "user:WS01\\alice", "", "", "", ""));
    }
    ~InstallOptionsTest() override { CoreData::SetDataDirectoryOverride(std::nullopt); }

    std::shared_ptr<Package> Row(std::string id = "Contoso.App", std::string version = "1.2.0",
                                 std::string newVersion = "1.5.0", std::string name = "Contoso App",
                                 std::optional<OverridenInstallationOptions> overrides = std::nullopt) {
        return std::make_shared<Package>(std::move(name), std::move(id), std::move(version), std::move(newVersion),
                                         source, manager, std::move(overrides));
    }
    fs::path Folder() const { return CoreData::LumapakInstallationOptionsDirectory(); }
    void Write(const std::string& fileName, std::string_view content) const {
        VkzTest::WriteFile(Folder() / fileName, content);
    }

    VkzTest::TempDir data_;
    InstallOptionsCache cache_;
    ScopedInstallOptionsCacheOverride cacheOverride_;
    std::shared_ptr<ExactManager> manager = std::make_shared<ExactManager>("Winget", "winget");
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(*manager, "winget", "https://cdn.example/feed");
};

TEST_F(InstallOptionsTest, FileNamesCarryManagerPackageAndIdentity) {
    const auto row = Row();
    // First 8 bytes of SHA-256 over the row's canonical identity, computed with python3's hashlib.
    ASSERT_EQ(row->Identity().CanonicalValue(),
              "6:winget24:https://cdn.example/feed11:contoso.app4:user15:user:WS01\\alice0:0:0:0:");
    EXPECT_EQ(InstallOptionsFactory::StoragePath::IdentityHash(*row), "c35bb133ea51d633");
    EXPECT_EQ(InstallOptionsFactory::StoragePath::Get(*row), "PackageOptions.Winget.Contoso.App_c35bb133ea51d633.json");
    EXPECT_EQ(InstallOptionsFactory::StoragePath::Get(*manager), "GlobalValues.Winget.json");
    EXPECT_EQ(InstallOptionsFactory::StoragePath::GetLegacy(*row), "Winget.Contoso.App.json");
    EXPECT_EQ(InstallOptionsFactory::StoragePath::ManagerComponent("Power Shell 7.x"), "PowerShell7x");
    // A reserved device name gets its guard from the file-name rule.
    EXPECT_EQ(InstallOptionsFactory::StoragePath::ManagerComponent("C O N"), "_CON");
}

// Exactly one of the package's file (or its older name) and the manager's defaults applies, whole.
TEST_F(InstallOptionsTest, ThePackageFileOrTheManagerDefaultsApplyWhole) {
    struct Case {
        const char* what;
        std::optional<std::string> packageFile, legacyFile, managerFile;
        std::string architecture;
        bool preRelease, fromPackageFile;
    };
    const Case cases[] = {
        {"no files", {}, {}, {}, "", false, false},
        {"a package file differing from the defaults overrides",
         R"({"Architecture": "x86"})",
         {},
         R"({"Architecture": "arm64", "PreRelease": true})",
         "x86",
         false,
         true},
        {"a package file that does not override",
         R"({"Architecture": "x86", "OverridesNextLevelOpts": false})",
         {},
         R"({"Architecture": "arm64", "PreRelease": true})",
         "arm64",
         true,
         false},
        {"an empty package file", "{}", {}, R"({"PreRelease": "TRUE"})", "", true, false},
        {"only the older name", {}, R"({"Architecture": "x64"})", {}, "x64", false, true},
        {"the new name wins over the older",
         R"({"Architecture": "x86"})",
         R"({"Architecture": "x64"})",
         {},
         "x86",
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VkzTest::TempDir data;
        CoreData::SetDataDirectoryOverride(data.Path());
        InstallOptionsCache cache;
        ScopedInstallOptionsCacheOverride scoped(cache);
        const auto row = Row();
        if (c.packageFile) {
            Write(InstallOptionsFactory::StoragePath::Get(*row), *c.packageFile);
        }
        if (c.legacyFile) {
            Write(InstallOptionsFactory::StoragePath::GetLegacy(*row), *c.legacyFile);
        }
        if (c.managerFile) {
            Write(InstallOptionsFactory::StoragePath::Get(*manager), *c.managerFile);
        }
        const auto options = row->GetInstallOptions().Get();
        EXPECT_EQ(options.Get(Text::Architecture), c.architecture);
        EXPECT_EQ(options.Get(Flag::PreRelease), c.preRelease);
        EXPECT_EQ(options.FromPackageFile, c.fromPackageFile);
        EXPECT_TRUE(options.Get(Flag::AbortOnPreInstallFail));
    }
}

TEST_F(InstallOptionsTest, FileMembersReadLeniently) {
    Write("a.json", R"({"SkipMajorUpdates": " true ", "InteractiveInstallation": null, "AbortOnPreUpdateFail": false,
        "Version": "1.2", "KillBeforeOperation": "app.exe",
        "CustomParameters": ["--quiet", null, "", "--log"], "Unknown": 5})");
    const auto options = InstallOptionsFactory::LoadFromDisk("a.json");
    EXPECT_TRUE(options.Get(Flag::SkipMajorUpdates));
    EXPECT_FALSE(options.Get(Flag::InteractiveInstallation));
    EXPECT_FALSE(options.Get(Flag::AbortOnPreUpdateFail));
    EXPECT_EQ(options.Get(List::KillBeforeOperation), Strings{"app.exe"});
    for (const auto key :
         {List::CustomParameters_Install, List::CustomParameters_Update, List::CustomParameters_Uninstall}) {
        EXPECT_EQ(options.Get(key), (Strings{"--quiet", "--log"}));
    }
    EXPECT_TRUE(options.OverridesNextLevelOpts);
    EXPECT_EQ(options.WithoutSavedVersion().Version(), "");
    EXPECT_EQ(options.ToString(), "<InstallOptions instance (only non-default values are shown)\n\tSkipMajorUpdates: "
                                  "True\n\tAbortOnPreUpdateFail: False\n\tVersion: \"1.2\"\n\tCustomParameters_"
                                  "Install: [--quiet, --log]\n\tCustomParameters_Update: [--quiet, --log]\n\t"
                                  "CustomParameters_Uninstall: [--quiet, --log]\n\tKillBeforeOperation: [app.exe]\n\t"
                                  "OverridesNextLevelOpts: True>");
}

// Nesting the library would refuse by default is still JSON, so the file is read, not replaced.
TEST_F(InstallOptionsTest, DeeplyNestedFilesAreJson) {
    const std::string deep =
        R"({"Architecture": "x86", "Unknown": )" + std::string(60, '[') + std::string(60, ']') + "}";
    Write("deep.json", deep);
    EXPECT_EQ(InstallOptionsFactory::LoadFromDisk("deep.json").Get(Text::Architecture), "x86");
    EXPECT_EQ(VkzTest::ReadFile(Folder() / "deep.json"), deep);
}

TEST_F(InstallOptionsTest, SkipMinorUpdatesLevelFallsBackToThree) {
    const std::pair<const char*, int> cases[] = {{"4", 4},  {"5", 3}, {" 2 ", 2}, {"", 3},
                                                 {"+3", 3}, {"x", 3}, {"1", 3}};
    for (const auto& [text, level] : cases) {
        InstallOptions options;
        options.Set(Text::SkipMinorUpdatesLevel, text);
        EXPECT_EQ(options.SkipMinorUpdatesLevel(), level) << '"' << text << '"';
    }
}

// Names that could reach outside the folder never touch the disk.
TEST_F(InstallOptionsTest, UnsafeFileNamesAreRefused) {
    const auto outside = Folder().parent_path() / "outside.json";
    VkzTest::WriteFile(outside, "not json");
    for (const std::string& name : Strings{"../outside.json", "..\\outside.json", "sub/x.json", "sub\\x.json", "..",
                                           ".", "", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(InstallOptionsFactory::TryResolveOptionsPath(name));
        EXPECT_EQ(InstallOptionsFactory::LoadFromDisk(name), InstallOptions());
    }
    EXPECT_EQ(CountLogs("Refused to load options from an unsafe path for key", Lumapak::Core::Logging::LevelError), 8);
    EXPECT_EQ(VkzTest::ReadFile(outside), "not json");
    EXPECT_TRUE(InstallOptionsFactory::TryResolveOptionsPath("plain.json"));
}

TEST_F(InstallOptionsTest, MalformedFilesGiveDefaults) {
    struct Case {
        const char* content;
        bool replaced; // not JSON: moved aside, "{}" in its place
        int errorLines; // other failures: an error line, the file left as it is
    };
    const Case cases[] = {
        {"{\"Architecture\": \"x86\",", true, 0},
        {"not json", true, 0},
        {"[1, 2]", false, 2},
        {"null", false, 2},
        {"{\"PreRelease\": 3}", false, 2},
        {"{\"PreRelease\": \"yes\"}", false, 2},
        {"{\"KillBeforeOperation\": [1]}", false, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string name = "bad" + std::to_string(n++) + ".json";
        Write(name, c.content);
        const int errorsBefore = CountLogs("", Lumapak::Core::Logging::LevelError);
        EXPECT_EQ(InstallOptionsFactory::LoadFromDisk(name), InstallOptions());
        EXPECT_EQ(CountLogs("", Lumapak::Core::Logging::LevelError) - errorsBefore, c.errorLines);
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(Folder())) {
            const auto file = entry.path().filename().string();
            if (file.starts_with(name + ".") && file.ends_with(".invalid")) {
                aside.push_back(entry.path());
            }
        }
        if (c.replaced) {
            EXPECT_EQ(VkzTest::ReadFile(Folder() / name), "{}");
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(VkzTest::ReadFile(aside[0]), c.content);
            EXPECT_EQ(CountLogs("An error occurred while parsing package " + name + ". The file will be overwritten",
                                Lumapak::Core::Logging::LevelWarn),
                      1);
            // Not cached: the next load reads the rewritten file.
            EXPECT_FALSE(cache_.Contains(name));
        } else {
            EXPECT_EQ(VkzTest::ReadFile(Folder() / name), c.content);
            EXPECT_TRUE(aside.empty());
        }
    }
}

TEST_F(InstallOptionsTest, LoadsAreCachedForTheProcess) {
    Write("c.json", R"({"Architecture": "x86"})");
    EXPECT_EQ(InstallOptionsFactory::LoadFromDisk("c.json").Get(Text::Architecture), "x86");
    EXPECT_EQ(InstallOptionsFactory::LoadFromDisk("missing.json"), InstallOptions());
    Write("c.json", R"({"Architecture": "arm64"})");
    Write("missing.json", R"({"Architecture": "arm64"})");
    EXPECT_EQ(InstallOptionsFactory::LoadFromDisk("c.json").Get(Text::Architecture), "x86");
    EXPECT_EQ(InstallOptionsFactory::LoadFromDisk("missing.json"), InstallOptions());
}

TEST_F(InstallOptionsTest, LocationPlaceholdersTakeLegalFolderNames) {
    struct Case {
        const char* text;
        const char* name;
        const char* id;
        const char* expanded;
    };
    const Case cases[] = {
        {"C:/Apps/%NAME%", "My:App", "Contoso.App", "C:\\Apps\\MyApp"},
        {"D:/%package%/%Name%", "My App", "Con%toso", "D:\\Contoso\\My App"},
        {"C:\\%NAME%", "%:", "Contoso.App", "C:\\Contoso.App"},
        {"C:/plain", "x", "y", "C:\\plain"},
        {"/opt/apps/%NAME%", "My:App", "Contoso.App", "/opt/apps/MyApp"},
        {"/", "x", "y", "/"},
        {"//server/share/%PACKAGE%", "x", "Contoso.App", "\\\\server\\share\\Contoso.App"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(InstallOptionsFactory::ExpandPackagePlaceholders(c.text, *Row(c.id, "1", "1", c.name)), c.expanded);
    }
}

TEST_F(InstallOptionsTest, EnvironmentExpansionFollowsTheChosenSyntax) {
    VkzTest::ScopedEnv tool("VKZ_TOOL_DIR", "/opt/tool");
    VkzTest::ScopedEnv unset("VKZ_NOT_SET_ANYWHERE", std::nullopt);
    struct Case {
        bool percent;
        const char* text;
        const char* expanded;
    };
    const Case cases[] = {
        {false, "<VKZ_TOOL_DIR>\\bin", "/opt/tool\\bin"},
        {false, "<vkz_tool_dir>", "/opt/tool"},
        {false, "<VKZ_NOT_SET_ANYWHERE>x", "<VKZ_NOT_SET_ANYWHERE>x"},
        {false, "<>x<", "<>x<"},
        {false, "<<VKZ_TOOL_DIR>>", "</opt/tool>"},
        {false, "%VKZ_TOOL_DIR%", "%VKZ_TOOL_DIR%"},
        {true, "%VKZ_TOOL_DIR%\\bin", "/opt/tool\\bin"},
        {true, "%VKZ_NOT_SET_ANYWHERE%", "%VKZ_NOT_SET_ANYWHERE%"},
        {true, "<VKZ_TOOL_DIR>", "<VKZ_TOOL_DIR>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Settings::Set(Settings::K::ExpandEnvVarsWithPercentSyntax, c.percent);
        EXPECT_EQ(InstallOptionsFactory::ExpandEnvironmentVariables(c.text), c.expanded);
    }
}

using Grants = VkzTest::SecureSettingsGrants;

constexpr const char* kGatedFile = R"({"OverridesNextLevelOpts": true, "CustomInstallLocation": "C:/Apps/%NAME%",
    "CustomParameters_Install": ["--dir=a&b", "x|y;z"], "CustomParameters_Update": ["--u"],
    "PreInstallCommand": "echo pre", "PostUninstallCommand": "echo post", "KillBeforeOperation": ["app.exe"]})";

TEST_F(InstallOptionsTest, WithoutGrantsArgumentsAndCommandsAreDropped) {
    Grants grants;
    const auto row = Row("Contoso.App", "1", "1", "My:App");
    Write(InstallOptionsFactory::StoragePath::Get(*row), kGatedFile);
    const auto options = InstallOptionsFactory::LoadApplicable(*row);
    for (const auto key :
         {List::CustomParameters_Install, List::CustomParameters_Update, List::CustomParameters_Uninstall}) {
        EXPECT_TRUE(options.Get(key).empty());
    }
    EXPECT_EQ(options.Get(Text::PreInstallCommand), "");
    EXPECT_EQ(options.Get(Text::PostUninstallCommand), "");
    EXPECT_EQ(options.Get(List::KillBeforeOperation), Strings{"app.exe"});
    EXPECT_EQ(options.Get(Text::CustomInstallLocation), "C:\\Apps\\MyApp");
    constexpr int warn = Lumapak::Core::Logging::LevelWarn;
    EXPECT_EQ(CountLogs("Custom install parameters [--dir=a&b x|y;z] will be discarded", warn), 1);
    EXPECT_EQ(CountLogs("Custom update parameters [--u] will be discarded", warn), 1);
    EXPECT_EQ(CountLogs("Custom uninstall parameters", warn), 0);
    EXPECT_EQ(CountLogs("Pre-install command echo pre will be discarded", warn), 1);
    EXPECT_EQ(CountLogs("Post-uninstall command echo post will be discarded", warn), 1);

    // Options that never passed the factory are still gated where an operation reads them.
    Write("raw.json", kGatedFile);
    const auto raw = InstallOptionsFactory::LoadFromDisk("raw.json");
    EXPECT_EQ(raw.Get(List::CustomParameters_Install).size(), 2u);
    EXPECT_TRUE(raw.EffectiveCustomArguments(OperationType::Install).empty());
    EXPECT_EQ(raw.EffectiveCommand(OperationType::Install, true), "");
    EXPECT_EQ(raw.EffectiveCommand(OperationType::Uninstall, false), "");
}

TEST_F(InstallOptionsTest, GrantedArgumentsLoseShellOperatorsAndCommandsStay) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the administrator checks need markers owned by root";
    }
    Grants grants;
    grants.Grant(SecureSettings::K::AllowCLIArguments);
    grants.Grant(SecureSettings::K::AllowPrePostOpCommand);
    VkzTest::ScopedEnv tool("VKZ_TOOL_DIR", "/opt/t;ool");
    const auto row = Row();
    Write(InstallOptionsFactory::StoragePath::Get(*row),
          R"({"CustomParameters_Install": ["--dir=a&b", "<VKZ_TOOL_DIR>"], "PreUpdateCommand": "echo pre"})");
    const auto options = InstallOptionsFactory::LoadApplicable(*row);
    EXPECT_EQ(options.Get(List::CustomParameters_Install), (Strings{"--dir=ab", "/opt/tool"}));
    EXPECT_EQ(options.Get(Text::PreUpdateCommand), "echo pre");

    InstallOptions built;
    built.Set(List::CustomParameters_Uninstall, {"a&b", "c\nd>e"});
    built.Set(Text::PostUpdateCommand, "echo post");
    EXPECT_EQ(built.EffectiveCustomArguments(OperationType::Uninstall), (Strings{"ab", "cde"}));
    EXPECT_TRUE(built.EffectiveCustomArguments(OperationType::Install).empty());
    EXPECT_EQ(built.EffectiveCommand(OperationType::Update, false), "echo post");
    EXPECT_EQ(built.EffectiveCommand(OperationType::Update, true), "");
}

TEST_F(InstallOptionsTest, ForcedSwitchesOnlyTurnOn) {
    const auto row = Row();
    Write(InstallOptionsFactory::StoragePath::Get(*row), R"({"SkipHashCheck": true})");
    const auto plain = InstallOptionsFactory::LoadApplicable(*row);
    EXPECT_TRUE(plain.Get(Flag::SkipHashCheck));
    EXPECT_FALSE(plain.Get(Flag::RunAsAdministrator));
    const auto forced = InstallOptionsFactory::LoadApplicable(*row, true, true, false, true);
    EXPECT_TRUE(forced.Get(Flag::RunAsAdministrator));
    EXPECT_TRUE(forced.Get(Flag::InteractiveInstallation));
    EXPECT_TRUE(forced.Get(Flag::SkipHashCheck));
    EXPECT_TRUE(forced.Get(Flag::RemoveDataOnUninstall));
    // Given options are used instead of the files.
    InstallOptions given;
    given.OverridesNextLevelOpts = true;
    given.Set(Text::Architecture, "arm64");
    const auto fromGiven = InstallOptionsFactory::LoadApplicable(*row, false, false, false, false, given);
    EXPECT_EQ(fromGiven.Get(Text::Architecture), "arm64");
    EXPECT_FALSE(fromGiven.Get(Flag::SkipHashCheck));
}

// An update of a row pinned inside a skipped major version installs exactly the offered version.
TEST_F(InstallOptionsTest, UpdatesOfPinnedRowsPassTheOfferedVersion) {
    OverridenInstallationOptions pinned;
    pinned.PinUpdate = true;
    struct Case {
        const char* what;
        OperationType operation = OperationType::Update;
        bool skipMajor = true, offersUpdate = true, pin = true, exact = true, explicitVersion = false;
        std::string newVersion = "1.5.0";
        bool applies = true;
    };
    const Case cases[] = {
        {"all hold"},
        {"an install", OperationType::Install, true, true, true, true, false, "1.5.0", false},
        {"major updates not skipped", OperationType::Update, false, true, true, true, false, "1.5.0", false},
        {"no update offered", OperationType::Update, true, false, true, true, false, "1.5.0", false},
        {"row not pinned", OperationType::Update, true, true, false, true, false, "1.5.0", false},
        {"manager not exact", OperationType::Update, true, true, true, false, false, "1.5.0", false},
        {"version already chosen", OperationType::Update, true, true, true, true, true, "1.5.0", false},
        {"a major update", OperationType::Update, true, true, true, true, false, "2.0.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager->exact = c.exact;
        OverridenInstallationOptions overrides;
        overrides.PinUpdate = c.pin;
        const auto row = Row("Contoso.App", "1.2.0", c.newVersion, "Contoso App", overrides);
        row->SetOffersUpdate(c.offersUpdate);
        InstallOptions options;
        options.Set(Flag::SkipMajorUpdates, c.skipMajor);
        if (c.explicitVersion) {
            options.Set(Text::Version, "1.3.0");
            options.VersionIsExplicit = true;
        }
        EXPECT_EQ(UpdateVersionPin::Applies(*row, options, c.operation), c.applies);
        const auto applied = UpdateVersionPin::Apply(*row, options, c.operation);
        if (c.applies) {
            EXPECT_EQ(applied.Version(), c.newVersion);
            EXPECT_TRUE(applied.VersionIsExplicit);
            EXPECT_EQ(applied.WithoutSavedVersion().Version(), c.newVersion);
            EXPECT_EQ(UpdateVersionPin::HonoredUpdateVersion(*row, applied), c.newVersion);
        } else {
            EXPECT_EQ(applied, options);
        }
    }
}

TEST_F(InstallOptionsTest, HonoredUpdateVersionNeedsCapabilityOrExplicitPin) {
    struct Case {
        const char* what;
        bool capability, exact, skipMajor, isExplicit;
        std::string version;
        std::optional<std::string> honored;
    };
    const Case cases[] = {
        {"no version", true, true, true, true, "", std::nullopt},
        {"capability", true, false, false, false, "1.2", "1.2"},
        {"explicit pin on an exact manager", false, true, true, true, "1.2", "1.2"},
        {"a saved version without the capability", false, true, true, false, "1.2", std::nullopt},
        {"major updates not skipped", false, true, false, true, "1.2", std::nullopt},
        {"manager cannot pin", false, false, true, true, "1.2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager->MutableCapabilities().UpdateHonorsVersion = c.capability;
        manager->exact = c.exact;
        InstallOptions options;
        options.Set(Text::Version, c.version);
        options.Set(Flag::SkipMajorUpdates, c.skipMajor);
        options.VersionIsExplicit = c.isExplicit;
        EXPECT_EQ(UpdateVersionPin::HonoredUpdateVersion(*Row(), options), c.honored);
    }
}

} // namespace
