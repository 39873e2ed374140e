#pragma once
// Before anything is sent over the broker's pipe, the process serving it must be the agent's
// broker service running as the system account; a pipe of the broker's name served by any other
// process is refused. The rule is here; the system's answers come through an inspector.

#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vestrel::Ilvane::Policy::Client {

struct BrokerServiceInfo {
    bool IsRunning = false;
    // The process the service runs as (0 unless it runs).
    std::int32_t ProcessId = 0;
    // The account the service is configured to start as.
    std::optional<std::string> AccountName;
    bool operator==(const BrokerServiceInfo&) const = default;
    // "BrokerServiceInfo { IsRunning = True, ProcessId = 12, AccountName = LocalSystem }".
    std::string ToString() const;
};

// The system's answers about one pipe server.
class IBrokerServerInspector {
public:
    virtual ~IBrokerServerInspector() = default;
    // The installed service of that name, none when no such service is installed.
    virtual std::optional<BrokerServiceInfo> QueryService(std::string_view serviceName) = 0;
    // The security identifier of the server process's account, upper-cased; none when the process
    // could not be opened.
    virtual std::optional<std::string> TryGetServerProcessUserSid() = 0;
};

class BrokerServerVerifier {
public:
    // Returns when the server of process id `processId` passes: it is the running process of the
    // first installed, running one of `serviceNames` with that process id, configured as the
    // system account, and its account is the system account (or cannot be read while a service
    // vouched for it). Raises the ServerVerificationFailed failure otherwise. Failures of the
    // inspector itself pass unchanged.
    static void Verify(std::int32_t processId, const std::vector<std::string>& serviceNames,
                       IBrokerServerInspector& inspector, std::string_view endpoint);
    // The service half of Verify.
    static void VerifyServiceProcess(std::int32_t processId, const std::vector<std::string>& serviceNames,
                                     IBrokerServerInspector& inspector, std::string_view endpoint);
    // "LocalSystem", ".\LocalSystem" or "NT AUTHORITY\SYSTEM", ignoring case.
    static bool IsLocalSystemAccount(const std::optional<std::string>& accountName);
    // 'A' or 'B' or 'C'.
    static std::string FormatNames(const std::vector<std::string>& serviceNames);
    // ServerVerificationFailed: "The package broker pipe server could not be verified for
    // <endpoint>: <reason>."
    static BrokerClientException Failure(std::string_view reason, std::string_view endpoint,
                                         std::exception_ptr inner = nullptr);
};

} // namespace Vestrel::Ilvane::Policy::Client
