#include "Lumapak/Core/SettingsEngine/CoreCredentialStore.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Platform/CredentialVault.h"

namespace Lumapak::Core::SettingsEngine {

using Logging::Logger;

std::optional<Net::NetworkCredential> CoreCredentialStore::GetCredential(std::string_view resourceName,
                                                                         std::string_view userName) {
    auto secret = GetSecret(resourceName, userName);
    if (!secret) {
        return std::nullopt;
    }
    return Net::NetworkCredential{std::string(userName), std::move(*secret)};
}

std::optional<std::string> CoreCredentialStore::GetSecret(std::string_view resourceName, std::string_view userName) {
    std::string reason;
    try {
        auto lookup = Platform::CurrentCredentialVault()->Retrieve(resourceName, userName);
        if (lookup.Password) {
            // Registered before anything else can log it.
            Logging::SecretRedaction::Register(*lookup.Password);
            return lookup.Password;
        }
        reason = lookup.ErrorMessage;
    } catch (const std::exception& error) {
        reason = error.what();
    }
    Logger::Warn("Unable to retrieve secret for resource '" + std::string(resourceName) + "': " + reason);
    return std::nullopt;
}

} // namespace Lumapak::Core::SettingsEngine
