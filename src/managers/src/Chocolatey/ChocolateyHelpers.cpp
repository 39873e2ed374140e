/*
 * Builds the choco command lines for package operations, judges their outcome, and reads the
 * available versions and the configured sources. GetOperationParameters makes the arguments, and
 * GetOperationResult later turns exit code and output into a verdict. ClassifyNoOpUpdate is shared
 * by that verdict and GetFailureExplanation, so the two agree on when an update was missed. The
 * version and source queries run through the manager's RunTool, and their parsers depend on the
 * wording of choco's text output.
 */
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Regex.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Chocolatey/Chocolatey.h"
#include "Lumapak/PackageEngine/Chocolatey/ChocolateyDetailsHelper.h"
#include "Lumapak/PackageEngine/Chocolatey/ChocolateyPkgOperationHelper.h"
#include "Lumapak/PackageEngine/Chocolatey/ChocolateySourceHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <array>
#include <charconv>

namespace Lumapak::PackageEngine::Chocolatey {

namespace {

namespace Text = Core::Text;
using Enums::OperationType;
using Enums::OperationVeredict;
using Packages::InstallOptions;

// Group 1 is the number of upgraded packages: "Chocolatey upgraded 0/1 packages." gives 0. The
// pattern is built once, on the first call.
const Text::Regex& UpgradeSummary() {
    static const Text::Regex pattern(R"(\bupgraded (\d+)/\d+ packages)", Text::RegexOptions::IgnoreCase);
    return pattern;
}

// "git v2.41.0 is the latest version available" gives git in group 1 and 2.41.0 in group 2.
const Text::Regex& LatestVersionAvailable() {
    static const Text::Regex pattern(R"(^\s*(\S+) v(\S+) is the latest version available)",
                                     Text::RegexOptions::IgnoreCase);
    return pattern;
}

// Searched for with case, which is why "Access denied" and "access denied" are both listed. One
// hit anywhere in the output is enough.
constexpr std::array<std::string_view, 9> ElevationTexts = {
    "Run as administrator",
    "The requested operation requires elevation",
    "Access to the path",
    "Access denied",
    "is denied",
    "WARNING: Unable to create shortcut. Error captured was Unable to save shortcut",
    "access denied",
    "requires Administrative permissions",
    "run from elevated prompt",
};

} // namespace

// --- Operations -------------------------------------------------------------------------------------

ChocolateyPkgOperationHelper::ChocolateyPkgOperationHelper(Chocolatey& manager)
    : BasePkgOperationHelper(manager), choco_(manager) {}

// The order is verb, id, switches, proxy options, custom arguments. Installing git at 2.41.0 with
// no other options gives: install git -y --no-progress --version=2.41.0 --allow-downgrade. An
// unknown operation throws before anything is built.
std::vector<std::string> ChocolateyPkgOperationHelper::GetOperationParameters(const Interfaces::PackagePtr& package,
                                                                              const InstallOptions& options,
                                                                              OperationType operation) {
    const auto properties = choco_.Properties();
    std::vector<std::string> items;
    switch (operation) {
    case OperationType::Install: items.push_back(properties.InstallVerb); break;
    case OperationType::Update: items.push_back(properties.UpdateVerb); break;
    case OperationType::Uninstall: items.push_back(properties.UninstallVerb); break;
    default: throw Core::InvalidDataError("Invalid package operation");
    }
    items.push_back(package->Id());
    // Answers choco's confirmation prompts in advance, so the run does not stop to wait for one.
    items.emplace_back("-y");
    if (options.Get(InstallOptions::Flag::InteractiveInstallation)) {
        items.emplace_back("--notsilent");
    }
    if (operation != OperationType::Uninstall) {
        items.emplace_back("--no-progress");
        if (options.Get(InstallOptions::Text::Architecture) == "x86") {
            items.emplace_back("--forcex86");
        }
        if (options.Get(InstallOptions::Flag::PreRelease)) {
            items.emplace_back("--prerelease");
        }
        if (options.Get(InstallOptions::Flag::SkipHashCheck)) {
            items.emplace_back("--ignore-checksums");
            items.emplace_back("--force");
        }
        // With no version given, choco picks one itself. A given version may be older than the
        // installed one, which an upgrade refuses without --allow-downgrade.
        if (!options.Version().empty()) {
            // One argv item: choco reads the value after "=" as it is.
            items.push_back("--version=" + options.Version());
            items.emplace_back("--allow-downgrade");
        }
    }
    for (auto& item : Chocolatey::GetProxyArguments()) {
        items.push_back(std::move(item));
    }
    for (auto& argument : options.EffectiveCustomArguments(operation)) {
        items.push_back(std::move(argument));
    }
    return items;
}

// Judges with default options, so no version chosen by the user is taken into account.
OperationVeredict ChocolateyPkgOperationHelper::GetOperationResult(const Interfaces::PackagePtr& package,
                                                                   OperationType operation,
                                                                   const std::vector<std::string>& outputLines,
                                                                   std::int32_t returnCode) {
    return GetOperationResult(package, operation, outputLines, returnCode, InstallOptions{});
}

OperationVeredict ChocolateyPkgOperationHelper::GetOperationResult(const Interfaces::PackagePtr& package,
                                                                   OperationType operation,
                                                                   const std::vector<std::string>& outputLines,
                                                                   std::int32_t returnCode,
                                                                   const InstallOptions& options) {
    // These Windows Installer codes say that a restart was started or is needed.
    if (returnCode == 1641 || returnCode == 3010) {
        return OperationVeredict::RestartRequired;
    }
    // Must come before the test for 0 below: an update that changed nothing also exits with 0 and
    // would pass as a success.
    switch (ClassifyNoOpUpdate(package, operation, outputLines, returnCode, options)) {
    case NoOpUpdate::AlreadyNewest: return OperationVeredict::Success;
    case NoOpUpdate::Missed: return OperationVeredict::Failure;
    case NoOpUpdate::No: break;
    }
    // 1605 and 1614 are Windows Installer codes for a product that is not installed or already
    // uninstalled.
    if (returnCode == 0 || returnCode == 1605 || returnCode == 1614) {
        return OperationVeredict::Success;
    }
    const std::string output = Text::Join(outputLines, "\n");
    const bool mayElevate = package->Overrides().RunAsAdministrator != true &&
                            !Core::SettingsEngine::Settings::Get(Core::SettingsEngine::Settings::K::ProhibitElevation);
    const bool deniedRights = std::any_of(ElevationTexts.begin(), ElevationTexts.end(), [&](std::string_view text) {
        return output.find(text) != std::string::npos;
    });
    // Setting the override also limits the retry: if the elevated run fails the same way,
    // mayElevate is false and the verdict is Failure.
    if (mayElevate && deniedRights) {
        package->Overrides().RunAsAdministrator = true;
        return OperationVeredict::AutoRetry;
    }
    return OperationVeredict::Failure;
}

bool ChocolateyPkgOperationHelper::UpgradedNothing(const std::vector<std::string>& outputLines) {
    // The last summary line decides. A count of 0 gives true; a missing summary or a number too
    // large to parse gives false, so the update is not treated as a no-op.
    for (auto line = outputLines.rbegin(); line != outputLines.rend(); ++line) {
        const auto match = UpgradeSummary().Match(*line);
        if (!match) {
            continue;
        }
        const auto digits = Text::Trim(*match.Group(1));
        long long count = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        return error == std::errc() && end == digits.data() + digits.size() && count == 0;
    }
    return false;
}

std::optional<std::string> ChocolateyPkgOperationHelper::LatestAvailableVersion(
    const std::vector<std::string>& outputLines, std::string_view id) {
    for (auto line = outputLines.rbegin(); line != outputLines.rend(); ++line) {
        const auto match = LatestVersionAvailable().Match(*line);
        // The output may name other packages, such as dependencies, so the id has to match.
        // Searching from the end makes the last mention win.
        if (match && Text::EqualsIgnoreCase(*match.Group(1), id)) {
            return std::string(*match.Group(2));
        }
    }
    return std::nullopt;
}

NoOpUpdate ChocolateyPkgOperationHelper::ClassifyNoOpUpdate(const Interfaces::PackagePtr& package,
                                                            OperationType operation,
                                                            const std::vector<std::string>& outputLines,
                                                            std::int32_t returnCode,
                                                            const std::optional<InstallOptions>& options) const {
    if (operation != OperationType::Update || returnCode != 0 || !UpgradedNothing(outputLines)) {
        return NoOpUpdate::No;
    }
    const auto latest = LatestAvailableVersion(outputLines, package->Id());
    // Nothing was upgraded and choco named no latest version, which can happen with a pinned
    // package, so this counts as missed.
    if (!latest) {
        return NoOpUpdate::Missed;
    }
    std::optional<std::string> target;
    // A version asked for in the options takes precedence over the one the update listing offered.
    if (options && !options->WithoutSavedVersion().Version().empty()) {
        target = options->WithoutSavedVersion().Version();
    } else if (package->OffersUpdate() && !package->NewVersion().empty()) {
        target = package->NewVersion();
    }
    if (!target) {
        return NoOpUpdate::AlreadyNewest;
    }
    // With latest 2.41.0, a target of 2.42.0 is Missed and a target of 2.41.0 is AlreadyNewest. If
    // the versions cannot be compared, only equal text counts as reached.
    const auto compared = choco_.CompareVersions(*latest, *target);
    const bool reaches = compared ? *compared >= 0 : Text::EqualsIgnoreCase(*latest, *target);
    return reaches ? NoOpUpdate::AlreadyNewest : NoOpUpdate::Missed;
}

std::optional<std::string> ChocolateyPkgOperationHelper::GetFailureExplanation(
    const Interfaces::PackagePtr& package, OperationType operation, const std::vector<std::string>& outputLines,
    std::int32_t returnCode, const InstallOptions& options) {
    // Other failures get no explanation here; null leaves them to the caller.
    if (ClassifyNoOpUpdate(package, operation, outputLines, returnCode, options) != NoOpUpdate::Missed) {
        return std::nullopt;
    }
    if (const auto latest = LatestAvailableVersion(outputLines, package->Id())) {
        return Core::CoreTools::Translate(
            "Chocolatey did not update {0}: version {1} is the newest one its sources offer", package->Name(), *latest);
    }
    return Core::CoreTools::Translate(
        "Chocolatey did not update {0}. The package may be pinned, or its sources may offer no newer version",
        package->Name());
}

// --- Versions ---------------------------------------------------------------------------------------

ChocolateyDetailsHelper::ChocolateyDetailsHelper(Chocolatey& manager)
    : BaseNuGetDetailsHelper(manager), choco_(manager) {}

// "git 2.41.0 [Approved]" yields 2.41.0. Lines without the mark are skipped, but a marked line
// with no second field throws and ends the whole parse. The order of the output is kept.
std::vector<std::string> ChocolateyDetailsHelper::ParseInstallableVersions(const std::vector<std::string>& lines) {
    std::vector<std::string> versions;
    for (const auto& line : lines) {
        if (line.find("[Approved]") == std::string::npos) {
            continue;
        }
        const auto fields = Text::Split(line, ' ');
        if (fields.size() < 2) {
            throw Core::InvalidDataError("A Chocolatey version line has no version: " + line);
        }
        versions.emplace_back(Text::Trim(fields[1]));
    }
    return versions;
}

std::vector<std::string> ChocolateyDetailsHelper::GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) {
    const auto result = choco_.RunTool(Logging::LoggableTaskType::LoadPackageVersions,
                                       std::vector<std::string>{"search", package->Id(), "--exact", "--all-versions"});
    return ParseInstallableVersions(Text::SplitOutputLines(result.StandardOutput));
}

