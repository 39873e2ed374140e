#include "Lumapak/PackageEngine/Health/ManagerHealthStore.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;
using Lumapak::Core::Data::CoreData;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::PackageEngine::Enums::ManagerListingKind;
using namespace Lumapak::PackageEngine::Health;
namespace Core = Lumapak::Core;
namespace fs = std::filesystem;

// 2025-03-01T08:15:30.1234567Z
const UtcTime kStart = std::chrono::sys_days{std::chrono::year(2025) / 3 / 1} + 8h + 15min + 30s +
                       std::chrono::microseconds(123456) + 700ns;

template <class E> std::exception_ptr Err(E error) { return std::make_exception_ptr(std::move(error)); }

bool LogContains(std::string_view text, int level) {
    for (const auto& entry : Logger::GetLogs()) {
        if (entry.Severity == level && entry.Content.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A fresh data directory and a manual clock; the store itself is fresh in every test process.
class HealthStoreTest : public ::testing::Test {
protected:
    HealthStoreTest() : clock_(kStart), clockOverride_(clock_) { CoreData::SetDataDirectoryOverride(dir_.Path()); }
    ~HealthStoreTest() override { CoreData::SetDataDirectoryOverride(std::nullopt); }

    fs::path File() const { return dir_ / "ManagerHealth.json"; }
    ManagerListingHealth Health(std::string_view manager, ManagerListingKind kind) const {
        const auto record = ManagerHealthStore::TryGetRecord(manager);
        EXPECT_TRUE(record.has_value()) << manager;
        return record ? (*record)[kind] : ManagerListingHealth{};
    }

    VkzTest::TempDir dir_;
    ManualClock clock_;
    ScopedClockOverride clockOverride_;
};

void Success(std::string_view manager, ManagerListingKind kind, int count = 5) {
    ManagerHealthStore::RecordListing(manager, kind, 10ms, count);
}

void Failure(std::string_view manager, ManagerListingKind kind, const std::string& message = "tool failed") {
    ManagerHealthStore::RecordListing(manager, kind, 10ms, 0, Err(Core::InvalidOperationError(message)));
}

// --- Streaks, counts and durations -----------------------------------------------------------------

TEST_F(HealthStoreTest, FailureStreaksStartAtTheFirstFailureAndEndAtTheNextSuccess) {
    // Each step happens one minute after the previous one; step i is at kStart + i minutes.
    struct Case {
        const char* name;
        std::string steps; // S = success, F = failure
        int consecutive;
        std::optional<int> streakStartStep;
        std::optional<int> lastFailureStep;
        std::optional<int> lastSuccessStep;
    };
    const Case cases[] = {
        {"one failure", "F", 1, 0, 0, std::nullopt},
        {"three failures after a success", "SFFF", 3, 1, 3, 0},
        {"success ends the streak, keeps the last failure", "SFFFS", 0, std::nullopt, 3, 4},
        {"a new streak after a success", "FFSF", 1, 3, 3, 2},
        {"successes only", "SS", 0, std::nullopt, std::nullopt, 1},
    };
    int managerNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string manager = "Manager" + std::to_string(managerNumber++);
        const UtcTime base = clock_.UtcNow();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            if (i > 0) {
                clock_.Advance(1min);
            }
            if (c.steps[i] == 'S') {
                Success(manager, ManagerListingKind::Installed, static_cast<int>(i) + 1);
            } else {
                Failure(manager, ManagerListingKind::Installed, "failure " + std::to_string(i));
            }
        }
        const auto at = [&](std::optional<int> step) -> std::optional<UtcTime> {
            if (!step) {
                return std::nullopt;
            }
            return base + std::chrono::minutes(*step);
        };
        const ManagerListingHealth health = Health(manager, ManagerListingKind::Installed);
        EXPECT_EQ(health.ConsecutiveFailures, c.consecutive);
        EXPECT_EQ(health.FailureStreakStartUtc, at(c.streakStartStep));
        EXPECT_EQ(health.LastFailureUtc, at(c.lastFailureStep));
        EXPECT_EQ(health.LastSuccessUtc, at(c.lastSuccessStep));
        if (c.lastFailureStep) {
            EXPECT_EQ(health.LastFailureReason, "InvalidOperationError: failure " + std::to_string(*c.lastFailureStep));
        } else {
            EXPECT_EQ(health.LastFailureReason, std::nullopt);
        }
        if (c.lastSuccessStep) {
            EXPECT_EQ(health.LastPackageCount, *c.lastSuccessStep + 1);
        }
        clock_.Advance(1h);
    }
}

TEST_F(HealthStoreTest, DurationsAreWholeMillisecondsCutTowardZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double milliseconds;
        std::int64_t stored;
    };
    const Case cases[] = {
        {0.0, 0},
        {1.999, 1},
        {59999.9, 59999},
        {-1.9, -1},
        {nan, 0},
        {9223372036854775808.0, std::numeric_limits<std::int64_t>::max()},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {inf, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        ManagerHealthStore::RecordListing("Durations", ManagerListingKind::Search,
                                          std::chrono::duration<double, std::milli>(c.milliseconds), 1);
        EXPECT_EQ(Health("Durations", ManagerListingKind::Search).RecentDurationsMs.back(), c.stored);
    }
    // Any chrono duration converts; nanoseconds are cut too.
    ManagerHealthStore::RecordListing("Durations", ManagerListingKind::Search, 1'999'999ns, 1);
    EXPECT_EQ(Health("Durations", ManagerListingKind::Search).RecentDurationsMs.back(), 1);
}

TEST_F(HealthStoreTest, OnlyTheTenNewestDurationsAreKept) {
    for (int i = 1; i <= 11; ++i) {
        ManagerHealthStore::RecordListing("Scoop", ManagerListingKind::Updates, std::chrono::milliseconds(i), 0);
        EXPECT_EQ(Health("Scoop", ManagerListingKind::Updates).RecentDurationsMs.size(), std::min(i, 10));
    }
    const std::vector<std::int64_t> newest{2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(Health("Scoop", ManagerListingKind::Updates).RecentDurationsMs, newest);
}

TEST_F(HealthStoreTest, KindsAndNamesAddressTheirOwnEntries) {
    Success("WinGet", ManagerListingKind::Search, 1);
    Success("winget", ManagerListingKind::Installed, 2);
    Success("WINGET", static_cast<ManagerListingKind>(7), 3);
    Success("Pip", ManagerListingKind::Updates, 4);

    const auto record = ManagerHealthStore::TryGetRecord("wInGeT");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->Search.LastPackageCount, 1);
    EXPECT_EQ(record->Installed.LastPackageCount, 2);
    // Every number other than 0 and 1 is the updates listing.
    EXPECT_EQ(record->Updates.LastPackageCount, 3);
    EXPECT_EQ((*record)[static_cast<ManagerListingKind>(-1)].LastPackageCount, 3);
    EXPECT_EQ(ManagerHealthStore::TryGetRecord("Pip")->Updates.LastPackageCount, 4);
    EXPECT_EQ(ManagerHealthStore::TryGetRecord("Pip")->Search, ManagerListingHealth{});
    EXPECT_FALSE(ManagerHealthStore::TryGetRecord("Npm").has_value());
}

TEST_F(HealthStoreTest, FastRepairsAndTimeOutsAreRecordedWithTheListing) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::exception_ptr firstAttempt;
        bool wasTimeout;
    };
    const Case cases[] = {
        {"failure is a time-out", Err(Core::TimeoutError("late")), nullptr, true},
        {"first attempt timed out, retry failed otherwise", Err(Core::IoError("broken pipe")),
         Err(Core::TimeoutError("late")), true},
        {"neither", Err(Core::IoError("broken pipe")), Err(Core::InvalidDataError("bad")), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string manager = "M" + std::to_string(n++);
        ManagerHealthStore::RecordListing(manager, ManagerListingKind::Updates, 1ms, 0, c.failure, c.firstAttempt);
        const auto health = Health(manager, ManagerListingKind::Updates);
        EXPECT_EQ(health.LastFailureWasTimeout, c.wasTimeout);
        EXPECT_EQ(health.LastFailureReason, ManagerHealthStore::Describe(c.failure));
        EXPECT_EQ(health.LastFastRepairUtc.has_value(), c.firstAttempt != nullptr);
        if (c.firstAttempt) {
            EXPECT_EQ(health.LastFastRepairReason, ManagerHealthStore::Describe(c.firstAttempt));
        }
    }

    // A repaired listing that then succeeded: the repair is recorded, no failure, and the time-out
    // flag of the earlier failure stays as it was.
    clock_.Advance(5s);
    ManagerHealthStore::RecordListing("M0", ManagerListingKind::Updates, 1ms, 9, nullptr,
                                      Err(Core::IoError("index locked")));
    const auto health = Health("M0", ManagerListingKind::Updates);
    EXPECT_EQ(health.LastFastRepairUtc, clock_.UtcNow());
    EXPECT_EQ(health.LastFastRepairReason, "IoError: index locked");
    EXPECT_EQ(health.ConsecutiveFailures, 0);
    EXPECT_EQ(health.LastFailureReason, "TimeoutError: late");
    EXPECT_TRUE(health.LastFailureWasTimeout);
    EXPECT_EQ(health.LastPackageCount, 9);
}

