#pragma once
// The service control manager's stand-in: the machine's services as a table the system keeps, a
// JSON file (VKZ_SERVICE_TABLE when set, else /etc/vkz/services.json) of the form
//   {"<service name>": {"State": "Running" | "Stopped", "ProcessId": 1234, "Account": "LocalSystem"}}
// "ProcessId" (0 when missing) and "Account" (absent when missing) may be left out; other members
// are ignored. A missing file is a machine with no services.
//
// On Windows the service control manager answers QueryService; the table and its path are the
// Linux stand-in's alone.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Platform {

struct ServiceStatus {
    bool Running = false;
    // The process id the service runs as; 0 unless it runs.
    std::int32_t ProcessId = 0;
    // The account the service is configured to start as.
    std::optional<std::string> AccountName;
    bool operator==(const ServiceStatus&) const = default;
};

std::filesystem::path ServiceTablePath();

// The services of a table's text, by name as written. Raises std::system_error (invalid_argument)
// for a text that is not such a table.
std::map<std::string, ServiceStatus> ParseServiceTable(std::string_view text);

// The service of that name (ignoring ASCII case, as service names do), none when no such service
// is installed. Raises std::system_error when the table cannot be read or is not a table.
std::optional<ServiceStatus> QueryService(std::string_view name);

} // namespace Lumapak::Platform
