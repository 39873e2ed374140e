/*
 * Drives the merge of stored machine and user variables into the running process and into the
 * environment blocks of child processes. The fixture points both hives at a temporary folder, so a
 * test stores one state, calls Refresh to record it as the baseline, stores another state and
 * calls Refresh again to see which process variables follow. That baseline outlives a single test,
 * so it is reset around each fixture test and before each table row. Process variables are set
 * through scoped objects which the tests hold until their checks are done. Capture, the path entry
 * comparer, Expand and UpdateEnvironmentVariables are also called directly.
 */
#include "Lumapak/Core/Environment/PersistedEnvironment.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Tools/EnvironmentVariables.h"
#include "Lumapak/Platform/ProcessEnvironment.h"
#include "Lumapak/Platform/StoredEnvironment.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Lumapak::Core::Environment::PersistedEnvironment;
using Lumapak::Core::Logging::Logger;
using Lumapak::Platform::EnvironmentHive;
using Lumapak::Platform::StoredEnvironmentValue;
using Lumapak::Platform::StoredValueKind;

namespace {

using Values = std::vector<StoredEnvironmentValue>;
using Variables = std::vector<std::pair<std::string, std::optional<std::string>>>;

StoredEnvironmentValue Str(std::string name, std::string data) {
    return {std::move(name), StoredValueKind::String, std::move(data)};
}
// The ExpandString kind makes %NAME% references in the data count: with VKZT_TOOLS at "/t2",
// "%VKZT_TOOLS%/bin" reaches the process as "/t2/bin".
StoredEnvironmentValue Exp(std::string name, std::string data) {
    return {std::move(name), StoredValueKind::ExpandString, std::move(data)};
}

// Process variables are written the way the engine sees them (PATH as a ";" list); on Linux PATH
// itself holds ":", on Windows ";" as the engine shows it.
std::unique_ptr<VkzTest::ScopedEnv> SetProcess(const std::string& name, const std::optional<std::string>& value) {
    // Only the search path is translated. Other names are passed on as given and keep any ";" in
    // their value, which the list and self-reference cases rely on.
    if (!Lumapak::Platform::IsSearchPathVariable(name)) {
        return std::make_unique<VkzTest::ScopedEnv>(name, value);
    }
    std::optional<std::string> native = value;
    // A missing value skips the replacement and stays missing, so the variable is unset instead of
    // being set to an empty text. Off Windows "/m1;/u1" becomes "/m1:/u1".
    if (native && !VkzTest::kOnWindows) {
        std::replace(native->begin(), native->end(), ';', ':');
    }
    // The name is fixed to "PATH" whatever spelling was asked for, because Linux variable names
    // are case-sensitive and "Path" would be a second, unrelated variable there.
    return std::make_unique<VkzTest::ScopedEnv>("PATH", native);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder. Both
// hives share that folder and are told apart by the file StoredEnvironmentFile gives for each.
class PersistedEnvironmentTest : public ::testing::Test {
protected:
    // The folders are redirected before the reset, so that whatever is read afterwards comes from
    // the temporary store and not from the real settings of the machine.
    void SetUp() override {
        Lumapak::Platform::SetStoredEnvironmentFolder(EnvironmentHive::Machine, store_.Path());
        Lumapak::Platform::SetStoredEnvironmentFolder(EnvironmentHive::User, store_.Path());
        PersistedEnvironment::ResetForTesting();
    }
    // Runs while store_ still exists, since members are destroyed after TearDown. It also undoes
    // the redirection of a test that pointed the user hive elsewhere, and drops the baseline so
    // that the next user of PersistedEnvironment starts without one.
    void TearDown() override {
        Lumapak::Platform::SetStoredEnvironmentFolder(EnvironmentHive::Machine, std::nullopt);
        Lumapak::Platform::SetStoredEnvironmentFolder(EnvironmentHive::User, std::nullopt);
        PersistedEnvironment::ResetForTesting();
    }

    // Each write replaces the whole hive, so a test deletes a stored value by leaving it out of
    // the next call. The write returns something that tests true on failure, hence ASSERT_FALSE.
    // The ASSERT macros need a function returning void.
    static void Store(const Values& machine, const Values& user) {
        ASSERT_FALSE(Lumapak::Platform::WriteStoredEnvironment(EnvironmentHive::Machine, machine));
        ASSERT_FALSE(Lumapak::Platform::WriteStoredEnvironment(EnvironmentHive::User, user));
    }

    // Takes a copy so that a returned list can be sorted in place. The tests compare the set of
    // changed names and do not depend on the order in which Refresh reports them.
    static std::vector<std::string> Sorted(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }

    // Compares only the start of the message, because the text after it is the detail of the
    // underlying error. The severity has to match exactly, so a message logged at another level
    // does not count.
    static bool Logged(const std::string& prefix, int level) {
        const auto logs = Logger::GetLogs();
        return std::any_of(logs.begin(), logs.end(),
                           [&](const auto& e) { return e.Content.starts_with(prefix) && e.Severity == level; });
    }

    VkzTest::TempDir store_;
};

// One row of a table for RunCases. Rows are filled by position, so a field that is moved or
// inserted shifts the meaning of the rows below without necessarily failing to compile.
struct RefreshCase {
    const char* name;
    // The state recorded as the baseline by the first refresh. The "after" pair replaces it
    // completely before the second refresh.
    Values machineBefore, userBefore;
    Variables process; // the process environment when the baseline is taken
    Values machineAfter, userAfter;
    Variables expected; // the process environment after the second refresh
    // Names in the spelling of the store, not of the process: a stored "Vkzt_Case" that changes
    // the process's VKZT_CASE is listed as "Vkzt_Case". An empty list means that the second
    // refresh must report nothing.
    std::vector<std::string> changed;
};

// Runs each row through the same sequence: clear, set the process, store the old state, refresh,
// store the new state, refresh, compare. The first refresh has to come between the two stores,
// since only a recorded baseline lets the second one tell a changed value from an unchanged one.
void RunCases(const std::vector<RefreshCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the previous row's stored state would still be the baseline, and the first
        // refresh of this row could report changes.
        PersistedEnvironment::ResetForTesting();
        // Holds the scoped variables until the end of the iteration, so that they last through
        // both refreshes and the checks.
        std::vector<std::unique_ptr<VkzTest::ScopedEnv>> restore;
        // Each checked name is unset first, so a value inherited from the surrounding environment
        // cannot stand in for one the refresh should have set. The row's own starting values
        // follow and must come second, or this loop would wipe them.
        for (const auto& [name, value] : c.expected) {
            restore.push_back(SetProcess(name, std::nullopt));
        }
        for (const auto& [name, value] : c.process) {
            restore.push_back(SetProcess(name, value));
        }
        ASSERT_FALSE(Lumapak::Platform::WriteStoredEnvironment(EnvironmentHive::Machine, c.machineBefore));
        ASSERT_FALSE(Lumapak::Platform::WriteStoredEnvironment(EnvironmentHive::User, c.userBefore));
        // The first refresh after a reset returns nothing even where store and process differ, as
        // with "mine" against "stored".
        EXPECT_TRUE(PersistedEnvironment::Refresh().empty());
        ASSERT_FALSE(Lumapak::Platform::WriteStoredEnvironment(EnvironmentHive::Machine, c.machineAfter));
        ASSERT_FALSE(Lumapak::Platform::WriteStoredEnvironment(EnvironmentHive::User, c.userAfter));

        auto changed = PersistedEnvironment::Refresh();
        std::sort(changed.begin(), changed.end());
        auto expectedChanged = c.changed;
        std::sort(expectedChanged.begin(), expectedChanged.end());
        EXPECT_EQ(changed, expectedChanged);
        // An expected value of nullopt means the variable must be absent, which is not the same as
        // empty. Path is compared in its ";" form on each platform.
        for (const auto& [name, value] : c.expected) {
            EXPECT_EQ(Lumapak::Platform::GetProcessVariable(name), value) << name;
        }
    }
}

TEST_F(PersistedEnvironmentTest, FirstRefreshOnlyRecordsTheStoredState) {
    // The stored values differ from the process on purpose: VKZT_NEW is stored but unset, and Path
    // differs. A refresh that applied the stored state at once would show up in both checks below.
    Store({Str("VKZT_NEW", "stored"), Exp("Path", "/opt/new")}, {Str("VKZT_USER", "u")});
    auto path = SetProcess("Path", "/usr/bin");
    auto other = SetProcess("VKZT_NEW", std::nullopt);
    EXPECT_TRUE(PersistedEnvironment::Refresh().empty());
    EXPECT_EQ(Lumapak::Platform::GetProcessVariable("VKZT_NEW"), std::nullopt);
    EXPECT_EQ(Lumapak::Platform::GetProcessVariable("Path"), "/usr/bin");
    // Nothing changed since: the second refresh finds nothing to do either.
    EXPECT_TRUE(PersistedEnvironment::Refresh().empty());
}

// Path is merged entry by entry, unlike other variables, which are replaced as a whole. Stored
// entries follow the stored order, machine before user, while entries the program added itself
// survive. Entries are compared without regard to letter case, surrounding blanks and quotes or
// trailing separators, so a stored text that differs only in these leaves the process Path
// untouched and is not reported.
TEST_F(PersistedEnvironmentTest, PathIsMergedEntryByEntry) {
    // In the removal row the process has "/m1;/m2;/own;/m3" and the store drops /m2. The stored
    // entries /m1 and /m3 come out in stored order and /own, which stood behind a stored entry,
    // follows them: "/m1;/m3;/own". An /own in front of the first stored entry stays in front. In
    // the duplicates row "/u1;/M2" adds only /u1, because /M2 equals the machine's /m2.
    RunCases({
        {"an entry appended to the user Path goes to the end",
         {Str("Path", "/m1")},
         {Str("Path", "/u1")},
         {{"Path", "/m1;/u1"}},
         {Str("Path", "/m1")},
         {Str("Path", "/u1;/u2")},
         {{"Path", "/m1;/u1;/u2"}},
         {"Path"}},
        {"the program's own first entry stays first",
         {Str("Path", "/m1")},
         {Str("Path", "/u1")},
         {{"Path", "/own;/m1;/u1"}},
         {Str("Path", "/m1")},
         {Str("Path", "/u1;/u2")},
         {{"Path", "/own;/m1;/u1;/u2"}},
         {"Path"}},
        {"an inserted entry takes its stored place, the process keeps its letter case",
         {Str("Path", "/opt/A;/opt/B")},
         {},
         {{"Path", "/opt/a;/opt/B"}},
         {Str("Path", "/opt/A;/opt/X;/opt/B")},
         {},
         {{"Path", "/opt/a;/opt/X;/opt/B"}},
         {"Path"}},
        {"a trailing separator or other letter case is no change",
         {Str("Path", "/opt/tool;/opt/b")},
         {},
         {{"Path", "/opt/tool;/opt/b"}},
         {Str("Path", "/OPT/Tool/;/opt/b//")},
         {},
         {{"Path", "/opt/tool;/opt/b"}},
         {}},
        {"surrounding quotes and blanks are no change",
         {Str("Path", "/opt/tool")},
         {},
         {{"Path", "/opt/tool"}},
         {Str("Path", " \"/opt/tool\" ")},
         {},
         {{"Path", "/opt/tool"}},
         {}},
        {"a removed entry leaves, local additions stay",
         {Str("Path", "/m1;/m2;/m3")},
         {},
         {{"Path", "/m1;/m2;/own;/m3"}},
         {Str("Path", "/m1;/m3")},
         {},
         {{"Path", "/m1;/m3;/own"}},
         {"Path"}},
        {"a stored entry the process already had is not added twice",
         {Str("Path", "/m1")},
         {},
         {{"Path", "/own;/m1"}},
         {Str("Path", "/m1;/own")},
         {},
         {{"Path", "/own;/m1"}},
         {}},
        {"machine entries come before user entries, duplicates once",
         {Str("Path", "/m1")},
         {},
         {{"Path", "/m1"}},
         {Str("Path", "/m1;/m2")},
         {Str("Path", "/u1;/M2")},
         {{"Path", "/m1;/m2;/u1"}},
         {"Path"}},
        {"an expandable Path follows a variable changed in the same refresh",
         {Str("VKZT_TOOLS", "/t1")},
         {Exp("Path", "%VKZT_TOOLS%/bin;/u1")},
         {{"VKZT_TOOLS", "/t1"}, {"Path", "/own;/t1/bin;/u1"}},
         {Str("VKZT_TOOLS", "/t2")},
         {Exp("Path", "%VKZT_TOOLS%/bin;/u1")},
         {{"VKZT_TOOLS", "/t2"}, {"Path", "/own;/t2/bin;/u1"}},
         {"VKZT_TOOLS", "Path"}},
        {"every stored entry gone",
         {Str("Path", "/m1")},
         {Str("Path", "/u1")},
         {{"Path", "/m1;/u1;/own"}},
         {},
         {},
         {{"Path", "/own"}},
         {"Path"}},
    });
}

// A process variable follows the store only while it still holds what the baseline stored for it,
// or is absent where the baseline had nothing. With "stored" as baseline and "mine" in the
// process, a new stored value is ignored. The same rule decides deletions: "v" is removed when its
// stored value goes, "changed" is kept.
TEST_F(PersistedEnvironmentTest, VariablesChangeOnlyWhereTheProcessKeptTheStoredValue) {
    // Expandable values are worked out from the new state, so VKZT_BIN moves from "/h1/bin" to
    // "/h2/bin" although its own stored text is the same. A value naming itself is extended only
    // once: "%VKZT_SELF%;b" over "a" gives "a;b", not "a;b;b". A user value that names itself
    // builds on the machine's value, giving "m;u".
    RunCases({
        {"a new stored variable arrives", {}, {}, {}, {Str("VKZT_NEW", "1")}, {}, {{"VKZT_NEW", "1"}}, {"VKZT_NEW"}},
        {"a value the program set itself is kept",
         {Str("VKZT_SET", "stored")},
         {},
         {{"VKZT_SET", "mine"}},
         {Str("VKZT_SET", "stored again")},
         {},
         {{"VKZT_SET", "mine"}},
         {}},
        {"a variable the program created before it was stored is kept",
         {},
         {},
         {{"VKZT_MINE", "mine"}},
         {},
         {Str("VKZT_MINE", "stored")},
         {{"VKZT_MINE", "mine"}},
         {}},
        {"a deleted stored variable is deleted from the process",
         {Str("VKZT_GONE", "v")},
         {},
         {{"VKZT_GONE", "v"}},
         {},
         {},
         {{"VKZT_GONE", std::nullopt}},
         {"VKZT_GONE"}},
        {"a deleted stored variable the program changed is kept",
         {Str("VKZT_GONE", "v")},
         {},
         {{"VKZT_GONE", "changed"}},
         {},
         {},
         {{"VKZT_GONE", "changed"}},
         {}},
        {"the user's value wins over the machine's",
         {Str("VKZT_BOTH", "machine")},
         {},
         {{"VKZT_BOTH", "machine"}},
         {Str("VKZT_BOTH", "machine")},
         {Str("VKZT_BOTH", "user")},
         {{"VKZT_BOTH", "user"}},
         {"VKZT_BOTH"}},
        {"a new expandable value sees the new value of the variable it names",
         {Str("VKZT_BASE", "/b1")},
         {},
         {{"VKZT_BASE", "/b1"}},
         {Str("VKZT_BASE", "/b2")},
         {Exp("VKZT_DERIVED", "%VKZT_BASE%/x")},
         {{"VKZT_BASE", "/b2"}, {"VKZT_DERIVED", "/b2/x"}},
         {"VKZT_BASE", "VKZT_DERIVED"}},
        {"an unchanged expandable value follows a changed variable",
         {Str("VKZT_HOME", "/h1"), Exp("VKZT_BIN", "%VKZT_HOME%/bin")},
         {},
         {{"VKZT_HOME", "/h1"}, {"VKZT_BIN", "/h1/bin"}},
         {Str("VKZT_HOME", "/h2"), Exp("VKZT_BIN", "%VKZT_HOME%/bin")},
         {},
         {{"VKZT_HOME", "/h2"}, {"VKZT_BIN", "/h2/bin"}},
         {"VKZT_BIN", "VKZT_HOME"}},
        {"an unchanged expandable value whose inputs stay is not reported",
         {Str("VKZT_HOME", "/h1"), Exp("VKZT_BIN", "%VKZT_HOME%/bin")},
         {},
         {{"VKZT_HOME", "/h1"}, {"VKZT_BIN", "/h1/bin"}},
         {Str("VKZT_HOME", "/h1"), Exp("VKZT_BIN", "%VKZT_HOME%/bin"), Str("VKZT_OTHER", "o")},
         {},
         {{"VKZT_BIN", "/h1/bin"}, {"VKZT_OTHER", "o"}},
         {"VKZT_OTHER"}},
        {"a reference to an unknown variable stays as written",
         {},
         {},
         {},
         {Exp("VKZT_REF", "%VKZT_UNKNOWN%/x%")},
         {},
         {{"VKZT_REF", "%VKZT_UNKNOWN%/x%"}, {"VKZT_UNKNOWN", std::nullopt}},
         {"VKZT_REF"}},
        {"a value that names itself extends the value it had once",
         {Str("VKZT_SELF", "a")},
         {},
         {{"VKZT_SELF", "a"}},
         {Exp("VKZT_SELF", "%VKZT_SELF%;b")},
         {},
         {{"VKZT_SELF", "a;b"}},
         {"VKZT_SELF"}},
        {"a user value that names itself extends the machine's",
         {Str("VKZT_OWN", "m")},
         {},
         {{"VKZT_OWN", "m"}},
         {Str("VKZT_OWN", "m")},
         {Exp("vkzt_own", "%VKZT_OWN%;u")},
         {{"VKZT_OWN", "m;u"}},
         {"vkzt_own"}},
        {"a stored name in other letter case changes the process's variable",
         {Str("Vkzt_Case", "1")},
         {},
         {{"VKZT_CASE", "1"}},
         {Str("Vkzt_Case", "2")},
         {},
         {{"VKZT_CASE", "2"}},
         {"Vkzt_Case"}},
    });
}

TEST_F(PersistedEnvironmentTest, VariablesReferringToEachOtherStopAfterEightPasses) {
    auto a = SetProcess("VKZT_A", std::nullopt);
    auto b = SetProcess("VKZT_B", std::nullopt);
    Store({}, {});
    // Records an empty baseline, so that both variables count as newly stored in the next refresh.
    PersistedEnvironment::Refresh();
    Store({Exp("VKZT_A", "a%VKZT_B%"), Exp("VKZT_B", "b%VKZT_A%")}, {});
    // Each name is reported once, although its value is rewritten in several passes.
    EXPECT_EQ(Sorted(PersistedEnvironment::Refresh()), (std::vector<std::string>{"VKZT_A", "VKZT_B"}));
    // Each pass wraps the other's value once more; the expansion ends, however deep it got.
    const auto value = Lumapak::Platform::GetProcessVariable("VKZT_A");
    // An ASSERT, because the lines below dereference the value.
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->starts_with("abab"));
    // The bound is loose on purpose: it proves that the growth stops without tying the test to an
    // exact length.
    EXPECT_LT(value->size(), 64u);
}

