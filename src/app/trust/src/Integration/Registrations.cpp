// The desktop program's registrations of the current user: the notification identity lease (in the
// registry, where the system needs one), the URL protocol check and the autostart entry (through the
// session integration's form).

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/Registry.h"
#include "Lumapak/Platform/SessionIntegration.h"
#include "VKZ/UpdateManager/Trust/NotificationIdentityLease.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace VKZ::UpdateManager::Trust {

using Lumapak::Core::Logging::Logger;
using Lumapak::Platform::RegistryHive;
using Lumapak::Platform::RegistryKey;
using Lumapak::Platform::RegistryView;
namespace fs = std::filesystem;

namespace {

constexpr const char* kOwner = "VkzNotificationOwner";
constexpr const char* kExecutable = "VkzExecutable";
constexpr const char* kDisplayName = "DisplayName";
constexpr const char* kIconUri = "IconUri";

// Result of the latest PrepareNotificationIdentity, kept outside the lease so that code without
// access to the lease can ask for it, from another thread too. It is false until the first
// preparation.
std::atomic<bool> gIdentityReady{false};

// The ID becomes the last part of a registry path, so a backslash must not get through: "a\b"
// would name a key below "a". Up to 128 ASCII characters pass; an empty ID is refused.
bool ValidApplicationId(std::string_view id) {
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
        return Lumapak::Core::Text::IsAsciiLetterOrDigit(c) || c == '.' || c == '-' || c == '_';
    });
}

// A registration counts as usable only with a name to show; a missing name and one made of blanks
// are both refused.
bool HasDisplayName(const RegistryKey& key) {
    const auto name = key.GetText(kDisplayName);
    return name && !Lumapak::Core::Text::Trim(*name).empty();
}

// Gives one absolute spelling of a path: "/opt/vkz/../vkz/app" becomes "/opt/vkz/app". Stored
// values and expected commands are compared as text, so both sides need this form.
std::string FullPath(const std::string& path) {
    return Lumapak::Platform::PathToUtf8(fs::absolute(Lumapak::Platform::PathFromUtf8(path)).lexically_normal());
}

std::optional<RegistryKey> OpenUserKey(std::string_view path) {
    return RegistryKey::Open(RegistryHive::CurrentUser, RegistryView::Registry64, path);
}

} // namespace

// Only a bad ID reaches the caller as an ArgumentError. A std::system_error while registering is
// logged and yields a lease that is not ready, so the program can go on without the identity.
// Dispose then takes back whatever had already been written.
NotificationIdentityLease NotificationIdentityLease::Acquire(std::string_view appId, const std::string& executable,
                                                             std::string displayName, std::string iconPath) {
    if (!ValidApplicationId(appId)) {
        throw Lumapak::Core::ArgumentError("Invalid notification application ID. (Parameter 'appId')");
    }
    NotificationIdentityLease lease;
    lease.keyPath_ = std::string(KeyPrefix) + std::string(appId);
    lease.executable_ = FullPath(executable);
    lease.displayName_ = std::move(displayName);
    lease.iconUri_ = std::move(iconPath);
    // A fresh token for each lease lets Remove tell its own registration from one that another
    // process made under the same key.
    lease.ownerToken_ = Lumapak::Core::Text::Guid::NewGuid().ToDigits();
    try {
        lease.Register();
    } catch (const std::system_error& error) {
        Logger::Warn("Could not prepare the VKZ notification identity.", "Acquire");
        Logger::Warn(error, "Acquire");
        lease.ready_ = false;
        lease.Dispose();
    }
    return lease;
}

// Ends in one of two ways: an existing registration is used but not owned, so Dispose leaves it
// alone, or a new one is written and owned. ready_ says whether the identity can be used, owned_
// whether this lease must remove it.
void NotificationIdentityLease::Register() {
    if (const auto existing = OpenUserKey(keyPath_)) {
        ready_ = HasDisplayName(*existing);
        return;
    }
    bool created = false;
    const RegistryKey key = RegistryKey::Create(RegistryHive::CurrentUser, RegistryView::Registry64, keyPath_, created);
    // Another process may have registered it between the look and the creation.
    if (!key.ValueNames().empty() || !key.SubKeyNames().empty()) {
        ready_ = HasDisplayName(key);
        return;
    }
    // The token goes first, so a registration cut short is still known as this lease's.
    if (!key.SetText(kOwner, ownerToken_)) {
        return;
    }
    // Set before the remaining values are written, so that a failure or exception further down
    // still leaves Dispose entitled to clean up.
    owned_ = true;
    // The first failed write stops the rest. The lease is then owned but not ready, and the
    // partial key stays until Dispose.
    bool written = key.SetText(kExecutable, executable_) && key.SetText(kDisplayName, displayName_);
    if (written && !iconUri_.empty()) {
        written = key.SetText(kIconUri, iconUri_);
    }
    ready_ = written;
}

// Runs from the destructor and from move assignment, where nothing may be thrown, so a failed
// removal is only logged. After a successful removal owned_ is false and a further call does
// nothing.
void NotificationIdentityLease::Dispose() noexcept {
    if (!owned_) {
        return;
    }
    try {
        Remove();
    } catch (const std::exception& error) {
        Logger::Warn("Could not remove the owned VKZ notification identity.", "Dispose");
        Logger::Warn(error, "Dispose");
    }
}

