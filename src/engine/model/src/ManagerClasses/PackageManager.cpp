#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/Core/Tools/Version.h"
#include "Lumapak/PackageEngine/Health/ManagerHealthStore.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/NullSourceHelper.h"
#include "Lumapak/Platform/Environment.h"
#include "RunningListings.h"

#include <exception>
#include <system_error>

namespace Lumapak::PackageEngine::ManagerClasses {

namespace {

using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
namespace Text = Core::Text;

// Managers initialised at the same time must not lose each other's first-detection entries.
std::mutex gDefaultEnabledStateMutex;

bool FileExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string Repeat(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

} // namespace

PackageManager::PackageManager()
    : status_(std::make_shared<const Managers::ManagerStatus>()),
      taskLogger_(std::make_shared<Logging::ManagerLogger>(
          this,
          [](Logging::LoggableTaskType type, const std::shared_ptr<Platform::Process>& process) {
              using T = Logging::LoggableTaskType;
              if (type == T::FindPackages || type == T::ListUpdates || type == T::ListInstalledPackages ||
                  type == T::RefreshIndexes) {
                  RegisterListingProcess(process);
              }
          })),
      sourcesHelper_(std::make_shared<Managers::NullSourceHelper>()), running_(std::make_shared<RunningListings>()) {}

PackageManager::~PackageManager() = default;

std::shared_ptr<const Managers::ManagerStatus> PackageManager::Status() const {
    std::lock_guard lock(statusMutex_);
    return status_;
}

void PackageManager::SetStatus(std::shared_ptr<const Managers::ManagerStatus> status) {
    std::lock_guard lock(statusMutex_);
    status_ = std::move(status);
}

std::string PackageManager::Id() const {
    return Text::Trim(properties_.Id).empty() ? properties_.Name : properties_.Id;
}

std::string PackageManager::DisplayName() const { return properties_.DisplayName.value_or(properties_.Name); }

bool PackageManager::CanUpdateToExactVersion() const {
    return capabilities_.SupportsCustomVersions && capabilities_.UpdateHonorsVersion && capabilities_.CanListVersions;
}

std::optional<bool> PackageManager::IsEligibleUpdateTarget(const Interfaces::PackagePtr&, std::string_view) {
    return true;
}

bool PackageManager::IsUpdateSuppressed(const Interfaces::PackagePtr&) { return false; }

std::vector<std::string> PackageManager::ListVersionsForUpdateSelection(const Interfaces::PackagePtr& package, bool) {
    const auto helper = DetailsHelper();
    return helper ? helper->GetVersions(package) : std::vector<std::string>{};
}

std::optional<std::int32_t> PackageManager::CompareVersions(std::string_view a, std::string_view b) const {
    using Core::CoreTools::Version;
    const auto parsedA = Core::CoreTools::VersionStringToStruct(a);
    const auto parsedB = Core::CoreTools::VersionStringToStruct(b);
    if (parsedA == Version::Unknown || parsedB == Version::Unknown) {
        return std::nullopt;
    }
    return parsedA.CompareTo(parsedB);
}

std::vector<std::string> PackageManager::GetOperationCallArgs(const std::filesystem::path&, std::string_view) {
    return {};
}

void PackageManager::RefreshPackageIndexes() {
    Logger::Debug("Manager " + Name() + " has not implemented RefreshPackageIndexes", "RefreshPackageIndexes");
}

void PackageManager::AttemptFastRepair() {
    Logger::Debug("Manager " + Name() + " has not implemented AttemptFastRepair", "AttemptFastRepair");
}

void PackageManager::Throw(const std::string& message) { throw Core::InvalidDataError(message); }

bool PackageManager::IsEnabled() const {
    const auto disabled = Settings::getDictionary(Settings::K::DisabledManagers);
    if (!disabled) {
        return true;
    }
    const auto it = disabled->find(Name());
    return it == disabled->end() || !it->second;
}

bool PackageManager::IsReady() const {
    const auto status = Status();
    return loaded_.load() && IsEnabled() && status->Found;
}

void PackageManager::EnsureProperlyConstructed() const {
    if (capabilities_.IsPlaceholder) {
        Throw("The current instance of PackageManager with name $" + Name() +
              " does not have a valid Capabilities object");
    }
    if (properties_.IsPlaceholder) {
        Throw("The current instance of PackageManager with name $" + Name() +
              " does not have a valid Properties object");
    }
    if (capabilities_.SupportsCustomSources &&
        dynamic_cast<const Managers::NullSourceHelper*>(sourcesHelper_.get()) != nullptr) {
        Throw("Manager " + Name() + " has been declared as SupportsCustomSources but has no helper associated with it");
    }
}

bool PackageManager::RecordDefaultEnabledState(bool found) {
    std::lock_guard lock(gDefaultEnabledStateMutex);
    const auto disabled = Settings::getDictionary(Settings::K::DisabledManagers);
    if (disabled && disabled->contains(Name())) {
        return false;
    }
    Settings::SetDictionaryItem(Settings::K::DisabledManagers, Name(), !found);
    return !found;
}

void PackageManager::Initialize() {
    constexpr std::string_view caller = "Initialize";
    loaded_.store(false);
    try {
        EnsureProperlyConstructed();
        PerformPreInitializationSteps();
        if (IsEnabled()) {
            bool found = false;
            std::filesystem::path path;
            std::string callArguments;
            LoadManagerExecutableFile(found, path, callArguments);
            if (!RecordDefaultEnabledState(found)) {
                auto status = std::make_shared<Managers::ManagerStatus>();
                status->Found = found;
                status->ExecutablePath = Platform::PathToUtf8(path);
                status->ExecutableCallArgs = callArguments;
                if (found) {
                    Logger::Add(Name() + " is enabled and was found on " + Platform::PathToUtf8(path),
                                Core::Logging::LevelNotice, caller);
                    status->ExecutableCallArgv = GetOperationCallArgs(path, callArguments);
                    SetStatus(status);
                    std::string version;
                    LoadManagerVersion(version);
                    status = std::make_shared<Managers::ManagerStatus>(*status);
                    status->Version = version;
                    SetStatus(status);
                    LogManagerInfo();
                    PerformExtraLoadingSteps();
                    loaded_.store(true);
                    InitializeSources();
                } else {
                    auto text =
                        Text::ReplaceAll(Core::CoreTools::Translate("{pm} was not found!"), "{pm}", DisplayName());
                    const auto first = text.find_first_not_of('!');
                    const auto last = text.find_last_not_of('!');
                    status->Version = first == std::string::npos ? "" : text.substr(first, last - first + 1);
                    SetStatus(status);
                    Logger::Error(Name() + " is enabled but was not found on the system!", caller);
                }
            } else {
                auto status = std::make_shared<Managers::ManagerStatus>();
                status->Version = Core::CoreTools::Translate("{0} is disabled", DisplayName());
                SetStatus(status);
                Logger::Add(Name() + " was not found on the system and has been disabled by default",
                            Core::Logging::LevelNotice, caller);
            }
        }
        if (!IsEnabled()) {
            auto status = std::make_shared<Managers::ManagerStatus>();
            status->Version = Core::CoreTools::Translate("{0} is disabled", DisplayName());
            SetStatus(status);
            Logger::Add(Name() + " is not enabled", Core::Logging::LevelNotice, caller);
        }
    } catch (const std::exception& error) {
        Logger::Error("An error occurred while initialising package manager " + Name(), caller);
        Logger::Error(error, caller);
    }
    Health::ManagerHealthStore::NotifyChanged(Name());
}

void PackageManager::InitializeSources() {
    // A failure here leaves the manager ready: its listings do not need the source names.
    if (properties_.DefaultSource) {
        properties_.DefaultSource->RefreshSourceNames();
    }
    for (const auto& source : properties_.KnownSources) {
        if (source) {
            source->RefreshSourceNames();
        }
    }
    if (capabilities_.SupportsCustomSources) {
        (void)sourcesHelper_->GetSources();
    }
}

void PackageManager::LogManagerInfo() const {
    const auto status = Status();
    std::string version(Text::Trim(status->Version));
    version = Text::ReplaceAll(version, "\n", "\n█          ");
    std::string text;
    text += Repeat("▄", 45) + "\n";
    text += "█" + Repeat("▀", 13) + " MANAGER LOADED " + Repeat("▀", 15) + "\n";
    text += "█ Name: " + DisplayName() + " (aka " + Name() + ")\n";
    text += "█ Executable name: \"" + properties_.ExecutableName + "\"\n";
    text += "█ Executable path: \"" + status->ExecutablePath + "\"\n";
    text += "█ Call arguments: \"" + status->ExecutableCallArgs + "\"\n";
    text += "█ Version: " + version + "\n";
    text += "█          \n";
    text += "█ " + DisplayName() + " is enabled and ready to go.\n";
    text += Repeat("▀", 45);
    Logger::Info(text, "_logManagerInfo");
}

std::optional<std::filesystem::path> PackageManager::GetUserSelectedExecutablePath() const {
    using Core::Security::SecureSettings;
    if (!SecureSettings::GetForUser(Platform::UserName(),
                                    SecureSettings::ResolveKey(SecureSettings::K::AllowCustomManagerPaths))) {
        return std::nullopt;
    }
    const auto paths = Settings::getDictionary(Settings::K::ManagerPaths);
    if (!paths) {
        return std::nullopt;
    }
    const auto it = paths->find(Name());
    if (it == paths->end() || it->second.empty()) {
        return std::nullopt;
    }
    const std::filesystem::path path = Platform::PathFromUtf8(it->second);
    return FileExists(path) ? std::optional(path) : std::nullopt;
}

std::pair<bool, std::filesystem::path> PackageManager::GetExecutableFile() {
    using Core::Security::SecureSettings;
    constexpr std::string_view caller = "GetExecutableFile";
    std::vector<std::filesystem::path> candidates;
    for (auto& candidate : FindCandidateExecutableFiles()) {
        if (CanSelectAutomatically(candidate)) {
            candidates.push_back(std::move(candidate));
        }
    }
    if (SecureSettings::GetForUser(Platform::UserName(),
                                   SecureSettings::ResolveKey(SecureSettings::K::AllowCustomManagerPaths))) {
        std::string selectedText;
        if (const auto paths = Settings::getDictionary(Settings::K::ManagerPaths)) {
            if (const auto it = paths->find(Name()); it != paths->end()) {
                selectedText = it->second;
            }
        }
        if (!selectedText.empty()) {
            const std::filesystem::path selected = Platform::PathFromUtf8(selectedText);
            if (FileExists(selected)) {
                if (CanUseSelectedExecutable(selected)) {
                    return {true, selected};
                }
                Logger::Warn("The selected executable path " + selectedText + " for manager " + Name() +
                                 " has been excluded, the default one will be used if available...",
                             caller);
            } else {
                Logger::Error("The selected executable path " + selectedText + " for manager " + Name() +
                                  " does not exist, the default one will be used if available...",
                              caller);
            }
        }
    }
    if (candidates.empty()) {
        return {false, {}};
    }
    return {true, candidates.front()};
}

} // namespace Lumapak::PackageEngine::ManagerClasses