TEST_F(PersistedEnvironmentTest, AnUnreadableMachineEnvironmentChangesNothingAndKeepsTheBaseline) {
    // The process value equals the stored one, so the variable counts as following the store and a
    // later change may reach it.
    auto var = SetProcess("VKZT_V", "1");
    Store({Str("VKZT_V", "1")}, {});
    PersistedEnvironment::Refresh();

    VkzTest::WriteFile(Lumapak::Platform::StoredEnvironmentFile(EnvironmentHive::Machine), "{ not json");
    // If the broken file were read as an empty environment, VKZT_V would look deleted from the
    // store and would be removed from the process.
    EXPECT_TRUE(PersistedEnvironment::Refresh().empty());
    EXPECT_TRUE(Logged("Could not read the environment from HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\"
                       "Control\\Session Manager\\Environment: ",
                       Lumapak::Core::Logging::LevelWarn));

    // The next good read is compared with the state before the failure.
    Store({Str("VKZT_V", "2")}, {});
    // The process still holds "1" and so does the kept baseline, so the new "2" is applied. Had
    // the failed read replaced the baseline with nothing, "1" would pass for the program's own
    // value and stay.
    EXPECT_EQ(PersistedEnvironment::Refresh(), std::vector<std::string>{"VKZT_V"});
    EXPECT_EQ(Lumapak::Platform::GetProcessVariable("VKZT_V"), "2");
}

