/*
 * Checks the store that remembers which packages wait for a restart, by opening it over one JSON
 * file in a temporary directory again and again. Each Process stands for a program start with its
 * own boot session and store, so an entry reaches the next start only through the file. A fake
 * boot source supplies the boot counter and uptime, and a manual clock supplies the recording
 * time; the tests set the fake before building a Process, because the boot identifier is read once
 * and then kept. The last test needs none of this and checks how an entry is filled from a package
 * and an operation type.
 */
#include "Lumapak/PackageEngine/Operations/PendingRebootStore.h"

#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Operations/BootSession.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "TestSupport.h"
#include "support/FakeBootSessionSource.h"
// The model tests' package manager, shared rather than copied.
#include "../../model/support/FakeManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::PackageEngine::Operations::BootSession;
using Lumapak::PackageEngine::Operations::PendingRebootEntry;
using Lumapak::PackageEngine::Operations::PendingRebootRecords;
using OperationsTest::ScopedFakeBootSession;

namespace {

// Uptime is counted in ticks of 100 nanoseconds, 10,000,000 to the second, so five minutes are
// 3,000,000,000 ticks, the number the file format test expects.
constexpr std::int64_t kMinute = 60LL * 10'000'000;

// Fills only what identifies the entry. The boot id, the uptime and the recording time stay at
// their defaults, because Record stamps them when it writes the entry.
PendingRebootEntry Entry(std::string manager, std::string id) {
    PendingRebootEntry entry;
    entry.ManagerName = std::move(manager);
    entry.PackageId = std::move(id);
    entry.Kind = "install-package";
    return entry;
}

// One program start: a boot session read afresh and a store over the file.
struct Process {
    // Members are built in declaration order, so boot has to stay declared above store: the
    // store's constructor is handed the finished boot session.
    explicit Process(const std::filesystem::path& file) : store(file, boot) {}
    BootSession boot;
    PendingRebootRecords store;
};

class PendingRebootStoreTest : public ::testing::Test {
protected:
    // The file sits in a subdirectory, so tests that write it by hand first create the parent
    // directory.
    std::filesystem::path File() const { return dir.Path() / "Configuration" / "PendingReboots.json"; }

    VkzTest::TempDir dir;
    ScopedFakeBootSession fake;
    ManualClock clock;
    // Declared after the clock it points to, so the override is undone before the clock is
    // destroyed.
    ScopedClockOverride clockOverride{clock};
};

// The "then" values are in force while the entry is recorded, the "now" values when the next
// program start loads it. An empty counter means that the computer offers none, and an uptime of 0
// means that none is known.
struct BootCase {
    const char* name;
    std::optional<std::int64_t> counterThen;
    std::int64_t uptimeThen;
    std::optional<std::int64_t> counterNow;
    std::int64_t uptimeNow;
    bool kept;
};

} // namespace

