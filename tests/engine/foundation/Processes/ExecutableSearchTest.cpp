/*
 * Checks how a command name is turned into a list of program files. A search path is joined from a
 * stored machine value, a stored user value and the process's PATH, and each folder in it is tried
 * with the extensions from PATHEXT. The fixture tests write small files into a temporary folder,
 * point the scoped environment variables at them and compare the whole result list, so both order
 * and duplicates matter. The stored values come from a replaceable reader that the fixture sets
 * before each test and resets afterwards. Expected paths pass through AsSearched where the
 * reported spelling depends on the file system.
 */
#include "Lumapak/Core/Processes/ExecutableSearch.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/SearchPath.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace Lumapak::Core::CoreTools;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Processes::BuildSearchPath;
using Lumapak::Core::Processes::ExecutableExtensions;
using Lumapak::Platform::StoredPathValue;
using Lumapak::Platform::StoredSearchPaths;

namespace {

class ExecutableSearchTest : public ::testing::Test {
protected:
    // Both stored values start out absent, so a test that sets only PATH searches just the folders
    // it lists.
    void SetUp() override { StoreSearchPaths(std::nullopt, std::nullopt); }
    void TearDown() override { Lumapak::Platform::SetStoredSearchPathsReader({}); }

    static void StoreSearchPaths(std::optional<StoredPathValue> machine, std::optional<StoredPathValue> user) {
        // The values are captured by copy because the reader is called later, when the parameters
        // no longer exist.
        Lumapak::Platform::SetStoredSearchPathsReader([machine, user] { return StoredSearchPaths{machine, user}; });
    }

    fs::path Folder(const std::string& name) const {
        const fs::path folder = root_ / name;
        // An existing folder is accepted, so several programs can be put into the same one, and
        // nested names such as "own/sub" work too.
        fs::create_directories(folder);
        return folder;
    }

    // The file in the system's own separators, as the search reports its folders.
    std::string Program(const std::string& folder, const std::string& file) const {
        fs::path path = Folder(folder) / file;
        VkzTest::WriteFile(path, "#!/bin/sh\n");
        return path.make_preferred().string();
    }

    // The path the search reports for `program` when it looks for `searched`: a file system that
    // opens the file under that spelling (Windows compares names ignoring case) has it reported so,
    // one that does not (Linux) under the name it has on disk.
    static std::string AsSearched(const std::string& program, const std::string& searched) {
        // The program must already be on disk, since the answer comes from trying to open it. With
        // b/winget.exe and "winget.EXE", Linux finds no such file and the path comes back
        // unchanged, while Windows yields b\winget.EXE.
        const fs::path spelled = fs::path(program).parent_path() / searched;
        std::error_code error;
        return fs::is_regular_file(spelled, error) ? spelled.string() : program;
    }

    static bool Logged(const std::string& text, int level) {
        const auto logs = Logger::GetLogs();
        // Text and severity must both match exactly. Other log entries, and the position of this
        // one, don't matter.
        return std::any_of(logs.begin(), logs.end(),
                           [&](const auto& e) { return e.Content == text && e.Severity == level; });
    }

