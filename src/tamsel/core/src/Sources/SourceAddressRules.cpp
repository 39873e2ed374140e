/*
 * Decides which addresses a source may have: https with a host, or plain http to the local machine
 * when AllowLoopbackHttp is set. Current gives the rules in force, taken from the override slot if
 * one is set there and from a default-constructed object otherwise. The refusal message masks the
 * address's user info.
 */
#include "Vestrel/Tamsel/Core/SourceAddressRules.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <string>

namespace Vestrel::Tamsel::Core {

namespace {

namespace Net = Lumapak::Core::Net;

Lumapak::Core::Runtime::OverrideSlot<SourceAddressRules>& Slot() {
    static Lumapak::Core::Runtime::OverrideSlot<SourceAddressRules> slot;
    return slot;
}

bool IsLoopbackHost(std::string_view host) {
    if (Lumapak::Core::Text::EqualsIgnoreCase(host, "localhost") || host == "[::1]" || host == "::1") {
        return true;
    }
    // A dotted IPv4 address in 127.0.0.0/8: four decimal parts, the first 127.
    if (!host.starts_with("127.")) {
        return false;
    }
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        const auto end = std::min(host.find('.', start), host.size());
        const auto part = host.substr(start, end - start);
        // The digit and length checks come first, so std::stoi cannot throw.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(part)) > 255) {
            return false;
        }
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

} // namespace

const SourceAddressRules& SourceAddressRules::Current() {
    static const SourceAddressRules own;
    const SourceAddressRules* rules = Slot().Get();
    return rules != nullptr ? *rules : own;
}

void SourceAddressRules::RequireAllowed(std::string_view address) const {
    const auto uri = Net::Uri::TryCreate(address, Net::UriKind::Absolute);
    if (uri && uri->Scheme() == "https" && !uri->Host().empty()) {
        return;
    }
    if (uri && AllowLoopbackHttp && uri->Scheme() == "http" && IsLoopbackHost(uri->Host())) {
        return;
    }
    throw Lumapak::Core::InvalidOperationError("The source address is not an https address: " +
                                               Net::MaskUriUserInfo(address));
}

ScopedSourceAddressRulesOverride::ScopedSourceAddressRulesOverride(SourceAddressRules& rules)
    : ScopedOverride(Slot(), rules) {}

} // namespace Vestrel::Tamsel::Core
