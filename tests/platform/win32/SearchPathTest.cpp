/*
 * Checks how Windows search path text and single paths are read: PATH comes back unparsed, two
 * predicates classify path strings by their form alone, and a conversion gives the file system's
 * separators.
 */
#include "Lumapak/Platform/SearchPath.h"
#include "Lumapak/Platform/PathText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lumapak::Platform;

namespace {

TEST(SearchPath, TheProcessPathIsTakenAsItIs) {
    // A ":" follows a drive letter here; it separates nothing.
    VkzTest::ScopedEnv path("PATH", "C:\\Windows\\system32;D:/Tools;\"E:\\Quoted Dir\"");
    // Quotes, the forward slash and the semicolons all survive, so splitting and unquoting are
    // left to whoever uses the value.
    EXPECT_EQ(ProcessSearchPath(), "C:\\Windows\\system32;D:/Tools;\"E:\\Quoted Dir\"");
    VkzTest::ScopedEnv none("PATH", std::nullopt);
    // With no PATH value the answer is an empty string, not an error.
    EXPECT_EQ(ProcessSearchPath(), "");
}

TEST(SearchPath, ADriveWithASeparatorOrAShareIsFullyQualified) {
    struct Case {
        std::string path;
        bool fullyQualified;
        bool rooted;
    };
    // Every fully qualified row is also rooted, but not the reverse; "1:\\Tools" is neither, since
    // a digit is no drive letter.
    const std::vector<Case> cases = {
        {"C:\\Tools", true, true},
        {"c:/Tools", true, true},
        {"C:\\", true, true},
        {"\\\\server\\share", true, true},
        {"//server/share", true, true},
        {"\\\\?\\C:\\Tools", true, true},
        // Drive-relative and root-relative: rooted, yet they depend on the current drive or folder.
        {"C:Tools", false, true},
        {"C:", false, true},
        {"\\Tools", false, true},
        {"/Tools", false, true},
        {"Tools", false, false},
        {".\\bin", false, false},
        {"1:\\Tools", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsFullyQualifiedPath(c.path), c.fullyQualified) << c.path;
        EXPECT_EQ(IsPathRooted(c.path), c.rooted) << c.path;
    }
}

TEST(SearchPath, SlashesBecomeBackslashes) {
    // Both forward slashes change, while the backslash already there is neither doubled nor lost.
    EXPECT_EQ(PathToUtf8(ToFileSystemPath("C:/own\\sub/tool")), "C:\\own\\sub\\tool");
}

} // namespace
