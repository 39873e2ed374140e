/*
 * Checks the answers about administrator rights and elevation against made-up token facts, so the
 * results do not depend on the account that runs the tests. Each case sets the facts first, then
 * asks CoreTools and TokenElevation, and finally reads the warnings from the log.
 */
#include "Lumapak/Core/Security/Elevation.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Security::TokenElevation;
using Lumapak::Platform::FakeTokenFacts;
namespace CoreTools = Lumapak::Core::CoreTools;
namespace Platform = Lumapak::Platform;

namespace {

class ElevationTest : public ::testing::Test {
protected:
    // The fake facts are not part of the fixture and would carry over into the next test, so they
    // are removed here.
    void TearDown() override { Platform::SetFakeTokenFacts(std::nullopt); }

    static std::vector<std::string> Warnings() {
        std::vector<std::string> out;
        for (const auto& e : Logger::GetLogs()) {
            if (e.Severity == Lumapak::Core::Logging::LevelWarn) {
                out.push_back(e.Content);
            }
        }
        return out;
    }
};

TEST_F(ElevationTest, TokenFactsDecideAdministratorAndElevation) {
    struct Case {
        bool administrator;
        std::int32_t elevationType;
        bool canElevate;
    };
    // Only the limited type allows elevation as the same account. The default type appears with
    // and without administrator rights, and neither can elevate.
    const std::vector<Case> cases = {
        {true, Platform::TokenElevationTypeFull, false}, // elevated administrator
        {false, Platform::TokenElevationTypeLimited, true}, // administrator without elevation
        {false, Platform::TokenElevationTypeDefault, false}, // standard user
        {true, Platform::TokenElevationTypeDefault, false}, // built-in administrator, no split token
    };
    for (const auto& c : cases) {
        Platform::SetFakeTokenFacts(FakeTokenFacts{c.administrator, c.elevationType, std::nullopt, false});
        EXPECT_EQ(CoreTools::IsAdministrator(), c.administrator) << c.elevationType;
        EXPECT_EQ(TokenElevation::GetElevationType(), c.elevationType);
        EXPECT_EQ(TokenElevation::CanElevateAsCurrentAccount(), c.canElevate) << c.elevationType;
    }
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(ElevationTest, FailedQueriesAreLoggedAndAnswerTheSafeWay) {
    // Taken by themselves, these facts would mean an administrator who can elevate. The error code
    // and the last flag make the queries fail, so both answers below must still be false.
    Platform::SetFakeTokenFacts(FakeTokenFacts{true, Platform::TokenElevationTypeLimited, 1312u, true});

    EXPECT_FALSE(CoreTools::IsAdministrator());
    try {
        // This call raises the error to its caller and logs nothing.
        TokenElevation::GetElevationType();
        ADD_FAILURE() << "no error raised";
    } catch (const InvalidOperationError& error) {
        EXPECT_STREQ(error.what(), "GetTokenInformation failed with error 1312");
    }
    EXPECT_FALSE(TokenElevation::CanElevateAsCurrentAccount());

    const auto warnings = Warnings();
    // Two warnings come from IsAdministrator and one from CanElevateAsCurrentAccount, which
    // catches the error that GetElevationType raises and logs its text.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "Could not check if user is administrator");
    EXPECT_NE(warnings[1].find("The identity of the current process could not be read"), std::string::npos);
    EXPECT_EQ(warnings[2],
              "Could not read the elevation type of the current token: GetTokenInformation failed with error 1312");
}

TEST_F(ElevationTest, ForegroundPermissionIsGranted) { EXPECT_TRUE(CoreTools::PrepareForegroundForElevation()); }

} // namespace
