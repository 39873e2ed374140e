/*
 * Decides whether the process that serves the pipe may be accepted as the broker, and throws if
 * not. Verify needs a positive process id, then, when service names are given, a matching running
 * service configured for LocalSystem, and finally looks at the user of the process itself. The
 * facts about services and users come from the inspector passed in. Each refusal is built by
 * Failure as a ServerVerificationFailed error, and a normal return means acceptance.
 */
#include "Vestrel/Ilvane/Policy/Client/BrokerServerVerifier.h"

#include "Lumapak/Core/Text/Strings.h"

namespace Vestrel::Ilvane::Policy::Client {

namespace Text = Lumapak::Core::Text;

std::string BrokerServiceInfo::ToString() const {
    return std::string("BrokerServiceInfo { IsRunning = ") + (IsRunning ? "True" : "False") +
           ", ProcessId = " + std::to_string(ProcessId) + ", AccountName = " + AccountName.value_or("") + " }";
}

void BrokerServerVerifier::Verify(std::int32_t processId, const std::vector<std::string>& serviceNames,
                                  IBrokerServerInspector& inspector, std::string_view endpoint) {
    if (processId <= 0) {
        throw Failure("the pipe server process could not be determined", endpoint);
    }
    if (!serviceNames.empty()) {
        VerifyServiceProcess(processId, serviceNames, inspector, endpoint);
    }
    if (const auto sid = inspector.TryGetServerProcessUserSid()) {
        // This SID is the fixed, well-known identifier of the LocalSystem account, so no account
        // name has to be looked up.
        if (!Text::EqualsIgnoreCase(*sid, "S-1-5-18")) {
            throw Failure("the pipe server process does not run as LocalSystem", endpoint);
        }
        return;
    }
    // The process could not be opened: only the service check can vouch for it.
    if (serviceNames.empty()) {
        throw Failure("the pipe server process account could not be read", endpoint);
    }
}

void BrokerServerVerifier::VerifyServiceProcess(std::int32_t processId, const std::vector<std::string>& serviceNames,
                                                IBrokerServerInspector& inspector, std::string_view endpoint) {
    // Only chooses the message at the end: none of the services is installed, or some are but none
    // of them is this process.
    bool foundAny = false;
    for (const auto& name : serviceNames) {
        const auto info = inspector.QueryService(name);
        if (!info) {
            continue;
        }
        foundAny = true;
        // The first service that runs in this process settles the matter. If its account is wrong
        // the check fails at once, without trying the later names.
        if (info->IsRunning && info->ProcessId == processId) {
            if (!IsLocalSystemAccount(info->AccountName)) {
                throw Failure("the '" + name + "' service is not configured to run as LocalSystem", endpoint);
            }
            return;
        }
    }
    if (!foundAny) {
        throw Failure("no " + FormatNames(serviceNames) + " service is installed", endpoint);
    }
    throw Failure("the pipe server process is not the running " + FormatNames(serviceNames) + " service process",
                  endpoint);
}

bool BrokerServerVerifier::IsLocalSystemAccount(const std::optional<std::string>& accountName) {
    // An account name that could not be read counts as not LocalSystem.
    if (!accountName) {
        return false;
    }
    // Three spellings of the same account, compared without regard to case.
    for (const std::string_view system : {"LocalSystem", ".\\LocalSystem", "NT AUTHORITY\\SYSTEM"}) {
        if (Text::EqualsIgnoreCase(*accountName, system)) {
            return true;
        }
    }
    return false;
}

std::string BrokerServerVerifier::FormatNames(const std::vector<std::string>& serviceNames) {
    std::string text;
    for (const auto& name : serviceNames) {
        // The separator goes before each name but the first, so A and B give "'A' or 'B'".
        if (!text.empty()) {
            text += " or ";
        }
        text += "'" + name + "'";
    }
    return text;
}

BrokerClientException BrokerServerVerifier::Failure(std::string_view reason, std::string_view endpoint,
                                                    std::exception_ptr inner) {
    return BrokerClientException(BrokerClientErrorKind::ServerVerificationFailed,
                                 "The package broker pipe server could not be verified for " + std::string(endpoint) +
                                     ": " + std::string(reason) + ".",
                                 std::string(endpoint), std::nullopt, nullptr, std::move(inner));
}

} // namespace Vestrel::Ilvane::Policy::Client
