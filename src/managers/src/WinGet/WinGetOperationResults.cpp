// The verdict of a finished winget run: its exit code (an HRESULT) and output, the overrides that
// make an automatic retry run differently, the stuck-upgrade bookkeeping, and the follow-ups.

#include "Lumapak/PackageEngine/WinGet/WinGetOperationResults.h"
#include "Lumapak/Core/Language/LanguageEngine.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationElevation.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationFollowUps.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPkgOperationHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"
#include "WinGetOperationState.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace Lumapak::PackageEngine::WinGet {

using Core::Logging::Logger;
using Enums::OperationType;
using Enums::OperationVeredict;
using Helper = WinGetPkgOperationHelper;
namespace Text = Core::Text;

namespace {

// Passed as the caller name with each warning logged here, so the lines of one verdict can be
// found together.
constexpr std::string_view ResultCaller = "_getOperationResult";

// Exit codes arrive as signed 32-bit numbers, while these HRESULTs have the top bit set and are
// written unsigned. The cast lets both sides compare equal: 0x8A15002B becomes -1978335189.
constexpr std::int32_t Code(std::uint32_t hresult) { return static_cast<std::int32_t>(hresult); }

constexpr std::int32_t RestartRequired = Code(0x8A150109);
constexpr std::int32_t RestartRequiredForInstall = Code(0x8A15010B);
constexpr std::int32_t CanceledByUser = Code(0x8A150005);
constexpr std::int32_t InstallCanceled = Code(0x8A150077);
constexpr std::int32_t AbortedByUser = Code(0x8A15010C);
constexpr std::int32_t MultipleInstalledVersions = Code(0x8A150017);
constexpr std::int32_t HashMismatch = Code(0x8A150011);
constexpr std::int32_t UpdateRefusedByPublisher = Code(0x8A150114);
constexpr std::int32_t UpdateNotApplicable = Code(0x8A15002B);
constexpr std::int32_t AlreadyInstalled = Code(0x8A15004F);
constexpr std::int32_t AlreadyInstalledRemoved = Code(0x8A15010D);
constexpr std::int32_t DowngradeBlocked = Code(0x8A15010E);
constexpr std::int32_t ElevationNotAllowed = Code(0x8A150056);
constexpr std::int32_t PackageNeedsAdmin = Code(0x80073D28);
constexpr std::int32_t InstallerNeedsAdmin = Code(0x8A150019);
constexpr std::int32_t UninstallNeedsAdmin = Code(0x8A150030);
constexpr std::int32_t NoPackageFound = Code(0x8A150014);

// The English phrase and winget's own sentence in ten languages.
constexpr std::array<std::string_view, 11> InstallTechnologyMessages{
    "install technology is different",
    "Die Installationstechnologie der angegebenen neueren Version unterscheidet sich von der aktuell installierten "
    "Version",
    "La tecnología de instalación de la versión más reciente especificada es diferente de la versión actual instalada",
    "La technologie d’installation de la version la plus récente spécifiée est différente de la version actuelle "
    "installée",
    "La tecnologia di installazione della versione più recente specificata è diversa dalla versione corrente "
    "installata",
    "指定された新しいバージョンのインストール テクノロジが、現在インストールされているバージョンと異なります",
    "지정된 최신 버전의 설치 기술이 현재 설치된 버전과 다릅니다",
    "A tecnologia de instalação da versão mais recente especificada é diferente da versão atual instalada",
    "Указанная технология установки более новой версии отличается от текущей установленной версии",
    "指定的较新版本的安装技术与当前安装的版本不同",
    "指定之較新版本的安裝技術與目前安裝的版本不同",
};

// Unlike the install technology sentences, these two phrases are matched in English only, and only
// the second one also counts as a missing upgrade candidate in ReportedNoUpgradeCandidate.
constexpr std::string_view NoApplicableInstaller = "No applicable installer found";
constexpr std::string_view NoApplicableUpgrade = "No applicable upgrade found";

// True when at least one line holds at least one phrase, ignoring case. A phrase must sit whole on
// one line: one wrapped over two lines is not found. Empty output gives false.
bool AnyLineContains(const std::vector<std::string>& lines, std::initializer_list<std::string_view> phrases) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::any_of(phrases.begin(), phrases.end(),
                           [&](std::string_view phrase) { return Text::ContainsIgnoreCase(line, phrase); });
    });
}