TEST_F(HealthStoreTest, ConcurrentListingsLoseNoRecord) {
    constexpr int kThreads = 8;
    constexpr int kFailures = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kFailures; ++i) {
                Failure("Manager" + std::to_string(t % 4), static_cast<ManagerListingKind>(t / 4));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(Health("Manager" + std::to_string(t % 4), static_cast<ManagerListingKind>(t / 4)).ConsecutiveFailures,
                  kFailures);
    }
}

TEST_F(HealthStoreTest, ChangesAreAnnouncedWithTheManagersName) {
    std::vector<std::string> seen;
    auto subscription = ManagerHealthStore::Changed().Subscribe([&](const std::string& name) {
        // Raised outside the store's lock, so a listener may read the store.
        EXPECT_TRUE(ManagerHealthStore::TryGetRecord(name).has_value() || name == "Pip");
        seen.push_back(name);
    });
    Success("WinGet", ManagerListingKind::Installed);
    ManagerHealthStore::NotifyChanged("Pip");
    EXPECT_EQ(seen, (std::vector<std::string>{"WinGet", "Pip"}));
}

// --- Error descriptions and time-outs --------------------------------------------------------------

TEST(HealthDescribeTest, TypeNameMessageRedactedAndUserInfoMasked) {
    Core::Logging::SecretRedaction::Register("s3cr3t-token");
    struct Case {
        std::exception_ptr error;
        const char* described;
    };
    const Case cases[] = {
        {Err(Core::InvalidDataError("bad row")), "InvalidDataError: bad row"},
        {Err(std::runtime_error("plain")), "runtime_error: plain"},
        {Err(std::system_error(std::make_error_code(std::errc::timed_out), "connect")),
         "system_error: connect: Connection timed out"},
        {Err(Core::IoError("token s3cr3t-token refused")), "IoError: token <vertraulich> refused"},
        {Err(Core::IoError("GET https://alice:pa55@repo.example.org/index.json failed")),
         "IoError: GET https://****@repo.example.org/index.json failed"},
        {Err(Core::IoError("ftp://bob@h/a and http://carol:x@k?q=1")), "IoError: ftp://****@h/a and http://****@k?q=1"},
        // Only right after "://" and before any of / ? # or white space.
        {Err(Core::IoError("https://host/path@x")), "IoError: https://host/path@x"},
        {Err(Core::IoError("https://us er@host")), "IoError: https://us er@host"},
        {Err(Core::IoError("https://@host")), "IoError: https://@host"},
        {Err(Core::IoError("mail dave@example.org")), "IoError: mail dave@example.org"},
        {Err(Core::IoError("https://j\xC3\xBCrgen:pw@h")), "IoError: https://****@h"},
        {Err(Core::IoError("https://a\xE3\x80\x80"
                           "b@h")),
         "IoError: https://a\xE3\x80\x80"
         "b@h"},
        // A byte that is no UTF-8 is no white space, even where its value is a white-space code point.
        {Err(Core::IoError("https://a\x85:pw@h")), "IoError: https://****@h"},
        {Err(Core::IoError("https://a\xA0:pw@h")), "IoError: https://****@h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.described);
        EXPECT_EQ(ManagerHealthStore::Describe(c.error), c.described);
    }
}

TEST(HealthTimeoutTest, AListingToolThatRunsOutOfTimeIsRecordedAsATimeOut) {
    VkzTest::TempDir dir;
    CoreData::SetDataDirectoryOverride(dir.Path());
    Lumapak::Platform::ProcessStartInfo start;
    start.FileName = "/bin/sleep";
    start.ArgumentList = {"5"};
    auto run = Lumapak::Core::Processes::ManagedProcessRunner::RunAsync(
        std::make_shared<Lumapak::Platform::Process>(std::move(start)), 200ms, {}, nullptr, 4096);
    std::exception_ptr failure;
    try {
        (void)run.Get();
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    ManagerHealthStore::RecordListing("Pip", ManagerListingKind::Installed, 200ms, 0, failure);
    const auto health = ManagerHealthStore::TryGetRecord("Pip")->Installed;
    EXPECT_TRUE(health.LastFailureWasTimeout);
    EXPECT_EQ(health.LastFailureReason->rfind("TimeoutError: ", 0), 0u) << *health.LastFailureReason;
}

// --- Saving ------------------------------------------------------------------------------------------

TEST_F(HealthStoreTest, ChangesWithinThreeSecondsAreSavedTogetherOnce) {
    Success("WinGet", ManagerListingKind::Installed, 1);
    clock_.Advance(1s);
    Failure("Scoop", ManagerListingKind::Updates);
    EXPECT_EQ(clock_.TimerCount(), 1u);
    clock_.Advance(1999ms);
    EXPECT_FALSE(fs::exists(File()));

    clock_.Advance(1ms); // 3 s after the first change
    ASSERT_TRUE(fs::exists(File()));
    const std::string saved = VkzTest::ReadFile(File());
    EXPECT_NE(saved.find("\"WinGet\""), std::string::npos);
    EXPECT_NE(saved.find("\"Scoop\""), std::string::npos);
    EXPECT_EQ(clock_.TimerCount(), 0u);

    // Nothing unsaved, nothing written.
    fs::remove(File());
    clock_.Advance(1min);
    EXPECT_FALSE(fs::exists(File()));

    // The next change starts the next 3 s.
    Success("Pip", ManagerListingKind::Search);
    clock_.Advance(2999ms);
    EXPECT_FALSE(fs::exists(File()));
    clock_.Advance(1ms);
    EXPECT_NE(VkzTest::ReadFile(File()).find("\"Pip\""), std::string::npos);
}

TEST_F(HealthStoreTest, FlushWritesAtOnceAndCancelsThePendingSave) {
    ManagerHealthStore::Flush(); // never loaded: nothing to write
    EXPECT_FALSE(fs::exists(File()));

    Success("WinGet", ManagerListingKind::Installed);
    ManagerHealthStore::Flush();
    ASSERT_TRUE(fs::exists(File()));
    EXPECT_EQ(clock_.TimerCount(), 0u);
    fs::remove(File());
    clock_.Advance(10s);
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(HealthStoreTest, FileFormat) {
    ManagerHealthStore::RecordListing("WinGet", ManagerListingKind::Installed, 1234.9ms, 42);
    clock_.Advance(1s);
    ManagerHealthStore::RecordListing("WinGet", ManagerListingKind::Updates, 60000ms, 0,
                                      Err(Core::TimeoutError("took \"too\" long")), Err(Core::IoError("pipe")));
    ManagerHealthStore::Flush();

    std::string expected = R"({
  "WinGet": {
    "Search": {
      "LastSuccessUtc": null,
      "LastFailureUtc": null,
      "LastFailureReason": null,
      "LastFailureWasTimeout": false,
      "ConsecutiveFailures": 0,
      "FailureStreakStartUtc": null,
      "LastPackageCount": null,
      "LastFastRepairUtc": null,
      "LastFastRepairReason": null,
      "RecentDurationsMs": []
    },
    "Installed": {
      "LastSuccessUtc": "2025-03-01T08:15:30.1234567Z",
      "LastFailureUtc": null,
      "LastFailureReason": null,
      "LastFailureWasTimeout": false,
      "ConsecutiveFailures": 0,
      "FailureStreakStartUtc": null,
      "LastPackageCount": 42,
      "LastFastRepairUtc": null,
      "LastFastRepairReason": null,
      "RecentDurationsMs": [
        1234
      ]
    },
    "Updates": {
      "LastSuccessUtc": null,
      "LastFailureUtc": "2025-03-01T08:15:31.1234567Z",
      "LastFailureReason": "TimeoutError: took \u0022too\u0022 long",
      "LastFailureWasTimeout": true,
      "ConsecutiveFailures": 1,
      "FailureStreakStartUtc": "2025-03-01T08:15:31.1234567Z",
      "LastPackageCount": null,
      "LastFastRepairUtc": "2025-03-01T08:15:31.1234567Z",
      "LastFastRepairReason": "IoError: pipe",
      "RecentDurationsMs": [
        60000
      ]
    }
  }
})";
    std::string crlf;
    for (const char c : expected) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    EXPECT_EQ(VkzTest::ReadFile(File()), crlf);
}

TEST_F(HealthStoreTest, AFailedWriteIsLoggedAndRetriedWithTheNextChange) {
    // The data directory is a file, so the store cannot create it.
    const fs::path blocked = dir_ / "blocked";
    VkzTest::WriteFile(blocked, "not a folder");
    CoreData::SetDataDirectoryOverride(blocked / "data");

    Success("WinGet", ManagerListingKind::Installed, 3);
    clock_.Advance(3s);
    EXPECT_TRUE(LogContains("Could not save the package manager health record: ", Core::Logging::LevelWarn));
    EXPECT_EQ(ManagerHealthStore::TryGetRecord("WinGet")->Installed.LastPackageCount, 3);

    fs::remove(blocked);
    Success("Pip", ManagerListingKind::Installed, 4);
    clock_.Advance(3s);
    const std::string saved = VkzTest::ReadFile(blocked / "data" / "ManagerHealth.json");
    EXPECT_NE(saved.find("\"WinGet\""), std::string::npos);
    EXPECT_NE(saved.find("\"Pip\""), std::string::npos);
}

TEST_F(HealthStoreTest, ASaveCutOffHalfWayLeavesTheEarlierFileWhole) {
    Success("WinGet", ManagerListingKind::Installed, 3);
    ManagerHealthStore::Flush();
    const std::string earlier = VkzTest::ReadFile(File());

    // The next save runs out of room part-way through: file writes beyond the earlier file's size
    // fail, as a full disk or a process killed in the middle would leave them.
    VkzTest::ForkedChild child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{earlier.size(), earlier.size()};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 1;
        }
        Failure("Scoop", ManagerListingKind::Updates, std::string(4096, 'x'));
        ManagerHealthStore::Flush();
        return LogContains("Could not save the package manager health record: ", Core::Logging::LevelWarn) ? 0 : 2;
    });
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(VkzTest::ReadFile(File()), earlier);
    // Nothing but the file itself is left in the folder.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<fs::path>{"ManagerHealth.json"});
}

