#pragma once
// Which updates the user does not want, per installation: the setting IgnoredPackageUpdates maps an
// installation's storage key to "*" (every update), "<yyyy-MM-dd" (every update until the start of
// that local day) or a version text (an offer of exactly that version). The state is the setting
// itself, so a test replaces it with ScopedSettingsStoreOverride. Entries are only read, expired and
// removed here; keeping the upgradable loader's record in step after an install is
// UpgradablePackagesLoader::ForgetAvailableUpdate.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::IgnoredUpdates {

class IgnoredUpdatesDatabase {
public:
    // True when the installation's updates are paused, all ignored, or `version` is the ignored one
    // (ordinal). A pause whose day has begun is removed from the setting and the entry is then judged
    // as a version text; an unreadable pause date is logged and judged the same way. Never raises for
    // any stored text.
    static bool HasUpdatesIgnored(std::string_view storageKey, std::string_view version);

    // True when an entry existed and was removed (the setting's file is rewritten); a missing entry
    // is logged as a warning and answers false.
    static bool Remove(std::string_view storageKey);

    // The local day a pause value ("<" + "yyyy-MM-dd", exactly: four, two and two digits of a real
    // date) ends on; none for any other text.
    static std::optional<std::chrono::local_days> ParsePauseEnd(std::string_view value);
};

} // namespace Lumapak::PackageEngine::IgnoredUpdates
