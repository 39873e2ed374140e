/*
 * Checks the Linux rules for search paths: PATH becomes one list separated by semicolons, a path
 * is judged by how it begins, and backslashes turn into slashes.
 */
#include "Lumapak/Platform/SearchPath.h"
#include "Lumapak/Platform/PathText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lumapak::Platform;

namespace {

// The Linux forms; win32/SearchPathTest.cpp holds the Windows ones.
TEST(SearchPath, TheProcessPathIsReadWithEitherSeparator) {
    VkzTest::ScopedEnv path("PATH", "/usr/bin:/bin;/opt/tool");
    EXPECT_EQ(ProcessSearchPath(), "/usr/bin;/bin;/opt/tool");
    // An unset PATH reads as an empty list, not as an error.
    VkzTest::ScopedEnv none("PATH", std::nullopt);
    EXPECT_EQ(ProcessSearchPath(), "");
}

// A leading backslash makes a path rooted but not fully qualified, the one row where the two
// answers differ. A drive letter means nothing here, so "C:/Tools" is as relative as "bin".
TEST(SearchPath, OnlyAPathFromTheRootIsFullyQualifiedOrRooted) {
    struct Case {
        std::string path;
        bool fullyQualified;
        bool rooted;
    };
    const std::vector<Case> cases = {
        {"/usr/bin", true, true}, {"/", true, true},           {"\\x", false, true},       {"bin", false, false},
        {"./bin", false, false},  {"C:\\Tools", false, false}, {"C:/Tools", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsFullyQualifiedPath(c.path), c.fullyQualified) << c.path;
        EXPECT_EQ(IsPathRooted(c.path), c.rooted) << c.path;
    }
}

TEST(SearchPath, BackslashesBecomeSlashes) { EXPECT_EQ(PathToUtf8(ToFileSystemPath("own\\sub/tool")), "own/sub/tool"); }

} // namespace
