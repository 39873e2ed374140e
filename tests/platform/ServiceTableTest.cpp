// The service table: the services' states as the system reports them, read from its JSON form.

#include "Lumapak/Platform/ServiceTable.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <system_error>

namespace {

using namespace Lumapak::Platform;

// State is the one member a service must have. Without ProcessId the id is 0, without Account
// there is none, and unknown members such as Other are ignored.
TEST(ServiceTable, ReadsServicesAndRefusesWhatIsNoTable) {
    const auto services = ParseServiceTable(
        R"({"VestrelAgent": {"State": "Running", "ProcessId": 42, "Account": "LocalSystem", "Other": 1},
            "vestrel-agent": {"State": "Stopped"}})");
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services.at("VestrelAgent"), (ServiceStatus{true, 42, "LocalSystem"}));
    EXPECT_EQ(services.at("vestrel-agent"), (ServiceStatus{false, 0, std::nullopt}));

    // One bad entry refuses the whole table. 2147483648 is one above the largest signed 32-bit
    // number, and "42" in quotes is a text, not a number.
    for (const char* text :
         {"", "[]", R"({"A": 1})", R"({"A": {}})", R"({"A": {"State": "Paused"}})",
          R"({"A": {"State": "Running", "ProcessId": -1}})", R"({"A": {"State": "Running", "ProcessId": 2147483648}})",
          R"({"A": {"State": "Running", "ProcessId": "42"}})", R"({"A": {"State": "Running", "Account": 5}})"}) {
        EXPECT_THROW(ParseServiceTable(text), std::system_error) << text;
    }
}

// A table file that does not exist means no services, while one that does not parse throws. The
// same process sees each change to the file. Ignoring case does not stretch to the hyphen.
TEST(ServiceTable, FindsAServiceIgnoringCaseAndAMissingTableHasNone) {
    VkzTest::TempDir folder;
    VkzTest::ScopedEnv table("VKZ_SERVICE_TABLE", (folder / "services.json").string());
    EXPECT_FALSE(QueryService("VestrelAgent"));
    VkzTest::WriteFile(folder / "services.json", R"({"VestrelAgent": {"State": "Running", "ProcessId": 7}})");
    EXPECT_EQ(QueryService("vestrelagent"), (ServiceStatus{true, 7, std::nullopt}));
    EXPECT_FALSE(QueryService("vestrel-agent"));
    VkzTest::WriteFile(folder / "services.json", "{");
    EXPECT_THROW(QueryService("VestrelAgent"), std::system_error);
}

} // namespace