    VkzTest::TempDir temp_;
    // Initialised from temp_, so it has to stay declared after it.
    fs::path root_ = temp_.Path();
};

// With PATHEXT unset the built-in list applies, which spells the extension ".EXE". On Linux both
// winget.exe and WinGet.EXE are still found, so the search itself ignores case there and reports
// the name on disk.
TEST_F(ExecutableSearchTest, FindsEveryCopyInSearchPathOrderTryingEachExtension) {
    VkzTest::ScopedEnv pathExt("PATHEXT", std::nullopt);
    Folder("empty");
    const auto first = AsSearched(Program("b", "winget.exe"), "winget.EXE");
    const auto second = AsSearched(Program("c", "WinGet.EXE"), "winget.EXE");
    Program("d", "winget"); // no extension: never tried under its bare name
    VkzTest::ScopedEnv path("PATH", (root_ / "empty").string() + ";" + (root_ / "b").string() + ";" +
                                        (root_ / "c").string() + ";" + (root_ / "d").string());

    EXPECT_EQ(WhichMultiple("winget"), (std::vector<std::string>{first, second}));
    EXPECT_TRUE(Logged("Begin \"which\" search for command winget", 0));
    // The number counts the matches after the first: two were found, so it is 1.
    EXPECT_TRUE(Logged("Command winget was found on " + first + " (with 1 more occurrences)", 0));
    EXPECT_EQ(Which("winget"), std::make_pair(true, first));
}

TEST_F(ExecutableSearchTest, ResultsComeInOrderOfFoldersThenExtensions) {
    VkzTest::ScopedEnv pathExt("PATHEXT", ".BAT;.EXE");
    const auto aExe = AsSearched(Program("a", "tool.exe"), "tool.EXE");
    const auto aBat = AsSearched(Program("a", "tool.bat"), "tool.BAT");
    Program("b", "tool.cmd");
    const auto bBat = Program("b", "tool.BAT");
    VkzTest::ScopedEnv path("PATH", (root_ / "a").string() + ";" + (root_ / "b").string());
    EXPECT_EQ(WhichMultiple("tool"), (std::vector<std::string>{aBat, aExe, bBat}));
}

TEST_F(ExecutableSearchTest, StoredMachinePathComesBeforeStoredUserPathBeforeProcessPath) {
    VkzTest::ScopedEnv pathExt("PATHEXT", ".EXE");
    VkzTest::ScopedEnv toolRoot("VKZ_TOOL_ROOT", root_.string());
    const auto machine = AsSearched(Program("machine", "tool.exe"), "tool.EXE");
    const auto user = AsSearched(Program("user", "tool.exe"), "tool.EXE");
    const auto process = AsSearched(Program("process", "tool.exe"), "tool.EXE");
    // The flag says whether %NAME% references in the value are expanded: true for the machine
    // value here, false for the user value, which is taken literally.
    StoreSearchPaths(StoredPathValue{"%VKZ_TOOL_ROOT%/machine", true},
                     StoredPathValue{(root_ / "user").string(), false});
    VkzTest::ScopedEnv path("PATH", (root_ / "process").string());

    EXPECT_EQ(WhichMultiple("tool"), (std::vector<std::string>{machine, user, process}));
    // The stored value as written, only its reference expanded.
    EXPECT_EQ(BuildSearchPath(),
              root_.string() + "/machine;" + (root_ / "user").string() + ";" + (root_ / "process").string());
}

TEST_F(ExecutableSearchTest, BuildsTheSearchPathFromStoredAndProcessValues) {
    VkzTest::ScopedEnv home("VKZ_HOME_DIR", "/home/u");
    struct Case {
        std::optional<StoredPathValue> machine;
        std::optional<StoredPathValue> user;
        std::optional<std::string> process;
        std::string expected;
    };
    // Separators at the ends of a value leave no empty entry behind: "/u;" followed by "/p" gives
    // "/u;/p", and ";/m;" alone gives "/m". In "%x%VKZ_HOME_DIR%" the name x is unknown, so its
    // closing percent sign serves again as the opening one of VKZ_HOME_DIR, which gives
    // "%x/home/u".
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, ""},
        // The process's list as the platform reads it (SearchPathTest covers each system's form).
        {std::nullopt, std::nullopt, "/usr/bin;/bin", "/usr/bin;/bin"},
        {StoredPathValue{"/m1;/m2", false}, std::nullopt, "/p", "/m1;/m2;/p"},
        {std::nullopt, StoredPathValue{"/u;", false}, "/p", "/u;/p"},
        {StoredPathValue{";/m;", false}, StoredPathValue{"", false}, std::nullopt, "/m"},
        // Names compare ignoring case; unknown and empty references stay as written.
        {StoredPathValue{"%vkz_home_dir%/bin;%NOPE%/x;%%", true}, std::nullopt, std::nullopt,
         "/home/u/bin;%NOPE%/x;%%"},
        {StoredPathValue{"%VKZ_HOME_DIR%/bin", false}, std::nullopt, std::nullopt, "%VKZ_HOME_DIR%/bin"},
        {StoredPathValue{"%x%VKZ_HOME_DIR%", true}, std::nullopt, std::nullopt, "%x/home/u"},
        // ";;" is collapsed in one pass only.
        {StoredPathValue{"/a;;;;/b", false}, std::nullopt, std::nullopt, "/a;;/b"},
    };
    for (const auto& c : cases) {
        StoreSearchPaths(c.machine, c.user);
        // An absent value removes PATH for this round, which is different from setting it to an
        // empty text.
        VkzTest::ScopedEnv path("PATH", c.process);
        EXPECT_EQ(BuildSearchPath(), c.expected) << c.expected;
    }
}

