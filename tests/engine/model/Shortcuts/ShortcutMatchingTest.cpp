#include "Lumapak/PackageEngine/Shortcuts/ShortcutMatching.h"

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using Lumapak::PackageEngine::Shortcuts::MatchText;
using Lumapak::PackageEngine::Shortcuts::ShortcutMatching;
using ::testing::ElementsAre;

TEST(ShortcutMatching, MatchTextsKeepLettersAndDigitsAndMarkTheWordBreaks) {
    struct Case {
        const char* text;
        const char* reduced;
        std::set<std::size_t> boundaries;
    };
    const Case cases[] = {
        {"Mozilla Firefox", "mozillafirefox", {0, 7, 14}},
        {"Firefox Tools", "firefoxtools", {0, 7, 12}},
        {"Firefoxtools", "firefoxtools", {0, 12}},
        {"  7-Zip (x64) ", "7zipx64", {0, 1, 4, 7}},
        // Positions count bytes of the UTF-8 text.
        {"ÄÖÜ Ωmega", "äöüωmega", {0, 6, 12}},
        {"", "", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto match = ShortcutMatching::BuildMatchText(c.text);
        EXPECT_EQ(match.Text, c.reduced);
        EXPECT_EQ(match.Boundaries, c.boundaries);
    }
}

TEST(ShortcutMatching, DistanceRelatesOnlyMatchesThatStartAndEndAtWordBreaks) {
    struct Case {
        const char* shortcut;
        const char* identifier;
        std::int32_t distance;
    };
    const Case cases[] = {
        {"/p/Mozilla Firefox.lnk", "Firefox", 7},
        {"/p/Firefox Tools.lnk", "Firefox", 5},
        {"/p/Firefoxtools.lnk", "Firefox", ShortcutMatching::NoRelation},
        {"/p/Firefox.lnk", "firefox", 0},
        // A text shorter than 6 characters relates only when equal or at the start.
        {"/p/Visual Studio Code.lnk", "Code", ShortcutMatching::NoRelation},
        {"/p/Code Helper.lnk", "Code", 6},
        // Fewer than 3 letters and digits never match.
        {"/p/7z.lnk", "7z", ShortcutMatching::NoRelation},
        // The folder's name is a candidate too.
        {"/p/Mozilla/Uninstall.lnk", "Mozilla", 0},
        {"/p/Tools/Firefox.url", "Mozilla Firefox", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shortcut) + " ~ " + c.identifier);
        const auto candidates = ShortcutMatching::GetMatchCandidates(c.shortcut, {"/q"});
        EXPECT_EQ(ShortcutMatching::GetMatchDistance(candidates, ShortcutMatching::BuildIdentifiers({c.identifier})),
                  c.distance);
    }
}

TEST(ShortcutMatching, CandidatesAndIdentifiersComeFromTheirNamedParts) {
    EXPECT_THAT(ShortcutMatching::GetMatchCandidates("/p/Mozilla/Firefox.lnk", {"/p"}),
                ElementsAre(ShortcutMatching::BuildMatchText("Firefox"), ShortcutMatching::BuildMatchText("Mozilla")));
    // Directly in a Programs root, the shortcut's own name is its only candidate.
    EXPECT_THAT(ShortcutMatching::GetMatchCandidates("/p/Firefox.lnk", {"/p"}),
                ElementsAre(ShortcutMatching::BuildMatchText("Firefox")));
    // On Linux's case-sensitive file system a folder that differs from the root in case is another
    // folder; Windows names the same folder in any case.
    if (VkzTest::kOnWindows) {
        EXPECT_THAT(ShortcutMatching::GetMatchCandidates("/Progs/Firefox.lnk", {"/progs"}),
                    ElementsAre(ShortcutMatching::BuildMatchText("Firefox")));
    } else {
        EXPECT_THAT(
            ShortcutMatching::GetMatchCandidates("/Progs/Firefox.lnk", {"/progs"}),
            ElementsAre(ShortcutMatching::BuildMatchText("Firefox"), ShortcutMatching::BuildMatchText("Progs")));
    }
    EXPECT_THAT(ShortcutMatching::GetIdentifiers("winget\\Mozilla.Firefox/ESR"),
                ElementsAre(ShortcutMatching::BuildMatchText("Mozilla.Firefox/ESR"),
                            ShortcutMatching::BuildMatchText("Firefox/ESR"), ShortcutMatching::BuildMatchText("ESR")));
    EXPECT_EQ(ShortcutMatching::GetIdentifiers("vkz1-0a").size(), 3U);
    EXPECT_TRUE(ShortcutMatching::GetIdentifiers("k\\7z").empty());
}

} // namespace