// An entry written in one program start is seen by the next one exactly while the computer has
// not restarted in between.
TEST_F(PendingRebootStoreTest, EntriesOutliveProgramStartsButNotRestarts) {
    // The rows fix the order of the evidence. Two known but different counters mean a restart, and
    // so does an uptime that went back, even with equal counters: 60 minutes then and 30 now
    // cannot be one session. A counter missing on one side is not held against the entry while the
    // uptime grew. With no uptime at all, only two equal counters keep it.
    const BootCase cases[] = {
        {"same boot, counter and uptime grew", 7, 5 * kMinute, 7, 10 * kMinute, true},
        {"new boot counter", 7, 5 * kMinute, 8, 10 * kMinute, false},
        {"counters alike but uptime went back", 7, 60 * kMinute, 7, 30 * kMinute, false},
        {"no counter, uptime went back", std::nullopt, 60 * kMinute, std::nullopt, 30 * kMinute, false},
        {"no counter, uptime grew", std::nullopt, 60 * kMinute, std::nullopt, 120 * kMinute, true},
        {"no uptime, same counter", 7, 0, 7, 0, true},
        {"no uptime, counter lost since", 7, 0, std::nullopt, 0, false},
        {"no uptime, no counter then", std::nullopt, 0, 7, 0, false},
        {"counter unreadable now, uptime grew", 7, 5 * kMinute, std::nullopt, 10 * kMinute, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the entry of the previous case would be counted too. On the first pass there
        // is no file, and remove then just returns false.
        std::filesystem::remove(File());
        fake->Counter = c.counterThen;
        fake->Uptime = c.uptimeThen;
        // The temporary Process is gone at the end of this statement, so nothing but the file
        // carries the entry into the next start.
        Process(File()).store.Record(Entry("Winget", "Vendor.App"));

        fake->Counter = c.counterNow;
        fake->Uptime = c.uptimeNow;
        Process next(File());
        EXPECT_EQ(next.store.Entries().size(), c.kept ? 1u : 0u);
        // What the next start decided is on disk too.
        EXPECT_EQ(Process(File()).store.Entries().size(), c.kept ? 1u : 0u);
    }
}

// The first session asks while the counter is unreadable and keeps its empty identifier even after
// the counter comes back. Only a new BootSession sees the value 9.
TEST_F(PendingRebootStoreTest, AnUnreadableCounterCountsAsNone) {
    fake->Unreadable = true;
    BootSession boot;
    EXPECT_EQ(boot.GetId(), "");
    fake->Unreadable = false;
    fake->Counter = 9;
    EXPECT_EQ(boot.GetId(), "") << "the identifier is read once";
    EXPECT_EQ(BootSession().GetId(), "windows-boot-9");
    // This is 4,294,967,296, one more than the largest 32-bit value, and the identifier stays
    // empty instead of being cut down to 0.
    fake->Counter = 0x1'0000'0000LL;
    EXPECT_EQ(BootSession().GetId(), "") << "beyond 32 bits";
}

// Neither reading nor clearing may create the file: a Clear that finds nothing to remove has
// nothing to write.
TEST_F(PendingRebootStoreTest, AMissingFileIsAnEmptyStoreAndStaysMissing) {
    Process start(File());
    EXPECT_TRUE(start.store.Entries().empty());
    start.store.Clear("Winget", "Vendor.App");
    EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(PendingRebootStoreTest, AnUnreadableFileStartsEmptyAndIsReplacedByTheNextRecord) {
    fake->Counter = 7;
    // In turn an object where an array belongs, an array cut short, an array whose element is no
    // object, and a byte order mark before an entry whose uptime is text. The hex escape ends at
    // the bracket because that is not a hex digit; a letter from a to f there would be taken into
    // the escape.
    const char* contents[] = {"{\"PackageId\": \"a\"}", "[{", "[1]", "\xEF\xBB\xBF[{\"UptimeTicks\": \"x\"}]"};
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        std::filesystem::create_directories(File().parent_path());
        VkzTest::WriteFile(File(), content);
        Process start(File());
        EXPECT_TRUE(start.store.Entries().empty());
        start.store.Record(Entry("Winget", "Vendor.App"));
        // Exactly one entry, read by a new start, shows that the bad content was replaced and not
        // added to.
        EXPECT_EQ(Process(File()).store.Entries().size(), 1u);
    }
}

// Compares the whole text, so key order, two-space indentation, CRLF line ends and the missing
// final line end all belong to the format. The recording time is the manual clock's starting time,
// the boot id comes from counter 7, and the uptime of five minutes is written as 3000000000.
TEST_F(PendingRebootStoreTest, TheFileIsAnIndentedArrayOfEntries) {
    fake->Counter = 7;
    fake->Uptime = 5 * kMinute;
    PendingRebootEntry entry = Entry("Winget", "Vendor.App");
    entry.PackageName = "App";
    entry.SourceName = "winget";
    entry.Version = "1.2";
    Process(File()).store.Record(entry);
    EXPECT_EQ(VkzTest::ReadFile(File()),
              "[\r\n  {\r\n    \"PackageId\": \"Vendor.App\",\r\n    \"PackageName\": \"App\",\r\n"
              "    \"ManagerName\": \"Winget\",\r\n    \"SourceName\": \"winget\",\r\n"
              "    \"Version\": \"1.2\",\r\n    \"Kind\": \"install-package\",\r\n"
              "    \"RecordedAtUtc\": \"2024-10-04T00:00:00.0000000Z\",\r\n"
              "    \"BootId\": \"windows-boot-7\",\r\n    \"UptimeTicks\": 3000000000\r\n"
              "  }\r\n]");
}

TEST_F(PendingRebootStoreTest, RecordingAgainReplacesAndTheOldestFallOffAtTheLimit) {
    fake->Counter = 7;
    Process start(File());
    // The bound is inclusive, so this records one package more than the limit, and the last pass
    // pushes out Package0.
    for (std::size_t i = 0; i <= PendingRebootRecords::MaxEntries; ++i) {
        start.store.Record(Entry("Winget", "Package" + std::to_string(i)));
    }
    // Manager and package match regardless of case, so this replaces Package3, moves it to the
    // front and keeps the new spelling. Were it taken for a new package, it would push out
    // Package1 as well, and the check on the last entry would fail.
    start.store.Record(Entry("WINGET", "package3"));
    const auto entries = Process(File()).store.Entries();
    ASSERT_EQ(entries.size(), PendingRebootRecords::MaxEntries);
    EXPECT_EQ(entries.front().PackageId, "package3");
    EXPECT_EQ(entries.back().PackageId, "Package1") << "Package0 was pushed out";
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.PackageId == "Package3"; }),
              0);
}

