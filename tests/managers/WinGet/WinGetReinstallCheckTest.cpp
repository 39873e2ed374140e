// The check before an uninstall that a reinstall follows: custom install arguments that change
// the package or installer, read by the Windows command-line rules, and whether the COM API can
// install the version again.

#include "WinGetOperationSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace WinGetTest;
using Selectors = WinGetReinstallCheck::CustomInstallSelectors;
using Target = WinGetReinstallCheck::ReinstallTarget;
using OptText = std::optional<std::string>;

// Tests WinGetReinstallCheck in three steps, from single functions up to the helper's answer. The
// first table feeds raw custom argument strings to ReadCustomInstallSelectors and compares the
// selector names, version, scope and architecture it finds. The second runs
// ResolveReinstallTarget, which weighs such custom values against the install options and the
// effective scope and architecture. The last asks Helper()->GetReinstallRefusal with a scripted
// lookup in targets_, and compares both the refusal text and the questions the lookup was asked.
// Expected results are filled in by position, so their order must follow the members of the result
// types.
struct SelectorCase {
    Strings Arguments;
    Selectors Expected;
};

// The list elements act as one command line: an element may hold several words, and a value may
// sit in the next element. An absent option is nullopt, while an option without a value is the
// empty text, so "--scope" alone gives "". In "-v 1 --version=2" the alias and the long name fill
// the same field and the later value, "2", is kept.
TEST(WinGetReinstallCheckTest, CustomArgumentsAreReadByTheWindowsRules) {
    // Expected holds the selector names first, then version, scope and architecture. The names
    // come back in lower case without their value, so "--ID=Foo" gives "--id", but a short alias
    // is not expanded: "-s" stays "-s".
    const SelectorCase cases[] = {
        {{"--scope=user"}, {{}, std::nullopt, "user", std::nullopt}},
        {{"-s winget"}, {{"-s"}, std::nullopt, std::nullopt, std::nullopt}},
        {{"--ID=Foo --Locale", "de-DE", "--manifest", "m.yaml", "-q", "x"},
         {{"--id", "--locale", "--manifest", "-q"}, std::nullopt, std::nullopt, std::nullopt}},
        {{"--Version", "\"1.2 beta\""}, {{}, "1.2 beta", std::nullopt, std::nullopt}},
        {{"-v 1 --version=2"}, {{}, "2", std::nullopt, std::nullopt}},
        {{"--version \"\""}, {{}, "", std::nullopt, std::nullopt}},
        {{"--scope"}, {{}, std::nullopt, "", std::nullopt}},
        // An argument that begins with "-" is an option, never the value of a flag before it.
        {{"--override --scope machine"}, {{}, std::nullopt, "machine", std::nullopt}},
        {{"--force --source msstore"}, {{"--source"}, std::nullopt, std::nullopt, std::nullopt}},
        {{"--silent", "-s", "msstore"}, {{"-s"}, std::nullopt, std::nullopt, std::nullopt}},
        {{"--force --id X --silent -m m.yaml"}, {{"--id", "-m"}, std::nullopt, std::nullopt, std::nullopt}},
        {{"--scope --architecture x86"}, {{}, std::nullopt, "", "x86"}},
        {{"--version -1"}, {{}, "", std::nullopt, std::nullopt}},
        // 2n backslashes before a quote close it: the scope after it is read.
        {{"--location \"C:\\A B\\\\\" --scope user -a arm64"}, {{}, std::nullopt, "user", "arm64"}},
        // 2n+1 give a literal quote: the rest stays inside the name's value.
        {{"--name \"x\\\" --scope machine\""}, {{"--name"}, std::nullopt, std::nullopt, std::nullopt}},
        // Inside quotes two quotes give one; the quoting goes on.
        {{"--installer-type \"a\"\"b --scope user\""},
         {{"--installer-type"}, std::nullopt, std::nullopt, std::nullopt}},
        {{"=user", "plain", "-m=x"}, {{"-m"}, std::nullopt, std::nullopt, std::nullopt}},
    };
    // The rows carry no name, so a failure prints the arguments to tell which one it was.
    for (const auto& c : cases) {
        EXPECT_EQ(WinGetReinstallCheck::ReadCustomInstallSelectors(c.Arguments), c.Expected)
            << testing::PrintToString(c.Arguments);
    }
}

