#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"

#include <limits>

namespace Lumapak::PackageEngine::WinGet {

using Core::SettingsEngine::DictionaryKey;
using Core::SettingsEngine::Settings;

namespace {

std::optional<std::int32_t> ReadInteger(std::string_view text) {
    return Core::Text::ParseInt32(text, Core::Text::NumberSymbolsOf(Core::Text::CurrentCultureName()).NegativeSign);
}

std::optional<std::string> EntryOf(DictionaryKey<std::string> key, std::string_view identifier) {
    const auto dictionary = Settings::getDictionary(key);
    if (!dictionary) {
        return std::nullopt;
    }
    const auto entry = dictionary->find(identifier);
    if (entry == dictionary->end()) {
        return std::nullopt;
    }
    return entry->second;
}

// The count of an attempts entry aimed at exactly `version`, when it reads.
std::optional<std::int32_t> AttemptsAt(std::string_view identifier, std::string_view version) {
    const auto entry = EntryOf(Settings::K::WinGetUpgradeAttempts, identifier);
    if (!entry) {
        return std::nullopt;
    }
    const auto feed = entry->find('\n');
    if (feed == std::string::npos || feed == 0 || std::string_view(*entry).substr(feed + 1) != version) {
        return std::nullopt;
    }
    return ReadInteger(std::string_view(*entry).substr(0, feed));
}

} // namespace

bool WinGetUpgradeBookkeeping::IsUnknownVersion(std::string_view version) {
    return version.empty() || version == "Unknown";
}

std::int32_t WinGetUpgradeBookkeeping::StuckUpgradeThreshold() {
    const auto threshold = ReadInteger(Settings::GetValue(Settings::K::WinGetStuckUpgradeThreshold));
    return threshold && *threshold > 0 ? *threshold : DefaultStuckUpgradeThreshold;
}

void WinGetUpgradeBookkeeping::MarkUpgradeAsDone(const Interfaces::IPackage& package, bool counted,
                                                 const std::optional<std::string>& version) {
    std::string target = version.value_or(std::string());
    if (target.empty()) {
        if (package.OffersUpdate()) {
            target = package.NewVersion();
        } else if (const auto options = Packages::InstallOptionsFactory::LoadApplicable(package);
                   !options.Version().empty()) {
            target = options.Version();
        } else {
            target = package.Version();
        }
    }
    Settings::SetDictionaryItem(Settings::K::WinGetAlreadyUpgradedPackages, package.Id(), target);
    if (counted) {
        RecordUpgradeAttempt(package.Id(), target);
    }
}

void WinGetUpgradeBookkeeping::RecordUpgradeAttempt(const std::string& identifier, const std::string& version) {
    // The count stops at the largest 32-bit number: one more would no longer read as a count, and
    // a stuck update would then be offered again.
    const auto stored = AttemptsAt(identifier, version).value_or(0);
    const auto count = stored == std::numeric_limits<std::int32_t>::max() ? stored : stored + 1;
    Settings::SetDictionaryItem(Settings::K::WinGetUpgradeAttempts, identifier, std::to_string(count) + "\n" + version);
}

void WinGetUpgradeBookkeeping::SuppressPhantomUpgrade(const Interfaces::IPackage& package) {
    if (IsUnknownVersion(package.NewVersion())) {
        return;
    }
    Settings::SetDictionaryItem(Settings::K::WinGetUpgradeAttempts, package.Id(),
                                std::to_string(StuckUpgradeThreshold()) + "\n" + package.NewVersion());
}

bool WinGetUpgradeBookkeeping::IsStuckUpgradeLoop(const Interfaces::IPackage& package) {
    const auto attempts = AttemptsAt(package.Id(), package.NewVersion());
    return attempts && *attempts >= StuckUpgradeThreshold();
}

bool WinGetUpgradeBookkeeping::UpdateAlreadyInstalled(const Interfaces::IPackage& package) {
    const auto upgraded = EntryOf(Settings::K::WinGetAlreadyUpgradedPackages, package.Id());
    return upgraded && *upgraded == package.NewVersion();
}

bool WinGetUpgradeBookkeeping::ConsumeAlreadyUpgradedSuppression(const Interfaces::IPackage& package) {
    if (IsStuckUpgradeLoop(package)) {
        Core::Logging::Logger::Warn("WinGet package " + package.Id() + " keeps being offered as an update to " +
                                        package.NewVersion() + " but the upgrade never sticks after " +
                                        std::to_string(StuckUpgradeThreshold()) +
                                        " attempts; suppressing it until a newer version is available",
                                    "ConsumeAlreadyUpgradedSuppression");
        return true;
    }
    if (UpdateAlreadyInstalled(package)) {
        Settings::RemoveDictionaryKey(Settings::K::WinGetAlreadyUpgradedPackages, package.Id());
        return true;
    }
    return false;
}

std::string WinGetUpgradeBookkeeping::GetLastInstalledVersion(const std::string& identifier) {
    auto upgraded = EntryOf(Settings::K::WinGetAlreadyUpgradedPackages, identifier);
    return upgraded && !upgraded->empty() ? std::move(*upgraded) : std::string("Unknown");
}

std::string WinGetUpgradeBookkeeping::ResolveReportedInstalledVersion(const std::string& identifier,
                                                                      const std::string& reported) {
    return IsUnknownVersion(reported) ? GetLastInstalledVersion(identifier) : reported;
}

} // namespace Lumapak::PackageEngine::WinGet
