/*
 * Pins down the plain manifest model: what a default-constructed value holds, how equality works,
 * how one icon is chosen from several, and how two sets of installer switches combine. Icon choice
 * and switch merging are table driven, with each row feeding a parameterised test and lending it
 * its name. The scoring functions are tested by themselves, and the selection rows show the order
 * in which those scores are compared.
 */
#include "Vestrel/Tamsel/Core/Manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;

namespace {

TEST(Manifest, NewManifestHasAnEmptyChannelAndSixEmptyListsOfItsOwn) {
    const Manifest a;
    const Manifest b;
    EXPECT_EQ(a.Channel, std::string());
    for (const bool empty : {a.Tags->empty(), a.Agreements->empty(), a.PackageDependencies->empty(),
                             a.Documentation->empty(), a.Icons->empty(), a.Installers->empty()}) {
        EXPECT_TRUE(empty);
    }
    // Both manifests hold the same empty contents and still differ, while a copy equals its
    // source. Equality therefore depends on which list objects a manifest holds, not on what is in
    // them.
    EXPECT_FALSE(a == b);
    const Manifest copy = a;
    EXPECT_EQ(copy, a);
    EXPECT_EQ(copy.Tags, a.Tags);

    const Installer installer;
    EXPECT_EQ(installer.Switches, InstallerSwitches{});
    EXPECT_TRUE(installer.Commands->empty());
}

PackageIcon Icon(Text url, Text type, Text resolution, Text theme = std::nullopt) {
    return PackageIcon{std::move(url), std::move(type), std::move(resolution), std::move(theme), std::nullopt};
}

struct IconCase {
    const char* Name;
    std::vector<PackageIcon> Icons;
    // Position of the chosen icon, -1 for none.
    int Chosen;
};

// Adds no state and only gives TEST_P a suite name. Inside the test body the bare name means this
// class, so the function under test has to be called as Manifest::SelectBestIcon.
class SelectBestIcon : public ::testing::TestWithParam<IconCase> {};

// In the first row the theme scores are 1, 1 and 0, which drops the 256x256 dark icon. The other
// two tie at 32, and ico (2) beats png (1), so position 1 wins.
const IconCase kIconCases[] = {
    {"DefaultThemeOutranksLargerDarkIconAndIcoOutranksPng",
     {Icon("https://a/a.png", "png", "32x32"), Icon("https://a/b.ico", "ico", "32x32"),
      Icon("https://a/c.ico", "ico", "256x256", "dark")},
     1},
    {"FullTieKeepsTheEarlierIcon",
     {Icon("https://a/1.png", "png", "16x16"), Icon("https://a/2.png", "PNG", "16X16")},
     0},
    {"LargerSquareWinsAtEqualTheme",
     {Icon("https://a/s.ico", "ico", "16x16"), Icon("https://a/l.png", "png", "48x48")},
     1},
    {"ExplicitDefaultThemeCountsAsDefault",
     {Icon("https://a/d.png", "png", "64x64", "dark"), Icon("https://a/x.png", "png", "16x16", "Default")},
     1},
    {"BlankUrlNeverQualifies", {Icon("  ", "ico", "256x256"), Icon("https://a/p.png", "png", "16x16")}, 1},
    {"NoIconWithAUrl", {Icon(std::nullopt, "ico", "32x32"), Icon("", "png", "32x32")}, -1},
    {"NoIcons", {}, -1},
};

TEST_P(SelectBestIcon, ChoosesByThemeThenResolutionThenTypeThenPosition) {
    const auto& c = GetParam();
    const auto chosen = Manifest::SelectBestIcon(c.Icons);
    if (c.Chosen < 0) {
        EXPECT_FALSE(chosen);
    } else {
        ASSERT_TRUE(chosen);
        EXPECT_EQ(*chosen, c.Icons[static_cast<std::size_t>(c.Chosen)]);
    }
    // The same list is read through the manifest's own accessors, which must agree with the static
    // function. When nothing is chosen, IconUrl() is absent, not an empty string.
    Manifest manifest;
    manifest.Icons = MakeList(c.Icons);
    EXPECT_EQ(manifest.Icon(), chosen);
    EXPECT_EQ(manifest.IconUrl(), chosen ? chosen->IconUrl : Text());
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectBestIcon, ::testing::ValuesIn(kIconCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

TEST(Manifest, IconScoresFollowTheirTexts) {
    // Outer blanks and letter case don't matter, but both sides must be the same positive number:
    // 48x48 scores 48 and 32x16 scores 0. A number too large for the result also scores 0 instead
    // of throwing.
    const std::vector<std::pair<Text, std::int32_t>> resolutions = {
        {" 16X16 ", 16},    {"\t48x48 ", 48},
        {"32x16", 0},       {"x32", 0},
        {"32x", 0},         {"ax32", 0},
        {"+8x8", 8},        {"8 x 8", 8},
        {"0x0", 0},         {"-4x-4", 0},
        {"1,024x1,024", 0}, {std::nullopt, 0},
        {"   ", 0},         {"99999999999x99999999999", 0},
    };
    for (const auto& [text, score] : resolutions) {
        EXPECT_EQ(Manifest::IconResolutionScore(text), score) << text.value_or("(absent)");
    }
    // Unlike the resolution, the file type isn't trimmed, so " ico" scores 0.
    const std::vector<std::pair<Text, std::int32_t>> types = {{"ico", 2},  {"ICO", 2},  {"png", 1},       {"Png", 1},
                                                              {" ico", 0}, {"jpeg", 0}, {std::nullopt, 0}};
    for (const auto& [text, score] : types) {
        EXPECT_EQ(Manifest::IconFileTypeScore(text), score) << text.value_or("(absent)");
    }
    const std::vector<std::pair<Text, std::int32_t>> themes = {
        {std::nullopt, 1}, {"", 1}, {" ", 1}, {"default", 1}, {"DEFAULT", 1}, {"dark", 0}, {"light", 0}};
    for (const auto& [text, score] : themes) {
        EXPECT_EQ(Manifest::IconThemeScore(text), score) << text.value_or("(absent)");
    }
}

struct MergeCase {
    const char* Name;
    InstallerSwitches Mine;
    InstallerSwitches Theirs;
    InstallerSwitches Expected;
};

class MergeWith : public ::testing::TestWithParam<MergeCase> {};

// Switches are filled by position, so each row depends on the member order of InstallerSwitches.
// In the third row both sides set the second and sixth fields, and "/p" and "D:\\" from the
// installer win; the other four come from whichever side has them.
const MergeCase kMergeCases[] = {
    {"InstallerSilentKeptManifestLogTaken",
     {"/S", {}, {}, {}, {}, {}},
     {"/quiet", {}, {}, {}, "/log x", {}},
     {"/S", {}, {}, {}, "/log x", {}}},
    {"EmptyTextCountsAsPresent", {"", {}, {}, {}, {}, {}}, {"/quiet", {}, {}, {}, {}, {}}, {"", {}, {}, {}, {}, {}}},
    {"EachFieldOnItsOwn",
     {{}, "/p", {}, "/c", {}, "D:\\"},
     {"/s", "/other", "/i", {}, "/l", "C:\\"},
     {"/s", "/p", "/i", "/c", "/l", "D:\\"}},
    {"BothAbsentStaysAbsent", {}, {}, {}},
};

TEST_P(MergeWith, TakesTheInstallersFieldWhenPresentElseTheOther) {
    const auto& c = GetParam();
    const InstallerSwitches mine = c.Mine;
    const InstallerSwitches theirs = c.Theirs;
    EXPECT_EQ(mine.MergeWith(theirs), c.Expected);
    // Merging returns a new value, so both operands must still equal the row they were copied
    // from.
    EXPECT_EQ(mine, c.Mine);
    EXPECT_EQ(theirs, c.Theirs);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeWith, ::testing::ValuesIn(kMergeCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

} // namespace
