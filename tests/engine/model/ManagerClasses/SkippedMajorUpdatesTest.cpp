#include "ManagerTestSupport.h"

#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <future>
#include <string>

namespace {

using namespace ManagerTest;
using namespace std::chrono_literals;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::PackageEngine::Interfaces::PackageList;
using Lumapak::PackageEngine::Interfaces::PackagePtr;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::InstallOptionsFactory;
using Lumapak::PackageEngine::Packages::Package;
namespace Logging = Lumapak::Core::Logging;

class SkippedMajorTest : public ManagerFixture {
protected:
    SkippedMajorTest() : clockOverride_(clock_) {}
    ~SkippedMajorTest() override { clock_.Advance(10min); }

    PackagePtr Row(const std::shared_ptr<ReferenceManager>& manager, std::string id, std::string version,
                   std::string newVersion) const {
        return std::make_shared<Package>(id, id, std::move(version), std::move(newVersion),
                                         manager->Properties().DefaultSource, manager);
    }
    static InstallOptions SkipMajors(bool preReleases = false) {
        InstallOptions options;
        options.Set(InstallOptions::Flag::SkipMajorUpdates, true);
        options.Set(InstallOptions::Flag::PreRelease, preReleases);
        return options;
    }

    ManualClock clock_;
    ScopedClockOverride clockOverride_;
};

TEST_F(SkippedMajorTest, TheNewestPublishedVersionInsideTheInstalledMajorIsOfferedPinned) {
    tool_.Answer("versions App", "1.2.0\n1.3.0\n1.10.0-beta\n1.4.1\n2.0.0\n0.9\n1.9rc1\n");
    tool_.Answer("eligible App 1.4.1", "no\n");
    tool_.Answer("eligible App 1.3.0", "yes\n");
    auto manager = Ready();
    const auto row = Row(manager, "App", "1.2.0", "2.0.0");
    row->SetIsReinstallOnly(true);
    const auto offered = manager->UpdateWithinSkippedMajor(row, SkipMajors());
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->NewVersion(), "1.3.0");
    EXPECT_EQ(offered->Version(), "1.2.0");
    EXPECT_TRUE(offered->Overrides().PinUpdate);
    EXPECT_TRUE(offered->IsReinstallOnly());
    EXPECT_EQ(offered->Manager(), manager);
    EXPECT_FALSE(row->Overrides().PinUpdate);
    EXPECT_EQ(CountLogs("Offering App 1.3.0 instead of 2.0.0: major updates are skipped for this package.",
                        Logging::LevelInfo),
              1);
    EXPECT_EQ(CountLogs("Skipping App 1.4.1 as an update within the installed major: the feed has withdrawn it",
                        Logging::LevelDebug),
              1);
    // Newest first; the pre-release and other majors were never asked about.
    EXPECT_EQ(tool_.CallCount("eligible App 1.10.0-beta"), 0);
    EXPECT_EQ(tool_.CallCount("eligible App 2.0.0"), 0);

    // Without SkipMajorUpdates nothing is asked.
    EXPECT_FALSE(manager->UpdateWithinSkippedMajor(row, InstallOptions{}));
    EXPECT_EQ(tool_.CallCount("versions App"), 1);
}