// --- Loading -----------------------------------------------------------------------------------------

TEST_F(HealthStoreTest, RecordsWrittenByAnEarlierRunAreReadBack) {
    VkzTest::WriteFile(File(), R"({
  "Scoop": {
    "Search": { "LastSuccessUtc": "2025-01-02T03:04:05Z", "LastPackageCount": 7, "Unknown": [1, {"x": 2}] },
    "Installed": { "LastFailureUtc": "2025-01-02T04:04:05.5+01:00", "ConsecutiveFailures": 2,
                   "LastFailureReason": "IoError: old", "RecentDurationsMs": [5, 6] },
    "Updates": {},
    "Extra": 1
  },
  "Pip": { "Search": {}, "Installed": {}, "Updates": { "LastFailureUtc": null, "ConsecutiveFailures": 1 } }
})");
    const auto record = ManagerHealthStore::TryGetRecord("scoop");
    ASSERT_TRUE(record.has_value());
    const UtcTime day = std::chrono::sys_days{std::chrono::year(2025) / 1 / 2};
    EXPECT_EQ(record->Search.LastSuccessUtc, day + 3h + 4min + 5s);
    EXPECT_EQ(record->Search.LastPackageCount, 7);
    EXPECT_EQ(record->Installed.LastFailureUtc, day + 3h + 4min + 5s + 500ms);
    EXPECT_EQ(record->Installed.RecentDurationsMs, (std::vector<std::int64_t>{5, 6}));
    EXPECT_EQ(record->Updates, ManagerListingHealth{});

    // A record from before streak tracking: the last failure's time becomes the streak start.
    Failure("Scoop", ManagerListingKind::Installed);
    auto installed = Health("Scoop", ManagerListingKind::Installed);
    EXPECT_EQ(installed.ConsecutiveFailures, 3);
    EXPECT_EQ(installed.FailureStreakStartUtc, day + 3h + 4min + 5s + 500ms);
    EXPECT_EQ(installed.LastFailureUtc, clock_.UtcNow());
    // ... and without a last failure time the streak start stays unknown.
    Failure("Pip", ManagerListingKind::Updates);
    EXPECT_EQ(Health("Pip", ManagerListingKind::Updates).FailureStreakStartUtc, std::nullopt);

    // Saving keeps the names as first written, in the file's order.
    ManagerHealthStore::Flush();
    const std::string saved = VkzTest::ReadFile(File());
    EXPECT_LT(saved.find("\"Scoop\""), saved.find("\"Pip\""));
    EXPECT_EQ(saved.find("Unknown"), std::string::npos);
}