TEST_F(PersistedEnvironmentTest, AMissingUserEnvironmentIsEmptyAndOddValuesAreSkipped) {
    // The subfolder was never created, so there is no user file to read. That counts as an empty
    // environment, unlike the damaged machine file, which makes the whole refresh do nothing.
    Lumapak::Platform::SetStoredEnvironmentFolder(EnvironmentHive::User, store_.Path() / "nowhere");
    // Only the machine hive is written, since Store would write the user hive as well. Of the four
    // values just VKZT_OK is usable: one has no name, one has "=" in its name, which separates
    // name and value in an environment block, and one is of a kind that is not text.
    ASSERT_FALSE(Lumapak::Platform::WriteStoredEnvironment(EnvironmentHive::Machine,
                                                           {Str("VKZT_OK", "1"),
                                                            Str("", "empty name"),
                                                            Str("VKZT=X", "equals"),
                                                            {"VKZT_NUMBER", StoredValueKind::Other, "1"}}));
    const auto snapshot = PersistedEnvironment::Capture();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->User.empty());
    const PersistedEnvironment::ValueMap machine{{"VKZT_OK", {"1", false}}};
    EXPECT_EQ(snapshot->Machine, machine);
    // Lookups in the map ignore letter case, which is how a user's "vkzt_own" can replace a
    // machine's "VKZT_OWN".
    EXPECT_EQ(snapshot->Machine.count("vkzt_ok"), 1u);
}

