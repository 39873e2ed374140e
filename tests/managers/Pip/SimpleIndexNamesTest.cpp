/*
 * Covers the path of package names from the PyPI simple index to search results: parsing them out
 * of the index JSON, selecting matches for a query, and keeping the names in a cache file. The
 * parser reads names from the objects of the root's projects list and treats a result without
 * names as an error. The file cases work in temporary folders, and the age case swaps in a manual
 * clock, so nothing has to wait for real time to pass.
 */
#include "Lumapak/PackageEngine/Pip/SimpleIndexNames.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/ManualClock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using namespace Lumapak::PackageEngine::Pip;
using Names = std::vector<std::string>;

TEST(ParseSimpleIndexProjectNames, KeepsOnlyTheNamesOfTheProjectList) {
    const struct {
        const char* Json;
        Names Expected;
    } cases[] = {
        {R"({"meta":{"api-version":"1.1","name":"no"},"projects":[{"name":"Alpha","_last-serial":3},{"name":"beta"}]})",
         {"Alpha", "beta"}},
        // Names deeper than the project objects, empty names and names that are no text are not projects.
        {R"({"projects":[{"name":"a","x":{"name":"deep"}},{"name":""},{"name":5},{"other":"b"},{"name":"c"}]})",
         {"a", "c"}},
        // "projects" below the root and a "projects" that is no list are skipped with their values.
        {R"({"x":{"projects":[{"name":"no"}]},"projects":{"name":"no"},"y":[{"name":"no"}],"projects":[{"name":"z"}]})",
         {"z"}},
        {"{\"projects\":[{\"name\":\"caf\\u00e9\"}]}  \n", {"caf\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseSimpleIndexProjectNames(c.Json), c.Expected) << c.Json;
    }
}

TEST(ParseSimpleIndexProjectNames, RefusesBrokenJsonAndAnIndexWithoutNames) {
    // In turn: no text, a root that is never closed, text after the root, a comma with nothing
    // after it, and a byte that is not valid UTF-8.
    for (const char* broken : {"", "{\"projects\":[{\"name\":\"a\"}]", "{\"projects\":[]} x", "{\"projects\":[],}",
                               "{\"projects\":[{\"name\":\"\xFF\"}]}"}) {
        EXPECT_THROW(ParseSimpleIndexProjectNames(broken), Lumapak::Core::InvalidDataError) << broken;
    }
    for (const char* empty : {R"({"projects":[]})", R"([{"name":"a"}])", R"({"projects":[{"title":"a"}]})"}) {
        // Caught by hand because EXPECT_THROW would check the type but not the message.
        try {
            ParseSimpleIndexProjectNames(empty);
            ADD_FAILURE() << empty;
        } catch (const Lumapak::Core::InvalidDataError& error) {
            EXPECT_STREQ(error.what(), "PyPI simple index returned 0 packages \xE2\x80\x94 response may be malformed");
        }
    }
}

TEST(SelectSearchMatches, PrefixMatchesFirstThenShorterNamesAtMostTwenty) {
    // The query matches anywhere in a name and ignores case. Prefix matches come first by length,
    // so xreq with 4 letters still follows requests-oauthlib with 17.
    EXPECT_EQ(SelectSearchMatches("Req", {"my-requests", "requests-oauthlib", "Requests", "unrelated", "xreq", "req2"}),
              (Names{"req2", "Requests", "requests-oauthlib", "xreq", "my-requests"}));

    Names many;
    for (int i = 0; i < 30; ++i) {
        many.push_back("pkg" + std::to_string(i));
    }
    const auto selected = SelectSearchMatches("PKG", many);
    ASSERT_EQ(selected.size(), 20u);
    // Equal lengths keep the index order: the ten one-digit names, then the two-digit ones.
    EXPECT_EQ(selected.front(), "pkg0");
    EXPECT_EQ(selected[9], "pkg9");
    EXPECT_EQ(selected[10], "pkg10");
    EXPECT_EQ(selected.back(), "pkg19");
    EXPECT_TRUE(SelectSearchMatches("zzz", many).empty());
}

TEST(SimpleIndexCacheFile, WritesCrLfLinesAndReadsEveryLineEnd) {
    VkzTest::TempDir dir;
    const SimpleIndexCacheFile file(dir / "sub" / SimpleIndexCacheFile::FileName);
    // The folder sub does not exist yet; writing creates it.
    file.WriteNames({"alpha", "Beta", "caf\xC3\xA9"});
    EXPECT_EQ(VkzTest::ReadFile(file.Path()), "alpha\r\nBeta\r\ncaf\xC3\xA9\r\n");
    EXPECT_EQ(file.ReadNames(), (Names{"alpha", "Beta", "caf\xC3\xA9"}));

    // The byte order mark is dropped, and LF, CR and CRLF each end one line. An empty line stays
    // as an empty name, and the last line needs no line end. The literal is split because the a
    // would otherwise be read as part of the \xBF escape.
    VkzTest::WriteFile(file.Path(), "\xEF\xBB\xBF"
                                    "a\nb\rc\r\n\r\nd");
    EXPECT_EQ(file.ReadNames(), (Names{"a", "b", "c", "", "d"}));
    VkzTest::WriteFile(file.Path(), "");
    EXPECT_TRUE(file.ReadNames().empty());

    EXPECT_THROW(SimpleIndexCacheFile(dir / "missing").ReadNames(), Lumapak::Core::FileError);
}

TEST(SimpleIndexCacheFile, IsFreshForTwentyFourHoursAfterItsLastWrite) {
    ManualClock clock;
    ScopedClockOverride use(clock);
    VkzTest::TempDir dir;
    const SimpleIndexCacheFile file(dir / SimpleIndexCacheFile::FileName);
    // A file that does not exist is simply not fresh, whereas reading it throws.
    EXPECT_FALSE(file.IsFresh());
    VkzTest::WriteFile(file.Path(), "a\r\n");
    const auto setWritten = [&](std::chrono::system_clock::duration ago) {
        // File times use their own clock type, so the manual clock's time has to be converted.
        std::filesystem::last_write_time(file.Path(), std::chrono::file_clock::from_sys(clock.UtcNow() - ago));
    };
    // One minute below the limit is fresh; exactly 24 hours is not.
    setWritten(23h + 59min);
    EXPECT_TRUE(file.IsFresh());
    setWritten(24h);
    EXPECT_FALSE(file.IsFresh());
}

} // namespace
