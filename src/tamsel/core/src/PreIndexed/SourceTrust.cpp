#include "Vestrel/Tamsel/Core/SourceTrust.h"

#include "Lumapak/Core/Net/Uri.h"

#include <mutex>

namespace Vestrel::Tamsel::Core {

namespace {

// The override slot; the process's settings are the defaults while it is empty.
struct TrustSlot {
    std::mutex Lock;
    std::optional<SourceTrustSettings> Override;
};

TrustSlot& Slot() {
    static TrustSlot slot;
    return slot;
}

const SourceTrustSettings& DefaultSettings() {
    static const SourceTrustSettings defaults = SourceTrust::Defaults();
    return defaults;
}

} // namespace

SourceTrustSettings SourceTrust::Defaults() {
    SourceTrustSettings settings;
    settings.ExpectedPublishers.emplace(
        "Microsoft.Winget.Source_8wekyb3d8bbwe",
        "CN=Microsoft Corporation,O=Microsoft Corporation,L=Redmond,ST=Washington,C=US");
    return settings;
}

const SourceTrustSettings& SourceTrust::Current() {
    auto& slot = Slot();
    std::lock_guard lock(slot.Lock);
    return slot.Override ? *slot.Override : DefaultSettings();
}

std::optional<std::string> SourceTrust::CheckAddress(std::string_view address) {
    const auto uri = Lumapak::Core::Net::Uri::TryCreate(address, Lumapak::Core::Net::UriKind::Absolute);
    if (!uri) {
        return "'" + std::string(address) + "' is not an absolute address.";
    }
    if (uri->Scheme() == "https") {
        return std::nullopt;
    }
    if (uri->Scheme() == "http" && Current().AllowLoopbackHttp) {
        const std::string& host = uri->Host();
        if (host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1") {
            return std::nullopt;
        }
    }
    return "'" + uri->ToLogString() + "' is not an https address.";
}

ScopedSourceTrustOverride::ScopedSourceTrustOverride(SourceTrustSettings settings) {
    auto& slot = Slot();
    std::lock_guard lock(slot.Lock);
    previous_ = std::move(slot.Override);
    slot.Override = std::move(settings);
}

ScopedSourceTrustOverride::~ScopedSourceTrustOverride() {
    auto& slot = Slot();
    std::lock_guard lock(slot.Lock);
    slot.Override = std::move(previous_);
}

} // namespace Vestrel::Tamsel::Core
