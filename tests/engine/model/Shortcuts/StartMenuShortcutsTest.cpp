/*
 * Checks how the store of Start Menu shortcuts treats what a package adds: it moves them by a
 * rule, deletes the marked ones, or keeps them pending until the user is asked. Most flows take a
 * snapshot of the shortcuts on disk, create files as an installer would, and pass the snapshot to
 * HandleNewShortcuts, which acts on what was not there before. Rules, marks and pending entries
 * live in Settings, so tests set them there and the store reads them. Its return value counts the
 * shortcuts it moved or deleted. The snapshot must be taken before the files are created, or they
 * are not new.
 */
#include "ShortcutFixture.h"

#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Shortcuts/StartMenuShortcutsDatabase.h"
#include "support/FakeManager.h"

#include <gmock/gmock.h>

namespace {

using namespace ShortcutTest;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Shortcuts::StartMenuShortcutsStore;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::Pair;

class StartMenuShortcutsTest : public ShortcutFolders {
protected:
    std::shared_ptr<Package> Row(std::string name, std::string id) {
        return std::make_shared<Package>(std::move(name), std::move(id), "1.0", "", source, manager);
    }
    void SetRule(const Package& package, const std::string& folder) {
        // The rule is kept under the package's storage key, so packages that share a name but not
        // a key have separate rules.
        Settings::SetDictionaryItem(Settings::K::StartMenuShortcutFolders, package.StorageKey(), folder);
    }
    std::vector<std::string> Pending() {
        // This reads the setting as it is stored, without the store's own clean-up, so a test can
        // tell whether an entry is really gone from it. A setting that is absent gives an empty
        // list.
        return Settings::getList(StartMenuShortcutsStore::PendingShortcuts).value_or(std::vector<std::string>{});
    }
    static bool Logged(std::string_view text) {
        for (const auto& line : VkzTest::LogTexts()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // The store is made after the folders exist, as the process's own is at its first use.
    StartMenuShortcutsStore& Store() {
        if (!store) {
            store = std::make_unique<StartMenuShortcutsStore>();
        }
        return *store;
    }

    std::shared_ptr<ModelTest::FakeManager> manager = std::make_shared<ModelTest::FakeManager>("Winget", "winget");
    std::shared_ptr<ModelTest::FakeSource> source =
        std::make_shared<ModelTest::FakeSource>(*manager, "winget", "https://cdn.example/feed");
    // Row uses the manager and the source, and members are initialised in the order of
    // declaration, so both must stay above this one.
    std::shared_ptr<Package> editor = Row("Contoso Editor", "Contoso.Editor");
    std::unique_ptr<StartMenuShortcutsStore> store;
};

TEST_F(StartMenuShortcutsTest, RuleFoldersResolveOnlyBelowTheUserPrograms) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", programs / "Linked");
    struct Case {
        const char* rule;
        std::optional<fs::path> folder;
    };
    // Spaces around the rule and separators at its ends are dropped, and both kinds of slash split
    // it: the first two rules give the same folder. Rules with a drive, an empty part in the
    // middle, dot steps, a bar or nothing but blanks give no folder, nor does one that passes
    // through a link.
    const Case cases[] = {
        {"Tools/Editors/", programs / "Tools" / "Editors"},
        {" \\Tools\\Editors ", programs / "Tools" / "Editors"},
        {"Tools", programs / "Tools"},
        {"..\\x", std::nullopt},
        {"C:\\x", std::nullopt},
        {"a\\\\b", std::nullopt},
        {".", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"   ", std::nullopt},
        {"\\\\", std::nullopt},
        {"a|b", std::nullopt},
        {"Linked\\x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto resolved = Store().ResolveTargetDirectory(c.rule);
        if (c.folder) {
            EXPECT_THAT(resolved, Optional(c.folder->string()));
        } else {
            EXPECT_EQ(resolved, std::nullopt);
        }
    }
}

TEST_F(StartMenuShortcutsTest, ABlankRuleIsNoRule) {
    const std::string key = editor->StorageKey();
    // The blank rule is stored under the key in lower case while the package asks with its own
    // spelling, so the blank value has to be ignored in either case.
    Settings::SetDictionary(Settings::K::StartMenuShortcutFolders,
                            {{Lumapak::Core::Text::ToLowerInvariant(key), "  "}, {"other", "Else"}});
    EXPECT_FALSE(Store().HasRule(*editor));
    Settings::SetDictionaryItem(Settings::K::StartMenuShortcutFolders, key, std::string("Tools"));
    // Asking in upper case shows that letter case does not matter for the key, and that the real
    // rule wins over the blank one.
    EXPECT_THAT(Store().GetRule(Lumapak::Core::Text::ToUpperInvariant(key)), Optional(std::string("Tools")));
}

TEST_F(StartMenuShortcutsTest, ARuleMovesTheShortcutReplaysItAfterAnUpdateAndCleansUpOnUninstall) {
    SetRule(*editor, "Tools\\Editors");
    const std::string key = editor->StorageKey();
    // The snapshot comes before the installer's shortcut; the difference between the two states is
    // what makes the shortcut new.
    const auto before = Store().GetShortcutsOnDisk();
    const auto created = Shortcut(programs / "Contoso" / "Editor.lnk");
    const auto moved = (programs / "Tools" / "Editors" / "Editor.lnk").string();

    EXPECT_EQ(Store().HandleNewShortcuts(*editor, before), 1);
    EXPECT_TRUE(fs::exists(moved));
    // The move left this folder empty, so it was removed along with it.
    EXPECT_FALSE(fs::exists(programs / "Contoso"));
    // A relocation pairs the path the installer chose with the path the shortcut has now. The
    // update below relies on the first to find the second.
    EXPECT_THAT(Store().GetRelocationsForPackage(key), ElementsAre(Pair(created, moved)));

    // The update puts the shortcut back where the installer first made it.
    const auto updateBefore = Store().GetShortcutsOnDisk();
    Shortcut(created);
    // Other content than before lets the test see that the update's file replaced the moved one,
    // rather than being thrown away.
    VkzTest::WriteFile(created, "new");
    // The recorded target is reused and overwritten. Without the record the occupied name would
    // lead to "Editor (2).lnk", as in the next test.
    EXPECT_EQ(Store().HandleNewShortcuts(*editor, updateBefore), 1);
    EXPECT_FALSE(fs::exists(created));
    EXPECT_EQ(VkzTest::ReadFile(moved), "new");
    EXPECT_THAT(Store().GetRelocationsForPackage(key), ElementsAre(Pair(created, moved)));

    // The clean-up works from the records alone: it deletes the moved file, then the emptied
    // Editors and Tools folders, stops at Programs, and forgets the records.
    EXPECT_EQ(Store().CleanupForPackage(key), 1);
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(programs / "Tools"));
    EXPECT_TRUE(fs::exists(programs));
    EXPECT_THAT(Store().GetRelocationRecords(), IsEmpty());
}

TEST_F(StartMenuShortcutsTest, AMovedShortcutTakesAFreeNameBesideAnExistingOne) {
    SetRule(*editor, "Tools");
    // This file was there before the package and no relocation points to it, so it belongs to
    // someone else and must not be overwritten.
    const auto occupied = Shortcut(programs / "Tools" / "Editor.lnk");
    const auto before = Store().GetShortcutsOnDisk();
    const auto created = Shortcut(programs / "Contoso Editor" / "Editor.lnk");
    const auto freeName = (programs / "Tools" / "Editor (2).lnk").string();

    EXPECT_EQ(Store().HandleNewShortcuts(*editor, before), 1);
    EXPECT_TRUE(fs::exists(occupied));
    EXPECT_TRUE(fs::exists(freeName));
    EXPECT_TRUE(Logged("A Start Menu shortcut already occupies " + occupied + ", using " + freeName + " instead"));
    EXPECT_THAT(Store().GetRelocationsForPackage(editor->StorageKey()), ElementsAre(Pair(created, freeName)));
}

TEST_F(StartMenuShortcutsTest, SharedShortcutsAreNeverMovedButAreDeletedWhenMarked) {
    SetRule(*editor, "Tools");
    const auto before = Store().GetShortcutsOnDisk();
    const auto shared = Shortcut(commonPrograms / "Contoso Editor.lnk");
    const auto marked = Shortcut(commonPrograms / "Contoso" / "Editor Help.url");
    Settings::SetDictionaryItem(Settings::K::DeletableStartMenuShortcuts, marked, true);

    // The one handled shortcut is the marked one. The shared one fits the package and its rule,
    // yet stays, since moving it would change the menu of other users.
    EXPECT_EQ(Store().HandleNewShortcuts(*editor, before), 1);
    EXPECT_TRUE(fs::exists(shared));
    EXPECT_FALSE(fs::exists(marked));
    // Only folders below the user's Programs are pruned.
    EXPECT_TRUE(fs::exists(commonPrograms / "Contoso"));
    EXPECT_TRUE(Logged("The Start Menu shortcut " + shared + " is shared with every user of this machine"));
    EXPECT_THAT(Store().GetRelocationRecords(), IsEmpty());
}

TEST_F(StartMenuShortcutsTest, TheOwnShortcutIsNeitherListedMovedNorDeleted) {
    SetRule(*editor, "Tools");
    const auto own = Shortcut(programs / "Lumapak.lnk");
    // The common folder's copy differs in case and still counts as the program's own.
    const auto sharedOwn = Shortcut(commonPrograms / "lumapak.LNK");
    // The same file name one folder deeper is an ordinary shortcut: only those directly in a
    // Programs folder are protected.
    const auto nested = Shortcut(programs / "Lumapak Extras" / "Lumapak.lnk");
    // Even a mark for deletion must not override the protection.
    Settings::SetDictionaryItem(Settings::K::DeletableStartMenuShortcuts, own, true);

    EXPECT_THAT(Store().GetShortcutsOnDisk(), Optional(ElementsAre(nested)));
    EXPECT_EQ(Store().MoveShortcut(own, (programs / "Tools" / "Lumapak.lnk").string(), false), std::nullopt);
    EXPECT_FALSE(Store().DeleteFromDisk(own));
    EXPECT_THAT(Store().DeleteFromDisk(std::vector<std::string>{own, sharedOwn}), IsEmpty());
    // An empty snapshot makes all listed shortcuts new. Still nothing is handled: the own ones are
    // left out and the nested one does not resemble the package.
    EXPECT_EQ(Store().HandleNewShortcuts(*editor, std::vector<std::string>{}), 0);
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::exists(sharedOwn));
    EXPECT_TRUE(Logged("Lumapak's own Start Menu shortcut " + own + " will not be deleted"));
}

TEST_F(StartMenuShortcutsTest, WithoutARuleNewShortcutsAreAskedAboutOnceAndLeftToTheirPackage) {
    Settings::Set(Settings::K::AskAboutNewStartMenuShortcuts, true);
    const auto before = Store().GetShortcutsOnDisk();
    const auto created = Shortcut(programs / "Contoso" / "Editor.lnk");
    const auto unrelated = Shortcut(programs / "Zebra Paint.lnk");
    const std::string record = editor->StorageKey() + "|" + created;

    EXPECT_EQ(Store().HandleNewShortcuts(*editor, before), 0);
    // The snapshot is the same, so the shortcut counts as new again, but its entry must not be
    // added twice.
    EXPECT_EQ(Store().HandleNewShortcuts(*editor, before), 0);
    EXPECT_THAT(Pending(), ElementsAre(record));
    EXPECT_TRUE(Logged("The new Start Menu shortcut " + unrelated +
                       " will not be handled, since it does not seem to "
                       "belong to " +
                       editor->StorageKey()));

    // Another package that resembles it equally leaves it to the package that has it pending.
    const auto other = Row("Editor", "Fabrikam.Editor");
    // With a rule of its own this package would move the shortcut, so the 0 below comes from the
    // other package's claim.
    Settings::SetDictionaryItem(Settings::K::StartMenuShortcutFolders, other->StorageKey(), std::string("Fab"));
    EXPECT_TRUE(Store().IsClaimedByAnotherPackage(other->StorageKey(), created));
    EXPECT_EQ(Store().HandleNewShortcuts(*other, before), 0);
    EXPECT_TRUE(fs::exists(created));

    // A pending shortcut deleted meanwhile leaves the list when the list is read.
    fs::remove(created);
    EXPECT_THAT(Store().GetPendingShortcuts(), IsEmpty());
    // Reading through the store also rewrote the setting, not just the returned list.
    EXPECT_THAT(Pending(), IsEmpty());
}

TEST_F(StartMenuShortcutsTest, WithoutARuleOrAskingOnlyMarkedShortcutsAreTouched) {
    const auto before = Store().GetShortcutsOnDisk();
    const auto created = Shortcut(programs / "Contoso" / "Editor.lnk");
    const auto marked = Shortcut(programs / "Contoso" / "Editor Readme.lnk");
    EXPECT_FALSE(Store().ShouldTrackShortcuts(*editor));
    Settings::SetDictionaryItem(Settings::K::DeletableStartMenuShortcuts, marked, true);
    // One marked shortcut is enough to make tracking worthwhile, even with no rule and no asking.
    EXPECT_TRUE(Store().ShouldTrackShortcuts(*editor));

    EXPECT_EQ(Store().HandleNewShortcuts(*editor, before), 1);
    EXPECT_TRUE(fs::exists(created));
    EXPECT_FALSE(fs::exists(marked));
    EXPECT_THAT(Pending(), IsEmpty());

    // The last shortcut going takes its emptied folder with it, never the Programs folder.
    fs::remove(created);
    // The marked shortcut comes back, as after an update. The old snapshot still serves, because
    // it was taken before either file existed.
    Shortcut(programs / "Contoso" / "Editor Readme.lnk");
    EXPECT_EQ(Store().HandleNewShortcuts(*editor, before), 1);
    EXPECT_FALSE(fs::exists(programs / "Contoso"));
    EXPECT_TRUE(fs::exists(programs));
}

TEST_F(StartMenuShortcutsTest, AnUnknownSnapshotHandlesNothing) {
    SetRule(*editor, "Tools");
    const auto created = Shortcut(programs / "Contoso" / "Editor.lnk");
    Settings::SetDictionaryItem(Settings::K::DeletableStartMenuShortcuts, created, true);
    // No snapshot is not the same as an empty one: what is new cannot be told, so neither the rule
    // nor the mark may act on files that could have been there all along.
    EXPECT_EQ(Store().HandleNewShortcuts(*editor, std::nullopt), 0);
    EXPECT_TRUE(fs::exists(created));
}

TEST_F(StartMenuShortcutsTest, RecordKeysSplitAtTheFirstBar) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, std::string>> parsed;
    };
    // Only the first bar separates key from path, so "k|a|b" gives the key "k" and the path "a|b".
    // An empty side on either end makes the record invalid.
    const Case cases[] = {
        {"vkz1-ab|/p/a.lnk", std::pair<std::string, std::string>{"vkz1-ab", "/p/a.lnk"}},
        {"k|a|b", std::pair<std::string, std::string>{"k", "a|b"}},
        {"no bar", std::nullopt},
        {"|/p/a.lnk", std::nullopt},
        {"vkz1-ab|", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StartMenuShortcutsStore::ParseRecordKey(c.text), c.parsed);
    }
}

} // namespace
