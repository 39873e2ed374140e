/*
 * Runs the delete-shortcuts command line against temporary desktop and program folders and checks
 * both the exit code and what is left on disk. A command line that does not begin with the switch
 * yields no exit code, so the program carries on as usual. Otherwise each path is judged by
 * itself, and one refusal changes the exit code without stopping the rest.
 */
#include "ShortcutFixture.h"

#include "Lumapak/PackageEngine/Shortcuts/DeleteShortcutsCommand.h"

namespace {

using namespace ShortcutTest;
using Lumapak::PackageEngine::Shortcuts::DeleteShortcutsFailedExitCode;
using Lumapak::PackageEngine::Shortcuts::HandleDeleteShortcutsCommand;

class DeleteShortcutsCommandTest : public ShortcutFolders {
protected:
    static std::optional<int> Run(std::vector<std::string> arguments) {
        return HandleDeleteShortcutsCommand(std::span<const std::string>(arguments));
    }
};

TEST_F(DeleteShortcutsCommandTest, OtherCommandLinesAreLeftToTheProgram) {
    EXPECT_EQ(Run({}), std::nullopt);
    // The switch counts only as the first argument.
    EXPECT_EQ(Run({"--daemon", "--delete-shortcuts"}), std::nullopt);
}

TEST_F(DeleteShortcutsCommandTest, DeletesShortcutsInsideTheRoots) {
    const auto user = Shortcut(desktop / "App.lnk");
    const auto shared = Shortcut(commonPrograms / "Vendor" / "Tool.URL");
    // A shortcut that is already gone counts as success, and the extension is matched in any
    // letter case.
    EXPECT_EQ(Run({"--delete-shortcuts", user, shared, (desktop / "AlreadyGone.lnk").string()}), 0);
    EXPECT_FALSE(fs::exists(user));
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_TRUE(fs::exists(commonPrograms / "Vendor"));
}

TEST_F(DeleteShortcutsCommandTest, RefusesEveryPathThatIsNoShortcutFileInsideARoot) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    fs::create_directories(dir / "outside");
    const auto victim = Shortcut(dir / "outside" / "Victim.lnk");
    const auto text = Shortcut(dir / "outside" / "secret.txt");
    // The path through this link lies inside a root by its text, but the file it reaches does not.
    fs::create_directory_symlink(dir / "outside", programs / "Linked");
    fs::create_symlink(victim, desktop / "Link.lnk");
    fs::create_symlink(text, desktop / "TextLink.lnk");
    fs::create_directories(desktop / "Folder.lnk");
    struct Case {
        const char* why;
        std::string path;
        fs::path survivor;
    };
    const Case cases[] = {
        {"outside the roots", victim, victim},
        {"outside by dot-dot", (desktop / ".." / "outside" / "Victim.lnk").string(), victim},
        {"not a shortcut file", Shortcut(desktop / "notes.txt"), desktop / "notes.txt"},
        {"through a linked folder", (programs / "Linked" / "Victim.lnk").string(), victim},
        {"a link named like a shortcut", (desktop / "Link.lnk").string(), desktop / "Link.lnk"},
        {"a link to another file", (desktop / "TextLink.lnk").string(), text},
        {"a folder named like a shortcut", (desktop / "Folder.lnk").string(), desktop / "Folder.lnk"},
        {"a wildcard", (desktop / "*.lnk").string(), desktop / "Folder.lnk"},
        {"a root in other letter case", Shortcut(dir / "DESKTOP" / "Case.lnk"), dir / "DESKTOP" / "Case.lnk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Made again in each round because the round before deleted it. It follows the refused
        // path, so its deletion shows that the command went on after the refusal.
        const auto good = Shortcut(desktop / "Good.lnk");
        EXPECT_EQ(Run({"--delete-shortcuts", c.path, good}), DeleteShortcutsFailedExitCode);
        // `symlink_status` does not follow links, so a link is checked for its own survival and
        // not for its target's.
        EXPECT_TRUE(fs::exists(fs::symlink_status(c.survivor)));
        EXPECT_FALSE(fs::exists(good));
    }
    EXPECT_TRUE(fs::exists(text));
}

} // namespace
