/*
 * Keeps one set of install options in arrays of flags, texts and lists, indexed by enum keys, and
 * translates between those keys and JSON member names through constant tables. Loading starts from
 * the defaults, overwrites what the JSON object supplies and finally settles whether the set
 * overrides the next level. Comparison with the defaults and printing walk the same keys, so the
 * tables and the enums have to stay in step. The Effective methods are the gate for custom
 * arguments and commands: they consult the user's secure settings at the moment of the call and
 * leave the stored values unchanged.
 */
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/JsonNodeExtensions.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Environment.h"

#include <boost/json.hpp>

#include <algorithm>

namespace Lumapak::PackageEngine::Packages {

namespace {

using Core::Json::JsonNodeExtensions;
using Core::Security::SecureSettings;

// Position is the enum value: NameOf casts a key to an index into this table, so a new flag needs
// its name at the matching place. Too many names would not compile, but too few would leave empty
// names at the end.
constexpr std::array<std::string_view, InstallOptions::FlagCount> kFlagNames = {
    "SkipHashCheck",
    "InteractiveInstallation",
    "RunAsAdministrator",
    "PreRelease",
    "BundleScopeIsExplicit",
    "SkipMinorUpdates",
    "SkipMajorUpdates",
    "RemoveDataOnUninstall",
    "UninstallPreviousVersionsOnUpdate",
    "UninstallBeforeUpdate",
    "AbortOnPreInstallFail",
    "AbortOnPreUpdateFail",
    "AbortOnPreUninstallFail",
    "AutoUpdatePackage",
};
// Same order as kFlagNames. The three true entries are indexes 10 to 12, AbortOnPreInstallFail to
// AbortOnPreUninstallFail, so a flag inserted before them must shift both tables alike.
constexpr std::array<bool, InstallOptions::FlagCount> kFlagDefaults = {
    false, false, false, false, false, false, false, false, false, false, true, true, true, false,
};
// These strings are the member names in the stored JSON. Renaming one makes the value in an
// existing file go unread, since LoadFromJson skips names it does not look for.
constexpr std::array<std::string_view, InstallOptions::TextCount> kTextNames = {
    "Architecture",        "InstallationScope",    "CustomInstallLocation", "Version",
    "PreInstallCommand",   "PostInstallCommand",   "PreUpdateCommand",      "PostUpdateCommand",
    "PreUninstallCommand", "PostUninstallCommand", "SkipMinorUpdatesLevel",
};
constexpr std::array<std::string_view, InstallOptions::ListCount> kListNames = {
    "CustomParameters_Install",
    "CustomParameters_Update",
    "CustomParameters_Uninstall",
    "KillBeforeOperation",
};

// Builds the keys by casting 0 to N-1, so the enum must be numbered from zero without gaps and N
// must be its count.
template <class Key, std::size_t N> constexpr auto AllKeys() {
    std::array<Key, N> keys{};
    for (std::size_t i = 0; i < N; ++i) {
        keys[i] = static_cast<Key>(i);
    }
    return keys;
}

// Null items and empty texts carry nothing; any other non-text item is a wrong value type.
std::vector<std::string> ReadList(const boost::json::value& node) {
    std::vector<std::string> items;
    for (const auto& item : JsonNodeExtensions::AsArray2(node)) {
        if (item.is_null()) {
            continue;
        }
        auto text = JsonNodeExtensions::GetVal<std::string>(item);
        if (!text.empty()) {
            items.push_back(std::move(text));
        }
    }
    return items;
}

// A member that is present and not null.
const boost::json::value* Member(const boost::json::object& object, std::string_view name) {
    const auto* value = object.if_contains(name);
    return value != nullptr && !value->is_null() ? value : nullptr;
}

bool Granted(SecureSettings::K key) {
    return SecureSettings::GetForUser(Platform::UserName(), SecureSettings::ResolveKey(key));
}

// A list that holds only empty strings counts as having no content: {"", ""} gives false and {"",
// "-q"} gives true.
bool HasNonEmptyText(const std::vector<std::string>& items) {
    return std::any_of(items.begin(), items.end(), [](const std::string& item) { return !item.empty(); });
}

} // namespace

// The bounds-checked at() throws std::out_of_range for a key cast from a number outside the table.
std::string_view InstallOptions::NameOf(Flag key) { return kFlagNames.at(static_cast<std::size_t>(key)); }
std::string_view InstallOptions::NameOf(Text key) { return kTextNames.at(static_cast<std::size_t>(key)); }
std::string_view InstallOptions::NameOf(List key) { return kListNames.at(static_cast<std::size_t>(key)); }
bool InstallOptions::DefaultOf(Flag key) { return kFlagDefaults.at(static_cast<std::size_t>(key)); }

// The flags are copied from the table because some defaults are true; zero-initialised flags would
// switch the abort flags off.
InstallOptions::InstallOptions() : flags_(kFlagDefaults) {}

// The delegated constructor has to run first, as LoadFromJson leaves a key alone when its member
// is absent or null.
InstallOptions::InstallOptions(const boost::json::value& node) : InstallOptions() { LoadFromJson(node); }

// Sets only what the object supplies; when called on an instance already in use, the remaining
// keys keep their earlier values. A non-boolean OverridesNextLevelOpts is rejected last, when the
// other keys have already been set.
void InstallOptions::LoadFromJson(const boost::json::value& node) {
    if (!node.is_object()) {
        throw Core::InvalidOperationError("An options file must hold a JSON object.");
    }
    const auto& object = node.get_object();
    for (const auto key : AllKeys<Flag, FlagCount>()) {
        if (const auto* value = Member(object, NameOf(key))) {
            Set(key, JsonNodeExtensions::GetVal<bool>(*value));
        }
    }
    for (const auto key : AllKeys<Text, TextCount>()) {
        if (const auto* value = Member(object, NameOf(key))) {
            Set(key, JsonNodeExtensions::GetVal<std::string>(*value));
        }
    }
    for (const auto key : AllKeys<List, ListCount>()) {
        if (const auto* value = Member(object, NameOf(key))) {
            Set(key, ReadList(*value));
        }
    }
    // Older files kept one list for all three operations.
    const std::array<List, 3> perOperation = {List::CustomParameters_Install, List::CustomParameters_Update,
                                              List::CustomParameters_Uninstall};
    // The shared list counts only when all three lists are still empty. With "CustomParameters":
    // ["-q"] alone, each operation gets its own copy of ["-q"]; if the file also has a non-empty
    // install list, the shared one is ignored and update and uninstall stay as read.
    if (std::all_of(perOperation.begin(), perOperation.end(), [this](List key) { return Get(key).empty(); })) {
        if (const auto* value = Member(object, "CustomParameters")) {
            const auto shared = ReadList(*value);
            for (const auto key : perOperation) {
                Set(key, shared);
            }
        }
    }
    if (const auto* value = Member(object, "OverridesNextLevelOpts")) {
        if (!value->is_bool()) {
            throw Core::InvalidOperationError("OverridesNextLevelOpts must be a JSON boolean.");
        }
        OverridesNextLevelOpts = value->get_bool();
    } else {
        // Without the member, any non-default value means the set overrides: {"PreRelease": true}
        // gives true and {} gives false. This must stay after the loops above, because
        // DiffersFromDefault inspects what they filled in.
        OverridesNextLevelOpts = DiffersFromDefault();
    }
}

std::int32_t InstallOptions::SkipMinorUpdatesLevel() const {
    const auto level = Core::Text::ParseInt32(Get(Text::SkipMinorUpdatesLevel));
    // Text that is no number or lies outside 2 to 4 falls back to 3: "2" gives 2, while "7" and
    // "abc" give 3.
    return level && *level >= 2 && *level <= 4 ? *level : 3;
}

// Clears the version in a copy only, so this instance keeps it. A version marked by
// VersionIsExplicit survives.
InstallOptions InstallOptions::WithoutSavedVersion() const {
    InstallOptions copy = *this;
    if (!Version().empty() && !VersionIsExplicit) {
        copy.Set(Text::Version, "");
    }
    return copy;
}

// Looks at the three arrays alone; OverridesNextLevelOpts and VersionIsExplicit have no influence
// on the result.
bool InstallOptions::DiffersFromDefault() const {
    return flags_ != kFlagDefaults ||
           std::any_of(texts_.begin(), texts_.end(), [](const std::string& text) { return !text.empty(); }) ||
           std::any_of(lists_.begin(), lists_.end(), HasNonEmptyText);
}

std::string InstallOptions::ToString() const {
    std::string text = "<InstallOptions instance (only non-default values are shown)";
    for (const auto key : AllKeys<Flag, FlagCount>()) {
        if (Get(key) != DefaultOf(key)) {
            text += "\n\t" + std::string(NameOf(key)) + ": " + (Get(key) ? "True" : "False");
        }
    }
    for (const auto key : AllKeys<Text, TextCount>()) {
        if (!Get(key).empty()) {
            text += "\n\t" + std::string(NameOf(key)) + ": \"" + Get(key) + "\"";
        }
    }
    for (const auto key : AllKeys<List, ListCount>()) {
        if (HasNonEmptyText(Get(key))) {
            text += "\n\t" + std::string(NameOf(key)) + ": [";
            const auto& items = Get(key);
            for (std::size_t i = 0; i < items.size(); ++i) {
                text += (i == 0 ? "" : ", ") + items[i];
            }
            text += "]";
        }
    }
    text += std::string("\n\tOverridesNextLevelOpts: ") + (OverridesNextLevelOpts ? "True" : "False") + ">";
    return text;
}

InstallOptions::List InstallOptions::CustomParametersOf(Enums::OperationType operation) {
    switch (operation) {
    case Enums::OperationType::Install: return List::CustomParameters_Install;
    case Enums::OperationType::Update: return List::CustomParameters_Update;
    case Enums::OperationType::Uninstall: return List::CustomParameters_Uninstall;
    // None also ends up here, which is why the Effective methods return before asking for a key
    // when the operation is None.
    default: throw Core::ArgumentError("Only install, update and uninstall operations have custom arguments.");
    }
}

InstallOptions::Text InstallOptions::CommandOf(Enums::OperationType operation, bool pre) {
    switch (operation) {
    case Enums::OperationType::Install: return pre ? Text::PreInstallCommand : Text::PostInstallCommand;
    case Enums::OperationType::Update: return pre ? Text::PreUpdateCommand : Text::PostUpdateCommand;
    case Enums::OperationType::Uninstall: return pre ? Text::PreUninstallCommand : Text::PostUninstallCommand;
    default: throw Core::ArgumentError("Only install, update and uninstall operations have pre- and post-commands.");
    }
}

// Deletes the listed characters one by one and keeps the text around them, so "--dir=a&b" becomes
// "--dir=ab".
std::string InstallOptions::StripShellOperators(std::string_view argument) {
    std::string kept;
    kept.reserve(argument.size());
    for (const char c : argument) {
        if (c != '&' && c != '|' && c != ';' && c != '<' && c != '>' && c != '\n') {
            kept.push_back(c);
        }
    }
    return kept;
}

std::vector<std::string> InstallOptions::EffectiveCustomArguments(Enums::OperationType operation) const {
    if (operation == Enums::OperationType::None) {
        return {};
    }
    const auto& arguments = Get(CustomParametersOf(operation));
    // The emptiness test comes first, so the secure setting is looked up only when there is
    // something to release.
    if (arguments.empty() || !Granted(SecureSettings::K::AllowCLIArguments)) {
        return {};
    }
    std::vector<std::string> kept;
    kept.reserve(arguments.size());
    for (const auto& argument : arguments) {
        // An argument made up of nothing but removed characters stays in the list as an empty
        // string, so the count and positions match the stored list.
        kept.push_back(StripShellOperators(argument));
    }
    return kept;
}

// An empty result stands alike for operation None, no stored command and a setting that is not
// granted. Otherwise the command comes back exactly as stored.
std::string InstallOptions::EffectiveCommand(Enums::OperationType operation, bool pre) const {
    if (operation == Enums::OperationType::None) {
        return {};
    }
    const auto& command = Get(CommandOf(operation, pre));
    if (command.empty() || !Granted(SecureSettings::K::AllowPrePostOpCommand)) {
        return {};
    }
    return command;
}

} // namespace Lumapak::PackageEngine::Packages
