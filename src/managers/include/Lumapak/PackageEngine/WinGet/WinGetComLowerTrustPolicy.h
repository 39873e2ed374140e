#pragma once
// Whether the WinGet COM back end may activate the API through a class registration of lower
// trust. Such a registration may have been written by a process of lower integrity (the same
// user's unelevated programs), so an elevated process that used it would start whatever program
// that process named, with the elevated rights. An elevated process therefore never takes that
// path and falls back to the command-line back end, unless an administrator granted the secure
// setting AllowLowerTrustWinGetActivation; even then the server every class of the table would
// start is checked first: it must lie in App Installer's package folder, be closed to writes by
// anyone but administrators and carry App Installer's signature. A process that is not elevated
// gains nothing an unelevated writer did not already have, and may use it.

#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/PackageEngine/WinGet/WinGetComActivation.h"
#include "Lumapak/Platform/Authenticode.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

enum class LowerTrustVerdict {
    // Permitted: the process is not elevated.
    NotElevated,
    // Permitted: elevated with the grant, and every server passed the checks.
    ServerChecked,
    // Refused: elevated without the administrator's grant.
    NotGranted,
    // Refused: a class has no server program named, or the program does not exist.
    NoServer,
    // Refused: a server program lies outside App Installer's package folder.
    ServerOutsidePackage,
    // Refused: users other than administrators can change a server program or a folder above it.
    ServerWritableByOthers,
    // Refused: a server program's signature does not hold or names another signer.
    ServerSignerMismatch,
};

struct LowerTrustDecision {
    LowerTrustVerdict Verdict = LowerTrustVerdict::NotGranted;
    // The server program the verdict is about (links resolved when it could be), when there is one.
    std::optional<std::filesystem::path> Server;
    // Why, as one sentence for the log.
    std::string Explanation;

    bool Permitted() const noexcept {
        return Verdict == LowerTrustVerdict::NotElevated || Verdict == LowerTrustVerdict::ServerChecked;
    }
    bool operator==(const LowerTrustDecision&) const = default;
};

// What a server program must satisfy.
struct LowerTrustServerRequirements {
    // Trust anchors of the signature check: the system's unless set.
    Platform::AuthenticodeOptions Trust;
    // The signer's simple name: App Installer's publisher.
    std::string Signer = "Microsoft Corporation";
    bool operator==(const LowerTrustServerRequirements&) const = default;
};

class WinGetComLowerTrustPolicy {
public:
    static constexpr std::string_view AppInstallerPackageName = "Microsoft.DesktopAppInstaller";
    static constexpr std::string_view AppInstallerPublisherId = "8wekyb3d8bbwe";
    // Below the Program Files folder, where the system keeps installed packages.
    static constexpr std::string_view PackagesFolderName = "WindowsApps";

    // The process runs elevated: its identity is in the administrators role or its token is fully
    // elevated. A role check or token query that fails counts as elevated, so a failure never opens
    // the lower-trust path.
    static bool IsElevated();
    // An administrator granted the current user AllowLowerTrustWinGetActivation.
    static bool IsGranted();

    // The decision for activations through `lowerTrustFactory`, from the process's own facts; the
    // servers are those the factory's registrations name for every class of the table (Prod).
    static LowerTrustDecision Decide(const WindowsPackageManagerStandardFactory& lowerTrustFactory,
                                     const LowerTrustServerRequirements& requirements = {});
    // The same over given facts: `servers` is asked only when the process is elevated and granted,
    // and gives the server program of each class (none where a class names none).
    using ServerList = std::function<std::vector<std::optional<std::filesystem::path>>()>;
    static LowerTrustDecision Decide(bool elevated, bool granted, const ServerList& servers,
                                     const LowerTrustServerRequirements& requirements = {});

    // The checks of one server program, in order: it exists (links resolved), lies in App
    // Installer's package folder, only administrators can change it, and its signature holds with
    // the required signer. ServerChecked when all pass.
    static LowerTrustDecision CheckServer(const std::optional<std::filesystem::path>& server,
                                          const LowerTrustServerRequirements& requirements = {});
    // The path (already resolved) lies below Program Files/"WindowsApps"/<a package full name of App
    // Installer that is no resource package>, compared ignoring case.
    static bool IsInAppInstallerPackageFolder(const std::filesystem::path& resolved);
};

} // namespace Lumapak::PackageEngine::WinGet
