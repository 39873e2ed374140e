// The registry's portable half: the override slot, the 32-bit view's path and the key handle over IRegistry.
#include "Lumapak/Platform/Registry.h"

#include "AsciiText.h"

#include <mutex>
#include <system_error>
#include <utility>

namespace Lumapak::Platform {

namespace {

// Guards the slot below. RegistrySlot returns a bare reference, so hold this lock for as long as
// that reference is used.
std::mutex gRegistryLock;

// Function-local, so the default registry is built on first use, even when that use comes from
// another file's static initialiser.
std::shared_ptr<IRegistry>& RegistrySlot() {
    static std::shared_ptr<IRegistry> registry = std::make_shared<SystemRegistry>();
    return registry;
}

std::vector<std::string_view> PathSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t at = 0;
    // A missing separator clamps end to the size, and at then moves one past it, which ends the
    // loop. For A\B: at 0 finds end 1, at 2 finds end 3, and at 4 stops.
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('\\', at), path.size());
        if (end > at) {
            segments.push_back(path.substr(at, end - at));
        }
        at = end + 1;
    }
    return segments;
}

// An empty parent adds no separator, so the first segment of a path never gets a leading
// backslash.
std::string JoinPath(std::string_view parent, std::string_view child) {
    std::string joined(parent);
    if (!joined.empty()) {
        joined += '\\';
    }
    joined += child;
    return joined;
}

} // namespace

// Returns a shared owner, so a caller can go on using its registry after an override has replaced
// it in the slot.
std::shared_ptr<IRegistry> CurrentRegistry() {
    std::lock_guard lock(gRegistryLock);
    return RegistrySlot();
}

// A null registry installs a fresh SystemRegistry, so the slot is never left empty. Each override
// puts back what it found, so nested ones must end in reverse order.
ScopedRegistryOverride::ScopedRegistryOverride(std::shared_ptr<IRegistry> registry) {
    std::lock_guard lock(gRegistryLock);
    previous_ = std::exchange(RegistrySlot(), registry ? std::move(registry) : std::make_shared<SystemRegistry>());
}

ScopedRegistryOverride::~ScopedRegistryOverride() {
    std::lock_guard lock(gRegistryLock);
    RegistrySlot() = std::move(previous_);
}

// Rebuilds the path without surplus backslashes and, for the 32-bit view of LocalMachine, adds the
// redirect node after the first segment. Software\Vendor becomes Software\WOW6432Node\Vendor; a
// path that already names the node stays as it is, so applying this twice adds it once.
std::string RegistryPathInView(RegistryHive hive, RegistryView view, std::string_view path) {
    const auto segments = PathSegments(path);
    const bool redirected = hive == RegistryHive::LocalMachine && view == RegistryView::Registry32 &&
                            !segments.empty() && Detail::EqualsAsciiIgnoreCase(segments[0], "SOFTWARE") &&
                            !(segments.size() > 1 && Detail::EqualsAsciiIgnoreCase(segments[1], "WOW6432Node"));
    std::string result;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        result = JoinPath(result, segments[i]);
        if (i == 0 && redirected) {
            result = JoinPath(result, "WOW6432Node");
        }
    }
    return result;
}

RegistryKey::RegistryKey(std::shared_ptr<IRegistry> registry, RegistryHive hive, std::string path)
    : registry_(std::move(registry)), hive_(hive), path_(std::move(path)) {}

// The view is applied before the existence check, and the handle keeps the resulting path, so
// later calls need no view. A null registry counts as a missing key.
std::optional<RegistryKey> RegistryKey::Open(RegistryHive hive, RegistryView view, std::string_view path,
                                             std::shared_ptr<IRegistry> registry) {
    std::string inView = RegistryPathInView(hive, view, path);
    if (!registry || !registry->KeyExists(hive, inView)) {
        return std::nullopt;
    }
    return RegistryKey(std::move(registry), hive, std::move(inView));
}

// The registry must not be null here, unlike in Open. If CreateKey throws, created keeps its old
// value and no handle is returned.
RegistryKey RegistryKey::Create(RegistryHive hive, RegistryView view, std::string_view path, bool& created,
                                std::shared_ptr<IRegistry> registry) {
    std::string inView = RegistryPathInView(hive, view, path);
    created = registry->CreateKey(hive, inView);
    return RegistryKey(std::move(registry), hive, std::move(inView));
}

std::optional<RegistryKey> RegistryKey::OpenSubKey(std::string_view name) const {
    // The view was applied when this key was opened; a subkey lies below it in the same view.
    std::string path = path_;
    // The name may hold several segments, and an empty one leads back to this same key.
    for (const auto segment : PathSegments(name)) {
        path = JoinPath(path, segment);
    }
    if (!registry_->KeyExists(hive_, path)) {
        return std::nullopt;
    }
    return RegistryKey(registry_, hive_, std::move(path));
}

// A key that has gone missing since it was opened reads as one without subkeys.
std::vector<std::string> RegistryKey::SubKeyNames() const {
    return registry_->SubKeyNames(hive_, path_).value_or(std::vector<std::string>{});
}

std::vector<std::string> RegistryKey::ValueNames() const {
    return registry_->ValueNames(hive_, path_).value_or(std::vector<std::string>{});
}

std::optional<RegistryValue> RegistryKey::GetValue(std::string_view name) const {
    return registry_->GetValue(hive_, path_, name);
}

// A value of another kind is treated like a missing one. ExpandString text is returned without
// expanding its variables.
std::optional<std::string> RegistryKey::GetText(std::string_view name) const {
    auto value = GetValue(name);
    if (!value || (value->Kind != RegistryValueKind::String && value->Kind != RegistryValueKind::ExpandString)) {
        return std::nullopt;
    }
    return std::move(value->Text);
}

std::optional<std::uint32_t> RegistryKey::GetNumber(std::string_view name) const {
    const auto value = GetValue(name);
    if (!value || value->Kind != RegistryValueKind::DWord) {
        return std::nullopt;
    }
    return value->Number;
}

bool RegistryKey::SetNumber(std::string_view name, std::uint32_t number) const {
    return registry_->SetNumber(hive_, path_, name, number);
}

bool RegistryKey::DeleteValue(std::string_view name) const { return registry_->DeleteValue(hive_, path_, name); }

bool RegistryKey::SetText(std::string_view name, std::string_view text) const {
    return registry_->SetText(hive_, path_, name, text);
}

// Works by path, so this object keeps its path afterwards and later calls simply ask for that key
// again.
bool RegistryKey::Delete() const { return registry_->DeleteKey(hive_, path_); }

} // namespace Lumapak::Platform
