#include "Lumapak/Core/Security/ElevationTool.h"

#include "Lumapak/Platform/ExitCode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using Lumapak::Core::Security::ElevationTool;
using Args = std::vector<std::string>;

namespace {

TEST(ElevationToolTest, CallsAreArgumentVectors) {
    EXPECT_EQ(ElevationTool::RunElevatedArguments("C:\\Tools\\winget.exe", {"install", "--id", "A B"}),
              (Args{"C:\\Tools\\winget.exe", "install", "--id", "A B"}));
    EXPECT_EQ(ElevationTool::RunElevatedArguments("/usr/bin/tool", {}), (Args{"/usr/bin/tool"}));
    EXPECT_EQ(ElevationTool::CacheOnArguments(4242), (Args{"cache", "on", "--pid", "4242", "-d", "1"}));
    EXPECT_EQ(ElevationTool::CacheStatusArguments(), (Args{"status", "CacheAvailable"}));
}

TEST(ElevationToolTest, CacheKindFollowsTheToolsFileName) {
    struct Case {
        std::string path;
        ElevationTool::CacheKind kind;
        Args arguments;
    };
    using K = ElevationTool::CacheKind;
    const std::vector<Case> cases = {
        {"C:\\Program Files\\gsudo\\gsudo.exe", K::Queryable, {"cache", "on", "--pid", "7", "-d", "1"}},
        {"/opt/vkz/gsudo", K::Queryable, {"cache", "on", "--pid", "7", "-d", "1"}},
        {"/usr/bin/sudo", K::Sudo, {"-v"}},
        {"C:\\x\\sudo", K::Sudo, {"-v"}},
        {"sudo.exe", K::Queryable, {"cache", "on", "--pid", "7", "-d", "1"}},
        {"/usr/bin/pkexec", K::None, {}},
        {"pkexec", K::None, {}},
        {"/usr/bin/PKEXEC", K::Queryable, {"cache", "on", "--pid", "7", "-d", "1"}},  // compared exactly
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ElevationTool::CacheKindOf(c.path), c.kind) << c.path;
        EXPECT_EQ(ElevationTool::CachingArguments(ElevationTool::CacheKindOf(c.path), 7), c.arguments) << c.path;
    }
}

TEST(ElevationToolTest, ReadsTheCacheStatusAnswer) {
    struct Case {
        std::string output;
        std::optional<bool> status;
    };
    const std::vector<Case> cases = {
        {"true", true},   {"True\r\n", true}, {"  FALSE \n", false}, {"false", false},
        {"", std::nullopt}, {"yes", std::nullopt}, {"true false", std::nullopt}, {"1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ElevationTool::ReadCacheStatus(c.output), c.status) << c.output;
    }
    EXPECT_TRUE(ElevationTool::ReportsUnknownStatusQuery("Error: 'CacheAvailable' is NOT A VALID STATUS KEY.\n"));
    EXPECT_FALSE(ElevationTool::ReportsUnknownStatusQuery("Error: access denied"));
    EXPECT_FALSE(ElevationTool::ReportsUnknownStatusQuery(""));
}

TEST(ElevationToolTest, RecognisesARefusedConsent) {
    const std::string refusal(ElevationTool::ConsentRefusedLine);
    struct Case {
        int exitCode;
        Args lines;
        bool refused;
    };
    const std::vector<Case> cases = {
        {999, {}, true},
        {999, {refusal}, true},
        {999, {"Elevating...", refusal}, true},
        {999, {refusal, "more"}, false},
        {999, {refusal + " "}, false},
        {999, {"error: the operation was canceled by the user."}, false},
        {Lumapak::Platform::ReportedExitCode(999), {refusal}, true},  // 999 as the platform reports it
        {1, {refusal}, false},
        {0, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ElevationTool::IsConsentRefused(c.exitCode, c.lines), c.refused) << c.exitCode;
    }
}

} // namespace
