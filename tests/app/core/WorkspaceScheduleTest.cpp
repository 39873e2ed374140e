// The schedule tick: the interval rule, the interval check with its optional automatic updates,
// the daily run at the update time, and ticks that neither overlap nor pile up.

#include "FakeTool.h"
#include "Lumapak/Core/Errors.h"
#include "ManagerSetSupport.h"
#include "ReferenceManager.h"
#include "VKZ/UpdateManager/Core/BackgroundCheckSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace WorkspaceTest {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using Core::BackgroundCheckSchedule;
using Core::InventoryRow;
using Core::PackagePolicy;
using Lumapak::Core::Text::DateTimeOffset;
using Lumapak::Core::Text::UtcTicks;

// The local time at the fixture clock's offset (+01:00).
DateTimeOffset At(year_month_day date, hours h, minutes m = 0min) {
    return DateTimeOffset(UtcTicks(sys_days(date) + h + m - 1h), 60min);
}
constexpr year_month_day Dec27 = 2026y / December / 27;
constexpr year_month_day Dec28 = 2026y / December / 28;

// Waits in real time, at most ten seconds, until the condition holds.
bool Eventually(const std::function<bool()>& condition) {
    const auto limit = steady_clock::now() + 10s;
    while (!condition()) {
        if (steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(BackgroundCheckScheduleTest, OnlyIntervalsFrom15MinutesToSevenDaysFallDue) {
    const auto now = At(Dec27, 12h);
    const auto back = [&](minutes ago) { return std::optional(DateTimeOffset(now.Instant() - ago, 0min)); };
    const struct {
        std::int32_t minutes;
        std::optional<DateTimeOffset> last;
        bool due;
    } cases[] = {
        {14, std::nullopt, false},    {15, std::nullopt, true},      {10080, std::nullopt, true},
        {10081, std::nullopt, false}, {-15, std::nullopt, false},    {15, back(15min), true},
        {15, back(14min), false},     {10080, back(10080min), true}, {10080, back(10079min), false},
        {14, back(10000min), false},  {240, back(-1min), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BackgroundCheckSchedule::IsDue(now, c.last, c.minutes), c.due)
            << c.minutes << " minutes, last " << (c.last ? c.last->ToIsoString() : "none");
    }
}

// Workspaces over the reference manager, whose tool lists "app", "held", "skipped", "excluded" and
// "major" with an update each, under the German culture.
class ScheduleTest : public ManagerSetFixture {
protected:
    ScheduleTest() : path_("PATH", VkzTest::SearchPathWith(tool_.Folder())), culture_("LC_ALL", "de_DE.UTF-8") {
        tool_.Answer("--version", "1.0\n");
        std::string installed;
        std::string updates;
        for (const char* id : {"app", "held", "skipped", "excluded", "major"}) {
            installed += std::string(id) + "|" + id + "|1.0|\n";
            updates += std::string(id) + "|" + id + "|1.0|" + (std::string(id) == "major" ? "2.0" : "1.1") + "\n";
        }
        tool_.Answer("installed", installed);
        tool_.Answer("updates", updates);
        UseTable({FixedRow("Windows", std::make_shared<EngineTest::ReferenceManager>())});
    }

    // An initialised workspace on `folder` whose state `arrange` set up first.
    std::unique_ptr<TestWorkspace> OpenIn(const std::filesystem::path& folder,
                                          const std::function<void(Core::WorkspaceState&)>& arrange) {
        auto workspace = std::make_unique<TestWorkspace>(folder);
        {
            auto state = workspace->LockState();
            arrange(*state);
        }
        workspace->InitializeAsync().Get();
        return workspace;
    }

    // Scans once and gives every listed update row a policy: "app" automatic, "held" manual,
    // "skipped" automatic with its offered version skipped, "excluded" automatic but excluded and
    // "major" automatic with major versions held.
    static void StagePolicies(TestWorkspace& workspace) {
        workspace.ScanAsync({}, false).Get();
        for (const auto& row : *workspace.Updates()) {
            const auto id = row.Package()->Id();
            workspace.ChangePolicy(row, [&](PackagePolicy& policy) {
                policy.AutomaticUpdates = id != "held";
                policy.Excluded = id == "excluded";
                policy.HoldMajorVersions = id == "major";
                if (id == "skipped") {
                    policy.SkippedVersions.Add("1.1");
                }
            });
        }
    }

    // Scans so far: only a scan lists the updates (a run's verification lists the installed packages).
    int Scans() const { return tool_.CallCount("updates"); }
    // The packages the tool was asked to update, in call order.
    std::vector<std::string> Updated() const {
        std::vector<std::string> ids;
        for (const auto& call : tool_.Calls()) {
            if (call.starts_with("update ")) {
                ids.push_back(call.substr(7));
            }
        }
        return ids;
    }

    EngineTest::FakeTool tool_;
    VkzTest::ScopedEnv path_;
    VkzTest::ScopedEnv culture_;
};

using Ids = std::vector<std::string>;

// The interval check scans one interval after the workspace's creation, then one interval after
// each scan's check time; an interval outside 15 to 10080 minutes never scans.
TEST_F(ScheduleTest, TheIntervalCheckScansWhenTheIntervalHasPassed) {
    for (const std::int32_t interval : {15, 240, 10080, 14, 10081}) {
        SCOPED_TRACE(interval);
        const VkzTest::TempDir folder;
        const auto workspace =
            OpenIn(folder.Path(), [&](Core::WorkspaceState& state) { state.CheckIntervalMinutes = interval; });
        const bool valid = interval >= 15 && interval <= 10080;
        const int before = Scans();
        const auto tick = [&](minutes step) {
            clock_.Advance(step);
            EXPECT_TRUE(workspace->TickAsync(workspace->LocalNow()).Get());
            return Scans() - before;
        };
        EXPECT_EQ(tick(minutes(interval) - 1min), 0) << "not yet: counted from the creation";
        EXPECT_EQ(tick(1min), valid ? 1 : 0);
        EXPECT_EQ(workspace->State()->Snapshot().LastCheck.has_value(), valid);
        EXPECT_EQ(tick(minutes(interval) - 1min), valid ? 1 : 0) << "counted from the check time now";
        EXPECT_EQ(tick(1min), valid ? 2 : 0);
        EXPECT_TRUE(Updated().empty()) << "updating after the check is off";
    }
}

// With updates after the interval check, the check's scan is followed by the allowed automatic
// updates and one more scan.
TEST_F(ScheduleTest, TheIntervalCheckUpdatesOnlyAllowedAutomaticRows) {
    const auto workspace = OpenIn(folder_.Path(), [](Core::WorkspaceState& state) {
        state.CheckIntervalMinutes = 15;
        state.UpdateProgramsAfterIntervalCheck = true;
    });
    StagePolicies(*workspace);
    clock_.Advance(15min);
    EXPECT_TRUE(workspace->TickAsync(workspace->LocalNow()).Get());
    EXPECT_EQ(Updated(), Ids{"app"});
    EXPECT_EQ(Scans(), 3) << "the staging scan, the check's and the one after the update";
    ASSERT_EQ(workspace->History().size(), 1U);
    EXPECT_EQ(workspace->History().back().PackageId, "app");
}

// The daily run: nothing before the update time, one run at or after it with the date recorded,
// nothing more on that date, again on the next; only the allowed automatic rows are updated.
TEST_F(ScheduleTest, TheDailyRunUpdatesOncePerDateAtTheUpdateTime) {
    const auto workspace = OpenIn(folder_.Path(), [](Core::WorkspaceState& state) {
        state.CheckIntervalMinutes = 0;
        state.ScheduledUpdatesEnabled = true;
        state.UpdateTime = "18:00";
    });
    StagePolicies(*workspace);
    const auto tick = [&](DateTimeOffset at) { EXPECT_TRUE(workspace->TickAsync(at).Get()); };

    tick(At(Dec27, 17h, 59min));
    EXPECT_TRUE(Updated().empty());
    EXPECT_FALSE(workspace->State()->Snapshot().LastScheduledUpdateDate);

    tick(At(Dec27, 18h));
    EXPECT_EQ(Updated(), Ids{"app"});
    EXPECT_EQ(Scans(), 2) << "the run is verified by a scan";
    EXPECT_EQ(Core::StateStore(folder_.Path()).Load().LastScheduledUpdateDate, Dec27) << "saved";

    tick(At(Dec27, 23h, 59min));
    EXPECT_EQ(Updated(), Ids{"app"});

    tick(At(Dec28, 18h, 30min));
    EXPECT_EQ(Updated(), (Ids{"app", "app"}));
    EXPECT_EQ(workspace->State()->Snapshot().LastScheduledUpdateDate, Dec28);
    EXPECT_EQ(Scans(), 3);
}

// The date is recorded and saved before the first update starts, so an interrupted run is not
// repeated that day; a tick meanwhile does nothing and says so.
TEST_F(ScheduleTest, TheDailyRunIsRecordedBeforeItRunsAndTicksNeverOverlap) {
    const auto workspace = OpenIn(folder_.Path(), [](Core::WorkspaceState& state) {
        state.CheckIntervalMinutes = 15;
        state.ScheduledUpdatesEnabled = true;
        state.UpdateTime = "8:00";
    });
    StagePolicies(*workspace);
    tool_.Gate("update app");
    auto running = workspace->TickAsync(At(Dec27, 10h));
    ASSERT_TRUE(Eventually([&] { return tool_.CallCount("update app") == 1; }));
    EXPECT_EQ(Core::StateStore(folder_.Path()).Load().LastScheduledUpdateDate, Dec27);

    clock_.Advance(60min);
    EXPECT_FALSE(workspace->TickAsync(workspace->LocalNow()).Get()) << "the first tick still runs";
    tool_.Go("update app");
    EXPECT_TRUE(running.Get());
    EXPECT_EQ(Updated(), Ids{"app"});
    EXPECT_EQ(Scans(), 2) << "the skipped tick left no scan behind";
    clock_.Advance(15min);
    EXPECT_TRUE(workspace->TickAsync(workspace->LocalNow()).Get()) << "the next tick runs";
    EXPECT_EQ(Scans(), 3) << "its interval check";
    EXPECT_EQ(Updated(), Ids{"app"});
}

// An interval scan skipped because another task holds the scan gate leaves the check time alone,
// so the next tick scans; updates after the check start on the previous rows meanwhile.
TEST_F(ScheduleTest, AScanSkippedForATakenGateIsDueAgainAtTheNextTick) {
    const auto workspace = OpenIn(folder_.Path(), [](Core::WorkspaceState& state) { state.CheckIntervalMinutes = 15; });
    StagePolicies(*workspace);
    const auto checked = workspace->State()->Snapshot().LastCheck;
    clock_.Advance(15min);
    {
        auto scan = workspace->TakeScanGate();
        EXPECT_TRUE(workspace->TickAsync(workspace->LocalNow()).Get());
    }
    EXPECT_EQ(Scans(), 1) << "skipped";
    EXPECT_EQ(workspace->State()->Snapshot().LastCheck, checked);
    EXPECT_TRUE(workspace->TickAsync(workspace->LocalNow()).Get());
    EXPECT_EQ(Scans(), 2) << "due again";

    workspace->LockState()->UpdateProgramsAfterIntervalCheck = true;
    clock_.Advance(15min);
    {
        auto scan = workspace->TakeScanGate();
        auto tick = workspace->TickAsync(workspace->LocalNow());
        ASSERT_TRUE(Eventually([&] { return workspace->Queue().size() == 1; })) << "the update of the previous rows";
        EXPECT_EQ(Scans(), 2);
        scan.Release();
        EXPECT_TRUE(tick.Get());
    }
    EXPECT_EQ(Updated(), Ids{"app"});
    EXPECT_EQ(Scans(), 3) << "the scan after the update";
}

// Ticks missed for three days coalesce: one tick scans once for the interval and updates once for
// the daily run, and the next tick finds nothing due.
TEST_F(ScheduleTest, MissedTicksCoalesceIntoOne) {
    const auto workspace = OpenIn(folder_.Path(), [](Core::WorkspaceState& state) {
        state.CheckIntervalMinutes = 240;
        state.ScheduledUpdatesEnabled = true;
        state.LastScheduledUpdateDate = 2026y / December / 26;
    });
    StagePolicies(*workspace);
    clock_.Advance(days(3) + 10h);
    const auto now = workspace->LocalNow();
    EXPECT_TRUE(workspace->TickAsync(now).Get());
    EXPECT_EQ(Scans(), 3) << "the staging scan, one interval scan and the run's scan";
    EXPECT_EQ(Updated(), Ids{"app"});
    EXPECT_EQ(workspace->State()->Snapshot().LastScheduledUpdateDate, 2026y / December / 30);

    EXPECT_TRUE(workspace->TickAsync(now).Get());
    EXPECT_EQ(Scans(), 3);
    EXPECT_EQ(Updated(), Ids{"app"});
}

// A daily run without an allowed automatic update, or with an update time that does not parse,
// updates nothing and does not scan; only the first records the date.
TEST_F(ScheduleTest, ADailyRunWithoutRowsOrWithoutAValidTimeDoesNotScan) {
    for (const char* time : {"18:00", "25:00", ""}) {
        SCOPED_TRACE(time);
        const VkzTest::TempDir folder;
        const auto workspace = OpenIn(folder.Path(), [&](Core::WorkspaceState& state) {
            state.CheckIntervalMinutes = 0;
            state.ScheduledUpdatesEnabled = true;
            state.UpdateTime = time;
        });
        workspace->ScanAsync({}, false).Get();
        const int before = Scans();
        EXPECT_TRUE(workspace->TickAsync(At(Dec27, 20h)).Get());
        EXPECT_EQ(Scans(), before);
        EXPECT_TRUE(Updated().empty());
        const auto recorded = std::string(time) == "18:00" ? std::optional(Dec27) : std::nullopt;
        EXPECT_EQ(Core::StateStore(folder.Path()).Load().LastScheduledUpdateDate, recorded);
    }
}

// A refusal before queueing ends the tick's updates with the error, and the next tick runs.
TEST_F(ScheduleTest, ARefusedRunEndsTheTickAndFreesTheNextOne) {
    const auto workspace = OpenIn(folder_.Path(), [](Core::WorkspaceState& state) {
        state.CheckIntervalMinutes = 0;
        state.ScheduledUpdatesEnabled = true;
    });
    StagePolicies(*workspace);
    const auto rows = workspace->Updates();
    const auto app =
        std::find_if(rows->begin(), rows->end(), [](const InventoryRow& row) { return row.Package()->Id() == "app"; });
    ASSERT_NE(app, rows->end());
    workspace->AddToQueue(
        std::make_shared<Core::QueueItem>(app->Package(), "Windows", Core::VkzWorkspace::OperationType::Update));

    EXPECT_THROW((void)workspace->TickAsync(At(Dec27, 18h)).Get(), Lumapak::Core::InvalidOperationError);
    EXPECT_TRUE(Updated().empty());
    EXPECT_EQ(workspace->State()->Snapshot().LastScheduledUpdateDate, Dec27) << "recorded before the refusal";
    EXPECT_TRUE(workspace->TickAsync(At(Dec27, 18h, 1min)).Get());
}

// A save that fails inside a scan, a run or the daily tick reaches the caller; the change stays in
// memory, both gates (and the tick) are free again, and the next save writes it.
TEST_F(ScheduleTest, AFailedSaveReachesTheCallerAndTheNextSaveWritesWhatWasKept) {
    struct Case {
        const char* name;
        std::function<void(TestWorkspace&)> act;
        // What the workspace kept in memory, as found in a state.
        std::function<void(const Core::WorkspaceState&)> kept;
    };
    const std::vector<Case> cases{
        {"scan", [&](TestWorkspace& workspace) { workspace.ScanAsync({}, false).Get(); },
         [&](const Core::WorkspaceState& state) {
             ASSERT_TRUE(state.LastCheck);
             EXPECT_EQ(state.LastCheck->Instant(), clock_.UtcNow());
         }},
        {"run",
         [&](TestWorkspace& workspace) {
             const auto rows = workspace.Updates();
             const auto app = std::find_if(rows->begin(), rows->end(),
                                           [](const InventoryRow& row) { return row.Package()->Id() == "app"; });
             ASSERT_NE(app, rows->end());
             (void)workspace.RunAsync(*app, Core::VkzWorkspace::OperationType::Update, std::nullopt, false).Get();
         },
         [&](const Core::WorkspaceState& state) {
             ASSERT_EQ(state.History.size(), 1U);
             EXPECT_EQ(state.History[0].PackageId, "app");
         }},
        {"daily tick", [&](TestWorkspace& workspace) { (void)workspace.TickAsync(At(Dec27, 18h)).Get(); },
         [&](const Core::WorkspaceState& state) { EXPECT_EQ(state.LastScheduledUpdateDate, Dec27); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VkzTest::TempDir folder;
        const bool daily = std::string_view(c.name) == "daily tick";
        const auto workspace = OpenIn(folder.Path(), [&](Core::WorkspaceState& state) {
            state.CheckIntervalMinutes = 0;
            state.ScheduledUpdatesEnabled = daily;
        });
        StagePolicies(*workspace);
        clock_.Advance(1min);
        // A folder that is not empty cannot be replaced by the saved file.
        const auto path = Core::StateStore(folder.Path()).StatePath();
        std::filesystem::remove(path);
        std::filesystem::create_directories(path / "in-the-way");

        EXPECT_THROW(c.act(*workspace), Lumapak::Core::FileError);
        c.kept(workspace->State()->Snapshot());
        EXPECT_TRUE(workspace->TakeOperationGateFor(0s)) << "the operation gate is free";
        EXPECT_TRUE(workspace->TakeScanGateFor(0s)) << "the scan gate is free";
        EXPECT_FALSE(workspace->IsScanning());

        const auto updated = Updated().size();
        EXPECT_TRUE(workspace->TickAsync(At(Dec27, 18h, 1min)).Get()) << "the next tick is not skipped";
        EXPECT_EQ(Updated().size(), updated) << "the daily run's date is kept: not again on that date";

        std::filesystem::remove_all(path);
        workspace->ScanAsync({}, false).Get();
        c.kept(Core::StateStore(folder.Path()).Load());
    }
}

} // namespace
} // namespace WorkspaceTest
