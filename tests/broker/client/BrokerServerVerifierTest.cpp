// The rule that decides whether a pipe's server is the broker service running as the system account.

#include "Vestrel/Ilvane/Policy/Client/BrokerServerVerifier.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Client = Vestrel::Ilvane::Policy::Client;
using Client::BrokerServerVerifier;
using Client::BrokerServiceInfo;

namespace {

// Answers the verifier's questions from what a case sets up, so no real service table or process
// token is involved.
class FakeInspector : public Client::IBrokerServerInspector {
public:
    // Keyed by exact service name; a name that is absent reads as a service that is not installed.
    std::map<std::string, BrokerServiceInfo> services;
    // Empty means the token could not be read, which the rule treats differently from the SID of
    // another account.
    std::optional<std::string> sid;
    // Lets a test prove that no service was looked up at all.
    std::vector<std::string> asked;

    std::optional<BrokerServiceInfo> QueryService(std::string_view name) override {
        // Recorded before the lookup, so a question about a service that is not installed counts
        // too.
        asked.emplace_back(name);
        const auto found = services.find(std::string(name));
        // The explicit std::optional gives both branches a common type, as std::nullopt has none
        // with a plain BrokerServiceInfo.
        return found == services.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> TryGetServerProcessUserSid() override { return sid; }
};

// The refusal texts join these names in this order, so kBoth has to change together with the list.
const std::vector<std::string> kDefaultNames{"VestrelAgent", "vestrel-agent"};
constexpr const char* kBoth = "'VestrelAgent' or 'vestrel-agent'";

} // namespace

// The rule has two parts. With service names given, one of those services must be running with the
// server's process id and be configured as LocalSystem; a readable token must then name the system
// SID as well, while an unreadable one is forgiven. Without service names the token alone decides,
// so it must be readable.
TEST(BrokerServerVerifier, PassesOnlyTheRunningServiceProcessOfTheSystemAccount) {
    struct Case {
        const char* name;
        std::int32_t pid;
        std::vector<std::string> names;
        std::map<std::string, BrokerServiceInfo> services;
        std::optional<std::string> sid;
        // None: passes.
        std::optional<std::string> reason;
    };
    // The lower-case account makes the passing cases that use it prove that letter case does not
    // matter.
    const BrokerServiceInfo running{true, 42, "localsystem"};
    // In "both installed, neither with that process" the server is 42, one service runs as 7 and
    // the other is stopped with 0, so no single service is to blame and the reason names both.
    const std::vector<Case> cases{
        {"process id 0",
         0,
         kDefaultNames,
         {{"VestrelAgent", running}},
         "S-1-5-18",
         "the pipe server process could not be determined"},
        {"the service as LocalSystem in lower case, system token",
         42,
         kDefaultNames,
         {{"VestrelAgent", running}},
         "S-1-5-18",
         std::nullopt},
        {"the service vouches when the token cannot be read",
         42,
         kDefaultNames,
         {{"VestrelAgent", running}},
         std::nullopt,
         std::nullopt},
        {"the system SID in lower case", 42, kDefaultNames, {{"VestrelAgent", running}}, "s-1-5-18", std::nullopt},
        {"the first stopped, the second the server",
         42,
         kDefaultNames,
         {{"VestrelAgent", {false, 0, "LocalSystem"}}, {"vestrel-agent", {true, 42, "LocalSystem"}}},
         "S-1-5-18",
         std::nullopt},
        {".\\LocalSystem",
         42,
         kDefaultNames,
         {{"VestrelAgent", {true, 42, ".\\LocalSystem"}}},
         "S-1-5-18",
         std::nullopt},
        {"NT AUTHORITY\\SYSTEM",
         42,
         kDefaultNames,
         {{"vestrel-agent", {true, 42, "NT AUTHORITY\\SYSTEM"}}},
         "S-1-5-18",
         std::nullopt},
        {"configured as a user",
         42,
         kDefaultNames,
         {{"VestrelAgent", {true, 42, "DOMAIN\\someone"}}},
         "S-1-5-18",
         "the 'VestrelAgent' service is not configured to run as LocalSystem"},
        {"configured as local service",
         42,
         kDefaultNames,
         {{"vestrel-agent", {true, 42, "NT AUTHORITY\\LocalService"}}},
         "S-1-5-18",
         "the 'vestrel-agent' service is not configured to run as LocalSystem"},
        {"no account configured",
         42,
         kDefaultNames,
         {{"VestrelAgent", {true, 42, std::nullopt}}},
         "S-1-5-18",
         "the 'VestrelAgent' service is not configured to run as LocalSystem"},
        {"both installed, neither with that process",
         42,
         kDefaultNames,
         {{"VestrelAgent", {true, 7, "LocalSystem"}}, {"vestrel-agent", {false, 0, "LocalSystem"}}},
         "S-1-5-18",
         std::string("the pipe server process is not the running ") + kBoth + " service process"},
        {"none installed", 42, kDefaultNames, {}, "S-1-5-18", std::string("no ") + kBoth + " service is installed"},
        {"the service matches but the token is another account's",
         42,
         kDefaultNames,
         {{"VestrelAgent", running}},
         "S-1-22-1-1000",
         "the pipe server process does not run as LocalSystem"},
        {"no service names, system token", 42, {}, {}, "S-1-5-18", std::nullopt},
        {"no service names, token not readable",
         42,
         {},
         {},
         std::nullopt,
         "the pipe server process account could not be read"},
        {"no service names, another account",
         42,
         {},
         {},
         "S-1-22-1-1000",
         "the pipe server process does not run as LocalSystem"},
    };
    for (const auto& c : cases) {
        // A new inspector for each case, so names asked about in one cannot show up in the next.
        FakeInspector inspector;
        inspector.services = c.services;
        inspector.sid = c.sid;
        try {
            BrokerServerVerifier::Verify(c.pid, c.names, inspector, "/v1/health");
            EXPECT_FALSE(c.reason) << c.name << ": passed";
        } catch (const Client::BrokerClientException& failure) {
            // ASSERT rather than EXPECT, because the expected text below dereferences the reason.
            ASSERT_TRUE(c.reason) << c.name << ": " << failure.what();
            EXPECT_EQ(failure.what(),
                      "The package broker pipe server could not be verified for /v1/health: " + *c.reason + ".")
                << c.name;
            EXPECT_EQ(failure.Kind(), Client::BrokerClientErrorKind::ServerVerificationFailed) << c.name;
            EXPECT_EQ(failure.Endpoint(), "/v1/health") << c.name;
            // The refusal comes before any HTTP answer exists, so there is no status to report.
            EXPECT_FALSE(failure.StatusCode()) << c.name;
        }
        // An id of 0 identifies no process, and a stopped service also reports 0; refusing first
        // keeps the two from ever being compared.
        if (c.pid <= 0) {
            EXPECT_TRUE(inspector.asked.empty()) << c.name << ": asked before refusing";
        }
    }
}
