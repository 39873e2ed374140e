/*
 * Pins what the workspace state promises its users: the defaults of a new state, the bounded
 * history, how its records compare and print, and the order the text-keyed collections keep. Each
 * case builds its own values in memory and shares nothing with the others, so they can run in any
 * order.
 */
#include "VKZ/UpdateManager/Core/WorkspaceState.h"

#include <gtest/gtest.h>

namespace {

using namespace VKZ::UpdateManager::Core;

TEST(WorkspaceStateTest, NewStateHoldsTheDefaults) {
    const WorkspaceState state;
    EXPECT_EQ(state.SchemaVersion, 1);
    EXPECT_TRUE(state.Environments.empty() && state.Policies.empty() && state.PreferredSources.empty() &&
                state.History.empty());
    EXPECT_TRUE(state.CheckOnStartup);
    EXPECT_EQ(state.CheckIntervalMinutes, 240);
    EXPECT_TRUE(state.CheckSelfUpdatesOnStartup && state.SelfUpdateChecksEnabled);
    EXPECT_EQ(state.SelfUpdateCheckIntervalMinutes, 1440);
    // Holds only if both are false, as one true operand makes the whole condition true.
    EXPECT_FALSE(state.ScheduledUpdatesEnabled || state.UpdateProgramsAfterIntervalCheck);
    EXPECT_EQ(state.UpdateTime, "18:00");
    EXPECT_FALSE(state.LastSelfUpdateCheck || state.LastScheduledUpdateDate || state.LastCheck);
    EXPECT_FALSE(state.StartWithWindows);
    EXPECT_TRUE(state.MinimizeToTray);
    EXPECT_FALSE(state.ReduceMotion);
}

// Appends "0" to "500", one entry more than the limit, so exactly the oldest is dropped: "1"
// becomes the front and "500" stays at the back.
TEST(WorkspaceStateTest, HistoryKeepsTheNewest500InOrder) {
    WorkspaceState state;
    for (int i = 0; i < 501; ++i) {
        HistoryEntry entry;
        entry.PackageId = std::to_string(i);
        state.AppendHistory(entry);
    }
    // An assertion that ends the test, because front and back need a non-empty list.
    ASSERT_EQ(state.History.size(), 500u);
    EXPECT_EQ(state.History.front().PackageId, "1");
    EXPECT_EQ(state.History.back().PackageId, "500");
}

TEST(WorkspaceStateTest, HistoryEntriesCompareByValue) {
    HistoryEntry a;
    a.Id = Guid::NewGuid();
    a.Status = "Fehlgeschlagen";
    HistoryEntry b = a;
    EXPECT_EQ(a, b);
    b.Target = HistoryTarget{};
    EXPECT_NE(a, b) << "an absent target equals only an absent one";
    // WithLog returns a changed copy; a itself keeps its log, or this comparison would find them
    // equal.
    EXPECT_NE(a.WithLog("x"), a);
    EXPECT_EQ(a.WithLog("x").Log, "x");
    // The same instant seen at another offset is the same time.
    b = a;
    // b moves one hour past a's instant at offset 0, then a takes that same instant at offset 120,
    // so only the offsets differ.
    b.Time = DateTimeOffset(a.Time.Instant() + std::chrono::hours(1), std::chrono::minutes(0));
    a.Time = DateTimeOffset(b.Time.Instant(), std::chrono::minutes(120));
    EXPECT_EQ(a, b);
}

TEST(WorkspaceStateTest, RecordsPrintTheirMembers) {
    // The empty path prints as nothing, which leaves two spaces before the closing brace.
    EXPECT_EQ((EnvironmentSelection{"python", "C:\\py.exe", ""}).ToString(),
              "EnvironmentSelection { Kind = python, Path = C:\\py.exe, ManifestPath =  }");
    HistoryTarget target{"winget", InstallationContext::Default(), "1.0", ""};
    // rfind from position 0 matches only at the start, so this checks the prefix and leaves the
    // context's own members open.
    EXPECT_EQ(target.ToString().rfind("HistoryTarget { Source = winget, Context = InstallationContext {", 0), 0u);
}

// Setting "b" again changes its value from 1 to 3 but keeps its first place, and the set ignores
// the second "2". GetOrAdd gives a reference, so the assignment stores 4 under "c".
TEST(OrderedCollectionsTest, KeepFirstInsertionOrder) {
    OrderedDictionary<int> dictionary;
    dictionary.Set("b", 1);
    dictionary.Set("a", 2);
    dictionary.Set("b", 3);
    dictionary.GetOrAdd("c") = 4;
    std::vector<std::pair<std::string, int>> entries(dictionary.begin(), dictionary.end());
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, int>>{{"b", 3}, {"a", 2}, {"c", 4}}));
    EXPECT_EQ(dictionary.Find("B"), nullptr) << "keys are case-sensitive";
    OrderedTextSet set{"2", "1", "2"};
    EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()), (std::vector<std::string>{"2", "1"}));
}

} // namespace
