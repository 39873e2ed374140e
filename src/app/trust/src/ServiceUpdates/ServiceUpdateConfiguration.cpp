#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Text/TrailingSlashes.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include <set>

namespace VKZ::UpdateManager::Trust {

using Lumapak::Core::InvalidDataError;

namespace {

using Lumapak::Core::Text::IsBlank;
using Lumapak::Core::Text::WithoutTrailingSlashes;

} // namespace

VkzServiceUpdates::VkzServiceUpdates(ServiceUpdateConfiguration configuration,
                                     const std::filesystem::path& dataDirectory)
    : configuration_(std::move(configuration)), stateFolder_(dataDirectory / StateFolderName),
      statePath_(stateFolder_ / StateFileName) {}

ServiceUpdateConfiguration VkzServiceUpdates::ProductionConfiguration(bool requestMsiMetadata) {
    const std::string origin = VKZ_UPDATE_SERVICE_ORIGIN;
    ServiceUpdateConfiguration configuration;
    configuration.Endpoint = origin + std::string(EndpointPath);
    configuration.ProductId = std::string(ProductIdentifier);
    configuration.AllowedOrigins = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{origin});
    configuration.Keys = std::make_shared<const std::vector<ServiceUpdateKey>>(
        std::vector<ServiceUpdateKey>{{"vkz-update-2026-01", VKZ_UPDATE_KEY_X, VKZ_UPDATE_KEY_Y}});
    configuration.RequestMsiMetadata = requestMsiMetadata;
    return configuration;
}

VkzServiceUpdates VkzServiceUpdates::CreateProduction(const std::filesystem::path& dataDirectory,
                                                      bool requestMsiMetadata) {
    return VkzServiceUpdates(ProductionConfiguration(requestMsiMetadata), dataDirectory);
}

bool VkzServiceUpdates::CanInstallUpdates() const {
    return !configuration_.RequestMsiMetadata && !IsBlank(configuration_.Publisher);
}

bool VkzServiceUpdates::CanInstallMsi() const {
    return configuration_.RequestMsiMetadata && IsSha256(configuration_.MsiPublisherCertificateSha256);
}

void VkzServiceUpdates::ValidateConfiguration(const ServiceUpdateConfiguration& configuration) {
    const HttpsAddress endpoint = Https(configuration.Endpoint);
    const auto& keys = configuration.Keys;
    const auto& origins = configuration.AllowedOrigins;
    if (configuration.ProductId != ProductIdentifier || endpoint.HasQuery ||
        !std::string_view(endpoint.Path).ends_with(EndpointPath) || !keys || keys->empty() || keys->size() > 8 ||
        !origins || origins->empty() || origins->size() > 8) {
        throw InvalidDataError(
            "VKZ-Services-Updatekonfiguration ist unvollständig oder gehört zu einem anderen Produkt.");
    }
    for (const auto& origin : *origins) {
        const HttpsAddress address = Https(origin);
        if (WithoutTrailingSlashes(origin) != address.SchemeAndAuthority()) {
            throw InvalidDataError("Downloadfreigaben müssen reine HTTPS-Origins sein.");
        }
    }
    std::set<std::string> ids;
    for (const auto& key : *keys) {
        if (!ids.insert(key.Kid.value_or("")).second) {
            throw InvalidDataError("Doppelte VKZ-Updateschlüssel.");
        }
    }
    for (const auto& key : *keys) {
        if (IsBlank(key.Kid) || key.Kid->starts_with("dev-")) {
            throw InvalidDataError("Ein vertrauenswürdig verteilter öffentlicher Produktionsschlüssel fehlt.");
        }
        PublicKey(key); // released at once
    }
}

} // namespace VKZ::UpdateManager::Trust
