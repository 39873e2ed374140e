/*
 * Checks how the manager base starts up and picks its executable, using the reference manager and
 * a fake tool on the search path. Initialisation is followed through its outcomes: a subclass with
 * invalid descriptors, a tool missing at the first start or at a later one, and a recorded choice
 * by the user. Each is read back from the status, the log, the disabled-managers setting and the
 * health store's notices. The later tests cover the banner, version comparison, and when a path
 * chosen by the user replaces the one found. Log entries add up within a test, so several checks
 * compare counts from before and after a step.
 */
#include "ManagerTestSupport.h"
#include "SecureSettingsGrants.h"

#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/SettingsEngine/SettingsStore.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"

#include <unistd.h>

namespace {

using namespace ManagerTest;
using Lumapak::Core::Security::SecureSettings;
using Lumapak::Core::SettingsEngine::ScopedSettingsStoreOverride;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::Core::SettingsEngine::SettingsStore;
using Lumapak::PackageEngine::Health::ManagerHealthStore;
namespace Logging = Lumapak::Core::Logging;
namespace fs = std::filesystem;

using PackageManagerTest = ManagerFixture;

// Counts the health store's change notices for one manager.
class Notices {
public:
    // The handler keeps a pointer to this object, so the object must stay where it was built.
    // Notices are matched by name, not by instance: one counter hears every manager made with that
    // name.
    explicit Notices(std::string name)
        : subscription_(ManagerHealthStore::Changed().Subscribe(
              [this, name](const std::string& changed) { count_ += changed == name ? 1 : 0; })) {}
    int Count() const { return count_.load(); }

private:
    // Declared before the subscription, so the count exists before the first notice can arrive and
    // outlives the handler that writes to it.
    std::atomic<int> count_{0};
    Lumapak::Core::Runtime::EventSubscription subscription_;
};

// Keeps three states apart: no value when nothing was ever recorded, true for disabled, false for
// a recorded choice to stay enabled. The first-start tests depend on telling "no entry" from
// "false".
std::optional<bool> DisabledEntry(std::string_view name) {
    const auto disabled = Settings::getDictionary(Settings::K::DisabledManagers);
    if (!disabled || !disabled->contains(name)) {
        return std::nullopt;
    }
    return disabled->at(name);
}

TEST_F(PackageManagerTest, ABrokenSubclassIsNotInitialisedAndTheHealthStoreStillHears) {
    struct Case {
        const char* name;
        ReferenceManager::Options options;
        const char* logged;
    };
    // Each case breaks one descriptor and names the error that must be logged for it. The first
    // two messages carry the name with a "$" in front, the third without it.
    const Case cases[] = {
        {"placeholder capabilities",
         {.Name = "Caps", .PlaceholderCapabilities = true},
         "The current instance of PackageManager with name $Caps does not have a valid Capabilities object"},
        // Placeholder properties keep the placeholder's name.
        {"placeholder properties",
         {.PlaceholderProperties = true},
         "The current instance of PackageManager with name $Unset does not have a valid Properties object"},
        {"custom sources without a helper",
         {.Name = "Sources", .SupportsCustomSources = true},
         "Manager Sources has been declared as SupportsCustomSources but has no helper associated with it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = Make(c.options);
        // Subscribed before Initialize: the one notice expected is sent during that call, even
        // though it fails.
        Notices notices(manager->Name());
        manager->Initialize();
        EXPECT_FALSE(manager->IsReady());
        EXPECT_EQ(CountLogs("InvalidDataError: " + std::string(c.logged), Logging::LevelError), 1);
        EXPECT_EQ(
            CountLogs("An error occurred while initialising package manager " + manager->Name(), Logging::LevelError),
            1);
        EXPECT_EQ(notices.Count(), 1);
        EXPECT_FALSE(manager->Status()->Found);
        // Nothing was run or recorded.
        EXPECT_FALSE(DisabledEntry(manager->Name()).has_value());
    }
    // Checked after all cases: not even the version query ran, so the descriptors are rejected
    // before the tool is touched.
    EXPECT_TRUE(tool_.Calls().empty());
}

TEST_F(PackageManagerTest, AFirstStartWithoutTheToolDisablesTheManagerUntilTheUserEnablesIt) {
    // Hides the fake tool's folder for the first start. The later override puts it back in front,
    // which makes the tool appear between two starts.
    const VkzTest::ScopedEnv noTool("PATH", "/usr/bin:/bin");
    auto first = Make();
    Notices notices(first->Name());
    first->Initialize();
    EXPECT_FALSE(first->IsReady());
    EXPECT_EQ(DisabledEntry("RefTool"), true);
    EXPECT_EQ(first->Status()->Version, "Reference Tool is disabled");
    EXPECT_EQ(CountLogs("RefTool was not found on the system and has been disabled by default", Logging::LevelNotice),
              1);

    // Installed meanwhile: the recorded choice still holds.
    const VkzTest::ScopedEnv withTool("PATH", tool_.Folder().string() + ":/usr/bin:/bin");
    // The first start may have logged the same text, so only what the second start adds is
    // counted.
    const auto notEnabledBefore = CountLogs("RefTool is not enabled", Logging::LevelNotice);
    auto second = Make();
    second->Initialize();
    EXPECT_FALSE(second->IsReady());
    EXPECT_EQ(second->Status()->Version, "Reference Tool is disabled");
    EXPECT_EQ(CountLogs("RefTool is not enabled", Logging::LevelNotice) - notEnabledBefore, 1);
    EXPECT_EQ(CountLogs("has been disabled by default", Logging::LevelNotice), 1);
    // The tool can be found by now, but a disabled manager doesn't ask it for its version.
    EXPECT_EQ(tool_.CallCount("--version"), 0);

    Settings::SetDictionaryItem(Settings::K::DisabledManagers, "RefTool", false);
    auto third = Make();
    third->Initialize();
    EXPECT_TRUE(third->IsReady());
    // One notice for each of the three initialisations; they reach the same counter because the
    // managers share the name RefTool.
    EXPECT_EQ(notices.Count(), 3);

    // Disabling needs no new initialisation.
    Settings::SetDictionaryItem(Settings::K::DisabledManagers, "RefTool", true);
    // The manager was ready a moment ago and nothing was initialised again, so readiness takes the
    // current setting into account on each call.
    EXPECT_FALSE(third->IsReady());
}

TEST_F(PackageManagerTest, AFirstStartWithTheToolEnablesItAndALaterStartWithoutItSaysItIsMissing) {
    auto first = Make();
    Notices notices(first->Name());
    first->Initialize();
    ASSERT_TRUE(first->IsReady());
    // A first start that finds the tool writes down false, and doesn't just leave the entry out.
    // That entry is what makes the later start without the tool an error instead of a first start
    // that disables the manager.
    EXPECT_EQ(DisabledEntry("RefTool"), false);
    const auto status = first->Status();
    EXPECT_TRUE(status->Found);
    EXPECT_EQ(status->ExecutablePath, tool_.Path().string());
    EXPECT_EQ(status->ExecutableCallArgs, "");
    EXPECT_EQ(status->Version, "1.2.3");
    EXPECT_EQ(CountLogs("RefTool is enabled and was found on " + tool_.Path().string(), Logging::LevelNotice), 1);

    const VkzTest::ScopedEnv noTool("PATH", "/usr/bin:/bin");
    auto later = Make();
    later->Initialize();
    EXPECT_FALSE(later->IsReady());
    // The missing tool leaves the recorded choice as it was, so the manager isn't disabled behind
    // the user's back.
    EXPECT_EQ(DisabledEntry("RefTool"), false);
    EXPECT_FALSE(later->Status()->Found);
    EXPECT_EQ(later->Status()->Version, "Reference Tool was not found");
    EXPECT_EQ(CountLogs("RefTool is enabled but was not found on the system!", Logging::LevelError), 1);
    EXPECT_EQ(notices.Count(), 2);
}

TEST_F(PackageManagerTest, TheBannerShowsTheManagerAndEveryLineOfItsVersion) {
    // The blanks in front of 4.5.6 don't show in the banner. The second line is indented to stand
    // below the first, and an empty row closes the version block.
    tool_.Answer("--version", "  4.5.6\nbuild 7\n");
    auto manager = Ready({.Name = "Banner"});
    const std::string expected = "▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄\n"
                                 "█▀▀▀▀▀▀▀▀▀▀▀▀▀ MANAGER LOADED ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀\n"
                                 "█ Name: Reference Tool (aka Banner)\n"
                                 "█ Executable name: \"reftool.sh\"\n"
                                 "█ Executable path: \"" +
                                 tool_.Path().string() +
                                 "\"\n"
                                 "█ Call arguments: \"\"\n"
                                 "█ Version: 4.5.6\n"
                                 "█          build 7\n"
                                 "█          \n"
                                 "█ Reference Tool is enabled and ready to go.\n"
                                 "▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀";
    const auto infos = VkzTest::LogTexts(Logging::LevelInfo);
    // Compares whole entries, so the banner has to be a single log entry with exactly this text.
    EXPECT_EQ(std::count(infos.begin(), infos.end(), expected), 1);
}

TEST_F(PackageManagerTest, IdentifiersAndVersionComparisonFollowTheDescriptors) {
    auto manager = Make();
    EXPECT_EQ(manager->Id(), "reftool");
    EXPECT_EQ(manager->DisplayName(), "Reference Tool");
    EXPECT_TRUE(manager->CanUpdateToExactVersion());
    EXPECT_FALSE(Make({.SupportsCustomVersions = false})->CanUpdateToExactVersion());
    // Parts compare as numbers: 10 is greater than 9, though as text "1.10" would sort before
    // "1.9". On the next line a missing part counts as 0, so 2.0 equals 2.0.0.
    EXPECT_EQ(manager->CompareVersions("1.10", "1.9"), 1);
    EXPECT_EQ(manager->CompareVersions("2.0", "2.0.0"), 0);
    // A comparison without a result becomes 0 here and fails the check, so the test can't pass on
    // a missing value.
    EXPECT_LT(manager->CompareVersions("1.0", "1.0.1").value_or(0), 0);
    // Versions with letters, such as a beta or a release candidate, give no answer at all, on
    // either side of the comparison.
    EXPECT_FALSE(manager->CompareVersions("1.0b2", "1.0").has_value());
    EXPECT_FALSE(manager->CompareVersions("1.0", "2.0rc1").has_value());
}

// Executable choice without the administrator's grant: a ManagerPaths entry is ignored silently.
TEST_F(PackageManagerTest, WithoutTheGrantTheUsersPathIsIgnoredSilently) {
    const VkzTest::TempDir programFiles;
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramFiles, programFiles.Path());
    const VkzTest::TempDir other;
    // A real second tool, so the path is passed over for want of the grant and not because the
    // file is missing.
    const FakeTool mine(other.Path(), "mine.sh");
    Settings::SetDictionaryItem(Settings::K::ManagerPaths, "RefTool", mine.Path().string());
    auto manager = Make();
    const auto [found, path] = manager->GetExecutableFile();
    EXPECT_TRUE(found);
    EXPECT_EQ(path, tool_.Path());
    EXPECT_FALSE(manager->GetUserSelectedExecutablePath().has_value());
    EXPECT_EQ(CountLogs("The selected executable path", Logging::LevelWarn) +
                  CountLogs("The selected executable path", Logging::LevelError),
              0);
    // The folder override has no scope object, so it is taken back by hand before later tests run.
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramFiles, std::nullopt);
}