TEST_F(HealthStoreTest, ASavedStoreReadsBackEqualInTheNextRun) {
    // The earlier run, in a process of its own.
    VkzTest::ForkedChild earlier([&] {
        Success("WinGet", ManagerListingKind::Installed, 12);
        clock_.Advance(1500ms);
        ManagerHealthStore::RecordListing("WinGet", ManagerListingKind::Updates, 7ms, 0,
                                          Err(Core::IoError("https://u:p@x/y")), Err(Core::TimeoutError("slow")));
        Failure("Cargo", ManagerListingKind::Search);
        ManagerHealthStore::Flush();
        return 0;
    });
    ASSERT_EQ(earlier.Wait(), 0);
    const std::string written = VkzTest::ReadFile(File());

    const UtcTime later = kStart + 1500ms;
    ManagerHealthRecord winget;
    winget.Installed.LastSuccessUtc = kStart;
    winget.Installed.LastPackageCount = 12;
    winget.Installed.RecentDurationsMs = {10};
    winget.Updates.LastFailureUtc = later;
    winget.Updates.LastFailureReason = "IoError: https://****@x/y";
    winget.Updates.LastFailureWasTimeout = true;
    winget.Updates.ConsecutiveFailures = 1;
    winget.Updates.FailureStreakStartUtc = later;
    winget.Updates.LastFastRepairUtc = later;
    winget.Updates.LastFastRepairReason = "TimeoutError: slow";
    winget.Updates.RecentDurationsMs = {7};
    ManagerHealthRecord cargo;
    cargo.Search.LastFailureUtc = later;
    cargo.Search.LastFailureReason = "InvalidOperationError: tool failed";
    cargo.Search.ConsecutiveFailures = 1;
    cargo.Search.FailureStreakStartUtc = later;
    cargo.Search.RecentDurationsMs = {10};

    EXPECT_EQ(ManagerHealthStore::TryGetRecord("winget"), winget);
    EXPECT_EQ(ManagerHealthStore::TryGetRecord("CARGO"), cargo);
    // Written again unchanged, byte for byte.
    ManagerHealthStore::Flush();
    EXPECT_EQ(VkzTest::ReadFile(File()), written);
}

