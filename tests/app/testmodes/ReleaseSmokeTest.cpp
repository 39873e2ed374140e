// The release smoke test over a gsudo stand-in beside the program and a data folder of its own: a
// passing run, the helper not in use, planning that finds a wrong result or fails, a state folder in
// the way, older files it replaces, and a report that cannot be written.

#include "VKZ/UpdateManager/TestModes/ReleaseSmoke.h"
#include "VKZ/UpdateManager/TestModes/PlanningSmoke.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/SystemDescription.h"

#include "TestModesSupport.h"
#include "TestSupport.h"
#include "VectorsFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lumapak::Core::Data::CoreData;
using VKZ::UpdateManager::TestModes::ReleaseSmoke;
using VKZ::UpdateManager::TestModes::ReleaseSmokeJsonContext;
using VKZ::UpdateManager::TestModes::ReleaseSmokeReport;

// Two separate folders are in play: data_ receives the state the smoke test stores, root_ holds
// the reports and the vectors file.
class ReleaseSmokeTest : public ::testing::Test {
protected:
    // The override is static, so TearDown clears it before data_ is deleted and later tests do not
    // inherit a folder that is gone.
    void SetUp() override { CoreData::SetDataDirectoryOverride(data_.Path()); }
    void TearDown() override { CoreData::SetDataDirectoryOverride(std::nullopt); }

    // Builds the full report of a good run, with no error set. Cases copy it and change only the
    // fields their fault touches, so a field that changes unexpectedly fails the comparison as
    // well.
    ReleaseSmokeReport Passing() const {
        ReleaseSmokeReport report;
        report.Architecture = Lumapak::Platform::ProcessArchitectureName();
        report.BaseDirectory = Lumapak::Core::Data::AppPaths::BaseDirectory().string() + "/";
        report.DataDirectory = data_.Path().string();
        report.StateRoundTrip = true;
        report.ProfileRoundTrip = true;
        report.BundledElevator = true;
        report.ElevatorPath = helper_.Path().string();
        report.PlanningAndServices = true;
        return report;
    }

    VkzTestModes::BundledHelper helper_;
    VkzTest::TempDir data_;
    VkzTest::TempDir root_;
};

