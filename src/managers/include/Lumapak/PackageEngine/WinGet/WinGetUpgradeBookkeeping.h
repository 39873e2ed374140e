#pragma once
// winget sometimes keeps offering an update that was just installed (the installer leaves the
// reported version alone, or winget cannot map it). Two records in the engine settings keep the
// manager from installing it over and over: the version each package was last upgraded to
// (WinGetAlreadyUpgradedPackages) and how often an upgrade to one version was attempted
// (WinGetUpgradeAttempts, "<count>\n<version>"). Both are keyed by the package identifier as the
// back end reports it. The WinGet operation helper's static queries are these.

#include "Lumapak/PackageEngine/Interfaces/IPackage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::WinGet {

class WinGetUpgradeBookkeeping {
public:
    static constexpr std::int32_t DefaultStuckUpgradeThreshold = 3;

    // The empty text (WinGet's "none") or exactly "Unknown".
    static bool IsUnknownVersion(std::string_view version);
    // WinGetStuckUpgradeThreshold read as an integer under the current culture; a missing,
    // unreadable, zero or negative value gives 3.
    static std::int32_t StuckUpgradeThreshold();

    // Records that the package was upgraded: to `version`, or when that is none or empty to the
    // offered version of an update row, else the applicable options' Version when set, else the
    // installed version. A counted upgrade is also recorded as an attempt.
    static void MarkUpgradeAsDone(const Interfaces::IPackage& package, bool counted,
                                  const std::optional<std::string>& version = std::nullopt);
    // One more attempt at `version`: the stored count plus one when the entry aimed at exactly
    // this version and its count reads, else 1.
    static void RecordUpgradeAttempt(const std::string& identifier, const std::string& version);
    // Counts the offered update as stuck at once (unless its version is unknown).
    static void SuppressPhantomUpgrade(const Interfaces::IPackage& package);

    // The attempts entry aims at exactly the offered version and its count reads as at least the
    // threshold; an unreadable entry is not stuck.
    static bool IsStuckUpgradeLoop(const Interfaces::IPackage& package);
    // The last upgrade went to exactly the offered version.
    static bool UpdateAlreadyInstalled(const Interfaces::IPackage& package);
    // Whether an update row must be hidden: a stuck loop (logged as a warning each time), or an
    // update already installed, whose record is then removed so only this one listing hides it.
    static bool ConsumeAlreadyUpgradedSuppression(const Interfaces::IPackage& package);

    // The version of the last upgrade when one is recorded, else "Unknown".
    static std::string GetLastInstalledVersion(const std::string& identifier);
    // The reported version unless it is unknown, else GetLastInstalledVersion.
    static std::string ResolveReportedInstalledVersion(const std::string& identifier, const std::string& reported);
};

} // namespace Lumapak::PackageEngine::WinGet
