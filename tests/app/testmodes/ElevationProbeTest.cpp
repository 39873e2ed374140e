// The elevation probe against a gsudo stand-in beside the program: the prompt accepted or cancelled,
// a child that came back without elevation, an elevated parent, another helper in use, and a
// report that cannot be written.

#include "VKZ/UpdateManager/TestModes/ElevationProbe.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Platform/ExitCode.h"

#include "TestModesSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace VkzTestModes;
using VKZ::UpdateManager::TestModes::ElevationProbe;
using VKZ::UpdateManager::TestModes::ElevationProbeReport;

// How the helper answers after its prompt.
struct HelperAnswer {
    const char* output;
    int exitCode;
    const char* error;
};
// The three answers differ in what the probe can tell them apart by: the printed marker, the exit
// code and the error text. A failing report repeats the error text as its own Error.
constexpr HelperAnswer kAccept{"VKZ-ELEVATED=True\n", 0, ""};
constexpr HelperAnswer kCancel{"", 999, "Der Vorgang wurde abgebrochen.\n"};
constexpr HelperAnswer kUnelevated{"VKZ-ELEVATED=False\n", 1, "nicht erhöht\n"};

class ElevationProbeTest : public ::testing::Test {
protected:
    BundledHelper helper_;
    VkzTest::TempDir reports_;
};

TEST_F(ElevationProbeTest, PassesOnlyWhenTheHelpersAnswerMatchesTheExpectedPromptOutcome) {
    // A POSIX parent sees only the low eight bits of an exit status, so 999 can come back as 231
    // (999 - 3 * 256). The expectation therefore goes through the platform's mapping instead of
    // naming the raw number.
    const int cancelled = Lumapak::Platform::ReportedExitCode(999);
    struct Case {
        const char* name;
        std::optional<HelperAnswer> helper; // the stand-in's answer; none: no helper beside the program
        bool administrator;
        bool cancellation;
        ElevationProbeReport expected; // HelperPath filled in below
    };
    // Within an expected report the second value repeats the administrator flag, the third says
    // whether the child was elevated, and the fourth repeats the cancellation flag. The exit code,
    // the verdict and the error close the row. An accepted prompt where a cancel was expected thus
    // has exit code 0 and still fails, with the helper's empty error text instead of no error.
    const std::vector<Case> cases = {
        {"accepted", kAccept, false, false, {true, false, true, false, "", 0, true, std::nullopt}},
        {"cancelled", kCancel, false, true, {true, false, false, true, "", cancelled, true, std::nullopt}},
        {"accepted although a cancel was expected", kAccept, false, true, {true, false, true, true, "", 0, false, ""}},
        {"unelevated child, accept expected",
         kUnelevated,
         false,
         false,
         {true, false, false, false, "", 1, false, "nicht erhöht\n"}},
        {"unelevated child, cancel expected",
         kUnelevated,
         false,
         true,
         {true, false, false, true, "", 1, false, "nicht erhöht\n"}},
        {"elevated parent",
         kAccept,
         true,
         false,
         {true, true, false, false, "", -1, false, std::string(ElevationProbe::LimitedTokenRequired)}},
        {"no bundled helper accepted",
         std::nullopt,
         false,
         false,
         {true, false, false, false, "", -1, false, std::string(ElevationProbe::BundledHelperNotSelected)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.helper) {
            helper_.Answer(c.helper->output, c.helper->exitCode, c.helper->error);
        } else {
            helper_.Remove();
        }
        // Lives for one round, so the pretended token does not reach the next case.
        const ScopedToken token(c.administrator);
        const ElevationProbe probe(helper_.Checks(), reports_.Path());
        ElevationProbeReport expected = c.expected;
        // The elevated parent stops before the detection, so no helper is active then.
        expected.HelperPath = c.helper && !c.administrator ? helper_.Path().string() : "";
        // The tool path is static and outlives a probe; without clearing it, a helper chosen by an
        // earlier case could decide this one.
        Lumapak::Core::Data::CoreData::SetElevationToolPath("");
        EXPECT_EQ(probe.Probe(c.cancellation), expected);
        // Exit code -1 marks the rows where the helper is not run. The cancelled row expects one
        // call, the elevated parent none, and the count is per case, not a running total.
        EXPECT_EQ(helper_.Calls().size(), expected.ExitCode != -1 ? 1U : 0U);
    }
}

TEST_F(ElevationProbeTest, RunsPowerShellThroughTheHelperAndWritesTheReportOfItsCase) {
    const ScopedToken token(false);
    const ElevationProbe probe(helper_.Checks(), reports_.Path());
    EXPECT_EQ(probe.RunAsync(false).Get(), 0);
    EXPECT_EQ(helper_.Calls(),
              (std::vector<std::vector<std::string>>{
                  {"--direct", Lumapak::Core::Data::CoreData::WindowsPowerShellPath().string(), "-NoProfile",
                   "-NonInteractive", "-Command", std::string(ElevationProbe::Command)}}));
    // The report uses CRLF and two spaces of indentation, and the search text pins both.
    EXPECT_NE(VkzTest::ReadFile(reports_ / "accept.json").find("\"Passed\": true,\r\n  \"Error\": null"),
              std::string::npos);
    // Each outcome has a report file of its own, so the accept run must leave none for the cancel
    // case.
    EXPECT_FALSE(std::filesystem::exists(reports_ / "cancel.json"));

    // The accepted prompt fails the cancel case, and says so in "cancel.json".
    EXPECT_EQ(probe.RunAsync(true).Get(), 1);
    EXPECT_NE(VkzTest::ReadFile(reports_ / "cancel.json").find("\"Passed\": false"), std::string::npos);
}

TEST_F(ElevationProbeTest, APassingProbeWhoseReportCannotBeWrittenFails) {
    const ScopedToken token(false);
    // A regular file stands where the report folder should be, so no report can be created below
    // it. The probe itself would pass, which leaves the failed write as the reason for exit code
    // 1.
    VkzTest::WriteFile(reports_ / "taken", "");
    EXPECT_EQ(ElevationProbe(helper_.Checks(), reports_ / "taken").RunAsync(false).Get(), 1);
}

} // namespace