// Both the manager and the package id have to match, so the Scoop entry with the same id stays.
TEST_F(PendingRebootStoreTest, ClearForgetsThePackageIgnoringCase) {
    fake->Counter = 7;
    Process start(File());
    start.store.Record(Entry("Winget", "Vendor.App"));
    start.store.Record(Entry("Scoop", "Vendor.App"));
    start.store.Clear("winget", "VENDOR.APP");
    const auto entries = Process(File()).store.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].ManagerName, "Scoop");
}

TEST_F(PendingRebootStoreTest, AChangeByAnotherProcessIsPickedUp) {
    fake->Counter = 7;
    Process first(File());
    Process second(File());
    first.store.Record(Entry("Winget", "A"));
    second.store.Record(Entry("Winget", "B"));
    // The first store last touched the file before B was written. It has to read the file again
    // before it adds C; writing back what it remembered would lose B.
    first.store.Record(Entry("Winget", "C"));
    // The second store was opened before any of the three records and still lists them all, newest
    // first.
    const auto entries = second.store.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].PackageId, "C");
    EXPECT_EQ(entries[2].PackageId, "A");
}

// Entries written by hand or by another version: nulls, missing identifiers, foreign boot ids.
TEST_F(PendingRebootStoreTest, LoadingSanitizesAndStampsTheCurrentBoot) {
    std::filesystem::create_directories(File().parent_path());
    // The null and the entry without a manager are dropped. The two entries with a foreign boot id
    // are judged by uptime alone: now is 6,000,000,000 ticks, so 1 fits the running session and
    // 999,999,999,999 lies beyond it and is dropped. The last entry shows that key order does not
    // matter, that unknown keys are skipped and that a missing boot id is accepted.
    VkzTest::WriteFile(File(), R"([null,
        {"PackageId": "a", "ManagerName": null},
        {"PackageId": "guid", "ManagerName": "m", "BootId": "0123456789abcdefABCDEF0123456789", "UptimeTicks": 1, "Kind": "odd"},
        {"PackageId": "guid-late", "ManagerName": "m", "BootId": "0123456789abcdefABCDEF0123456789", "UptimeTicks": 999999999999},
        {"ManagerName": "m", "PackageId": "plain", "Extra": [1, 2], "UptimeTicks": 5}])");
    fake->Counter = 7;
    fake->Uptime = 10 * kMinute;
    const auto entries = Process(File()).store.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].PackageId, "guid");
    EXPECT_EQ(entries[0].Kind, "odd");
    EXPECT_EQ(entries[1].PackageId, "plain");
    EXPECT_EQ(entries[1].PackageName, "");
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.BootId, "windows-boot-7");
    }
    // Saved at once: a later start with another counter drops them.
    fake->Counter = 8;
    // Had the new boot ids stayed in memory only, the foreign id and the low uptime would let the
    // entries through again here.
    EXPECT_TRUE(Process(File()).store.Entries().empty());
}

// Install and uninstall take the package's first version, 1.0, while an update takes the new one,
// 2.0. An operation type without a kind of its own gives an empty kind.
TEST(PendingRebootStore, APackageIsDescribedByItsOperation) {
    using Lumapak::PackageEngine::Enums::OperationType;
    using Lumapak::PackageEngine::Operations::PendingRebootStore;
    auto manager = std::make_shared<ModelTest::FakeManager>("Fake Manager", "fake-id");
    auto source = std::make_shared<Lumapak::PackageEngine::Managers::ManagerSource>(*manager, "main", "https://x.test");
    Lumapak::PackageEngine::Packages::Package package("App", "Vendor.App", "1.0", "2.0", source, manager);
    struct Case {
        OperationType type;
        const char* version;
        const char* kind;
    };
    const Case cases[] = {{OperationType::Install, "1.0", "install-package"},
                          {OperationType::Update, "2.0", "update-package"},
                          {OperationType::Uninstall, "1.0", "uninstall-package"},
                          {OperationType::None, "1.0", ""}};
    for (const auto& c : cases) {
        const PendingRebootEntry entry = PendingRebootStore::DescribePackage(package, c.type);
        EXPECT_EQ(entry.Version, c.version);
        EXPECT_EQ(entry.Kind, c.kind);
        // The manager is recorded by its second name, not by the display name "Fake Manager".
        EXPECT_EQ(entry.ManagerName, "fake-id");
        EXPECT_EQ(entry.SourceName, "main");
        EXPECT_EQ(entry.PackageId, "Vendor.App");
        EXPECT_EQ(entry.PackageName, "App");
        // Describing a package does not touch the boot session; the id is filled in when the entry
        // is recorded.
        EXPECT_EQ(entry.BootId, "");
    }
}
