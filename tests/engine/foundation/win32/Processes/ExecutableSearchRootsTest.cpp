// The Windows forms of a command with a folder: drive-relative and root-relative commands are found
// against the current folder and drive, as the command interpreter finds them.
#include "Lumapak/Core/Processes/ExecutableSearch.h"

#include "Lumapak/Platform/SearchPath.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Lumapak::Core::Processes::WhichMultiple;

namespace {

TEST(ExecutableSearchRoots, DriveAndRootRelativeCommandsResolveAgainstTheCurrentFolder) {
    VkzTest::ScopedEnv pathExt("PATHEXT", ".EXE");
    // With no PATH and no stored search paths, a match can come only from the current folder or
    // drive, not from a tool installed on the machine.
    VkzTest::ScopedEnv path("PATH", std::nullopt);
    Lumapak::Platform::SetStoredSearchPathsReader([] { return Lumapak::Platform::StoredSearchPaths{}; });
    VkzTest::TempDir temp;
    const fs::path root = fs::absolute(temp.Path());
    fs::create_directories(root / "sub");
    VkzTest::WriteFile(root / "tool.exe", "");
    VkzTest::WriteFile(root / "sub" / "tool.exe", "");
    const std::string drive = root.root_name().string(); // "C:"
    // Without the drive and the leading separator, so the cases can put "\" or "/" in front and
    // get a path relative to the root.
    const std::string rootless = root.relative_path().string(); // "users\...\t0"

    struct Case {
        std::string command;
        std::vector<std::string> expected;
    };
    // A command without an extension takes it as PATHEXT spells it: "tool" gives tool.EXE although
    // the file is tool.exe. A typed extension stays as typed.
    const std::vector<Case> cases = {
        {drive + "tool", {(root / "tool.EXE").string()}},
        {drive + "sub\\tool.exe", {(root / "sub" / "tool.exe").string()}},
        {"\\" + rootless + "\\sub\\tool", {(root / "sub" / "tool.EXE").string()}},
        {"/" + rootless + "/tool", {(root / "tool.EXE").string()}},
        {drive + "missing", {}},
    };
    // The current folder belongs to the whole process, so the results are gathered first and
    // checked after it is restored. Windows also refuses to remove a folder that is still current.
    const fs::path previous = fs::current_path();
    fs::current_path(root);
    std::vector<std::vector<std::string>> found;
    for (const auto& c : cases) {
        found.push_back(WhichMultiple(c.command));
    }
    fs::current_path(previous);
    Lumapak::Platform::SetStoredSearchPathsReader({});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(found[i], cases[i].expected) << cases[i].command;
    }
}

} // namespace
