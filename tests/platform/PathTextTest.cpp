#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Platform/FileSystem.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lumapak::Platform;
using VkzTest::TempDir;

namespace {

// Names beyond ASCII, in one, two, three and four UTF-8 bytes a character: a path that took the
// text byte by byte (mingw's std::string constructor) names another file and reads back otherwise.
const std::vector<std::string> kNames = {"plain.txt", "Grüße.json", "日本語", "emoji-\xF0\x9F\x98\x80"};

TEST(PathText, NamesSurviveTheFileSystemBothWays) {
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path file = dir.Path() / PathFromUtf8(name);
        ASSERT_FALSE(WriteFileAtomically(file, "x"));
        EXPECT_EQ(PathToUtf8(PathFromUtf8(name)), name);
        std::vector<std::string> listed;
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            listed.push_back(PathToUtf8(entry.path().filename()));
        }
        EXPECT_EQ(listed, std::vector<std::string>{name});
        std::string content;
        EXPECT_FALSE(ReadWholeFile(dir.Path() / PathFromUtf8(name), content));
        EXPECT_EQ(content, "x");
    }
}

#ifdef _WIN32
TEST(PathText, TextThatIsNotUtf8NamesNoPath) { EXPECT_THROW(PathFromUtf8("bad-\xFF"), std::system_error); }
#endif

} // namespace