// The semicolon and ampersand are dropped and the outer blanks trimmed, while the inner blank
// stays: "  tool;del& x " becomes "tooldel x". The tool.exe beside it would be found if the
// command were cut at the semicolon instead.
TEST_F(ExecutableSearchTest, CleansTheCommandBeforeSearching) {
    VkzTest::ScopedEnv pathExt("PATHEXT", ".EXE");
    const auto match = AsSearched(Program("a", "tooldel x.exe"), "tooldel x.EXE");
    Program("a", "tool.exe");
    VkzTest::ScopedEnv path("PATH", (root_ / "a").string());

    EXPECT_EQ(WhichMultiple("  tool;del& x "), (std::vector<std::string>{match}));
    EXPECT_TRUE(Logged("Begin \"which\" search for command tooldel x", 0));
}

TEST_F(ExecutableSearchTest, NormalisesPathEntriesAndSkipsOnesThatAreNotFullyQualified) {
    VkzTest::ScopedEnv pathExt("PATHEXT", ".EXE");
    const auto quoted = AsSearched(Program("quoted dir", "tool.exe"), "tool.EXE");
    Program("bin", "tool.exe");
    // The current folder belongs to the whole process, so it is restored before the comparison and
    // before the temporary folder is removed.
    const fs::path previous = fs::current_path();
    fs::current_path(root_);
    // The three spellings of bin would all reach a real tool.exe from the current folder, yet they
    // are skipped for being relative. The quoted entry counts once its blanks and quotes are
    // stripped, and the entries that are then empty are passed over.
    VkzTest::ScopedEnv path("PATH", "bin;./bin;.\\bin;  \"" + (root_ / "quoted dir").string() + "\"  ;\"\";  ;");
    const auto found = WhichMultiple("tool");
    fs::current_path(previous);
    EXPECT_EQ(found, (std::vector<std::string>{quoted}));
}

// Whatever follows the last dot counts as an extension, even ".11". So "tool3.11" does not find
// tool3.11.exe, although .EXE is in the default list, while "python3.11" finds the file of exactly
// that name.
TEST_F(ExecutableSearchTest, ANameWithAnExtensionIsTriedOnlyUnderThatName) {
    VkzTest::ScopedEnv pathExt("PATHEXT", std::nullopt);
    Program("a", "npm.cmd.exe");
    Program("a", "tool3.11.exe");
    const auto python = Program("b", "python3.11");
    const auto npm = AsSearched(Program("b", "NPM.CMD"), "npm.cmd");
    VkzTest::ScopedEnv path("PATH", (root_ / "a").string() + ";" + (root_ / "b").string());
    EXPECT_EQ(WhichMultiple("npm.cmd"), (std::vector<std::string>{npm}));
    EXPECT_EQ(WhichMultiple("tool3.11"), std::vector<std::string>{});
    EXPECT_EQ(WhichMultiple("python3.11"), (std::vector<std::string>{python}));
}

// On Linux bin and BIN hold two separate files, but only the first is reported, because duplicates
// are recognised ignoring case. The trailing slash on the last entry does not make it a new folder
// either.
TEST_F(ExecutableSearchTest, TheSameFolderListedTwiceGivesEachMatchOnce) {
    VkzTest::ScopedEnv pathExt("PATHEXT", ".EXE");
    const auto lower = AsSearched(Program("bin", "tool.exe"), "tool.EXE");
    Program("BIN", "tool.exe"); // another folder here, the same one on Windows
    VkzTest::ScopedEnv path("PATH", (root_ / "bin").string() + ";" + (root_ / "BIN").string() + ";" +
                                        (root_ / "bin").string() + "/");
    EXPECT_EQ(WhichMultiple("tool"), (std::vector<std::string>{lower}));
}

