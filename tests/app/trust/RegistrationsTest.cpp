// The desktop program's registrations: over an in-memory registry the notification identity lease,
// the protocol handler check and the autostart entry, with refused and failing registry calls (the
// Linux desktop's XDG forms are in RegistrationsXdgTest.cpp).

#include "FakeRegistry.h"
#include "TestSupport.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/SessionIntegration.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <gtest/gtest.h>

#include <regex>

using namespace VKZ::UpdateManager::Trust;
using Lumapak::Core::Logging::Logger;
using Lumapak::Platform::RegistryHive;
using Lumapak::Platform::RegistryKey;
using Lumapak::Platform::RegistryValueKind;
using Lumapak::Platform::RegistryView;
using VkzTest::FakeRegistry;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAppId = "MorvaneSolutions.VKZUpdateManager";
// The program file as the system spells a full path ("Z:\\opt\\vkz\\..." on Windows), since the
// registrations store the full path of the program they are given.
const std::string kProgram = Lumapak::Platform::PathToUtf8(
    fs::absolute(Lumapak::Platform::PathFromUtf8("/opt/vkz/VKZ.UpdateManager.exe")).lexically_normal());
// The same file name in another folder, so a check that looked at the name alone would take it for
// the program.
const std::string kOtherProgram = Lumapak::Platform::PathToUtf8(
    fs::absolute(Lumapak::Platform::PathFromUtf8("/opt/other/VKZ.UpdateManager.exe")).lexically_normal());
// Given without the hive, which the registry calls take as an argument of its own; fixtures put
// "HKCU\\" in front.
const std::string kKey = std::string("Software\\Classes\\AppUserModelId\\") + kAppId;

// Keeps the order of the log, so a test can check the first warning by its index.
std::vector<std::string> Warnings() {
    std::vector<std::string> out;
    for (const auto& entry : Logger::GetLogs())
        if (entry.Severity == Lumapak::Core::Logging::LevelWarn)
            out.push_back(entry.Content);
    return out;
}

// Runs the registrations against an in-memory registry that is empty at the start. A test either
// works on that one or calls Use() to begin again from a fixture text, and can then make the
// registry's calls fail with FailAfter() until Heal().
class RegistrationsTest : public ::testing::Test {
protected:
    void Use(const std::string& fixture) {
        registry_ = FakeRegistry::FromText(fixture);
        // emplace ends the override of the former registry before the new one takes effect, so a
        // table test can call this once per row.
        override_.emplace(registry_);
    }
    bool KeyThere() const { return registry_->KeyExists(RegistryHive::CurrentUser, kKey); }
    // A missing key and a key without values both give an empty list; KeyThere() tells them apart.
    std::vector<std::string> Values(const std::string& path = kKey) const {
        return registry_->ValueNames(RegistryHive::CurrentUser, path).value_or(std::vector<std::string>{});
    }
    std::optional<std::string> Text(const std::string& path, const std::string& name) const {
        const auto value = registry_->GetValue(RegistryHive::CurrentUser, path, name);
        return value ? std::optional<std::string>(value->Text) : std::nullopt;
    }
    static NotificationIdentityLease Acquire(std::string icon = "C:\\VKZ\\Assets\\Branding\\vkz-update-symbol.png") {
        return NotificationIdentityLease::Acquire(kAppId, kProgram, "VKZ Update Manager", std::move(icon));
    }

    // Declared before the override that is constructed from it.
    std::shared_ptr<FakeRegistry> registry_ = FakeRegistry::FromText("");
    std::optional<Lumapak::Platform::ScopedRegistryOverride> override_{std::in_place, registry_};
    // Selects the registry form of the session integration, so these tests run the same way on
    // Linux.
    Lumapak::Platform::ScopedSessionIntegrationOverride session_{
        std::make_shared<Lumapak::Platform::RegistrySessionIntegration>()};
};

