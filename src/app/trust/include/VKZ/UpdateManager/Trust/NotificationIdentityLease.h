#pragma once
// The registration under which the system shows the desktop program's notifications, held as a
// lease: made at start when nobody made it before, and removed at the end only when this lease made
// it and nobody changed it since.

#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Trust {

class NotificationIdentityLease {
public:
    static constexpr std::string_view KeyPrefix = "Software\\Classes\\AppUserModelId\\";

    // Registers `appId` with the display name and icon when no registration exists; a registry
    // failure is logged as a warning and gives a lease that is neither ready nor owned (a half-written
    // registration it owns is removed). ArgumentError "Invalid notification application ID. (Parameter
    // 'appId')" for an ID that is not 1 to 128 ASCII letters, digits, ".", "-" or "_", before the
    // registry is touched.
    static NotificationIdentityLease Acquire(std::string_view appId, const std::string& executable,
                                             std::string displayName, std::string iconPath);

    // The lease where the system needs no registration because each notification names the program's
    // desktop entry: Ready, not Owned, and nothing is touched now or when it ends.
    static NotificationIdentityLease Unregistered(std::string desktopEntry);

    NotificationIdentityLease(NotificationIdentityLease&& other) noexcept;
    NotificationIdentityLease& operator=(NotificationIdentityLease&& other) noexcept;
    NotificationIdentityLease(const NotificationIdentityLease&) = delete;
    NotificationIdentityLease& operator=(const NotificationIdentityLease&) = delete;
    // Disposes.
    ~NotificationIdentityLease();

    // Removes the registration when this lease owns it and it is exactly as this lease wrote it
    // (the icon may be gone); otherwise leaves it. Never fails for registry reasons (they are logged).
    void Dispose() noexcept;

    const std::string& KeyPath() const noexcept { return keyPath_; }
    const std::string& Executable() const noexcept { return executable_; }
    const std::string& DisplayName() const noexcept { return displayName_; }
    const std::string& IconUri() const noexcept { return iconUri_; }
    const std::string& OwnerToken() const noexcept { return ownerToken_; }
    // The desktop entry name the notifications carry; empty for a registered identity.
    const std::string& DesktopEntry() const noexcept { return desktopEntry_; }
    // A registration with a display name is in place (this lease's or an earlier one).
    bool Ready() const noexcept { return ready_; }
    // This lease created the registration and wrote its token into it.
    bool Owned() const noexcept { return owned_; }

private:
    NotificationIdentityLease() = default;
    void Register();
    void Remove();

    std::string keyPath_;
    std::string executable_;
    std::string displayName_;
    std::string iconUri_;
    std::string ownerToken_;
    std::string desktopEntry_;
    bool ready_ = false;
    bool owned_ = false;
};

} // namespace VKZ::UpdateManager::Trust
