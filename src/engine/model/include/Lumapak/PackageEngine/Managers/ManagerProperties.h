#pragma once
// What a package manager is called and how its tool is driven. A value type: every read of a
// manager's properties is a copy.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Managers {

class ManagerSource;

struct ManagerProperties {
    // Builds the defaults below.
    ManagerProperties() = default;
    // The same defaults, with IsPlaceholder as given (the manager base's placeholder).
    explicit ManagerProperties(bool isPlaceholder) : IsPlaceholder(isPlaceholder) {}

    // Stable lower-case identifier, e.g. "winget"; blank means Name stands in.
    std::string Id;
    std::string Name = "Unset";
    // Shown where it differs from Name.
    std::optional<std::string> DisplayName;
    // Translated; may hold simple markup such as "<br>".
    std::string Description = "Unset";
    std::string IconId = "Unset";
    // The tool as shown in logs, e.g. "choco.exe".
    std::string ExecutableName = "Unset";
    std::string InstallVerb = "Unset";
    std::string UpdateVerb = "Unset";
    std::string UninstallVerb = "Unset";
    // Sources the manager knows without asking its tool. Shared objects: copies of the
    // properties point to the same sources.
    std::vector<std::shared_ptr<ManagerSource>> KnownSources;
    // Used when a package names no source; may be null.
    std::shared_ptr<ManagerSource> DefaultSource;
    // Page and anchor in the product documentation, e.g. "PACKAGE_MANAGERS.md#chocolatey".
    std::string DocumentationAnchor;
    // Code point of the manager's glyph in the icon font.
    std::int32_t IconGlyph = 0xE916;
    bool IsPlaceholder = false;
    std::optional<std::string> WindowsInstallHint;
    std::optional<std::string> OtherSystemInstallHint;

    bool operator==(const ManagerProperties&) const = default;
};

} // namespace Lumapak::PackageEngine::Managers