// Custom and Version are put into the InstallOptions, while Scope and Architecture are passed
// beside them as the effective values. Expected lists the blocking options first, then the
// version, scope and architecture to look up.
struct TargetCase {
    const char* Name;
    Strings Custom;
    std::string Version;
    OptText Scope;
    OptText Architecture;
    Target Expected;
};

// A custom value fills a gap but may not compete: "--scope=user" with no effective scope is looked
// up as "user", while the same argument over "machine" blocks. A value outside the known ones,
// such as "ia64", or a version of blanks only blocks too. Blocking options of these three kinds
// are reported by their long name, so "-v" appears as "--version".
TEST(WinGetReinstallCheckTest, TheReinstallTargetAndWhatBlocksIt) {
    // A blocked target still carries the custom value, in lower case for scope and architecture:
    // "Global" blocks and is kept as "global".
    const TargetCase cases[] = {
        {"ACustomUserScopeAloneIsChecked", {"--scope=user"}, "", std::nullopt, std::nullopt, {{}, "", "user", {}}},
        {"ACustomScopeOverAnEffectiveOneBlocks",
         {"--scope=user"},
         "",
         "machine",
         std::nullopt,
         {{"--scope"}, "", "user", {}}},
        {"AnUnknownScopeBlocks",
         {"--scope", "Global"},
         "",
         std::nullopt,
         std::nullopt,
         {{"--scope"}, "", "global", {}}},
        {"ACustomVersionAloneIsChecked", {"--version", "2.0"}, "", std::nullopt, "x64", {{}, "2.0", {}, "x64"}},
        {"ACustomVersionOverTheOptionsBlocks",
         {"-v", "2.0"},
         "1.0",
         std::nullopt,
         std::nullopt,
         {{"--version"}, "2.0", {}, {}}},
        {"ABlankCustomVersionBlocks",
         {"--version=\"  \""},
         "",
         std::nullopt,
         std::nullopt,
         {{"--version"}, "", {}, {}}},
        {"ACustomArchitectureAloneIsChecked", {"-a", "X64"}, "1.0", "user", std::nullopt, {{}, "1.0", "user", "x64"}},
        {"AnUnknownArchitectureBlocks",
         {"--architecture", "ia64"},
         "",
         std::nullopt,
         std::nullopt,
         {{"--architecture"}, "", {}, "ia64"}},
        {"ACustomArchitectureOverAnEffectiveOneBlocks",
         {"-a", "arm64"},
         "",
         std::nullopt,
         "x86",
         {{"--architecture"}, "", {}, "arm64"}},
        {"SelectorsComeFirst",
         {"--source", "s", "--scope", "x"},
         "",
         std::nullopt,
         std::nullopt,
         {{"--source", "--scope"}, "", "x", {}}},
        {"AFlagBeforeTheScopeLeavesItBlocking",
         {"--force --scope machine"},
         "",
         "user",
         std::nullopt,
         {{"--scope"}, "", "machine", {}}},
        {"AFlagBeforeAVersionLeavesItBlocking",
         {"--silent", "--version", "--force"},
         "",
         {},
         {},
         {{"--version"}, "", {}, {}}},
        {"NothingCustom", {}, "1.0", "machine", "x86", {{}, "1.0", "machine", "x86"}},
    };
    for (const auto& c : cases) {
        InstallOptions options;
        options.Set(InstallOptions::List::CustomParameters_Install, c.Custom);
        // An empty Version counts as no version chosen. That is why "--version 2.0" is accepted in
        // one row and blocks in the row whose Version is "1.0".
        options.Set(InstallOptions::Text::Version, c.Version);
        EXPECT_EQ(WinGetReinstallCheck::ResolveReinstallTarget(options, c.Scope, c.Architecture), c.Expected) << c.Name;
    }
}

