#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"

#include "Lumapak/Platform/PathText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace Lumapak::Platform;
using VkzTest::ScopedEnv;
using VkzTest::TempDir;

namespace {

TEST(CultureName, LocaleNamesBecomeLanguageTags) {
    const struct {
        const char* locale;
        const char* tag;
    } cases[] = {
        {"de_DE.UTF-8", "de-DE"},
        {"de_DE@euro", "de-DE"},
        {"en_US", "en-US"},
        {"fr", "fr"},
        {"es_419.UTF-8", "es-419"},
        {"zh_Hant_TW", "zh-Hant-TW"},
        {"sr_RS@latin", "sr-RS"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
        {"de_", ""},
        {"de DE", ""},
    };
    // Encoding and modifier are cut off and underscores become hyphens. A malformed name gives an
    // empty tag rather than its usable part: "de_" does not become "de".
    for (const auto& c : cases) {
        EXPECT_EQ(CultureNameFromLocale(c.locale), c.tag) << c.locale;
    }
}

TEST(ProcessFacts, ExecutableUserAndComputer) {
    // The stem leaves out an extension, so platform_tests.exe passes as well.
    EXPECT_EQ(ExecutablePath().stem(), "platform_tests");
    EXPECT_TRUE(ExecutablePath().is_absolute());
    EXPECT_FALSE(UserName().empty());
    EXPECT_FALSE(ComputerName().empty());
}

TEST(ProcessFacts, AFakeComputerNameStandsUntilCleared) {
    const auto real = ComputerName();
    SetFakeComputerName("VKZUPDATEMANAGE");
    EXPECT_EQ(ComputerName(), "VKZUPDATEMANAGE");
    SetFakeComputerName(std::nullopt);
    EXPECT_EQ(ComputerName(), real);
}

TEST(ProcessFacts, TheTestRootIsAnAbsolutePathFromItsVariable) {
    TempDir dir;
    const std::string absolute = PathToUtf8(dir.Path());
    const struct {
        std::optional<std::string> value;
        std::optional<fs::path> root;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"relative/root", std::nullopt},
        {absolute, dir.Path()},
    };
    for (const auto& c : cases) {
        // The variable is set anew in each pass and stays set while TestRoot reads it. Empty and
        // relative values count as no root.
        ScopedEnv root(std::string(TestRootVariable), c.value);
        EXPECT_EQ(TestRoot(), c.root) << c.value.value_or("(unset)");
    }
}

// An override stands for a folder, whatever the system names, until it is cleared (folders the
// test sandbox itself leaves as the system names them).
TEST(KnownFolders, AnOverrideStandsUntilCleared) {
    TempDir dir;
    for (const KnownFolder folder : {KnownFolder::ProgramFiles, KnownFolder::CommonPrograms, KnownFolder::Windows}) {
        const fs::path system = GetKnownFolder(folder);
        SetKnownFolderOverride(folder, dir / "code");
        EXPECT_EQ(GetKnownFolder(folder), dir / "code");
        SetKnownFolderOverride(folder, std::nullopt);
        EXPECT_EQ(GetKnownFolder(folder), system);
    }
}

} // namespace