TEST_F(ReleaseSmokeTest, EveryCheckCountsAndTheFirstErrorIsReportedWithItsKind) {
    struct Case {
        const char* name;
        bool helper;
        bool stateFolderBlocked;
        // Takes the place of the real planning self-check, so its result or exception can be
        // chosen for each case.
        std::function<bool()> planning;
        std::function<void(ReleaseSmokeReport&)> change; // from the passing report
        int exitCode;
    };
    // The rows show how far a fault reaches. A planning failure leaves the state and profile flags
    // true, while a blocked state folder also stops the profile and planning checks but not the
    // helper check. A wrong result gives exit code 1 without an error text.
    const std::vector<Case> cases = {
        {"passing", true, false, [] { return true; }, [](ReleaseSmokeReport&) {}, 0},
        {"bundled helper not in use", false, false, [] { return true; },
         [](ReleaseSmokeReport& r) {
             r.BundledElevator = false;
             r.ElevatorPath = "";
         },
         1},
        {"planning found a wrong result", true, false, [] { return false; },
         [](ReleaseSmokeReport& r) { r.PlanningAndServices = false; }, 1},
        {"planning failed", true, false,
         []() -> bool { throw Lumapak::Core::InvalidDataError("Die Vektordatei ist beschädigt."); },
         [](ReleaseSmokeReport& r) {
             r.PlanningAndServices = false;
             // An exception is reported as its type name, a colon and its message.
             r.Error = "InvalidDataError: Die Vektordatei ist beschädigt.";
         },
         1},
        {"state folder in the way", true, true, [] { return true; },
         [](ReleaseSmokeReport& r) {
             r.StateRoundTrip = false;
             r.ProfileRoundTrip = false;
             r.PlanningAndServices = false;
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.helper) {
            // Also puts the helper back after the row that removed it; the rows that follow expect
            // it to be in use again.
            helper_.Answer("", 0);
        } else {
            helper_.Remove();
        }
        // Clears the folder or the blocking file of the previous row; a path that does not exist
        // is no error for remove_all.
        fs::remove_all(data_ / "ReleaseSmoke");
        if (c.stateFolderBlocked) {
            // An empty file under the folder's name keeps the folder from being created.
            VkzTest::WriteFile(data_ / "ReleaseSmoke", "");
        }
        const ReleaseSmoke smoke(root_.Path(), helper_.Checks(), c.planning);
        ReleaseSmokeReport expected = Passing();
        c.change(expected);
        auto report = smoke.Check();
        if (c.stateFolderBlocked) {
            ASSERT_TRUE(report.Error.has_value());
            EXPECT_NE(report.Error->find("ReleaseSmoke"), std::string::npos) << *report.Error;
            // The rest of this message comes from the system and varies, so only the folder name
            // is looked for. The error is then dropped to let the comparison below cover the other
            // fields.
            report.Error.reset();
        }
        EXPECT_EQ(report, expected);
        // Runs the checks a second time, over whatever Check() left in the data folder, and must
        // come to the same verdict.
        EXPECT_EQ(smoke.Run(), c.exitCode);
    }
}

TEST_F(ReleaseSmokeTest, PassesWithThePlanningSelfCheckOverTheTestFoldersVectors) {
    // Used only to learn where the vectors file belongs. The smoke test below is built without a
    // planning function and so falls back to the real self-check over the same root.
    const VKZ::UpdateManager::TestModes::PlanningSmoke planning(root_.Path());
    fs::create_directories(planning.VectorsFile().parent_path());
    VkzTest::WriteFile(
        planning.VectorsFile(),
        VkzTestModes::VectorsText({VkzTestModes::MakeVector(root_.Path(), "a", VkzTestModes::Tamper::Signature),
                                   VkzTestModes::MakeVector(root_.Path(), "bb", VkzTestModes::Tamper::Signature)}));
    EXPECT_EQ(ReleaseSmoke(root_.Path(), helper_.Checks()).Run(), 0);
    EXPECT_EQ(VkzTest::ReadFile(root_ / "reports" / "release-smoke.json"), ReleaseSmokeJsonContext::Write(Passing()));

    // Without the vectors the planning self-check fails with the reason.
    fs::remove(planning.VectorsFile());
    // PlanningSmoke raises the missing file as an exception; the release smoke test catches it and
    // returns it as the report's error.
    const auto report = ReleaseSmoke(root_.Path(), helper_.Checks()).Check();
    EXPECT_FALSE(report.PlanningAndServices);
    ASSERT_TRUE(report.Error.has_value());
    EXPECT_NE(report.Error->find("service-update-vectors.json"), std::string::npos) << *report.Error;
}

TEST_F(ReleaseSmokeTest, ARunReplacesTheStateFileAndTheReportOfTheRunBefore) {
    // Not valid JSON, so a run that tried to load the old state instead of replacing it would not
    // pass.
    VkzTest::WriteFile(data_ / "ReleaseSmoke" / "workspace.v1.json", "{ not a state");
    fs::create_directories(root_ / "reports");
    VkzTest::WriteFile(root_ / "reports" / "release-smoke.json", "older report");
    const ReleaseSmoke smoke(root_.Path(), helper_.Checks(), [] { return true; });
    EXPECT_EQ(smoke.Run(), 0);
    EXPECT_EQ(VkzTest::ReadFile(root_ / "reports" / "release-smoke.json"), ReleaseSmokeJsonContext::Write(Passing()));
    // The marker is missing from the damaged text written above, so finding it proves that this
    // run wrote the file.
    EXPECT_NE(VkzTest::ReadFile(data_ / "ReleaseSmoke" / "workspace.v1.json").find("\"native-persistence-test\""),
              std::string::npos);
}

TEST_F(ReleaseSmokeTest, APassingRunWhoseReportCannotBeWrittenFails) {
    // A file named like the report folder makes the write fail while every check passes, so exit
    // code 1 comes from the report alone.
    VkzTest::WriteFile(root_ / "reports", "");
    EXPECT_EQ(ReleaseSmoke(root_.Path(), helper_.Checks(), [] { return true; }).Run(), 1);
}

} // namespace
