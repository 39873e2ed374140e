#pragma once
// Reads secrets (the proxy password) from the user's credential vault. Read only: entries are made
// outside the system. Every secret read is registered with the log's secret redaction at once.

#include "Lumapak/Core/Net/NetworkCredential.h"

#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::SettingsEngine {

class CoreCredentialStore {
public:
    // A credential with the given user name and the stored password, or none.
    static std::optional<Net::NetworkCredential> GetCredential(std::string_view resourceName,
                                                               std::string_view userName);
    // The stored password, or none (a missing entry included; logged as a warning).
    static std::optional<std::string> GetSecret(std::string_view resourceName, std::string_view userName);
};

} // namespace Lumapak::Core::SettingsEngine
