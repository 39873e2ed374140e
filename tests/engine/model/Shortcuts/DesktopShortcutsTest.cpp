/*
 * Checks how desktop shortcuts are listed and what happens to those that appear during an
 * operation. A snapshot is taken before the operation, and handling compares the desktops with it
 * afterwards. A stored decision settles a shortcut's fate first; one that is new and undecided is
 * put on the pending list, or marked and deleted when the remove-all setting is on. Decisions and
 * pending entries live in the fixture's settings store.
 */
#include "ShortcutFixture.h"

#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Shortcuts/DesktopShortcutsDatabase.h"

#include <gmock/gmock.h>

namespace {

using namespace ShortcutTest;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Enums::ShortcutVerdict;
using Lumapak::PackageEngine::Shortcuts::DesktopShortcutsDatabase;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

class DesktopShortcutsTest : public ShortcutFolders {
protected:
    // A list that was never stored reads as empty.
    static std::vector<std::string> Pending() {
        return Settings::getList(DesktopShortcutsDatabase::PendingShortcuts).value_or(std::vector<std::string>{});
    }
};

TEST_F(DesktopShortcutsTest, SnapshotListsShortcutsDirectlyOnBothDesktops) {
    const auto b = Shortcut(desktop / "B.lnk");
    const auto a = Shortcut(desktop / ".Hidden.lnk");
    const auto shared = Shortcut(commonDesktop / "Shared.LNK");
    Shortcut(desktop / "Sub" / "Nested.lnk");
    Shortcut(desktop / "Site.url");
    // The user's desktop comes before the common one. Subfolders and .url files are left out,
    // while a leading dot or an upper-case extension makes no difference.
    EXPECT_THAT(DesktopShortcutsDatabase::GetShortcutsOnDisk(), Optional(ElementsAre(a, b, shared)));

    // An empty path stands for a folder that does not exist. It is skipped, and the snapshot
    // remains valid.
    Lumapak::Platform::SetKnownFolderOverride(KnownFolder::CommonDesktop, fs::path());
    EXPECT_THAT(DesktopShortcutsDatabase::GetShortcutsOnDisk(), Optional(ElementsAre(a, b)));
}

TEST_F(DesktopShortcutsTest, AFolderThatCannotBeListedMakesTheSnapshotUnknown) {
    VkzTest::WriteFile(dir / "NotAFolder", "x");
    Shortcut(desktop / "App.lnk");
    Lumapak::Platform::SetKnownFolderOverride(KnownFolder::CommonDesktop, dir / "NotAFolder");
    // No partial list is returned: the shortcuts missing from it would later look new.
    EXPECT_EQ(DesktopShortcutsDatabase::GetShortcutsOnDisk(), std::nullopt);
}

TEST_F(DesktopShortcutsTest, ShortcutsAreHandledByTheStandingDecisions) {
    const auto kept = Shortcut(desktop / "Kept.lnk");
    const auto doomed = Shortcut(desktop / "Doomed.lnk");
    const auto old = Shortcut(desktop / "Old.lnk");
    // False records the decision to keep, true the decision to delete.
    Settings::SetDictionaryItem(Settings::K::DeletableDesktopShortcuts, kept, false);
    Settings::SetDictionaryItem(Settings::K::DeletableDesktopShortcuts, doomed, true);
    const auto before = DesktopShortcutsDatabase::GetShortcutsOnDisk();
    ASSERT_TRUE(before);
    const auto fresh = Shortcut(desktop / "Fresh.lnk");

    DesktopShortcutsDatabase::HandleNewShortcuts(before);

    // A shortcut marked for deletion goes even though it existed before the operation.
    EXPECT_FALSE(fs::exists(doomed));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(old));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(DesktopShortcutsDatabase::GetStatus(old), ShortcutVerdict::Undecided);
    EXPECT_THAT(Pending(), ElementsAre(fresh));

    // Another operation seeing the same new shortcut lists it only once; Old, new to this one, joins it.
    DesktopShortcutsDatabase::HandleNewShortcuts(std::vector<std::string>{});
    EXPECT_THAT(Pending(), ElementsAre(fresh, old));
}

TEST_F(DesktopShortcutsTest, WithRemoveAllANewShortcutIsMarkedAndDeletedEveryTimeItComesBack) {
    Settings::Set(Settings::K::RemoveAllDesktopShortcuts, true);
    const auto before = DesktopShortcutsDatabase::GetShortcutsOnDisk();
    const auto fresh = Shortcut(desktop / "Fresh.lnk");

    DesktopShortcutsDatabase::HandleNewShortcuts(before);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(DesktopShortcutsDatabase::GetStatus(fresh), ShortcutVerdict::Delete);
    EXPECT_THAT(Pending(), IsEmpty());

    Shortcut(desktop / "Fresh.lnk");
    // Fresh is in this snapshot and so is not new; the stored verdict alone deletes it.
    DesktopShortcutsDatabase::HandleNewShortcuts(std::vector<std::string>{fresh});
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(DesktopShortcutsTest, AnUnknownSnapshotHandlesNothing) {
    Settings::Set(Settings::K::RemoveAllDesktopShortcuts, true);
    const auto shortcut = Shortcut(desktop / "App.lnk");
    // Unlike an empty list, which would make App.lnk new and, under this setting, delete it.
    DesktopShortcutsDatabase::HandleNewShortcuts(std::nullopt);
    EXPECT_TRUE(fs::exists(shortcut));
    EXPECT_EQ(DesktopShortcutsDatabase::GetStatus(shortcut), ShortcutVerdict::Undecided);
}

} // namespace