TEST_F(ExecutableSearchTest, ACommandWithAFolderSearchesOnlyThatFolder) {
    VkzTest::ScopedEnv pathExt("PATHEXT", ".EXE");
    const auto exact = Program("own/sub", "tool.exe");
    const auto own = AsSearched(exact, "tool.EXE");
    Program("path", "tool.exe");
    VkzTest::ScopedEnv path("PATH", (root_ / "path").string());

    EXPECT_EQ(WhichMultiple((root_ / "own/sub/tool").string()), (std::vector<std::string>{own}));
    const fs::path previous = fs::current_path();
    fs::current_path(root_);
    const auto relative = WhichMultiple("own/sub/tool");
    // Backslashes separate folders on every system. The extension is already given, so the file is
    // reported as typed, not with the ".EXE" from PATHEXT.
    const auto backslashed = WhichMultiple("own\\sub\\tool.exe");
    // The folder own exists but holds no tool. PATH is not used as a fallback, or path/tool.exe
    // would turn up.
    const auto missing = WhichMultiple("own/tool");
    fs::current_path(previous);
    EXPECT_EQ(relative, (std::vector<std::string>{own}));
    EXPECT_EQ(backslashed, (std::vector<std::string>{exact}));
    EXPECT_EQ(missing, std::vector<std::string>{});
}

TEST_F(ExecutableSearchTest, NothingFoundIsAnEmptyListAndANotice) {
    VkzTest::ScopedEnv pathExt("PATHEXT", ".EXE");
    fs::create_directories(root_ / "a" / "tool.exe"); // a folder is no program
    VkzTest::ScopedEnv path("PATH", (root_ / "a").string() + ";" + (root_ / "missing").string());

    EXPECT_EQ(WhichMultiple("tool"), std::vector<std::string>{});
    EXPECT_TRUE(Logged("Command tool was not found on the system", 2));
    EXPECT_EQ(Which("tool"), std::make_pair(false, std::string()));
    EXPECT_EQ(WhichMultiple(" ;& "), std::vector<std::string>{});
    // Cleaning " ;& " leaves an empty command, hence the two blanks in a row in the message.
    EXPECT_TRUE(Logged("Command  was not found on the system", 2));
}

TEST(ExecutableExtensionsTest, ReadsPathExtLikeTheCommandInterpreter) {
    struct Case {
        std::optional<std::string> pathExt;
        std::vector<std::string> expected;
    };
    // A list without a usable entry falls back to the four defaults. In the last case blanks are
    // trimmed, missing dots added and repeats dropped ignoring case, with the first spelling kept:
    // "exe" becomes ".exe", and the later ".EXE" and ".bat" disappear.
    const std::vector<Case> cases = {
        {std::nullopt, {".COM", ".EXE", ".BAT", ".CMD"}},
        {"", {".COM", ".EXE", ".BAT", ".CMD"}},
        {"; ;;", {".COM", ".EXE", ".BAT", ".CMD"}},
        {".PS1", {".PS1"}},
        {"exe; .Bat ;;.EXE;.bat;cmd", {".exe", ".Bat", ".cmd"}},
    };
    for (const auto& c : cases) {
        VkzTest::ScopedEnv pathExt("PATHEXT", c.pathExt);
        EXPECT_EQ(ExecutableExtensions(), c.expected) << c.pathExt.value_or("(unset)");
    }
}

} // namespace

namespace {

TEST_F(ExecutableSearchTest, WhichAsyncAnswersLikeWhich) {
    VkzTest::ScopedEnv pathExt("PATHEXT", ".EXE");
    const auto tool = AsSearched(Program("a", "tool.exe"), "tool.EXE");
    VkzTest::ScopedEnv path("PATH", (root_ / "a").string());
    // Get waits for the answer while the scoped PATH and PATHEXT are still in place.
    EXPECT_EQ(WhichAsync("tool").Get(), std::make_pair(true, tool));
    EXPECT_EQ(WhichAsync("missing").Get(), std::make_pair(false, std::string()));
}

} // namespace