TEST_F(SkippedMajorTest, CandidatesAreNewerSameMajorAndReleasesUnlessPreReleasesAreWanted) {
    tool_.Answer("eligible", "yes\n");
    auto manager = Ready();
    const struct {
        const char* name;
        std::vector<std::string> versions;
        bool preReleases;
        std::optional<std::string> chosen;
    } cases[] = {
        {"newest of the major", {"1.3", "1.5", "1.4", "2.0"}, false, "1.5"},
        {"pre-release skipped", {"1.3", "1.5-beta", "1.4rc2"}, false, "1.3"},
        {"pre-release wanted", {"1.3", "1.5-beta"}, true, "1.5-beta"},
        {"nightly and 1a1 forms", {"1.6.nightly", "1.5a1", "1.3"}, false, "1.3"},
        {"nothing newer", {"1.0", "1.2.0", "0.9"}, false, std::nullopt},
        {"only other majors", {"2.0", "3.1"}, false, std::nullopt},
        {"not comparable", {"1.x.y"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = Row(manager, "Lib", "1.2.0", "2.0.0");
        EXPECT_EQ(manager->NewestVersionWithinMajor(row, c.versions, c.preReleases), c.chosen);
    }
    // A version without a leading number has no major to stay inside.
    EXPECT_FALSE(manager->NewestVersionWithinMajor(Row(manager, "Lib", "latest", "2.0"), {"1.0"}, false));
    EXPECT_TRUE(ReferenceManager::IsPreRelease("V1.2-3"));
    EXPECT_TRUE(ReferenceManager::IsPreRelease("2.0.0-Preview.1"));
    EXPECT_FALSE(ReferenceManager::IsPreRelease("2024.10.01"));
    // A version of 2,000 parts, more than the matcher's JIT stack holds, is judged as a short one is.
    std::string manyParts = "1";
    for (int part = 1; part < 2000; ++part) {
        manyParts += ".2";
    }
    EXPECT_TRUE(ReferenceManager::IsPreRelease(manyParts + "-3"));
    EXPECT_FALSE(ReferenceManager::IsPreRelease(manyParts));
}

TEST_F(SkippedMajorTest, VersionListsAndAnswersAreCachedAndFailuresAreNotAskedAgainForFiveMinutes) {
    tool_.Answer("versions App", "1.3.0\n");
    tool_.Answer("eligible App 1.3.0", "yes\n");
    tool_.Answer("versions Empty", "");
    auto manager = Ready();
    const auto app = Row(manager, "App", "1.2.0", "2.0.0");
    const auto empty = Row(manager, "Empty", "1.2.0", "2.0.0");
    const auto offer = [&](const PackagePtr& row) { return manager->UpdateWithinSkippedMajor(row, SkipMajors()); };

    ASSERT_TRUE(offer(app));
    EXPECT_FALSE(offer(empty));
    clock_.Advance(4min);
    ASSERT_TRUE(offer(app));
    EXPECT_FALSE(offer(empty));
    EXPECT_EQ(tool_.CallCount("versions App"), 1);
    EXPECT_EQ(tool_.CallCount("eligible App 1.3.0"), 1);
    EXPECT_EQ(tool_.CallCount("versions Empty"), 1);

    // A newer offered version lists again, unless the row is pinned to what it offers.
    const auto newer = Row(manager, "App", "1.2.0", "2.1.0");
    EXPECT_TRUE(offer(newer));
    EXPECT_EQ(tool_.CallCount("versions App"), 2);
    auto pinned = Row(manager, "App", "1.2.0", "1.3.0");
    pinned->Overrides().PinUpdate = true;
    EXPECT_TRUE(manager->VersionsForSkippedMajor(pinned, false).has_value());
    EXPECT_EQ(tool_.CallCount("versions App"), 2);

    // Five minutes after the failure the empty list is asked for again.
    clock_.Advance(1min);
    EXPECT_FALSE(offer(empty));
    EXPECT_EQ(tool_.CallCount("versions Empty"), 2);

    // 33 minutes: the answer of minute 0 has expired, the list of minute 4 has not.
    clock_.Advance(28min);
    ASSERT_TRUE(offer(newer));
    EXPECT_EQ(tool_.CallCount("versions App"), 2);
    EXPECT_EQ(tool_.CallCount("eligible App 1.3.0"), 2);
    // 35 minutes: the list has expired too.
    clock_.Advance(2min);
    ASSERT_TRUE(offer(newer));
    EXPECT_EQ(tool_.CallCount("versions App"), 3);
    EXPECT_EQ(tool_.CallCount("eligible App 1.3.0"), 2);
    // A list made without pre-releases does not answer for one with them.
    EXPECT_TRUE(manager->VersionsForSkippedMajor(newer, true).has_value());
    EXPECT_EQ(tool_.CallCount("versions App"), 4);
}

TEST_F(SkippedMajorTest, AVersionListingSlowerThan35SecondsLeavesTheMajorUpdateSkipped) {
    tool_.Hang("versions Slow");
    auto manager = Ready();
    const auto slow = Row(manager, "Slow", "1.2.0", "2.0.0");
    auto offered =
        std::async(std::launch::async, [&] { return manager->UpdateWithinSkippedMajor(slow, SkipMajors()); });
    ASSERT_TRUE(WaitUntil([&] { return tool_.HangingProcessIds("versions Slow").size() == 2; }));
    ASSERT_TRUE(clock_.WaitForPending(2));
    clock_.Advance(34s);
    EXPECT_EQ(offered.wait_for(100ms), std::future_status::timeout);
    clock_.Advance(1s);
    EXPECT_FALSE(offered.get());
    EXPECT_EQ(CountLogs("Listing the versions of Slow took longer than 35 seconds; its major update stays skipped",
                        Logging::LevelWarn),
              1);
    // Counted as a failure: not asked again within five minutes.
    EXPECT_FALSE(manager->UpdateWithinSkippedMajor(slow, SkipMajors()));
    EXPECT_EQ(tool_.CallCount("versions Slow"), 1);
    // The runner's own budget ends the abandoned tool run.
    clock_.Advance(25s);
    Settle(*manager);
}

TEST_F(SkippedMajorTest, AnUnknownEligibilityStopsTheSearchAndIsAskedAgainNextTime) {
    tool_.Answer("versions App", "1.3.0\n1.4.1\n");
    tool_.Answer("eligible App 1.4.1", "perhaps\n");
    tool_.Answer("eligible App 1.3.0", "yes\n");
    auto manager = Ready();
    const auto row = Row(manager, "App", "1.2.0", "2.0.0");
    EXPECT_FALSE(manager->UpdateWithinSkippedMajor(row, SkipMajors()));
    EXPECT_EQ(CountLogs("Could not tell whether App 1.4.1 is still published; offering no update within the major "
                        "this time",
                        Logging::LevelWarn),
              1);
    EXPECT_EQ(tool_.CallCount("eligible App 1.3.0"), 0);
    tool_.Answer("eligible App 1.4.1", "yes\n");
    const auto offered = manager->UpdateWithinSkippedMajor(row, SkipMajors());
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->NewVersion(), "1.4.1");
    EXPECT_EQ(tool_.CallCount("eligible App 1.4.1"), 2);
}

TEST_F(SkippedMajorTest, TheUpdatesListingReplacesOnlyMajorUpdatesOfPackagesThatSkipThem) {
    tool_.Answer("updates", "App|App|1.2.0|2.0.0\nMinor|Minor|1.2.0|1.3.0\nFree|Free|1.0|3.0\n");
    tool_.Answer("versions App", "1.2.5\n2.0.0\n");
    tool_.Answer("eligible", "yes\n");
    auto manager = Ready();
    // Only App's own options file skips major updates.
    const auto app = Row(manager, "App", "1.2.0", "2.0.0");
    VkzTest::WriteFile(Lumapak::Core::Data::CoreData::LumapakInstallationOptionsDirectory() /
                           InstallOptionsFactory::StoragePath::Get(*app),
                       R"({"OverridesNextLevelOpts": true, "SkipMajorUpdates": true})");
    const auto rows = manager->GetAvailableUpdates();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->NewVersion(), "1.2.5");
    EXPECT_TRUE(rows[0]->Overrides().PinUpdate);
    EXPECT_EQ(rows[1]->NewVersion(), "1.3.0");
    EXPECT_EQ(rows[2]->NewVersion(), "3.0");
    EXPECT_EQ(tool_.CallCount("versions Free"), 0);
}

TEST_F(SkippedMajorTest, WithoutAnyReplacementTheVeryListGivenIsReturned) {
    tool_.Answer("versions App", "1.2.5\n");
    tool_.Answer("eligible", "yes\n");
    auto manager = Ready();
    const PackageList noMajor{Row(manager, "A", "1.0", "1.1"), Row(manager, "B", "2.0", "2.0.1")};
    EXPECT_EQ(manager->OfferUpdatesWithinSkippedMajors(noMajor), noMajor);
    EXPECT_TRUE(manager->OfferUpdatesWithinSkippedMajors({}).empty());
    // A major update whose package does not skip majors stays as it is, too.
    const PackageList major{Row(manager, "App", "1.2.0", "2.0.0")};
    EXPECT_EQ(manager->OfferUpdatesWithinSkippedMajors(major), major);
    // A manager that cannot update to an exact version never looks.
    auto inexact = Ready({.Name = "Inexact", .SupportsCustomVersions = false});
    const PackageList inexactRows{Row(inexact, "App", "1.2.0", "2.0.0")};
    EXPECT_EQ(inexact->OfferUpdatesWithinSkippedMajors(inexactRows), inexactRows);
    EXPECT_EQ(tool_.CallCount("versions App"), 0);
}

} // namespace