TEST_F(RegistrationsTest, ANewIdentityIsRegisteredOwnedAndRemovedAgainAtTheEnd) {
    {
        NotificationIdentityLease lease = Acquire();
        EXPECT_TRUE(lease.Ready());
        EXPECT_TRUE(lease.Owned());
        EXPECT_TRUE(std::regex_match(lease.OwnerToken(), std::regex("[0-9a-f]{32}")));
        EXPECT_EQ(lease.KeyPath(), kKey);
        // The names are compared in order, with the owner token first. What is written after it
        // can then be recognized as the lease's own if a later step fails.
        EXPECT_EQ(Values(),
                  (std::vector<std::string>{"VkzNotificationOwner", "VkzExecutable", "DisplayName", "IconUri"}));
        EXPECT_EQ(Text(kKey, "VkzNotificationOwner"), lease.OwnerToken());
        EXPECT_EQ(Text(kKey, "VkzExecutable"), kProgram);
        EXPECT_EQ(Text(kKey, "DisplayName"), "VKZ Update Manager");
        EXPECT_EQ(Text(kKey, "IconUri"), "C:\\VKZ\\Assets\\Branding\\vkz-update-symbol.png");
        // Ended by hand here, while the second block leaves the removal to the destructor; both
        // ways have to clear the key.
        lease.Dispose();
        EXPECT_FALSE(KeyThere());
        EXPECT_FALSE(lease.Ready());
        EXPECT_FALSE(lease.Owned());
    }
    {
        NotificationIdentityLease lease = Acquire("");
        // An empty icon path leaves the value out altogether instead of writing an empty one.
        EXPECT_EQ(Values(), (std::vector<std::string>{"VkzNotificationOwner", "VkzExecutable", "DisplayName"}));
    }
    // The end of the lease's scope removed it.
    EXPECT_FALSE(KeyThere());
}

TEST_F(RegistrationsTest, AnExistingIdentityIsUsedWhenItHasADisplayNameAndNeverRemoved) {
    struct Row {
        const char* values;
        bool ready;
    };
    // An identity that was there before is usable only with a display name that is text and not
    // blank: a missing one, two spaces and a number all fail. The lease does not own it in any of
    // these cases.
    for (const Row& row : {Row{"DisplayName=sz:VKZ\n", true}, Row{"", false}, Row{"DisplayName=sz:  \n", false},
                           Row{"DisplayName=dword:1\n", false}}) {
        SCOPED_TRACE(row.values);
        // The key itself is in the fixture even when the row adds no values, so an empty key also
        // counts as existing and is left unfilled.
        Use("[HKCU\\" + kKey + "]\n" + row.values);
        {
            NotificationIdentityLease lease = Acquire();
            EXPECT_EQ(lease.Ready(), row.ready);
            EXPECT_FALSE(lease.Owned());
        }
        // Looked at after the lease's scope has closed, as its destructor is where a wrong removal
        // would happen.
        EXPECT_TRUE(KeyThere());
    }
}