// --- Sources ----------------------------------------------------------------------------------------

ChocolateySourceHelper::ChocolateySourceHelper(Chocolatey& manager) : BaseSourceHelper(manager), choco_(manager) {}

std::string ChocolateySourceHelper::ExtractSourceUrl(std::string_view rest) {
    std::string_view address = Text::Trim(rest);
    constexpr std::string_view marker = "(Authenticated)";
    // The marker is removed only at the very end, together with the blanks before it, since it
    // would otherwise become part of the address.
    if (address.ends_with(marker)) {
        address = Text::TrimEnd(address.substr(0, address.size() - marker.size()));
    }
    return std::string(address);
}

std::vector<std::shared_ptr<Interfaces::IManagerSource>> ChocolateySourceHelper::ParseSources(
    const std::vector<std::string>& lines) {
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources;
    const auto& options = choco_.ManagerOptions();
    for (const auto& line : lines) {
        if (line.empty() || line.find(" - ") == std::string::npos || line.find("| ") == std::string::npos) {
            continue;
        }
        const std::string first(Text::Trim(Text::Split(Text::Trim(line), '|').front()));
        // The first " - " separates name and address, so a name like my-feed stays whole. The line
        // test above also accepts a dash after the first bar, so it is looked for again here.
        const auto dash = first.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        const std::string name(Text::Trim(first.substr(0, dash)));
        const std::string address = ExtractSourceUrl(first.substr(dash + 3));
        // Both addresses of the community feed become one source with the manager's own name and
        // address for it, whatever name choco shows.
        if (address == options.CommunityFeed || address == options.CommunityFeedAlias) {
            sources.push_back(std::make_shared<Managers::ManagerSource>(choco_, "community", options.CommunityFeed));
            continue;
        }
        // Entries whose address is not an absolute URI are left out of the list without an error.
        if (!Core::Net::Uri::TryCreate(address, Core::Net::UriKind::Absolute)) {
            continue;
        }
        sources.push_back(std::make_shared<Managers::ManagerSource>(choco_, name, address));
    }
    return sources;
}

std::vector<std::shared_ptr<Interfaces::IManagerSource>> ChocolateySourceHelper::GetSources_UnSafe() {
    const auto result =
        choco_.RunTool(Logging::LoggableTaskType::ListSources, std::vector<std::string>{"source", "list"});
    return ParseSources(Text::SplitOutputLines(result.StandardOutput));
}

} // namespace Lumapak::PackageEngine::Chocolatey
