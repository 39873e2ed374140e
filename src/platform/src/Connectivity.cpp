#include "Lumapak/Platform/Connectivity.h"

#include <fstream>
#include <sstream>
#include <string>

namespace Lumapak::Platform {

namespace {

std::mutex gSourceLock;
std::shared_ptr<const IConnectivitySource>& SourceSlot() {
    static std::shared_ptr<const IConnectivitySource> source = std::make_shared<SystemConnectivitySource>();
    return source;
}

// /proc/net/route: "Iface Destination Gateway Flags ...", hexadecimal; RTF_UP is 0x1.
bool HasIpv4DefaultRoute() {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags;
        if (!(fields >> iface >> destination >> gateway >> flags)) {
            continue;
        }
        if (iface != "lo" && destination == "00000000" && (std::stoul(flags, nullptr, 16) & 0x1U) != 0) {
            return true;
        }
    }
    return false;
}

// /proc/net/ipv6_route: "dest prefixlen src srcprefixlen nexthop metric refcnt use flags iface".
bool HasIpv6DefaultRoute() {
    std::ifstream in("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags, iface;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >> use >> flags >>
              iface)) {
            continue;
        }
        // RTF_UP 0x1; RTF_REJECT 0x200 marks the unreachable default of a machine without a route.
        const unsigned long bits = std::stoul(flags, nullptr, 16);
        if (iface != "lo" && prefix == "00" && destination == std::string(32, '0') && (bits & 0x1UL) != 0 &&
            (bits & 0x200UL) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<NetworkConnectivityLevel> SystemConnectivitySource::InternetConnectionProfileLevel() const {
    try {
        if (HasIpv4DefaultRoute() || HasIpv6DefaultRoute()) {
            return NetworkConnectivityLevel::InternetAccess;
        }
    } catch (const std::exception&) {
        // A line that is not what the kernel writes: no answer from it.
    }
    return std::nullopt;
}

FakeConnectivitySource::FakeConnectivitySource(std::optional<NetworkConnectivityLevel> level) : level_(level) {}

void FakeConnectivitySource::SetLevel(std::optional<NetworkConnectivityLevel> level) {
    std::lock_guard lock(lock_);
    level_ = level;
}

std::optional<NetworkConnectivityLevel> FakeConnectivitySource::InternetConnectionProfileLevel() const {
    std::lock_guard lock(lock_);
    ++queries_;
    return level_;
}

int FakeConnectivitySource::QueryCount() const {
    std::lock_guard lock(lock_);
    return queries_;
}

std::shared_ptr<const IConnectivitySource> CurrentConnectivitySource() {
    std::lock_guard lock(gSourceLock);
    return SourceSlot();
}

std::shared_ptr<const IConnectivitySource> SetConnectivitySource(std::shared_ptr<const IConnectivitySource> source) {
    std::lock_guard lock(gSourceLock);
    auto previous = SourceSlot();
    SourceSlot() = source ? std::move(source) : std::make_shared<SystemConnectivitySource>();
    return previous;
}

} // namespace Lumapak::Platform
