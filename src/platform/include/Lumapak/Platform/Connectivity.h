#pragma once
// What the operating system knows about the machine's internet connection: the connectivity level
// of the current internet connection profile (Windows' network connectivity levels). Fakeable, as
// tests cannot unplug the machine.

#include <memory>
#include <mutex>
#include <optional>

namespace Lumapak::Platform {

// The values of the Windows connectivity API.
enum class NetworkConnectivityLevel {
    None = 0,
    LocalAccess = 1,
    ConstrainedInternetAccess = 2,
    InternetAccess = 3,
};

class IConnectivitySource {
public:
    virtual ~IConnectivitySource() = default;
    // The level of the current internet connection profile; none when there is no such profile.
    virtual std::optional<NetworkConnectivityLevel> InternetConnectionProfileLevel() const = 0;
};

// Linux has no connection profiles: a default route (IPv4 or IPv6) through an interface other
// than the loopback counts as a profile with internet access; without one there is no profile.
class SystemConnectivitySource final : public IConnectivitySource {
public:
    std::optional<NetworkConnectivityLevel> InternetConnectionProfileLevel() const override;
};

// A source that answers what the test set, and counts the questions.
class FakeConnectivitySource final : public IConnectivitySource {
public:
    explicit FakeConnectivitySource(std::optional<NetworkConnectivityLevel> level = std::nullopt);
    void SetLevel(std::optional<NetworkConnectivityLevel> level);
    std::optional<NetworkConnectivityLevel> InternetConnectionProfileLevel() const override;
    int QueryCount() const;

private:
    mutable std::mutex lock_;
    std::optional<NetworkConnectivityLevel> level_;
    mutable int queries_ = 0;
};

// The source the process uses (SystemConnectivitySource unless replaced).
std::shared_ptr<const IConnectivitySource> CurrentConnectivitySource();
// Replaces the process's source (tests); returns the previous one. nullptr restores the default.
std::shared_ptr<const IConnectivitySource> SetConnectivitySource(std::shared_ptr<const IConnectivitySource> source);

} // namespace Lumapak::Platform