struct RefusalCase {
    const char* Name;
    bool CanCheck;
    Strings Custom;
    std::string Version;
    // What the scripted lookup answers: true for found, false for not found, nullopt when it
    // cannot tell. Only false leads to a refusal.
    std::optional<bool> Installable;
    // Without a value the uninstall may go ahead; otherwise this is the whole message, compared
    // word for word.
    OptText Refusal;
};

// GoogleTest finds this overload through the namespace of RefusalCase, so the two must stay
// together. It prints the name in place of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.Name; }

// The fixture already brings the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class WinGetReinstallRefusalTest : public WinGetOperationFixture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(WinGetReinstallRefusalTest, TheUninstallRunsOnlyWhenTheReinstallCanBeChecked) {
    const auto& c = GetParam();
    Start();
    targets_->CanCheck = c.CanCheck;
    std::vector<std::tuple<std::string, OptText, OptText>> asked;
    // The lambda refers to the local list, so it may be called only while this test body runs.
    targets_->Installable = [&](const std::string& version, const OptText& scope, const OptText& architecture) {
        asked.emplace_back(version, scope, architecture);
        return c.Installable;
    };
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "1.0");
    InstallOptions options;
    options.Set(InstallOptions::List::CustomParameters_Install, c.Custom);
    options.Set(InstallOptions::Text::Version, c.Version);
    options.Set(InstallOptions::Text::InstallationScope, "user");
    EXPECT_EQ(Helper()->GetReinstallRefusal(row, options), c.Refusal);
    // In this table each row with custom arguments contains a source selector, so an empty list
    // stands for "nothing blocks". A new row with a harmless custom argument would need a finer
    // condition here.
    const bool checked = c.CanCheck && c.Custom.empty();
    decltype(asked) expected;
    if (checked) {
        // The scope is the "user" set in the options above, and no architecture was set. Comparing
        // the whole list also proves that the lookup is asked exactly once, or not at all when the
        // check ends earlier.
        expected.emplace_back(c.Version, "user", std::nullopt);
    }
    EXPECT_EQ(asked, expected);
}

// The lookup answers are chosen against the expected result where they must not matter: the first
// row says false and still runs, and the selector rows say true and are still refused. The last
// two rows differ only in the version, which changes the wording of the message.
const RefusalCase kRefusalCases[] = {
    {"AnotherBackEndNeverRefuses", false, {"-s", "msstore"}, "", false, std::nullopt},
    {"ASourceSelectorIsRefused",
     true,
     {"-s", "msstore"},
     "",
     true,
     "Vendor Tool was not uninstalled: its custom install parameters (-s) change which package or installer would be "
     "installed again, which Lumapak cannot check beforehand. Remove them, or uninstall and install it separately."},
    {"ASourceSelectorAfterAFlagIsRefused",
     true,
     {"--force --source msstore"},
     "",
     true,
     "Vendor Tool was not uninstalled: its custom install parameters (--source) change which package or installer "
     "would be installed again, which Lumapak cannot check beforehand. Remove them, or uninstall and install it "
     "separately."},
    {"AnInstallableVersionRuns", true, {}, "1.5", true, std::nullopt},
    {"AnUnknownAnswerRuns", true, {}, "", std::nullopt, std::nullopt},
    {"AMissingPackageIsRefused",
     true,
     {},
     "",
     false,
     "Vendor Tool was not uninstalled: Vendor.Tool could not be found on winget, so it could not have been installed "
     "again afterwards. Reload the package list."},
    {"AMissingVersionIsRefused",
     true,
     {},
     "1.5",
     false,
     "Vendor Tool was not uninstalled: version 1.5 of Vendor.Tool could not be found on winget, so it could not have "
     "been installed again afterwards. Reload the package list."},
};

// GoogleTest takes only letters, digits and underscores in these names and needs them to be
// unique, so each Name in the table is one word.
INSTANTIATE_TEST_SUITE_P(Cases, WinGetReinstallRefusalTest, testing::ValuesIn(kRefusalCases),
                         [](const auto& param) { return std::string(param.param.Name); });

} // namespace