// Blanks, quotes and trailing separators are stripped before the comparison, but a text of three
// characters keeps its separator. So "C:\" stays distinct from "C:", which on Windows means the
// current directory of that drive, and by the same rule "/a/" differs from "/a" while "/ab/"
// equals "/ab".
TEST(PathEntryComparer, NormalisesBeforeComparingIgnoringCase) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"C:\\Tools\\", "c:\\tools", true},
        {"C:\\", "C:", false},
        {"C:\\", "c:\\", true},
        {" \"/opt/x\" ", "/opt/x", true},
        {"\"/opt/x/\"", "/OPT/X", true},
        {"/opt/x", "/opt/y", false},
        {"/a/", "/a", false},
        {"/ab/", "/ab", true},
        {"\"\"", "", true},
    };
    const PersistedEnvironment::PathEntryComparer same;
    for (const auto& c : cases) {
        EXPECT_EQ(same(c.a, c.b), c.same) << c.a << " | " << c.b;
        // Equal entries must have equal hashes, or a hash container would miss duplicates.
        // Different entries may share a hash, so nothing is checked for them.
        if (c.same) {
            EXPECT_EQ(same.Hash(c.a), same.Hash(c.b)) << c.a;
        }
    }
}

// A "%" that does not open a known reference stays as text, and the scan goes on right behind it,
// so a closing "%" may open the next reference. In "%B%A%" B is unknown, "%B" is copied, and the
// "%" after it starts "%A%", giving "%B1".
TEST(PersistedEnvironmentExpand, ReplacesKnownReferencesOnly) {
    const auto lookup = [](std::string_view name) -> std::optional<std::string> {
        if (name == "A")
            return std::string("1");
        // An empty value is still a known one: "%EMPTY%x" becomes "x", whereas a nullopt would
        // leave the reference in place.
        if (name == "EMPTY")
            return std::string();
        return std::nullopt;
    };
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"%A%", "1"},   {"x%A%y%A%", "x1y1"}, {"%B%A%", "%B1"}, {"%%A%", "%1"},
        {"50%", "50%"}, {"%EMPTY%x", "x"},    {"%A", "%A"},     {"%B%%A%", "%B%1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PersistedEnvironment::Expand(c.text, lookup), c.expanded) << c.text;
    }
}

