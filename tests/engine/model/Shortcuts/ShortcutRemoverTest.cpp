/*
 * Exercises the removal of shortcut files, from a plain deletion through an elevated run of a fake
 * tool to the system's own prompt. A test creates shortcuts, lists in protectedFiles those that
 * may not be deleted directly, and scripts the tool's answer before it asks for the deletion. The
 * result is then checked from several sides: the returned value, the files left on disk, the
 * tool's logged runs, the prompts recorded in promptRuns and the log text. Tests that need their
 * own state or hooks build a ShortcutRemover instead of going through ShortcutFileRemover.
 */
#include "FakeTool.h"
#include "ShortcutFixture.h"

#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Shortcuts/DeleteShortcutsCommand.h"
#include "Lumapak/PackageEngine/Shortcuts/ShortcutFileRemover.h"
#include "Lumapak/Platform/FileSystem.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

namespace {

using namespace ShortcutTest;
using Lumapak::Core::Data::CoreData;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Shortcuts::ShortcutFileRemover;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ShortcutRemoverTest : public ShortcutFolders {
protected:
    // Members are initialised before this body runs, so the tool already has its path here
    // although it is declared at the end of the class.
    ShortcutRemoverTest() { CoreData::SetElevationToolPath(tool.Path().string()); }

    // The elevation tool, each run logged (FakeTool.h). What a run does is answered by its
    // arguments: an elevated deletion of `paths` deletes them.
    static std::string ElevatedDeletion(const std::vector<std::string>& paths) {
        // The paths are joined by single spaces without quotes, in the order given, so the text
        // must equal the logged command line exactly. For one shortcut it reads: executable,
        // --delete-shortcuts, path.
        std::string arguments = CoreData::LumapakExecutableFile().string() + " --delete-shortcuts";
        for (const auto& path : paths) {
            arguments += " " + path;
        }
        return arguments;
    }
    void DeletesWhenElevated(const std::vector<std::string>& paths) const {
        // The deletion is tied to this one argument text. A run with another path, an extra path
        // or another order does not match it and removes nothing through this set-up.
        tool.Removes(ElevatedDeletion(paths), std::vector<fs::path>(paths.begin(), paths.end()));
    }
    // Every run answers so.
    void ElevationToolAnswers(std::string_view output, int exitCode, std::string_view error = {}) const {
        tool.Answer(EngineTest::FakeTool::AnyCall, output, exitCode, error);
    }
    std::vector<std::string> Runs() const { return tool.Calls(); }
    static bool Logged(std::string_view text) {
        for (const auto& line : VkzTest::LogTexts()) {
            // A part of one log entry is enough, but the text has to lie within a single entry.
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    EngineTest::FakeTool tool{"elevator"};
};

TEST_F(ShortcutRemoverTest, DeletesDirectlyWithoutElevatingWhenAllowed) {
    const auto plain = Shortcut(desktop / "App.lnk");
    const auto readOnly = Shortcut(programs / "Tools" / "Old.url");
    // Windows refuses to delete a file marked read-only, while on Linux the permissions of the
    // folder decide. The shortcut has to go without elevation on both.
    fs::permissions(readOnly, fs::perms::owner_read);

    EXPECT_TRUE(ShortcutFileRemover::Delete(plain));
    // A shortcut that is already gone counts as deleted.
    EXPECT_TRUE(ShortcutFileRemover::Delete((desktop / "Missing.lnk").string()));
    // The overload for a list returns the paths that were deleted, not a single verdict.
    EXPECT_THAT(ShortcutFileRemover::Delete(std::vector<std::string>{readOnly}), ElementsAre(readOnly));
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_FALSE(fs::exists(readOnly));
    EXPECT_TRUE(Runs().empty());
}

TEST_F(ShortcutRemoverTest, ProtectedShortcutIsDeletedByTheElevatedRun) {
    const auto shortcut = Shortcut(commonDesktop / "Shared App.lnk");
    // The tool is scripted before the request, since Delete runs it at once and judges the outcome
    // when it returns.
    DeletesWhenElevated({shortcut});
    protectedFiles.insert(shortcut);

    EXPECT_TRUE(ShortcutFileRemover::Delete(shortcut));
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_EQ(Runs(), std::vector<std::string>{ElevatedDeletion({shortcut})});
    EXPECT_TRUE(Logged("Not allowed to delete shortcut {shortcutPath=" + shortcut + "}"));
    EXPECT_TRUE(Logged("Relaunching Lumapak elevated to delete 1 protected shortcut(s)"));
}

TEST_F(ShortcutRemoverTest, RefusedConsentLeavesTheShortcutAndRaisesNoOtherPrompt) {
    // Refused consent is recognised by the exit code and the error line together. The table of
    // failures below has 999 without that line, and there the system prompt is raised.
    ElevationToolAnswers("", 999, "Error: The operation was canceled by the user.\n");
    const auto shortcut = Shortcut(commonPrograms / "Shared.lnk");
    protectedFiles.insert(shortcut);

    EXPECT_FALSE(ShortcutFileRemover::Delete(shortcut));
    EXPECT_TRUE(fs::exists(shortcut));
    EXPECT_TRUE(promptRuns.empty());
    // A refusal is the user's decision and no defect of the tool, so the tool stays in use for
    // later requests.
    EXPECT_FALSE(remover->ElevationToolUnusable());
    EXPECT_TRUE(Logged("The elevator's UAC prompt to delete protected shortcuts was canceled"));
}

TEST_F(ShortcutRemoverTest, AnElevatedRunThatOnlyClaimsSuccessDeletesNothing) {
    // This answer holds for any call and deletes no file, so exit code 0 is the tool's only sign
    // of success.
    ElevationToolAnswers("", 0);
    const auto shortcut = Shortcut(commonDesktop / "Stays.lnk");
    const auto other = Shortcut(desktop / "Goes.lnk");
    protectedFiles.insert(shortcut);

    // The file on disk decides, not the exit code: the protected path is missing from the result,
    // while the unprotected one is deleted directly in the same request.
    EXPECT_THAT(ShortcutFileRemover::Delete(std::vector<std::string>{shortcut, other}), ElementsAre(other));
    EXPECT_FALSE(ShortcutFileRemover::Delete(shortcut));
    EXPECT_TRUE(fs::exists(shortcut));
    EXPECT_TRUE(
        Logged("The elevated run reported success, but the shortcut {shortcutPath=" + shortcut + "} is still on disk"));
}

TEST_F(ShortcutRemoverTest, ElevationToolFailuresChooseBetweenGivingUpAndTheSystemPrompt) {
    struct Case {
        const char* name;
        const char* output;
        int exitCode;
        bool systemPrompt;
        const char* logged;
    };
    const Case cases[] = {
        // The elevated instance itself reported a path it could not delete, with its own exit code
        // (-1, which Linux reports as 255).
        {"instance failed", "", Lumapak::PackageEngine::Shortcuts::DeleteShortcutsFailedExitCode, false,
         "The elevated instance could not delete every protected shortcut"},
        {"tool failed", "broken\n", 5, true, "(code 5: broken), falling back to a UAC prompt"},
        // 999 without the refusal line is no refused consent.
        {"999 without refusal", "", 999, true, "falling back to a UAC prompt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A remover remembers that its tool is unusable. Sharing one between the cases would carry
        // the verdict of "tool failed" into the next case.
        ShortcutRemover fresh(Hooks());
        promptRuns.clear();
        // The fallback depends on who failed. The elevated instance's own exit code shows that the
        // tool did its part, so another prompt would gain nothing; code 5 comes from the tool
        // itself and leads to the prompt.
        ElevationToolAnswers(c.output, c.exitCode);
        const auto shortcut = Shortcut(commonDesktop / "Shared.lnk");
        protectedFiles = {shortcut};

        EXPECT_FALSE(fresh.Delete(shortcut));
        EXPECT_TRUE(Logged(c.logged));
        EXPECT_EQ(fresh.ElevationToolUnusable(), c.systemPrompt);
        if (c.systemPrompt) {
            EXPECT_THAT(promptRuns, ElementsAre(ElementsAre("--delete-shortcuts", shortcut)));
            // From then on the system prompt is used directly.
            const auto runs = Runs().size();
            EXPECT_FALSE(fresh.Delete(shortcut));
            EXPECT_EQ(Runs().size(), runs);
            // One prompt followed the tool's failure and one came from the second request, which
            // skipped the tool. The list was cleared at the start of the case.
            EXPECT_EQ(promptRuns.size(), 2U);
        } else {
            EXPECT_TRUE(promptRuns.empty());
        }
    }
}

TEST_F(ShortcutRemoverTest, AnUnansweredPromptRefusesFurtherRequestsUntilItEnds) {
    auto hooks = Hooks();
    // Delete stops waiting after this time. The gated run below does not end by itself, so the
    // first request returns through this limit.
    hooks.ElevatedRunWait = std::chrono::milliseconds(200);
    ShortcutRemover waiting(hooks);
    const auto first = Shortcut(commonDesktop / "First.lnk");
    const auto second = Shortcut(commonDesktop / "Second.lnk");
    protectedFiles = {first, second};
    // The tool's prompt for the first stays open until the test answers it.
    tool.Gate(ElevatedDeletion({first}));
    DeletesWhenElevated({first});
    DeletesWhenElevated({second});

    // False means only that the shortcut was not deleted within the wait; the elevated run itself
    // is still open and can delete it later.
    EXPECT_FALSE(waiting.Delete(first));
    EXPECT_TRUE(Logged("The UAC prompt to delete protected shortcuts was left unanswered"));
    EXPECT_FALSE(waiting.Delete(second));
    EXPECT_TRUE(Logged("A UAC prompt to delete protected shortcuts is still waiting to be answered"));

    tool.Go(ElevatedDeletion({first}));
    // The released run deletes the file on its own time, so the test polls, with up to 500 pauses
    // of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && fs::exists(first); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(first));
    // Once the open prompt ended, the next request raises one of its own.
    bool deleted = false;
    // The file can vanish a moment before the remover notices that the run has ended, and a
    // request in between is refused. Refused requests start no run, so repeating them leaves the
    // count of runs below at two.
    for (int i = 0; i < 100 && !deleted; ++i) {
        deleted = waiting.Delete(second);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(deleted);
    // Two runs of the tool: the one left unanswered and the last; the refused request started none.
    EXPECT_EQ(Runs(), (std::vector<std::string>{ElevatedDeletion({first}), ElevatedDeletion({second})}));
}

TEST_F(ShortcutRemoverTest, OnlyShortcutsInsideTheShortcutFoldersReachTheElevatedRun) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", programs / "Linked");
    fs::create_directories(desktop / "Sub");
    // Each entry breaks one rule: outside the roots, no shortcut extension, a wildcard, a colon in
    // the name, a way through a symbolic link, and ".." steps. The last one leads from Desktop/Sub
    // up to the outside folder, to the file the first entry created.
    const std::string refused[] = {
        Shortcut(dir / "outside" / "App.lnk"),
        Shortcut(desktop / "notes.txt"),
        Shortcut(desktop / "App*.lnk"),
        Shortcut(desktop / "Stream:x.lnk"),
        Shortcut(programs / "Linked" / "Through.lnk"),
        (desktop / "Sub" / ".." / ".." / "outside" / "App.lnk").string(),
    };
    const auto allowed = Shortcut(programs / "Deep" / "Ok.lnk");
    std::vector<std::string> paths(std::begin(refused), std::end(refused));
    // The path is given twice on purpose. The result names it twice, once for each request, but
    // the elevated run receives it once.
    paths.push_back(allowed);
    paths.push_back(allowed);
    protectedFiles.insert(paths.begin(), paths.end());
    DeletesWhenElevated({allowed});

    EXPECT_THAT(ShortcutFileRemover::Delete(paths), ElementsAre(allowed, allowed));
    EXPECT_EQ(Runs(), std::vector<std::string>{ElevatedDeletion({allowed})});
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(ShortcutRemover::IsRemovableShortcutPath(path));
        EXPECT_TRUE(Logged("Refusing to elevate the deletion of {shortcutPath=" + path + "}"));
    }
    EXPECT_TRUE(fs::exists(dir / "outside" / "App.lnk"));
}

TEST_F(ShortcutRemoverTest, NoElevationWhenProhibitedOrAlreadyAdministrator) {
    const auto shortcut = Shortcut(commonDesktop / "Shared.lnk");
    // The tool would delete the shortcut if it were run, so the file's survival shows that no run
    // took place.
    DeletesWhenElevated({shortcut});
    protectedFiles.insert(shortcut);

    Settings::Set(Settings::K::ProhibitElevation, true);
    EXPECT_FALSE(ShortcutFileRemover::Delete(shortcut));
    EXPECT_TRUE(Logged("Elevation is prohibited, protected shortcuts will be left on disk"));
    // The setting is lifted again so that the next refusal can come only from the administrator
    // token.
    Settings::Set(Settings::K::ProhibitElevation, false);

    Lumapak::Platform::FakeTokenFacts administrator;
    administrator.Administrator = true;
    // An administrator's process has nothing to gain from elevation, so a deletion that was
    // refused directly simply fails.
    Lumapak::Platform::SetFakeTokenFacts(administrator);
    EXPECT_FALSE(ShortcutFileRemover::Delete(shortcut));

    EXPECT_TRUE(fs::exists(shortcut));
    EXPECT_TRUE(Runs().empty());
    EXPECT_TRUE(promptRuns.empty());
}

// On a case-sensitive file system "desktop" beside the "Desktop" root is a folder of its own: its
// shortcuts are not the root's, and the root's known once per spelling.
TEST_F(ShortcutRemoverTest, AFolderThatDiffersFromARootOnlyInCaseIsNotThatRoot) {
    if (Lumapak::Platform::FileNamesIgnoreCase) {
        GTEST_SKIP() << "this file system takes names ignoring case: both spellings name one folder";
    }
    const auto lower = dir / "desktop";
    fs::create_directories(lower);
    const auto stranger = Shortcut(lower / "App.lnk");
    const auto own = Shortcut(desktop / "App.lnk");
    // With this set-up a wrongly elevated deletion would succeed and the missing file would show
    // it.
    DeletesWhenElevated({stranger});
    EXPECT_FALSE(ShortcutRemover::IsRemovableShortcutPath(stranger));
    EXPECT_TRUE(ShortcutRemover::IsRemovableShortcutPath(own));

    protectedFiles.insert(stranger);
    EXPECT_FALSE(ShortcutFileRemover::Delete(stranger));
    EXPECT_TRUE(fs::exists(stranger));
    EXPECT_TRUE(Runs().empty());

    // Once the lower-case folder is a root itself, both spellings must be listed. The order is the
    // user's folder before the common one, the desktops before the Programs folders.
    Lumapak::Platform::SetKnownFolderOverride(KnownFolder::CommonDesktop, lower);
    EXPECT_THAT(ShortcutRemover::GetShortcutRoots(),
                ElementsAre(desktop.string(), lower.string(), programs.string(), commonPrograms.string()));
}

TEST_F(ShortcutRemoverTest, RootsNameEachFolderOnceAndTheTargetOfALinkedOne) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    fs::create_directories(dir / "RealDesktop");
    // fs::remove takes a folder only when it is empty; the link needs the name to be free.
    fs::remove(desktop);
    fs::create_directory_symlink(dir / "RealDesktop", desktop);
    // Both Programs roots now name one folder, which must be listed once, and the empty path for
    // the common desktop must add no root.
    Lumapak::Platform::SetKnownFolderOverride(KnownFolder::CommonPrograms, programs);
    Lumapak::Platform::SetKnownFolderOverride(KnownFolder::CommonDesktop, fs::path());

    EXPECT_THAT(ShortcutRemover::GetShortcutRoots(),
                ElementsAre(desktop.string(), fs::canonical(dir / "RealDesktop").string(), programs.string()));
    // The shortcut is named by its real path, not through the link. It is accepted because the
    // link's target counts as a root too.
    EXPECT_TRUE(ShortcutRemover::IsRemovableShortcutPath(Shortcut(dir / "RealDesktop" / "App.lnk")));
}

} // namespace