// Someone else's change keeps the key: it is no longer only what this lease wrote.
TEST_F(RegistrationsTest, AnOwnedIdentityThatWasChangedStaysAtTheEnd) {
    struct Row {
        const char* name;
        std::function<void(FakeRegistry&)> change;
        bool removed;
    };
    // The returned function copies both pointers; they point to string literals and so remain
    // valid when the row runs.
    const auto set = [](const char* name, const char* text) {
        return [=](FakeRegistry& registry) { registry.SetText(RegistryHive::CurrentUser, kKey, name, text); };
    };
    // The key goes only if all that is left in it was written by the lease. A value that has
    // disappeared does no harm, but an added, altered or nested one keeps the key. Value names
    // ignore letter case, so "displayname" with the same text changes nothing.
    const std::vector<Row> rows = {
        {"a foreign value", set("Other", "x"), false},
        {"another display name", set("DisplayName", "Other"), false},
        {"another owner", set("VkzNotificationOwner", "0123"), false},
        {"a subkey", [](FakeRegistry& r) { r.CreateKey(RegistryHive::CurrentUser, kKey + "\\Sub"); }, false},
        {"the icon removed", [](FakeRegistry& r) { r.DeleteValue(RegistryHive::CurrentUser, kKey, "IconUri"); }, true},
        {"the same display name written again", set("displayname", "VKZ Update Manager"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Use("");
        NotificationIdentityLease lease = Acquire();
        // Without ownership the key would stay in any case, and the rows expecting that would pass
        // for the wrong reason.
        ASSERT_TRUE(lease.Owned());
        row.change(*registry_);
        lease.Dispose();
        EXPECT_EQ(KeyThere(), !row.removed);
    }
}

TEST_F(RegistrationsTest, AnInvalidApplicationIdIsRefusedBeforeTheRegistryIsTouched) {
    // Every registry call would now fail, and Acquire turns such a failure into a lease that is
    // not ready instead of throwing. An ID checked too late would therefore end at "accepted"
    // below.
    registry_->FailAfter(0, std::errc::io_error);
    // The limit is 128 characters: 129 are refused here and 128 accepted at the end. A backslash
    // would also split the ID into two levels of the key path.
    for (const std::string& id : {std::string(""), std::string("a b"), std::string("a\\b"), std::string(129, 'a'),
                                  std::string("Vendor.App+1")}) {
        SCOPED_TRACE(id);
        try {
            NotificationIdentityLease::Acquire(id, kProgram, "VKZ", "");
            ADD_FAILURE() << "accepted";
        } catch (const Lumapak::Core::ArgumentError& error) {
            EXPECT_STREQ(error.what(), "Invalid notification application ID. (Parameter 'appId')");
        }
    }
    registry_->Heal();
    EXPECT_NO_THROW(NotificationIdentityLease::Acquire(std::string(128, 'a'), "/x/VKZ.UpdateManager.exe", "VKZ", ""));
}

TEST_F(RegistrationsTest, ARegistryFailureLeavesTheProgramWithoutToastsAndNoHalfWrittenIdentity) {
    // Denied at the first look: nothing is registered.
    registry_->FailAfter(0, std::errc::permission_denied);
    {
        NotificationIdentityLease lease = Acquire();
        EXPECT_FALSE(lease.Ready());
        EXPECT_FALSE(lease.Owned());
    }
    // Needed before KeyThere(), which reads from the same registry.
    registry_->Heal();
    EXPECT_FALSE(KeyThere());
    auto warnings = Warnings();
    ASSERT_GE(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Could not prepare the VKZ notification identity.");

    // Failing after the token was written: the lease removes what it wrote.
    registry_->FailAfter(5, std::errc::io_error, 1);
    NotificationIdentityLease lease = Acquire();
    EXPECT_FALSE(lease.Ready());
    EXPECT_FALSE(lease.Owned());
    EXPECT_FALSE(KeyThere());

    // A removal that fails is logged, and the key stays.
    NotificationIdentityLease kept = Acquire();
    registry_->FailAfter(0, std::errc::io_error);
    // Must not throw: a failed removal is reported through the log alone.
    kept.Dispose();
    registry_->Heal();
    EXPECT_TRUE(KeyThere());
    warnings = Warnings();
    // Searched for by its text, since warnings from the steps above come before it.
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Could not remove the owned VKZ notification identity."),
              warnings.end());
}

TEST_F(RegistrationsTest, TheProtocolCountsAsOursOnlyForThisExecutableWithTheAddressArgument) {
    // "@" in a fixture stands for the key's default value, where Windows keeps the command of a
    // protocol handler.
    const std::string key = "[HKCU\\Software\\Classes\\vkzupdatemanager\\shell\\open\\command]\n";
    struct Row {
        std::string fixture;
        bool owned;
    };
    // Program and "%1" must both be in quotes, with letter case ignored in the path. The same
    // command without either pair of quotes, a value that is not text, a missing value and a
    // missing key all mean "not ours" and raise no error.
    const std::vector<Row> rows = {
        {key + "@=sz:\"" + kProgram + "\" \"%1\"\n", true},
        {key + "@=sz:\"" + Lumapak::Core::Text::ToUpperInvariant(kProgram) + "\" \"%1\"\n", true},
        {key + "@=sz:" + kProgram + " \"%1\"\n", false},
        {key + "@=sz:\"" + kProgram + "\" %1\n", false},
        {key + "@=sz:\"" + kOtherProgram + "\" \"%1\"\n", false},
        {key + "@=dword:1\n", false},
        {key, false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        Use(row.fixture);
        EXPECT_EQ(WindowsIntegration::HasOwnedProtocolHandler(kProgram), row.owned);
    }
    // A registry that cannot be read throws instead of answering false, so the caller can tell
    // "belongs to another" from "not known".
    registry_->FailAfter(0, std::errc::permission_denied);
    EXPECT_THROW(WindowsIntegration::HasOwnedProtocolHandler(kProgram), std::system_error);
}

TEST_F(RegistrationsTest, AutostartWritesOneRunEntryForTheProgramFileAndRemovesIt) {
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    VkzTest::TempDir dir;
    const fs::path program = dir / "VKZ.UpdateManager.exe";
    // A real file, because autostart refuses a program that does not exist.
    VkzTest::WriteFile(program, "MZ");
    WindowsIntegration::SetAutostart(true, program.string());
    // Turned on twice on purpose: the second call must reuse the entry, not add another.
    WindowsIntegration::SetAutostart(true, program.string());
    EXPECT_EQ(Values(run), std::vector<std::string>{"VKZUpdateManager"});
    // The path stands in quotes so that a folder name with spaces stays one argument, with --tray
    // following outside them.
    EXPECT_EQ(Text(run, "VKZUpdateManager"), "\"" + program.string() + "\" --tray");
    WindowsIntegration::SetAutostart(false, program.string());
    EXPECT_TRUE(Values(run).empty());
    // Turning autostart off when there is no entry is not an error.
    EXPECT_NO_THROW(WindowsIntegration::SetAutostart(false, program.string()));

    const fs::path copy = dir / "VKZ.UpdateManager-copy.exe";
    fs::copy_file(program, copy);
    // An existing file under another name, the right name where no file is, and the right name in
    // other letter case. All three are refused with the path that was asked for.
    for (const fs::path& wrong : {copy, dir / "missing" / "VKZ.UpdateManager.exe", dir / "vkz.updatemanager.exe"}) {
        SCOPED_TRACE(wrong.string());
        try {
            WindowsIntegration::SetAutostart(true, wrong.string());
            ADD_FAILURE() << "accepted";
        } catch (const Lumapak::Core::FileNotFoundError& error) {
            EXPECT_EQ(error.Path(), wrong);
            EXPECT_TRUE(std::string(error.what()).starts_with("Autostart benötigt die VKZ-Programmdatei."));
        }
    }
    // The refusals come before the write, so no entry is left behind.
    EXPECT_TRUE(Values(run).empty());
    registry_->FailAfter(0, std::errc::permission_denied);
    // Here a refused registry call reaches the caller, unlike the notification identity, where it
    // is logged and the program goes on without toasts.
    EXPECT_THROW(WindowsIntegration::SetAutostart(true, program.string()), std::system_error);
}

TEST_F(RegistrationsTest, TheProgramsIdentityNamesItsFilesInTheInstallationFolder) {
    VkzTest::TempDir install;
    // A process-wide setting, so it has to be taken back at the end or later tests would look for
    // the program in this folder.
    Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(install.Path());
    // False before a lease exists; the true result inside the block is therefore the work of the
    // lease just prepared.
    EXPECT_FALSE(WindowsIntegration::NotificationIdentityReady());
    {
        NotificationIdentityLease lease = WindowsIntegration::PrepareNotificationIdentity();
        EXPECT_TRUE(WindowsIntegration::NotificationIdentityReady());
        // Both paths are built from the overridden folder. Neither file exists there, so preparing
        // the identity does not depend on them.
        EXPECT_EQ(Text(kKey, "VkzExecutable"), (install / "VKZ.UpdateManager.exe").string());
        EXPECT_EQ(Text(kKey, "IconUri"), (install / "Assets" / "Branding" / "vkz-update-symbol.png").string());
        EXPECT_EQ(Text(kKey, "DisplayName"), "VKZ Update Manager");
    }
    Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(std::nullopt);
    // The lease's scope has closed above, and the key went with it.
    EXPECT_FALSE(KeyThere());
}

} // namespace
