/*
 * Decides whether lower-trust WinGet activation may go ahead. A process that is not elevated is
 * settled at once; an elevated one needs the administrator's setting and a server file that passes
 * every check. The public Decide gathers elevation, setting and a lazy server list, and the second
 * overload judges them, handing each image to CheckServer. The checks run on the resolved path in
 * a fixed order: existence, package folder, write access, signature. The first one to fail
 * supplies the verdict and its explanation.
 */
#include "Lumapak/PackageEngine/WinGet/WinGetComLowerTrustPolicy.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"

#include <exception>
#include <system_error>

namespace Lumapak::PackageEngine::WinGet {

namespace fs = std::filesystem;
namespace Strings = Core::Text;
using Core::Security::SecureSettings;

namespace {

LowerTrustDecision Refuse(LowerTrustVerdict verdict, std::optional<fs::path> server, std::string explanation) {
    return {verdict, std::move(server), std::move(explanation)};
}

// The path with every link resolved; none when it does not lead to an existing file.
std::optional<fs::path> ResolvedFile(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    // The error code is tested again because is_regular_file can set it too.
    if (error || !fs::is_regular_file(resolved, error) || error) {
        return std::nullopt;
    }
    return resolved;
}

// The folder with every link resolved, else as written.
fs::path ResolvedFolder(const fs::path& folder) {
    std::error_code error;
    auto resolved = fs::canonical(folder, error);
    // A folder that cannot be resolved is still usable for comparison, with its dots and doubled
    // separators tidied.
    return error ? folder.lexically_normal() : resolved;
}

// A name that cannot be parsed is rejected, and so is one with a resource ID, even if name and
// publisher match.
bool IsAppInstallerPackageFullName(std::string_view folderName) {
    const auto name = Vestrel::Tamsel::Core::SystemWingetSourceStore::ParsePackageFullName(folderName);
    return name && name->IsValid && name->ResourceId.empty() &&
           Strings::EqualsIgnoreCase(name->Name, WinGetComLowerTrustPolicy::AppInstallerPackageName) &&
           Strings::EqualsIgnoreCase(name->PublisherId, WinGetComLowerTrustPolicy::AppInstallerPublisherId);
}

} // namespace

bool WinGetComLowerTrustPolicy::IsElevated() {
    // Starts as true and is set to true again on an exception, so an unanswered role query counts
    // as administrator.
    bool administrator = true;
    try {
        administrator = Platform::IsInBuiltInRole(Platform::BuiltInAdministratorsRole);
    } catch (const std::exception&) {
        administrator = true;
    }
    const auto elevation = Platform::QueryCurrentProcessToken(Platform::TokenElevationTypeClass);
    // A failed token query counts as full elevation, too. Doubt therefore leads to the stricter
    // path, where the setting and the server checks apply.
    const bool fullyElevated = !elevation.Succeeded || elevation.Value == Platform::TokenElevationTypeFull;
    return administrator || fullyElevated;
}

bool WinGetComLowerTrustPolicy::IsGranted() {
    return SecureSettings::GetForUser(Platform::UserName(),
                                      SecureSettings::ResolveKey(SecureSettings::K::AllowLowerTrustWinGetActivation));
}

LowerTrustDecision WinGetComLowerTrustPolicy::Decide(const WindowsPackageManagerStandardFactory& lowerTrustFactory,
                                                     const LowerTrustServerRequirements& requirements) {
    // Passed on as a function so that the server lookups run only once elevation and setting have
    // been judged.
    const auto servers = [&] {
        std::vector<std::optional<fs::path>> images;
        for (const auto& model : ClassesDefinition::Models()) {
            images.push_back(lowerTrustFactory.LocalServerImage(model.GetClsid(ClsidContext::Prod)));
        }
        return images;
    };
    const bool elevated = IsElevated();
    // The setting is read only for an elevated process, as the overload ignores it otherwise.
    return Decide(elevated, elevated && IsGranted(), servers, requirements);
}

LowerTrustDecision WinGetComLowerTrustPolicy::Decide(bool elevated, bool granted, const ServerList& servers,
                                                     const LowerTrustServerRequirements& requirements) {
    if (!elevated) {
        return {LowerTrustVerdict::NotElevated, std::nullopt, "The process is not elevated."};
    }
    if (!granted) {
        return Refuse(LowerTrustVerdict::NotGranted, std::nullopt,
                      "The process is elevated and no administrator allowed lower-trust WinGet activation.");
    }
    const auto images = servers();
    // Without this test an empty list would skip the loop and return a decision that no check has
    // filled in.
    if (images.empty()) {
        return Refuse(LowerTrustVerdict::NoServer, std::nullopt, "No WinGet COM class names a server.");
    }
    // Every image must pass. With three images and a failure at the second, that refusal is
    // returned and the third is not examined; if all pass, the decision for the last one is
    // returned.
    LowerTrustDecision checked;
    for (const auto& image : images) {
        checked = CheckServer(image, requirements);
        if (!checked.Permitted()) {
            return checked;
        }
    }
    return checked;
}

LowerTrustDecision WinGetComLowerTrustPolicy::CheckServer(const std::optional<fs::path>& server,
                                                          const LowerTrustServerRequirements& requirements) {
    if (!server || server->empty()) {
        return Refuse(LowerTrustVerdict::NoServer, std::nullopt, "A WinGet COM class names no server.");
    }
    // From here on the checks look at the file that links lead to, not at the path as registered.
    const auto resolved = ResolvedFile(*server);
    if (!resolved) {
        return Refuse(LowerTrustVerdict::NoServer, server,
                      "The WinGet COM server " + Platform::PathToUtf8(*server) + " does not exist.");
    }
    if (!IsInAppInstallerPackageFolder(*resolved)) {
        return Refuse(LowerTrustVerdict::ServerOutsidePackage, resolved,
                      "The WinGet COM server " + Platform::PathToUtf8(*resolved) +
                          " is not in App Installer's package folder.");
    }
    if (!Platform::IsAdministratorOnly(*resolved)) {
        return Refuse(LowerTrustVerdict::ServerWritableByOthers, resolved,
                      "Users other than administrators can change the WinGet COM server " +
                          Platform::PathToUtf8(*resolved) + ".");
    }
    const auto signature = Platform::VerifyAuthenticode(*resolved, requirements.Trust);
    // A trusted signature is not enough: the signer must also equal the required one.
    if (signature.Status != Platform::AuthenticodeStatus::Trusted || signature.Signer != requirements.Signer) {
        return Refuse(LowerTrustVerdict::ServerSignerMismatch, resolved,
                      "The WinGet COM server " + Platform::PathToUtf8(*resolved) + " is not signed by " +
                          requirements.Signer + ".");
    }
    return {LowerTrustVerdict::ServerChecked, resolved,
            "The WinGet COM server " + Platform::PathToUtf8(*resolved) + " passed its checks."};
}

// Expects a path with its links already resolved, since the comparison below is on text alone.
bool WinGetComLowerTrustPolicy::IsInAppInstallerPackageFolder(const fs::path& resolved) {
    const fs::path programFiles = Platform::GetKnownFolder(Platform::KnownFolder::ProgramFiles);
    if (programFiles.empty()) {
        return false;
    }
    // Resolved like the server path, so that a linked Program Files folder does not make the two
    // differ.
    const fs::path packages = ResolvedFolder(programFiles) / std::string(PackagesFolderName);
    // Walk up to the package folder: the entry right below "WindowsApps" on the way.
    const fs::path file = resolved.lexically_normal();
    // Holds the folder visited just before the current one. For "WindowsApps/Pkg/bin/a.exe" it is
    // "bin", then "Pkg" when the walk reaches "WindowsApps", so "Pkg" is judged. For a file
    // directly in "WindowsApps" it is still empty and the answer is false.
    fs::path child;
    for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (Strings::EqualsIgnoreCase(Platform::PathToUtf8(folder), Platform::PathToUtf8(packages))) {
            return !child.empty() && IsAppInstallerPackageFullName(Platform::PathToUtf8(child.filename()));
        }
        // A root is its own parent, so the loop would never end without this stop.
        if (folder == folder.parent_path()) {
            break;
        }
        child = folder;
    }
    return false;
}

} // namespace Lumapak::PackageEngine::WinGet
