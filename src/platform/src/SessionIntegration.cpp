// The log-in entry and the URL scheme's handler in the registry, and the process's form (the XDG
// files' form is XdgSessionIntegration.cpp, Linux only).

#include "Lumapak/Platform/SessionIntegration.h"
#include "Lumapak/Platform/PathText.h"

#include "src/SystemSessionIntegration.h"

#include <mutex>
#include <utility>

namespace Lumapak::Platform {

namespace {

// Held around every use of the slot's reference, for reading and for replacing it.
std::mutex gIntegrationLock;

// The system's form is made on the first call, not at program start.
std::shared_ptr<ISessionIntegration>& IntegrationSlot() {
    static std::shared_ptr<ISessionIntegration> slot = Detail::MakeSystemSessionIntegration();
    return slot;
}

} // namespace

// ---- The registry form ----

std::string RegistrySessionIntegration::SchemeCommandKey(std::string_view scheme) {
    // The scheme "demo" gives Software\Classes\demo\shell\open\command.
    return "Software\\Classes\\" + std::string(scheme) + "\\shell\\open\\command";
}

std::optional<std::string> RegistrySessionIntegration::SchemeCommand(std::string_view scheme) const {
    const auto key = RegistryKey::Open(RegistryHive::CurrentUser, RegistryView::Registry64, SchemeCommandKey(scheme));
    // A missing key, a missing value and a value that is not text all come back as nullopt.
    return key ? key->GetText("") : std::nullopt;
}

std::vector<std::string> RegistrySessionIntegration::SchemeCommandsFor(const std::string& executable) const {
    // The quotes keep a path with spaces in one piece, and %1 is where the Windows shell puts the
    // URL: C:\My App\a.exe gives "C:\My App\a.exe" "%1".
    return {"\"" + executable + "\" \"%1\""};
}

// Only the executable is quoted here; arguments are appended as given, so the caller must quote
// any that hold spaces. An existing entry of the same name is overwritten.
void RegistrySessionIntegration::SetAutostartEntry(std::string_view name, const std::string& executable,
                                                   std::string_view arguments) {
    bool created = false;
    const RegistryKey key = RegistryKey::Create(RegistryHive::CurrentUser, RegistryView::Registry64, RunKey, created);
    key.SetText(name, "\"" + executable + "\" " + std::string(arguments));
}

// Goes through Create rather than Open, so a missing run key is created first, and a registry that
// cannot create keys makes removal throw as well.
void RegistrySessionIntegration::RemoveAutostartEntry(std::string_view name) {
    bool created = false;
    const RegistryKey key = RegistryKey::Create(RegistryHive::CurrentUser, RegistryView::Registry64, RunKey, created);
    key.DeleteValue(name);
}

// ---- The process's form ----

std::shared_ptr<ISessionIntegration> CurrentSessionIntegration() {
    // The caller shares ownership, so the form it got outlives an override that ends meanwhile.
    std::lock_guard lock(gIntegrationLock);
    return IntegrationSlot();
}

// Null selects a new system form, which keeps the slot filled. Overrides must end in reverse
// order, since each restores the form it replaced.
ScopedSessionIntegrationOverride::ScopedSessionIntegrationOverride(std::shared_ptr<ISessionIntegration> integration) {
    std::lock_guard lock(gIntegrationLock);
    previous_ =
        std::exchange(IntegrationSlot(), integration ? std::move(integration) : Detail::MakeSystemSessionIntegration());
}

ScopedSessionIntegrationOverride::~ScopedSessionIntegrationOverride() {
    std::lock_guard lock(gIntegrationLock);
    IntegrationSlot() = std::move(previous_);
}

} // namespace Lumapak::Platform
