// The gsudo update probe against a loopback release service that serves a release signed with test
// keys: the healthy run, a detection that falls back instead of blocking, no release to inspect, and
// a report folder that is missing.

#include "VKZ/UpdateManager/TestModes/GsudoUpdateProbe.h"
#include "VKZ/UpdateManager/TestModes/ElevationProbe.h"

#include "Lumapak/Core/Data/CoreData.h"

#include "GsudoTestKit.h"
#include "TestModesSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lumapak::Core::Data::CoreData;
using VKZ::UpdateManager::TestModes::ElevationProbe;
using VKZ::UpdateManager::TestModes::GsudoUpdateProbe;
using VKZ::UpdateManager::TestModes::GsudoUpdateProbeReport;
namespace Trust = VKZ::UpdateManager::Trust;

// Each case gets a fresh release service with a signed 2.7.0 as its latest release, and a root
// folder for the probe's reports and run folders.
class GsudoUpdateProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves SetUp at once, so world_ stays empty. GoogleTest then leaves out
        // the test body but still runs TearDown, where resetting an empty optional does nothing.
        if (!VkzTest::Authenticode::SigningToolsAvailable())
            GTEST_SKIP() << "openssl and osslsigncode are needed to sign test images";
        world_.emplace();
        const auto offer = world_->Publish("2.7.0");
        world_->Route("/api/latest", VkzTest::Http::Response(200, "OK", VkzTest::Gsudo::World::ReleaseDocument(offer)));
        // The probe does not create this folder itself, as the last case shows, so a passing run
        // needs it beforehand.
        std::filesystem::create_directories(root_ / "reports");
    }
    void TearDown() override {
        world_.reset();
        // The override is static, so it is cleared to keep one case's data folder out of the next.
        CoreData::SetDataDirectoryOverride(std::nullopt);
    }

    // Call it only after a run: the iterator throws if the folder is missing. The order of entries
    // is unspecified, so use the result for its size, not for positions.
    std::vector<std::filesystem::path> RunFolders() const {
        std::vector<std::filesystem::path> folders;
        for (const auto& entry : std::filesystem::directory_iterator(root_ / "gsudo-update-smoke")) {
            folders.push_back(entry.path());
        }
        return folders;
    }

    VkzTestModes::BundledHelper bundled_;
    std::optional<VkzTest::Gsudo::World> world_;
    VkzTest::TempDir root_;
};

TEST_F(GsudoUpdateProbeTest, AHealthyReleaseIsStoredActivatedNotOfferedAgainAndBlockedOnceTampered) {
    const GsudoUpdateProbe probe(root_.Path());
    EXPECT_EQ(probe.RunAsync().Get(), 0);
    const GsudoUpdateProbeReport expected{true, "2.7.0", true, true, true, true, std::nullopt};
    EXPECT_EQ(VkzTest::ReadFile(root_ / "reports" / "gsudo-update-native.json"),
              VKZ::UpdateManager::TestModes::ReleaseSmokeJsonContext::Write(expected));
    // The copy was restored and detected again: it is the helper in use, so the elevation probe
    // finds another helper than the one beside the program.
    const auto active = CoreData::ElevationToolPath();
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the path begins with that folder.
    EXPECT_EQ(active.rfind((CoreData::LumapakDataDirectory() / "GsudoUpdates").string(), 0), 0u) << active;
    // An elevated parent would end the probe with a different message before the helper is looked
    // at, so a limited token is needed to reach the check.
    const VkzTestModes::ScopedToken limited(false);
    EXPECT_EQ(ElevationProbe(bundled_.Checks(), root_ / "probe").Probe(false).Error,
              std::string(ElevationProbe::BundledHelperNotSelected));

    // A second run installs into a folder of its own.
    EXPECT_EQ(probe.Probe(), expected);
    EXPECT_EQ(RunFolders().size(), 2u);
}

TEST_F(GsudoUpdateProbeTest, ADetectionThatFallsBackToTheBundledHelperFailsTheProbe) {
    // Stands in for the probe's own detection. It runs the real one and, where that leaves no tool
    // selected, picks the bundled helper instead of leaving the path empty.
    const auto fallBack = [this] {
        Trust::WindowsIntegration::DetectElevationAsync(bundled_.Checks()).Get();
        if (CoreData::ElevationToolPath().empty()) {
            CoreData::SetElevationToolPath(bundled_.Path().string());
        }
    };
    const GsudoUpdateProbe probe(root_.Path(), fallBack);
    // Only the fourth and the last flag differ from the healthy report. The error stays empty
    // because nothing was thrown: a wrong result alone fails the probe.
    const GsudoUpdateProbeReport expected{true, "2.7.0", true, false, true, false, std::nullopt};
    EXPECT_EQ(probe.Probe(), expected);
    EXPECT_EQ(probe.RunAsync().Get(), 1);
}

TEST_F(GsudoUpdateProbeTest, WithoutAnInspectableReleaseTheProbeFailsWithTheReason) {
    struct Case {
        const char* name;
        // Either a complete HTTP response or only the JSON body of one.
        std::optional<std::string> answer;
        bool notInspected; // the probe's own message, else the release client's
    };
    const std::vector<Case> cases = {
        {"no release service", VkzTest::Http::Response(404, "Not Found", ""), false},
        {"only a draft", R"({"tag_name":"v2.7.0","draft":true,"prerelease":false,"assets":[]})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix tells the two kinds apart: the 404 already starts with "HTTP" and is served
        // as it stands, while the draft starts with "{" and is wrapped in a 200 response.
        world_->Route("/api/latest", c.answer && c.answer->rfind("HTTP", 0) != 0
                                         ? VkzTest::Http::Response(200, "OK", *c.answer)
                                         : c.answer);
        const auto report = GsudoUpdateProbe(root_.Path()).Probe();
        EXPECT_FALSE(report.Passed);
        EXPECT_EQ(report.OfferedVersion, "");
        ASSERT_TRUE(report.Error.has_value());
        // Compares two booleans, so the release client's own message must also differ from the
        // probe's in the 404 case.
        EXPECT_EQ(*report.Error == GsudoUpdateProbe::NotInspected, c.notInspected) << *report.Error;
    }
}

TEST_F(GsudoUpdateProbeTest, APassingProbeWithoutItsReportFolderFails) {
    std::filesystem::remove_all(root_ / "reports");
    EXPECT_EQ(GsudoUpdateProbe(root_.Path()).RunAsync().Get(), 1);
    // The run must report the failure, not repair it by creating the folder.
    EXPECT_FALSE(std::filesystem::exists(root_ / "reports"));
}

} // namespace