TEST_F(PackageManagerTest, WithTheGrantTheUsersPathWinsWhenItExistsAndIsAccepted) {
    // Skipped before the folder is overridden, so that leaving early has nothing to undo.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the administrator checks need markers owned by root";
    }
    const VkzTest::TempDir programFiles;
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramFiles, programFiles.Path());
    VkzTest::GrantSecureSetting(SecureSettings::K::AllowCustomManagerPaths);
    const VkzTest::TempDir other;
    const FakeTool mineTool(other.Path(), "mine.sh");
    const auto mine = mineTool.Path();
    const auto missing = other / "gone.sh";

    struct Case {
        const char* name;
        std::string selected;
        bool refuse;
        bool toolOnPath;
        bool found;
        fs::path chosen;
        const char* warned;
        const char* failed;
    };
    // A selected path wins only if its file exists and the manager doesn't refuse it. Otherwise
    // the tool on the search path is used, and with none there the result is "not found" with an
    // empty path. A refusal is a warning, a missing file an error, and an empty entry counts as no
    // selection and logs nothing.
    const Case cases[] = {
        {"accepted", mine.string(), false, true, true, mine, nullptr, nullptr},
        {"refused", mine.string(), true, true, true, tool_.Path(), "has been excluded", nullptr},
        {"missing", missing.string(), false, true, true, tool_.Path(), nullptr, "does not exist"},
        {"missing, no candidate", missing.string(), false, false, false, fs::path(), nullptr, "does not exist"},
        {"empty entry", "", false, true, true, tool_.Path(), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VkzTest::TempDir config;
        SettingsStore store(config.Path());
        // Each case gets an empty settings store, so neither the path nor a disabled entry carries
        // over. The store and its folder are declared first and so outlive the override that uses
        // them.
        const ScopedSettingsStoreOverride useStore(store);
        const VkzTest::ScopedEnv searchPath("PATH", c.toolOnPath ? tool_.Folder().string() + ":/usr/bin:/bin"
                                                                 : std::string("/usr/bin:/bin"));
        Settings::SetDictionaryItem(Settings::K::ManagerPaths, "RefTool", c.selected);
        // The log isn't cleared between cases; the differences below belong to this case alone.
        const auto warnsBefore = CountLogs("The selected executable path", Logging::LevelWarn);
        const auto errorsBefore = CountLogs("The selected executable path", Logging::LevelError);
        auto manager = Make({.RefuseSelectedExecutable = c.refuse});
        const auto [found, path] = manager->GetExecutableFile();
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(path, c.chosen);
        EXPECT_EQ(CountLogs("The selected executable path", Logging::LevelWarn) - warnsBefore, c.warned ? 1 : 0);
        EXPECT_EQ(CountLogs("The selected executable path", Logging::LevelError) - errorsBefore, c.failed ? 1 : 0);
        if (c.warned) {
            EXPECT_EQ(CountLogs("The selected executable path " + c.selected +
                                    " for manager RefTool has been excluded, the default one will be used if "
                                    "available...",
                                Logging::LevelWarn),
                      1);
        }
        // "At least one" because two cases select the same missing file: the full text stands in
        // the log once after the first of them and twice after the second.
        if (c.failed) {
            EXPECT_GE(CountLogs("The selected executable path " + c.selected +
                                    " for manager RefTool does not exist, the default one will be used if available...",
                                Logging::LevelError),
                      1);
        }
        // The selection the WinGet-like managers read needs only the grant and the file.
        EXPECT_EQ(manager->GetUserSelectedExecutablePath().has_value(), c.selected == mine.string());
    }
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramFiles, std::nullopt);
}

} // namespace