bool IsOneOf(std::int32_t code, std::initializer_list<std::int32_t> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

void Warn(const std::string& text) { Logger::Warn(text, ResultCaller); }

} // namespace

// Looks for the sentence in every listed language, since winget prints it translated.
// GetOperationResult asks this before it hides an update: when the answer is true, the update is
// neither hidden nor marked as transient and only the failure is returned.
bool WinGetOperationResults::ReportedDifferentInstallTechnology(const std::vector<std::string>& outputLines) {
    return std::any_of(outputLines.begin(), outputLines.end(), [](const std::string& line) {
        return std::any_of(InstallTechnologyMessages.begin(), InstallTechnologyMessages.end(),
                           [&](std::string_view message) { return Text::ContainsIgnoreCase(line, message); });
    });
}

// Decided by the exit code alone, without the output. GetOperationResult has no rule of its own
// for these three codes, so by the code they end in its final failure.
bool WinGetOperationResults::ReportedApplicationCurrentlyRunning(std::int32_t exitCode) {
    return IsOneOf(exitCode, {Code(0x8A150101), Code(0x8A150103), Code(0x8A150111)});
}

// Adds the one fact the static rule cannot know by itself: which executable this manager runs.
bool Helper::ReportedUpdateNotApplicable(const std::vector<std::string>& outputLines, std::int32_t exitCode) const {
    return WinGetOperationResults::ReportedUpdateNotApplicable(outputLines, exitCode, winget_.UsesTamselExecutable());
}

// The exit code is enough for either executable. The text counts only for the core executable:
// exit code 1 with "No applicable upgrade found" gives true when coreExecutable is set and false
// otherwise.
bool WinGetOperationResults::ReportedUpdateNotApplicable(const std::vector<std::string>& outputLines,
                                                         std::int32_t exitCode, bool coreExecutable) {
    if (exitCode == UpdateNotApplicable) {
        return true;
    }
    return coreExecutable && AnyLineContains(outputLines, {NoApplicableInstaller, NoApplicableUpgrade});
}

// Tells an answer given only as text from one given by the exit code, which is why
// UpdateNotApplicable is excluded. GetOperationResult asks it after ReportedUpdateNotApplicable
// was true, so a true answer there also means that the core executable ran.
bool WinGetOperationResults::ReportedNoUpgradeCandidate(const std::vector<std::string>& outputLines,
                                                        std::int32_t exitCode) {
    return exitCode != UpdateNotApplicable && AnyLineContains(outputLines, {NoApplicableUpgrade});
}

// The mark is set by GetOperationResult and removed at the start of its next call for the same
// package, so it describes the latest verdict only. A package without a shared handle cannot be
// looked up and counts as unmarked.
bool WinGetOperationResults::HasTransientNotApplicableMark(const Interfaces::IPackage& package) {
    const auto handle = OperationState::HandleOf(package);
    return handle && OperationState::TransientMarks().Contains(handle);
}

bool WinGetOperationResults::IsStuckUpgradeLoop(const Interfaces::IPackage& package) {
    return WinGetUpgradeBookkeeping::IsStuckUpgradeLoop(package);
}

// The refusal has an exit code of its own, so the output is ignored.
bool Helper::UpdateWasRefusedByPublisher(const std::vector<std::string>&, std::int32_t returnCode) {
    return returnCode == UpdateRefusedByPublisher;
}

// Only a refused update has an explanation here. Every other operation or code gives no value,
// including an install that ends with the same code.
std::optional<std::string> Helper::GetFailureExplanation(const Interfaces::PackagePtr& package, OperationType operation,
                                                         const std::vector<std::string>&, std::int32_t returnCode,
                                                         const Packages::InstallOptions&) {
    if (operation != OperationType::Update || returnCode != UpdateRefusedByPublisher) {
        return std::nullopt;
    }
    Core::Language::MessageArguments arguments;
    arguments.emplace("package", package->Name());
    return Core::CoreTools::LanguageEngineInstance()->Translate(
        "WinGet cannot update {package}. Its publisher requires updating it another way, for example from within the "
        "app itself",
        arguments);
}

