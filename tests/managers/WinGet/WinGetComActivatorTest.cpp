// The order of the two activation modes, their log lines and the error that reaches the caller.

#include "Lumapak/PackageEngine/WinGet/WinGetComActivator.h"

#include "FakePackageDeployment.h"
#include "TestSupport.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace Platform = Lumapak::Platform;
using namespace Lumapak::PackageEngine::WinGet;
using Lumapak::Core::ComError;
using Lumapak::Core::Logging::Logger;

// One log entry reduced to the two parts the expectations name. The defaulted comparison lets
// whole vectors be matched at once, so a missing, extra or reordered entry fails as surely as a
// wrong text.
struct Line {
    int severity;
    std::string text;
    bool operator==(const Line&) const = default;
};

// GoogleTest prints values through this operator when two logs differ; without it a mismatch would
// show raw bytes.
std::ostream& operator<<(std::ostream& out, const Line& line) { return out << line.severity << " " << line.text; }

constexpr int Info = Lumapak::Core::Logging::LevelInfo;
constexpr int Warn = Lumapak::Core::Logging::LevelWarn;

const std::string NoInterfaceText =
    "The WinGet COM server's Microsoft.Management.Deployment.PackageManager object does "
    "not offer Microsoft.Management.Deployment.IPackageManager.";

// The system's text for a failure code as the expectations name it: Windows' own words (which
// Linux's table repeats); wine's message tables word some codes their own way or lack them, so
// under wine the text is whatever that system gives.
std::string SystemText(std::int32_t code, const std::string& windowsText) {
    // A failure HRESULT has its top bit set and so is negative as an int32_t. Any other code, and
    // every code outside wine, keeps the Windows wording.
    if (code >= 0 || !VkzTest::RunningUnderWine()) {
        return windowsText;
    }
    return Platform::SystemResultCodeMessage(code).value_or("HRESULT " + Platform::HResultHex(code));
}

