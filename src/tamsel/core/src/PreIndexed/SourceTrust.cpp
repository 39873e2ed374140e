#include "Vestrel/Tamsel/Core/SourceTrust.h"

#include "Lumapak/Core/Net/Uri.h"

#include <mutex>

namespace Vestrel::Tamsel::Core {

namespace {

// The installed settings; the defaults while none are.
struct TrustSlot {
    std::mutex Lock;
    std::optional<SourceTrustSettings> Override;
};

TrustSlot& Slot() {
    static TrustSlot slot;
    return slot;
}

} // namespace

SourceTrustSettings SourceTrust::Defaults() {
    // No publisher is trusted until the program names one for each source it serves.
    return {};
}

SourceTrustSettings SourceTrust::Current() {
    auto& slot = Slot();
    std::lock_guard lock(slot.Lock);
    return slot.Override ? *slot.Override : Defaults();
}

void SourceTrust::Install(SourceTrustSettings settings) {
    auto& slot = Slot();
    std::lock_guard lock(slot.Lock);
    slot.Override = std::move(settings);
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
