#include "Lumapak/Platform/Environment.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Lumapak::Platform::CultureNameFromLocale;
using Lumapak::Platform::CurrentCultureName;
using Lumapak::Platform::ScopedCultureOverride;
using Lumapak::Platform::UiCultureName;

// The override wins over what the system says (on Linux the variables, set here to another
// culture) and gives the system's answer back when it ends.
TEST(CultureOverride, BothCulturesFollowTheInnermostOverrideUntilItEnds) {
    const VkzTest::ScopedEnv all("LC_ALL", "fr_FR.UTF-8");
    const std::string current = CurrentCultureName();
    const std::string ui = UiCultureName();
    {
        const ScopedCultureOverride outer("de-DE");
        EXPECT_EQ(CurrentCultureName(), "de-DE");
        EXPECT_EQ(UiCultureName(), "de-DE");
        {
            const ScopedCultureOverride inner("");
            EXPECT_EQ(CurrentCultureName(), "");
            EXPECT_EQ(UiCultureName(), "");
        }
        EXPECT_EQ(CurrentCultureName(), "de-DE");
    }
    EXPECT_EQ(CurrentCultureName(), current);
    EXPECT_EQ(UiCultureName(), ui);
}

TEST(CultureOverride, WithoutOneLinuxTakesTheVariables) {
    VKZ_ONLY_ON_LINUX("only Linux takes the culture from LC_ALL, LC_MESSAGES and LANG");
    const VkzTest::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", "it_IT"), lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(CurrentCultureName(), "it-IT");
    EXPECT_EQ(UiCultureName(), "it-IT");
}

// A Windows user always has a locale and a display language, each a tag in the form the
// formats look up.
TEST(CultureOverride, WithoutOneWindowsNamesTheUsersLocaleAndDisplayLanguage) {
    VKZ_ONLY_ON_WINDOWS("Linux may run with no culture set");
    for (const std::string& tag : {CurrentCultureName(), UiCultureName()}) {
        EXPECT_FALSE(tag.empty());
        EXPECT_EQ(CultureNameFromLocale(tag), tag);
    }
}

} // namespace