TEST(WinGetComActivator, TriesPackagedThenLowerTrustUnlessElevated) {
    struct Case {
        const char* name;
        bool elevated;
        // A JSON array with one answer per activation attempt, in order: 0 succeeds and a string
        // fails. With ["0x80040154", 0] the packaged attempt fails and the lower-trust one would
        // succeed.
        const char* activation;
        // The mode reached, or the result code and mode of the error raised.
        std::optional<std::string> mode;
        // Compared only when Activate raises, so the rows that reach a mode leave it at 0.
        std::int32_t errorCode;
        bool errorLowerTrust;
        // The class context of each attempt in order. The lower-trust value 0x4000004 is the
        // packaged 4 with one more bit set, so {4} alone means that lower trust was never
        // attempted.
        std::vector<std::uint32_t> contexts;
        std::vector<Line> log;
    };
    // Shared by the rows whose packaged attempt fails with 0x80040154. The elevated row without a
    // grant expects it too, although no attempt follows the announcement there.
    const std::string packagedFailed = "Packaged WinGet COM activation failed (0x80040154: Class not registered), "
                                       "attempting lower-trust activation...";
    const std::string notice(WinGetComActivator::ElevatedNotice);
    const Case cases[] = {
        {"packaged works", false, R"([0])", "packaged COM registration", 0, false, {4}, {}},
        {"lower trust after a packaged failure",
         false,
         R"(["0x80040154", 0])",
         "lower-trust COM registration",
         0,
         false,
         {4, 0x4000004},
         {{Warn, packagedFailed}}},
        {"both fail: the lower-trust error",
         false,
         R"(["0x80040154", "0x80070005"])",
         std::nullopt,
         Platform::ComResult::AccessDenied,
         true,
         {4, 0x4000004},
         {{Warn, packagedFailed}, {Warn, "Lower-trust WinGet COM activation failed (0x80070005: Access is denied.)."}}},
        {"other errors are logged by their message",
         false,
         R"(["noObject", "noObject"])",
         std::nullopt,
         Platform::ComResult::NoInterface,
         false,
         {4, 0x4000004},
         {{Warn,
           "Packaged WinGet COM activation failed (" + NoInterfaceText + "), attempting lower-trust activation..."},
          {Warn, "Lower-trust WinGet COM activation failed (" + NoInterfaceText + ")."}}},
        {"elevated, packaged works", true, R"([0])", "packaged COM registration", 0, false, {4}, {{Info, notice}}},
        {"elevated without a grant: no lower trust, the packaged error",
         true,
         R"(["0x80040154", 0])",
         std::nullopt,
         Platform::ComResult::ClassNotRegistered,
         false,
         {4},
         {{Info, notice},
          {Warn, packagedFailed},
          {Warn, "Lower-trust WinGet COM activation skipped: The process is elevated and no administrator allowed "
                 "lower-trust WinGet activation."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The faked token facts are process-wide and Activate depends on them, so each row sets
        // its own before activating.
        Platform::FakeTokenFacts token;
        token.Administrator = c.elevated;
        token.ElevationType = c.elevated ? Platform::TokenElevationTypeFull : Platform::TokenElevationTypeDefault;
        Platform::SetFakeTokenFacts(token);
        const auto server =
            VkzTest::FakeDeploymentServer::FromJson(std::string(R"({"activation": )") + c.activation + "}");
        // The logger keeps the entries of earlier rows and tests, so the count taken here marks
        // where this row's own entries begin.
        const std::size_t logBefore = Logger::GetLogs().size();
        try {
            const auto result = WinGetComActivator::Activate(server);
            // Wrapping the mode in an optional makes a row that expects an error fail here if
            // activation succeeds, since a filled optional never equals nullopt.
            EXPECT_EQ(std::optional(result.Mode), c.mode);
            EXPECT_EQ(result.Manager, server->Manager());
            // The factory handed back has to be the one whose attempt succeeded, not the packaged
            // one that was tried first.
            EXPECT_EQ(result.Factory->AllowLowerTrustRegistration(), result.Mode == "lower-trust COM registration");
            EXPECT_EQ(result.Factory->Context(), ClsidContext::Prod);
        } catch (const WinGetComActivationException& e) {
            // An error is right only in a row without a mode; in the others this fails and prints
            // the error's text.
            EXPECT_EQ(c.mode, std::nullopt) << e.what();
            EXPECT_EQ(e.HResult(), c.errorCode);
            EXPECT_EQ(e.AllowLowerTrustRegistration(), c.errorLowerTrust);
        } catch (const ComError& e) {
            // Takes the errors that are not a WinGetComActivationException. They are compared by
            // result code alone, which is why errorLowerTrust plays no part here.
            EXPECT_EQ(c.mode, std::nullopt) << e.what();
            EXPECT_EQ(e.ResultCode(), c.errorCode);
        }
        std::vector<std::uint32_t> contexts;
        for (const auto& attempt : server->Attempts()) {
            contexts.push_back(attempt.ClassContext);
        }
        EXPECT_EQ(contexts, c.contexts);
        std::vector<Line> log;
        const auto entries = Logger::GetLogs();
        for (std::size_t i = logBefore; i < entries.size(); ++i) {
            log.push_back({entries[i].Severity, entries[i].Content});
        }
        // The table is const, so the system's wording is put into a copy. In the row where both
        // modes fail, only the sentence inside "(0x80070005: Access is denied.)." is exchanged;
        // the rest of the line stays literal.
        auto expected = c.log;
        for (auto& line : expected) {
            line.text = Lumapak::Core::Text::ReplaceAll(
                line.text, "Access is denied.", SystemText(Platform::ComResult::AccessDenied, "Access is denied."));
        }
        EXPECT_EQ(log, expected);
    }
    // Removes the override so that later tests in the same process do not inherit the last row's
    // elevated token.
    Platform::SetFakeTokenFacts(std::nullopt);
}

TEST(WinGetComActivator, ModesNameTheirSourceAndMessage) {
    // The default facts have to count as not elevated, because the lower-trust activation below is
    // made without a grant.
    Platform::FakeTokenFacts token;
    Platform::SetFakeTokenFacts(token);
    const auto packaged =
        WinGetComActivator::Activate(VkzTest::FakeDeploymentServer::FromJson(R"({"activation": [0]})"));
    EXPECT_EQ(packaged.Source, "system COM registration");
    EXPECT_EQ(packaged.Message, "Connected to WinGet API using packaged COM activation.");
    // The packaged attempt fails with another code than in the table above, so the fallback is not
    // tied to "class not registered".
    const auto lower =
        WinGetComActivator::Activate(VkzTest::FakeDeploymentServer::FromJson(R"({"activation": ["0x80070490", 0]})"));
    EXPECT_EQ(lower.Source, "system COM registration (allow lower trust)");
    EXPECT_EQ(lower.Message, "Connected to WinGet API using lower-trust COM activation.");
    // On Linux the system factory registers nothing: the manager falls back with the short warning.
    try {
        WinGetComActivator::Activate(Platform::SystemComActivationFactory());
        ADD_FAILURE() << "the system factory activated";
    } catch (const WinGetComActivationException& e) {
        EXPECT_TRUE(e.IsExpectedFallbackCondition());
        // The error that reaches the caller comes from the last attempt, so this flag shows that
        // lower trust was tried after the packaged mode.
        EXPECT_TRUE(e.AllowLowerTrustRegistration());
    }
    Platform::SetFakeTokenFacts(std::nullopt);
}

} // namespace