// Deletes the key only if it still looks just as this lease left it. Each early return keeps the
// key and also leaves owned_ set, so a later Dispose looks again.
void NotificationIdentityLease::Remove() {
    const auto key = OpenUserKey(keyPath_);
    if (!key) {
        return;
    }
    // A missing owner value compares unequal to the token and so counts as someone else's key.
    if (key->GetText(kOwner) != ownerToken_ || !key->SubKeyNames().empty()) {
        return;
    }
    constexpr std::array<const char*, 4> known = {kOwner, kExecutable, kDisplayName, kIconUri};
    // A value this code does not write means that another program uses the key too. Registry names
    // ignore letter case, so "displayname" is still recognized as DisplayName.
    for (const auto& name : key->ValueNames()) {
        if (std::none_of(known.begin(), known.end(),
                         [&](const char* own) { return Lumapak::Core::Text::EqualsIgnoreCase(name, own); })) {
            return;
        }
    }
    const std::pair<const char*, const std::string*> mine[] = {
        {kExecutable, &executable_}, {kDisplayName, &displayName_}, {kIconUri, &iconUri_}};
    for (const auto& [name, value] : mine) {
        const auto stored = key->GetText(name);
        // A missing value is accepted, because a registration cut short may lack some of them; a
        // changed value is not.
        if (stored && *stored != *value) {
            return;
        }
    }
    key->Delete();
    ready_ = false;
    owned_ = false;
}

// For sessions that need no registry key: ready at once, with nothing written and no ownership
// taken.
NotificationIdentityLease NotificationIdentityLease::Unregistered(std::string desktopEntry) {
    NotificationIdentityLease lease;
    lease.desktopEntry_ = std::move(desktopEntry);
    lease.ready_ = true;
    return lease;
}

// Clearing both flags in the source passes on the duty to remove the key. Otherwise the destructor
// of the moved-from lease could still act as the owner.
NotificationIdentityLease::NotificationIdentityLease(NotificationIdentityLease&& other) noexcept
    : keyPath_(std::move(other.keyPath_)), executable_(std::move(other.executable_)),
      displayName_(std::move(other.displayName_)), iconUri_(std::move(other.iconUri_)),
      ownerToken_(std::move(other.ownerToken_)), desktopEntry_(std::move(other.desktopEntry_)),
      ready_(std::exchange(other.ready_, false)), owned_(std::exchange(other.owned_, false)) {}

NotificationIdentityLease& NotificationIdentityLease::operator=(NotificationIdentityLease&& other) noexcept {
    if (this != &other) {
        // The old registration must go before its path and token are overwritten, since Remove
        // needs both. The self-assignment test above keeps a lease from removing its own key here.
        Dispose();
        keyPath_ = std::move(other.keyPath_);
        executable_ = std::move(other.executable_);
        displayName_ = std::move(other.displayName_);
        iconUri_ = std::move(other.iconUri_);
        ownerToken_ = std::move(other.ownerToken_);
        desktopEntry_ = std::move(other.desktopEntry_);
        ready_ = std::exchange(other.ready_, false);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

NotificationIdentityLease::~NotificationIdentityLease() { Dispose(); }

NotificationIdentityLease WindowsIntegration::PrepareNotificationIdentity() {
    if (Lumapak::Platform::CurrentSessionIntegration()->Kind() == Lumapak::Platform::SessionKind::Xdg) {
        NotificationIdentityLease lease = NotificationIdentityLease::Unregistered(NotificationDesktopEntry());
        gIdentityReady.store(lease.Ready());
        return lease;
    }
    const fs::path base = Lumapak::Core::Data::AppPaths::InstallationDirectory();
    NotificationIdentityLease lease = NotificationIdentityLease::Acquire(
        ApplicationId, Lumapak::Platform::PathToUtf8(base / ExecutableName), "VKZ Update Manager",
        FullPath(Lumapak::Platform::PathToUtf8(base / "Assets" / "Branding" / "vkz-update-symbol.png")));
    gIdentityReady.store(lease.Ready());
    return lease;
}

bool WindowsIntegration::NotificationIdentityReady() { return gIdentityReady.load(); }

std::string WindowsIntegration::NotificationDesktopEntry() { return std::string(NotificationDesktopEntryName); }

bool WindowsIntegration::HasOwnedProtocolHandler(const std::string& executable) {
    const auto session = Lumapak::Platform::CurrentSessionIntegration();
    const auto command = session->SchemeCommand(ProtocolScheme);
    if (!command) {
        return false;
    }
    // The session may accept several spellings of the command for one executable, and a match with
    // one of them is enough. This only looks and changes no registration.
    const auto expected = session->SchemeCommandsFor(FullPath(executable));
    return std::any_of(expected.begin(), expected.end(),
                       [&](const std::string& form) { return Lumapak::Core::Text::EqualsIgnoreCase(*command, form); });
}

void WindowsIntegration::SetAutostart(bool enabled, const std::string& executable) {
    const auto session = Lumapak::Platform::CurrentSessionIntegration();
    const std::string_view programName =
        session->Kind() == Lumapak::Platform::SessionKind::Xdg ? LinuxExecutableName : ExecutableName;
    const fs::path file = Lumapak::Platform::PathFromUtf8(executable);
    std::error_code error;
    // The file name must match the platform's program name exactly, letter case included. The test
    // stands before both branches, so turning autostart off also needs an existing program file.
    if (file.filename() != fs::path(programName) || !fs::exists(file, error)) {
        throw Lumapak::Core::FileNotFoundError("Autostart benötigt die VKZ-Programmdatei.", file);
    }
    if (enabled) {
        session->SetAutostartEntry(AutostartValue, FullPath(executable), "--tray");
    } else {
        session->RemoveAutostartEntry(AutostartValue);
    }
}

} // namespace VKZ::UpdateManager::Trust