TEST_F(PersistedEnvironmentTest, ChildEnvironmentGetsMachineThenUserValues) {
    // VKZT_ROOT is not stored anywhere, so the stored "%VKZT_ROOT%/bin" can be resolved only from
    // the process's own variables.
    auto home = SetProcess("VKZT_ROOT", "/root-of-tools");
    auto path = SetProcess("Path", "/process/bin");
    auto kept = SetProcess("VKZT_PROCESS_ONLY", "p");
    // The two hives combine in different ways. The user's VKZT_PLAIN replaces the machine's, while
    // VKZT_LIST, whose machine value holds a ";", is extended to "a;b;c".
    Store({Exp("Path", "/m1;%VKZT_ROOT%/bin"), Str("VKZT_PLAIN", "machine"), Str("VKZT_LIST", "a;b")},
          {Str("Path", "/u1"), Str("VKZT_PLAIN", "user"), Str("VKZT_LIST", "c"), Str("VKZT_EMPTY_LIST", "")});

    auto block = Lumapak::Platform::ProcessEnvironmentBlock();
    // Set in the block alone, to show that an empty user value clears a list and does not leave
    // "x;y" or a dangling separator.
    block["VKZT_EMPTY_LIST"] = "x;y";
    Lumapak::Core::CoreTools::UpdateEnvironmentVariables(block);

    // The process's "/process/bin" is gone: as the machine stores a Path, the child's path is
    // built from the stored values only.
    EXPECT_EQ(Lumapak::Platform::GetBlockVariable(block, "Path"), "/m1;/root-of-tools/bin;/u1");
    // One search path variable, in the system's spelling of it.
    EXPECT_EQ(std::count_if(block.begin(), block.end(),
                            [](const auto& entry) { return Lumapak::Platform::IsSearchPathVariable(entry.first); }),
              1);
    EXPECT_EQ(block["VKZT_PLAIN"], "user");
    EXPECT_EQ(block["VKZT_LIST"], "a;b;c");
    EXPECT_EQ(block["VKZT_EMPTY_LIST"], "");
    // A variable that neither hive stores passes through unchanged.
    EXPECT_EQ(block["VKZT_PROCESS_ONLY"], "p");
}

// With no machine Path to start from, the Path already in the block is kept and the user's entries
// are added behind it. Dropping it here would leave the child without the system's directories.
TEST_F(PersistedEnvironmentTest, ChildEnvironmentExtendsTheProcessPathWhenTheMachineStoresNone) {
    auto path = SetProcess("Path", "/usr/bin;/bin");
    Store({}, {Str("Path", "/home/tools")});
    Lumapak::Platform::EnvironmentBlock block = Lumapak::Platform::ProcessEnvironmentBlock();
    Lumapak::Core::CoreTools::UpdateEnvironmentVariables(block);
    EXPECT_EQ(Lumapak::Platform::GetBlockVariable(block, "Path"), "/usr/bin;/bin;/home/tools");

    // A fresh start info has no variables set by the test, yet the result holds the process Path
    // too, so this overload also starts from the process environment.
    Lumapak::Platform::ProcessStartInfo start;
    EXPECT_EQ(Lumapak::Platform::GetBlockVariable(
                  Lumapak::Core::CoreTools::UpdateEnvironmentVariables(start).Environment(), "Path"),
              "/usr/bin;/bin;/home/tools");
}

} // namespace
