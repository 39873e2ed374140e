#include "VKZ/UpdateManager/Trust/ServiceUpdateRecords.h"

#include <string_view>

namespace VKZ::UpdateManager::Trust {

namespace {

// Collects "Name = value" pairs into "Record { A = 1, B = x }".
class TextForm {
public:
    explicit TextForm(std::string_view record) : text_(record) { text_ += " { "; }
    TextForm& Add(std::string_view name, std::string_view value) {
        if (!first_) {
            text_ += ", ";
        }
        first_ = false;
        text_.append(name).append(" = ").append(value);
        return *this;
    }
    TextForm& Add(std::string_view name, const std::string& value) { return Add(name, std::string_view(value)); }
    TextForm& Add(std::string_view name, const char* value) { return Add(name, std::string_view(value)); }
    TextForm& Add(std::string_view name, const OptionalText& value) {
        return Add(name, value ? std::string_view(*value) : std::string_view());
    }
    TextForm& Add(std::string_view name, std::int64_t value) { return Add(name, std::to_string(value)); }
    std::string Done() { return std::move(text_) + (first_ ? "}" : " }"); }

private:
    std::string text_;
    bool first_ = true;
};

template <class T, class Show> std::string ListText(const std::shared_ptr<const std::vector<T>>& list, Show show) {
    if (!list) {
        return "";
    }
    std::string text = "[";
    for (std::size_t i = 0; i < list->size(); ++i) {
        text += (i ? ", " : "") + show((*list)[i]);
    }
    return text + "]";
}

} // namespace

std::string ToString(const ServiceUpdateKey& key) {
    return TextForm("ServiceUpdateKey").Add("Kid", key.Kid).Add("X", key.X).Add("Y", key.Y).Done();
}

std::string ToString(const ServiceUpdateConfiguration& configuration) {
    return TextForm("ServiceUpdateConfiguration")
        .Add("Endpoint", configuration.Endpoint)
        .Add("ProductId", configuration.ProductId)
        .Add("AllowedOrigins", ListText(configuration.AllowedOrigins, [](const std::string& origin) { return origin; }))
        .Add("Publisher", configuration.Publisher)
        .Add("Keys", ListText(configuration.Keys, [](const ServiceUpdateKey& key) { return ToString(key); }))
        .Add("RequestMsiMetadata", configuration.RequestMsiMetadata ? "True" : "False")
        .Add("MsiPublisherCertificateSha256", configuration.MsiPublisherCertificateSha256)
        .Done();
}

std::string ToString(const ServiceRelease& release) {
    return TextForm("ServiceRelease")
        .Add("ReleaseId", release.ReleaseId)
        .Add("Version", release.Version)
        .Add("Url", release.Url)
        .Add("Size", release.Size)
        .Add("Sha256", release.Sha256)
        .Add("Notes", release.Notes)
        .Add("ArtifactKind", release.ArtifactKind)
        .Done();
}

std::string ToString(const ServiceUpdateClaims& claims) {
    return TextForm("ServiceUpdateClaims")
        .Add("V", claims.V)
        .Add("Iss", claims.Iss)
        .Add("Aud", claims.Aud)
        .Add("ProductId", claims.ProductId)
        .Add("Channel", claims.Channel)
        .Add("Platform", claims.Platform)
        .Add("Arch", claims.Arch)
        .Add("CurrentVersion", claims.CurrentVersion)
        .Add("Nonce", claims.Nonce)
        .Add("Sequence", claims.Sequence)
        .Add("Iat", claims.Iat)
        .Add("Exp", claims.Exp)
        .Add("Release", claims.Release ? ToString(*claims.Release) : "")
        .Done();
}

std::string ToString(const ServiceUpdateHeader& header) {
    return TextForm("ServiceUpdateHeader").Add("Alg", header.Alg).Add("Kid", header.Kid).Add("Typ", header.Typ).Done();
}

std::string ToString(const ServiceUpdateResponse& response) {
    return TextForm("ServiceUpdateResponse").Add("Metadata", response.Metadata).Done();
}

std::string ToString(const ServiceUpdateState& state) {
    return TextForm("ServiceUpdateState")
        .Add("Endpoint", state.Endpoint)
        .Add("Sequence", state.Sequence)
        .Add("ServerTime", state.ServerTime)
        .Done();
}

} // namespace VKZ::UpdateManager::Trust