// Each case runs in a fresh process, as the file is read once per process.
TEST_F(HealthStoreTest, AnUnreadableFileCostsOnlyTheHistory) {
    struct Case {
        const char* name;
        const char* content;
        bool warns;
    };
    const Case cases[] = {
        {"not JSON", "{\"WinGet\": {", true},
        {"empty", "", true},
        {"an array", "[]", true},
        {"null record", "{\"WinGet\": null}", true},
        {"null listing entry", "{\"WinGet\": {\"Search\": null}}", true},
        {"names differing in case", "{\"WinGet\": {}, \"winget\": {}}", true},
        {"wrong type", "{\"WinGet\": {\"Search\": {\"ConsecutiveFailures\": \"3\"}}}", true},
        {"fraction count", "{\"WinGet\": {\"Search\": {\"ConsecutiveFailures\": 1.5}}}", true},
        {"bad time", "{\"WinGet\": {\"Search\": {\"LastSuccessUtc\": \"yesterday\"}}}", true},
        {"time beyond the clock", "{\"WinGet\": {\"Search\": {\"LastSuccessUtc\": \"9999-12-31T23:59:59.9999999Z\"}}}",
         true},
        {"JSON null", "null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VkzTest::WriteFile(File(), c.content);
        VkzTest::ForkedChild child([&] {
            if (ManagerHealthStore::TryGetRecord("WinGet").has_value()) {
                return 1;
            }
            if (LogContains("Could not read the package manager health record: ", Core::Logging::LevelWarn) !=
                c.warns) {
                return 2;
            }
            Success("Pip", ManagerListingKind::Installed, 8);
            clock_.Advance(3s);
            return 0;
        });
        EXPECT_EQ(child.Wait(), 0);
        // The next save replaced the file with what this run recorded.
        const std::string saved = VkzTest::ReadFile(File());
        EXPECT_NE(saved.find("\"Pip\""), std::string::npos);
        EXPECT_EQ(saved.find("WinGet"), std::string::npos);
        EXPECT_NE(saved.find("\"LastPackageCount\": 8"), std::string::npos);
    }
}

TEST_F(HealthStoreTest, AFileThatCannotBeOpenedIsLoggedAndSkipped) {
    fs::create_directories(File()); // a folder where the file should be
    EXPECT_FALSE(ManagerHealthStore::TryGetRecord("WinGet").has_value());
    EXPECT_TRUE(LogContains("Could not read the package manager health record: ", Core::Logging::LevelWarn));
    Success("WinGet", ManagerListingKind::Installed);
    EXPECT_EQ(Health("WinGet", ManagerListingKind::Installed).LastPackageCount, 5);
}

// --- Process exit --------------------------------------------------------------------------------------

TEST(HealthExitTest, APendingChangeIsWrittenWhenTheProcessExits) {
    // The test clock never reaches the 3 s, so only the exit handler can write what is pending.
    struct Case {
        const char* name;
        bool savedBefore; // an earlier change was already saved by the timer
    };
    for (const Case c : {Case{"the first change", false}, Case{"a change after a save", true}}) {
        SCOPED_TRACE(c.name);
        VkzTest::TempDir dir;
        VkzTest::ForkedChild child([&] {
            ManualClock clock(kStart);
            ScopedClockOverride clockOverride(clock);
            CoreData::SetDataDirectoryOverride(dir.Path());
            if (c.savedBefore) {
                ManagerHealthStore::RecordListing("Scoop", ManagerListingKind::Search, 5ms, 3);
                clock.Advance(3s);
                if (!fs::exists(dir / "ManagerHealth.json")) {
                    return 1;
                }
                clock.Advance(1s);
            }
            ManagerHealthStore::RecordListing("WinGet", ManagerListingKind::Installed, 5ms, 17);
            const fs::path file = dir / "ManagerHealth.json";
            if (clock.TimerCount() != 1 ||
                (fs::exists(file) && VkzTest::ReadFile(file).find("WinGet") != std::string::npos)) {
                return 2;
            }
            // A normal end of the program, with its exit handlers; the sandbox belongs to the parent.
            ::setenv("VKZ_KEEP_TEST_DIRS", "1", 1);
            std::exit(0);
        });
        ASSERT_EQ(child.Wait(), 0);
        const std::string saved = VkzTest::ReadFile(dir / "ManagerHealth.json");
        EXPECT_NE(saved.find("\"WinGet\""), std::string::npos);
        EXPECT_NE(saved.find("\"LastPackageCount\": 17"), std::string::npos);
        EXPECT_EQ(saved.find("\"Scoop\"") != std::string::npos, c.savedBefore);
    }
}

} // namespace
