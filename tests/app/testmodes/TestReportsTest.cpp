// The three reports as the test machine's tooling reads them: declared member order, CRLF, two
// spaces, nulls written, the default escaping; and a report that cannot be written.

#include "VKZ/UpdateManager/TestModes/TestReports.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace VKZ::UpdateManager::TestModes;

// Compares the JSON text of three reports byte for byte and then saves reports to disk. Each
// report is filled only in part, so the expected text also fixes the defaults of members left
// alone, such as NativeBuild true and Error null. The second test goes through Save's outcomes in
// order, and its later steps need the folder and file that the earlier ones made.
TEST(ReleaseSmokeJsonContext, WritesEachReportInItsDeclaredForm) {
    ElevationProbeReport elevation;
    elevation.ExpectedCancellation = true;
    elevation.HelperPath = "C:\\VKZ\\Helpers\\gsudo\\gsudo.exe";
    elevation.ExitCode = 999;
    elevation.Error = "Zugriff <verweigert> & \"abgebrochen\"\n";

    GsudoUpdateProbeReport gsudo;
    gsudo.OfferedVersion = "2.6.2";
    gsudo.StoredCopyActivated = true;
    gsudo.TamperedCopyBlocked = true;
    gsudo.CurrentVersionNotOffered = true;
    gsudo.Passed = true;

    ReleaseSmokeReport release;
    release.Version = "1.0.0+ä";
    release.Architecture = "X64";
    release.BaseDirectory = "/opt/vkz/";
    release.DataDirectory = "/srv/test/native-helper-smoke";
    release.StateRoundTrip = true;
    // Set but empty, so it is written as "" while the unset Error is written as null.
    release.ElevatorPath = "";

    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"elevation probe, escaped error", ReleaseSmokeJsonContext::Write(elevation),
         "{\r\n  \"NativeBuild\": true,\r\n  \"ParentAdministrator\": false,\r\n  \"ChildAdministrator\": false,\r\n"
         "  \"ExpectedCancellation\": true,\r\n  \"HelperPath\": \"C:\\\\VKZ\\\\Helpers\\\\gsudo\\\\gsudo.exe\",\r\n"
         "  \"ExitCode\": 999,\r\n  \"Passed\": false,\r\n"
         "  \"Error\": \"Zugriff \\u003Cverweigert\\u003E \\u0026 \\u0022abgebrochen\\u0022\\n\"\r\n}"},
        {"gsudo probe, null error", ReleaseSmokeJsonContext::Write(gsudo),
         "{\r\n  \"NativeBuild\": true,\r\n  \"OfferedVersion\": \"2.6.2\",\r\n  \"StoredCopyActivated\": true,\r\n"
         "  \"TamperedCopyBlocked\": true,\r\n  \"CurrentVersionNotOffered\": true,\r\n  \"Passed\": true,\r\n"
         "  \"Error\": null\r\n}"},
        {"release smoke, text outside ASCII", ReleaseSmokeJsonContext::Write(release),
         "{\r\n  \"ProductId\": \"MorvaneSolutions.VKZUpdateManager\",\r\n  \"Version\": \"1.0.0\\u002B\\u00E4\",\r\n"
         "  \"NativeBuild\": true,\r\n  \"Architecture\": \"X64\",\r\n  \"BaseDirectory\": \"/opt/vkz/\",\r\n"
         "  \"DataDirectory\": \"/srv/test/native-helper-smoke\",\r\n  \"Portable\": false,\r\n"
         "  \"StateRoundTrip\": true,\r\n  \"ProfileRoundTrip\": false,\r\n  \"BundledElevator\": false,\r\n"
         "  \"ElevatorPath\": \"\",\r\n  \"PlanningAndServices\": false,\r\n  \"Error\": null\r\n}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.json, c.expected) << c.name;
    }
}

TEST(ReleaseSmokeJsonContext, SavesOverAnOlderReportAndFailsWithoutItsFolder) {
    VkzTest::TempDir dir;
    const auto file = dir / "reports" / "release-smoke.json";
    // The last argument decides whether a missing folder is created. With false the save reports
    // failure and leaves no file.
    EXPECT_FALSE(ReleaseSmokeJsonContext::Save(file, "{}", false));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(ReleaseSmokeJsonContext::Save(file, "old", true));
    // The new text is shorter than "old": a write over the old bytes without cutting the file
    // would leave "{}d".
    EXPECT_TRUE(ReleaseSmokeJsonContext::Save(file, "{}", false));
    EXPECT_EQ(VkzTest::ReadFile(file), "{}");
    // A folder in the report's place cannot be replaced.
    std::filesystem::create_directories(dir / "taken" / "release-smoke.json");
    EXPECT_FALSE(ReleaseSmokeJsonContext::Save(dir / "taken" / "release-smoke.json", "{}", true));
}

} // namespace
