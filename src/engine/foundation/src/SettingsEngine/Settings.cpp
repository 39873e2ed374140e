#include "Lumapak/Core/SettingsEngine/Settings.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/CoreCredentialStore.h"

namespace Lumapak::Core::SettingsEngine {

using Logging::Logger;

std::optional<Net::Uri> Settings::GetProxyUrl() {
    if (!Get(K::EnableProxy)) {
        return std::nullopt;
    }
    const std::string text = GetValue(K::ProxyURL);
    if (text.empty()) {
        return std::nullopt;
    }
    auto uri = Net::Uri::TryCreate(text, Net::UriKind::RelativeOrAbsolute);
    if (!uri) {
        Logger::Warn("Proxy setting " + Net::MaskUriUserInfo(text) + " is not valid");
        return std::nullopt;
    }
    return uri;
}

std::optional<Net::NetworkCredential> Settings::GetProxyCredentials() {
    try {
        const std::string userName = GetValue(K::ProxyUsername);
        if (userName.empty()) {
            return std::nullopt;
        }
        return CoreCredentialStore::GetCredential(ProxyCredentialResource, userName);
    } catch (const std::exception& error) {
        Logger::Error("Could not retrieve Proxy credentials");
        Logger::Error(error);
        return std::nullopt;
    }
}

} // namespace Lumapak::Core::SettingsEngine