// The first matching rule decides:
//  1-2  restart required: success that needs a restart (an install or update counts as done);
//  3    canceled by the user or the installer;
//  4    several versions installed: an uninstall retries without the version;
//  5    hash mismatch; 6-7 refused by the publisher (an update is hidden until a newer one);
//  8-9  not applicable: an update retries without scope and architecture, then fails;
//  10-13 success, already installed, or a downgrade refused as not needed;
//  14-16 elevation: retried without (when not elevated) or with administrator rights;
//  17-18 no installed package: an update or uninstall retries by its local identifier, and back;
//  19   anything else fails.
OperationVeredict Helper::GetOperationResult(const Interfaces::PackagePtr& package, OperationType operation,
                                             const std::vector<std::string>& output, std::int32_t code) {
    // The entry stored by GetOperationParameters is taken out before any rule can return, so it
    // never outlives the run it was made for. A retry builds its parameters again and stores a new
    // one. The old transient mark goes at the same point, or it would survive into a verdict that
    // does not set it.
    auto& state = OperationState::PendingTrust();
    const auto trust = state.TryGet(package);
    state.Remove(package);
    OperationState::TransientMarks().Remove(package);

    const bool uninstall = operation == OperationType::Uninstall;
    const bool update = operation == OperationType::Update;
    const auto hooks = OperationState::CurrentHooks();
    // Empty when no entry was pending, as for an uninstall, whose parameters store none.
    const auto trustVersion = trust ? trust->Version : std::nullopt;
    // A reference into the package itself: what is changed here stays on the package and is read
    // when the parameters of the next attempt are built. Without such a change an automatic retry
    // would run the same command again.
    auto& overrides = package->Overrides();

    if (code == RestartRequired || code == RestartRequiredForInstall) {
        if (!uninstall) {
            WinGetUpgradeBookkeeping::MarkUpgradeAsDone(*package, false, trustVersion);
            // Both restart codes update the bookkeeping, but only RestartRequired hands the
            // pending entry to the recorder.
            if (code == RestartRequired && trust) {
                hooks.InstallerHostRecorder(package, *trust);
            }
        }
        return OperationVeredict::RestartRequired;
    }
    if (IsOneOf(code, {CanceledByUser, InstallCanceled, AbortedByUser})) {
        return OperationVeredict::Canceled;
    }
    // An unset override counts as "version was given", hence the comparison with false. After the
    // change GetOperationParameters leaves out --version. If the same code comes back, the
    // override is already false and the rule no longer matches, so the uninstall does not retry on
    // this ground again.
    if (code == MultipleInstalledVersions && uninstall && overrides.WG_SpecifyVersion != false) {
        overrides.WG_SpecifyVersion = false;
        return OperationVeredict::AutoRetry;
    }
    // Returns before the output is searched, so a hash mismatch cannot be turned into a retry by a
    // "not applicable" phrase in the same output.
    if (code == HashMismatch) {
        return OperationVeredict::Failure;
    }
    if (code == UpdateRefusedByPublisher) {
        if (update) {
            Warn("WinGet refuses to update " + package->Id() + ": its manifest says it must be updated another way; " +
                 "hiding the update to " + package->NewVersion() + " until a newer version is available");
            WinGetUpgradeBookkeeping::SuppressPhantomUpgrade(*package);
        }
        return OperationVeredict::Failure;
    }
    // Must stay ahead of the success rule. The core executable can exit with 0 and print "No
    // applicable upgrade found"; tested the other way round, that run would be recorded as a
    // finished upgrade.
    if (ReportedUpdateNotApplicable(output, code)) {
        if (!update) {
            Warn("Update for " + package->Id() +
                 " is not applicable to this system, even without scope/architecture constraints");
            return OperationVeredict::Failure;
        }
        if (!overrides.WG_DropArchAndScope) {
            // This method is given no options, so the applicable ones are loaded again to see
            // whether the failed command carried a constraint at all. Without a scope or an
            // architecture the retry would change nothing, and the update goes on to the failure
            // steps.
            const auto options = Packages::InstallOptionsFactory::LoadApplicable(*package);
            // With None, DropsArchAndScope decides as it does for an update. The true lets an
            // architecture read from the name or identifier count, because ApplyOperationOverrides
            // had put it into the command.
            if (GetEffectiveScope(*package, options, OperationType::None) ||
                GetEffectiveArchitecture(*package, options, true, OperationType::None)) {
                Warn("Update for " + package->Id() +
                     " reported as not applicable; retrying without the scope/architecture constraints");
                overrides.WG_DropArchAndScope = true;
                return OperationVeredict::AutoRetry;
            }
        }
        if (!WinGetOperationResults::ReportedDifferentInstallTechnology(output)) {
            // The recheck runs only for an answer given as text. With exit code
            // UpdateNotApplicable the left side is false, and the update is hidden without asking.
            // A recheck that answers anything but NoUpgrade leaves the update visible and marks
            // the answer as transient.
            if (WinGetOperationResults::ReportedNoUpgradeCandidate(output, code) &&
                hooks.UpgradeRecheck(package) != WinGetOperationFollowUps::RecheckAnswer::NoUpgrade) {
                OperationState::TransientMarks().AddOrUpdate(package, true);
            } else {
                WinGetUpgradeBookkeeping::SuppressPhantomUpgrade(*package);
            }
        }
        Warn("Update for " + package->Id() +
             " is not applicable to this system, even without scope/architecture constraints");
        return OperationVeredict::Failure;
    }
    // Three nonzero codes count as success because the wanted state is already there. Only exit
    // code 0 passes the pending entry to the recorder below, since with the others this run
    // installed nothing.
    if (code == 0 || IsOneOf(code, {AlreadyInstalled, AlreadyInstalledRemoved, DowngradeBlocked})) {
        if (!uninstall) {
            WinGetUpgradeBookkeeping::MarkUpgradeAsDone(*package, update, trustVersion);
            if (code == 0 && trust) {
                hooks.InstallerHostRecorder(package, *trust);
            }
        }
        return OperationVeredict::Success;
    }
    // Drops administrator rights unless they are already refused for this package. In an elevated
    // process the retry would be elevated again, so the rule is skipped and the code ends in
    // failure.
    if (code == ElevationNotAllowed && overrides.RunAsAdministrator != false && !Core::CoreTools::IsAdministrator()) {
        overrides.RunAsAdministrator = false;
        return OperationVeredict::AutoRetry;
    }
    // An unset override counts as not elevated yet. If the elevated attempt returns one of these
    // codes too, the override is already true and the result is a failure.
    if ((code == PackageNeedsAdmin || code == InstallerNeedsAdmin) && overrides.RunAsAdministrator != true) {
        overrides.RunAsAdministrator = true;
        return OperationVeredict::AutoRetry;
    }
    if (code == UninstallNeedsAdmin && uninstall && overrides.RunAsAdministrator != true) {
        overrides.RunAsAdministrator = true;
        return OperationVeredict::AutoRetry;
    }
    if (code == NoPackageFound && (update || uninstall)) {
        // The local identifier was the second try. Clearing the flag before failing lets the next
        // attempt start from the catalog identifier instead of staying on a selector that found
        // nothing.
        if (overrides.WG_UseLocalId) {
            Warn("WinGet found no installed package matching the local identifier of " + package->Id() +
                 " either; the next attempt will select the package by its catalog identifier again");
            overrides.WG_UseLocalId = false;
            return OperationVeredict::Failure;
        }
        if (!WinGetOperationElevation::OperationIsBrokered(*package)) {
            // No value means that there is no local identifier, that it equals the catalog one, or
            // that it could be read as an option. A retry would then repeat the same selection or
            // be refused, so the operation fails instead.
            if (const auto local = GetFallbackIdentifier(*package)) {
                Warn("WinGet found no installed package matching " + package->Id() + "; retrying the " +
                     Enums::ToString(operation) + " " + "against the local identifier " + *local);
                // Besides changing the selector in GetSelectorPiece, this flag makes
                // DropsArchAndScope leave out scope and architecture on the retry.
                overrides.WG_UseLocalId = true;
                return OperationVeredict::AutoRetry;
            }
        }
    }
    return OperationVeredict::Failure;
}

} // namespace Lumapak::PackageEngine::WinGet
