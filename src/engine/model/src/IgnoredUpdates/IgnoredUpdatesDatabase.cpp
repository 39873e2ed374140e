#include "Lumapak/PackageEngine/IgnoredUpdates/IgnoredUpdatesDatabase.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"

#include <string>

namespace Lumapak::PackageEngine::IgnoredUpdates {

namespace {

using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
namespace chrono = std::chrono;

std::optional<std::string> StoredValue(std::string_view storageKey) {
    const auto dictionary = Settings::getDictionary(Settings::K::IgnoredPackageUpdates);
    if (!dictionary) {
        return std::nullopt;
    }
    const auto found = dictionary->find(storageKey);
    if (found == dictionary->end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace

std::optional<chrono::local_days> IgnoredUpdatesDatabase::ParsePauseEnd(std::string_view value) {
    if (value.size() != 11 || value[0] != '<' || value[5] != '-' || value[8] != '-') {
        return std::nullopt;
    }
    const auto year = Core::Text::ParseInt32Digits(value.substr(1, 4));
    const auto month = Core::Text::ParseInt32Digits(value.substr(6, 2));
    const auto day = Core::Text::ParseInt32Digits(value.substr(9, 2));
    if (!year || !month || !day || *year < 1) {
        return std::nullopt;
    }
    const chrono::year_month_day date{chrono::year(*year), chrono::month(static_cast<unsigned>(*month)),
                                      chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return chrono::local_days(date);
}

bool IgnoredUpdatesDatabase::HasUpdatesIgnored(std::string_view storageKey, std::string_view version) {
    const auto value = StoredValue(storageKey);
    if (!value) {
        return false;
    }
    if (value->starts_with('<')) {
        if (const auto end = ParsePauseEnd(*value)) {
            // Compared by days: a far date in the clock's nanoseconds would overflow.
            if (*end > chrono::floor<chrono::days>(Core::Runtime::Clock::Current().LocalNow())) {
                return true;
            }
            Remove(storageKey);
        } else {
            Logger::Error("Couldn't parse update ignoration " + *value + ":", "HasUpdatesIgnored");
            Logger::Error(
                Core::InvalidDataError("The pause date " + value->substr(1) + " is not a date written yyyy-MM-dd."),
                "HasUpdatesIgnored");
        }
    }
    return *value == "*" || *value == version;
}

bool IgnoredUpdatesDatabase::Remove(std::string_view storageKey) {
    if (Settings::RemoveDictionaryKey(Settings::K::IgnoredPackageUpdates, storageKey)) {
        return true;
    }
    Logger::Warn("Attempted to remove from ignored updates a package {ignoredId=" + std::string(storageKey) +
                     "} that was not found there",
                 "Remove");
    return false;
}

} // namespace Lumapak::PackageEngine::IgnoredUpdates
