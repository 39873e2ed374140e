/*
 * Finds, loads and prepares the install options that apply to a package. The package and its
 * manager yield file names, which must resolve to a file directly inside the options folder before
 * the cache or the disk is consulted. Options that do not override the next level are replaced by
 * the manager's set. Then placeholders are filled in, the caller's forced flags are switched on,
 * and values the user's secure settings do not grant are removed. Most load failures are logged
 * and end in default options rather than an exception.
 */
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Environment/PersistedEnvironment.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsCache.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/ProcessEnvironment.h"

#include <boost/json.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <exception>

namespace Lumapak::PackageEngine::Packages {

namespace fs = std::filesystem;
using Core::Logging::Logger;
using Core::Security::SecureSettings;
using Core::SettingsEngine::Settings;
using List = InstallOptions::List;
using Text = InstallOptions::Text;

namespace {

bool Granted(SecureSettings::K key) {
    return SecureSettings::GetForUser(Platform::UserName(), SecureSettings::ResolveKey(key));
}

// Drops percent signs so that text taken from a package does not bring in placeholders of its own:
// a package id of "%NAME%" goes into the path as "NAME" and is not replaced again by the later
// steps.
std::string LegalizeFolderName(std::string_view text) {
    std::string withoutPercent;
    for (const char c : text) {
        if (c != '%') {
            withoutPercent.push_back(c);
        }
    }
    return Core::Processes::MakeValidFileName(withoutPercent);
}

std::string JoinWithBlanks(const std::vector<std::string>& items) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        joined += (i == 0 ? "" : " ") + items[i];
    }
    return joined;
}

std::string ExpandPercentVariables(std::string_view text) {
    if (text.find('%') == std::string_view::npos) {
        return std::string(text);
    }
    try {
        return Core::Environment::PersistedEnvironment::Expand(
            text, [](std::string_view name) { return Platform::GetProcessVariable(name); });
    } catch (const std::exception& error) {
        Logger::Add("Could not expand environment variables in \"" + std::string(text) + "\"", Core::Logging::LevelWarn,
                    "_expandPercentVariables");
        Logger::Warn(error, "_expandPercentVariables");
        // A failed expansion is logged and yields the original text, so one bad variable does not
        // stop the options from loading.
        return std::string(text);
    }
}

std::optional<std::string> ReadVariable(const std::string& name) {
    try {
        auto value = Platform::GetProcessVariable(name);
        // A variable that is set but empty counts as missing, so its placeholder stays visible in
        // the text instead of vanishing.
        return value && !value->empty() ? value : std::nullopt;
    } catch (const std::exception& error) {
        Logger::Add("Could not read environment variable \"" + name + "\"", Core::Logging::LevelWarn,
                    "_expandAngleBracketVariables");
        Logger::Warn(error, "_expandAngleBracketVariables");
        return std::nullopt;
    }
}

// Replaces <NAME> in one pass from left to right. Inserted values go straight to the output and
// are not scanned again, so a value containing <OTHER> stays as it is.
std::string ExpandAngleBracketVariables(std::string_view text) {
    if (text.find('<') == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            const auto close = text.find('>', i + 1);
            // An empty "<>" is not looked up and is copied as it stands.
            if (close != std::string_view::npos && close > i + 1) {
                if (const auto value = ReadVariable(std::string(text.substr(i + 1, close - i - 1)))) {
                    out += *value;
                    i = close + 1;
                    continue;
                }
            }
        }
        // Only the single character is copied when no variable matched, so a later "<" gets its
        // own try. With HOME set to /home/x, "<<HOME>" first looks up "<HOME", finds nothing,
        // emits "<", then expands <HOME> and gives "</home/x".
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// "20261227T002300123Z": sorts by time and keeps two moves within one second apart.
std::string TimeStamp() {
    const auto now = Core::Runtime::Clock::Current().UtcNow();
    // The remainder gives the milliseconds within the second. Both parts come from the same clock
    // reading, so they cannot fall on different sides of a second boundary.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return fmt::format("{:%Y%m%dT%H%M%S}{:03d}Z", std::chrono::floor<std::chrono::seconds>(now), millis);
}

// The malformed file keeps its content under a stamped name; only then does "{}" take its place,
// so a file the program cannot read is never lost.
void ReplaceMalformedFile(const fs::path& path) {
    const fs::path aside = Platform::PathFromUtf8(Platform::PathToUtf8(path) + "." + TimeStamp() + ".invalid");
    if (const auto error = Platform::MoveFile(path, aside, false)) {
        Logger::Add("Could not move the malformed options file " + Platform::PathToUtf8(path) +
                        " aside: " + error.message() + ". It was left as it is",
                    Core::Logging::LevelWarn, "_loadFromDisk");
        return;
    }
    if (const auto error = Platform::WriteFileAtomically(path, "{}")) {
        Logger::Add("Could not write an empty options file over " + Platform::PathToUtf8(path) + ": " + error.message(),
                    Core::Logging::LevelWarn, "_loadFromDisk");
    }
}

} // namespace

InstallOptions InstallOptionsFactory::LoadForPackage(const Interfaces::IPackage& package) {
    const auto fileName = StoragePath::Get(package);
    const auto legacy = StoragePath::GetLegacy(package);
    // The legacy name matters only while the current name is neither cached nor present on disk.
    return LoadFromDisk(fileName, legacy);
}

// Builds the final options for one operation. Options passed in take the place of the package's
// file, but they too give way to the manager's set unless they override it. The manager's set is
// taken whole; nothing is merged field by field.
InstallOptions InstallOptionsFactory::LoadApplicable(const Interfaces::IPackage& package, bool runAsAdministrator,
                                                     bool interactive, bool skipHashCheck, bool removeDataOnUninstall,
                                                     std::optional<InstallOptions> options) {
    InstallOptions applicable = options ? std::move(*options) : LoadForPackage(package);
    // Read before the assignment below, which would replace the flag with the manager's own value.
    const bool fromPackageFile = applicable.OverridesNextLevelOpts;
    if (!fromPackageFile) {
        Logger::Debug("Package " + package.Id() + " does not override options, will use package manager's default...",
                      "LoadApplicable");
        applicable = LoadFromDisk(StoragePath::Get(*package.Manager()));
    }
    // Package placeholders go first because EnsureSecureOptions expands environment variables
    // afterwards. With percent syntax, %PACKAGE% would otherwise reach that step as the name of a
    // variable.
    applicable.Set(Text::CustomInstallLocation,
                   ExpandPackagePlaceholders(applicable.Get(Text::CustomInstallLocation), package));
    applicable.FromPackageFile = fromPackageFile;
    const std::array<std::pair<InstallOptions::Flag, bool>, 4> forced = {{
        {InstallOptions::Flag::RunAsAdministrator, runAsAdministrator},
        {InstallOptions::Flag::InteractiveInstallation, interactive},
        {InstallOptions::Flag::SkipHashCheck, skipHashCheck},
        {InstallOptions::Flag::RemoveDataOnUninstall, removeDataOnUninstall},
    }};
    // The arguments can only switch a flag on. If the saved options have RunAsAdministrator set,
    // passing false leaves it set.
    for (const auto& [flag, force] : forced) {
        if (force) {
            applicable.Set(flag, true);
        }
    }
    return EnsureSecureOptions(applicable);
}

Core::Runtime::Task<InstallOptions> InstallOptionsFactory::LoadApplicableAsync(
    std::shared_ptr<Interfaces::IPackage> package, bool runAsAdministrator, bool interactive, bool skipHashCheck,
    bool removeDataOnUninstall, std::optional<InstallOptions> options) {
    // Checked before the task is started, so a null package throws directly to the caller instead
    // of inside the task.
    if (!package) {
        throw Core::ArgumentError("A package is needed to load its options.");
    }
    // The closure owns the package pointer and the options, so both outlive the caller's
    // arguments. It is mutable because the options are moved out of it when it runs.
    return Core::Runtime::Run([package = std::move(package), runAsAdministrator, interactive, skipHashCheck,
                               removeDataOnUninstall, options = std::move(options)]() mutable {
        return LoadApplicable(*package, runAsAdministrator, interactive, skipHashCheck, removeDataOnUninstall,
                              std::move(options));
    });
}

// Turns a key into a path only if it names a file directly inside the options folder; anything
// else gives nullopt. The file need not exist.
std::optional<fs::path> InstallOptionsFactory::TryResolveOptionsPath(std::string_view fileName) {
    try {
        // An empty name would be the folder itself.
        if (fileName.empty() || fileName.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        // Both separators count, as they do where the folder's names were made.
        std::string asPath(fileName);
        // On POSIX a backslash is an ordinary character in a name, so without this swap
        // "..\x.json" would pass as one file name there. As "../x.json" it normalises to a path
        // outside the folder.
        for (auto& c : asPath) {
            if (c == '\\') {
                c = '/';
            }
        }
        const auto folder =
            fs::absolute(Core::Data::CoreData::LumapakInstallationOptionsDirectory()).lexically_normal();
        // If the key is an absolute path, the / operator discards the folder; the parent
        // comparison below catches that case.
        const auto candidate = (folder / Platform::PathFromUtf8(asPath)).lexically_normal();
        std::string folderText = Platform::PathToUtf8(folder);
        // parent_path() carries no trailing separator, so the folder's text must lose its own
        // before the two are compared. The size check leaves a bare root in place.
        while (folderText.size() > 1 && (folderText.back() == '/' || folderText.back() == '\\')) {
            folderText.pop_back();
        }
        // The parent test rejects keys that leave the folder or go deeper into it. The name test
        // rejects keys that normalisation changed: "sub/../a.json" lands in the folder as
        // "a.json", which is not the key that was given.
        if (!Core::Text::EqualsIgnoreCase(Platform::PathToUtf8(candidate.parent_path()), folderText) ||
            Platform::PathToUtf8(candidate.filename()) != fileName) {
            return std::nullopt;
        }
        return candidate;
    } catch (const std::exception& error) {
        Logger::Add("Could not resolve an options path for key " + std::string(fileName), Core::Logging::LevelWarn,
                    "TryResolveOptionsPath");
        Logger::Warn(error, "TryResolveOptionsPath");
        return std::nullopt;
    }
}

// Looks in the cache first and then on disk, and returns a value the caller may change freely.
// Unresolvable names, unreadable files and malformed content give default options.
InstallOptions InstallOptionsFactory::LoadFromDisk(std::string_view fileName,
                                                   std::optional<std::string_view> olderFileName) {
    auto& cache = InstallOptionsCache::Current();
    std::string name(fileName);
    auto path = TryResolveOptionsPath(name);
    // A cached entry under the current name settles the matter, so the disk is searched for the
    // older file only when there is none.
    if (olderFileName && !cache.Contains(name) && path) {
        std::error_code ec;
        if (!fs::exists(*path, ec)) {
            if (auto older = TryResolveOptionsPath(*olderFileName); older && fs::exists(*older, ec)) {
                // The name changes together with the path, so the content is cached under the
                // older name. Once a file exists under the current name, or the cache holds that
                // name, the older one is no longer chosen.
                name = std::string(*olderFileName);
                path = std::move(older);
            }
        }
    }
    if (!path) {
        Logger::Error("Refused to load options from an unsafe path for key " + name, "_loadFromDisk");
        return InstallOptions();
    }
    if (auto cached = cache.TryGet(name)) {
        return std::move(*cached);
    }
    try {
        std::error_code ec;
        if (!fs::exists(*path, ec)) {
            // The error code is set only when the lookup itself failed; a file that is merely
            // absent leaves it clear. Without this test a failed lookup would be cached as a
            // missing file.
            if (ec) {
                throw Core::FileError("Could not look for the options file (" + ec.message() + ")", *path);
            }
            // Absence is cached too, so later loads get the defaults without going to disk until
            // another Store replaces the entry.
            cache.Store(name, InstallOptions());
            return InstallOptions();
        }
        std::string bytes;
        if (const auto error = Platform::ReadWholeFile(*path, bytes)) {
            throw Core::FileError("Could not read the options file (" + error.message() + ")", *path);
        }
        boost::system::error_code parseError;
        // These files may nest up to 64 levels; the library's default stops at 32.
        boost::json::parse_options parseOptions;
        parseOptions.max_depth = 64;
        const auto node = boost::json::parse(Core::Text::DecodeText(bytes), parseError, {}, parseOptions);
        if (parseError) {
            Logger::Add("An error occurred while parsing package " + name + ". The file will be overwritten",
                        Core::Logging::LevelWarn, "_loadFromDisk");
            ReplaceMalformedFile(*path);
            // Nothing is cached here. The next load reads the "{}" just written or, if the file
            // could not be moved aside, meets the malformed content again.
            return InstallOptions();
        }
        if (node.is_null()) {
            throw Core::InvalidDataError("The options file holds a JSON null.");
        }
        // Valid JSON that is not an object throws in this constructor and ends in the handler
        // below. The file then stays untouched, unlike one that does not parse.
        InstallOptions loaded(node);
        cache.Store(name, loaded);
        return loaded;
    } catch (const std::exception& error) {
        Logger::Error("Loading installation options for file " + name + " have failed: ", "_loadFromDisk");
        Logger::Error(error, "_loadFromDisk");
        // These defaults are not cached, so a passing read error does not stick and the next call
        // tries the file again.
        return InstallOptions();
    }
}

// Changes the given options in place and returns the same reference. The install location is
// expanded whatever the secure settings say; arguments and commands each depend on their own
// setting.
InstallOptions& InstallOptionsFactory::EnsureSecureOptions(InstallOptions& options) {
    options.Set(Text::CustomInstallLocation, ExpandEnvironmentVariables(options.Get(Text::CustomInstallLocation)));
    const std::array<std::pair<List, std::string_view>, 3> argumentLists = {{
        {List::CustomParameters_Install, "Custom install parameters ["},
        {List::CustomParameters_Update, "Custom update parameters ["},
        {List::CustomParameters_Uninstall, "Custom uninstall parameters ["},
    }};
    if (Granted(SecureSettings::K::AllowCLIArguments)) {
        for (const auto& [key, label] : argumentLists) {
            std::vector<std::string> sanitised;
            for (const auto& argument : options.Get(key)) {
                // Expansion has to come before stripping. StripShellOperators removes "<" and ">",
                // which would break a <NAME> placeholder, and operators that arrive inside a
                // variable's value are removed this way as well.
                sanitised.push_back(InstallOptions::StripShellOperators(ExpandEnvironmentVariables(argument)));
            }
            options.Set(key, std::move(sanitised));
        }
    } else {
        for (const auto& [key, label] : argumentLists) {
            if (!options.Get(key).empty()) {
                Logger::Add(std::string(label) + JoinWithBlanks(options.Get(key)) + "] will be discarded",
                            Core::Logging::LevelWarn, "EnsureSecureOptions");
            }
            // The list is emptied for all three operations; the warning above is written only
            // where something is lost.
            options.Set(key, {});
        }
    }
    if (Granted(SecureSettings::K::AllowPrePostOpCommand)) {
        // Granted commands stay as stored; unlike the arguments, they get no variable expansion
        // here.
        return options;
    }
    const std::array<std::pair<Text, std::string_view>, 6> commands = {{
        {Text::PreInstallCommand, "Pre-install command "},
        {Text::PostInstallCommand, "Post-install command "},
        {Text::PreUpdateCommand, "Pre-update command "},
        {Text::PostUpdateCommand, "Post-update command "},
        {Text::PreUninstallCommand, "Pre-uninstall command "},
        {Text::PostUninstallCommand, "Post-uninstall command "},
    }};
    for (const auto& [key, label] : commands) {
        if (!options.Get(key).empty()) {
            Logger::Add(std::string(label) + options.Get(key) + " will be discarded", Core::Logging::LevelWarn,
                        "EnsureSecureOptions");
        }
        options.Set(key, "");
    }
    return options;
}

std::string InstallOptionsFactory::ExpandPackagePlaceholders(std::string_view text,
                                                             const Interfaces::IPackage& package) {
    // A location of the Windows program's form gets its separators; a POSIX one ("/opt/...", never
    // a UNC "//server") is a path here and keeps its own.
    const bool posix = text.starts_with('/') && !text.starts_with("//");
    // Separators are converted before the placeholders are filled in: "C:/Apps/%PACKAGE%" becomes
    // "C:\Apps\%PACKAGE%", and "//server/x" becomes "\\server\x".
    std::string result = posix ? std::string(text) : Core::Text::ReplaceAll(text, "/", "\\");
    if (result.find('%') == std::string::npos) {
        return result;
    }
    const auto idPart = LegalizeFolderName(package.Id());
    auto namePart = LegalizeFolderName(package.Name());
    // A name with nothing left after cleaning falls back to the id. Otherwise "C:\Apps\%NAME%"
    // would shrink to "C:\Apps\", the folder above the intended one.
    if (namePart.empty()) {
        namePart = idPart;
    }
    result = Core::Text::ReplaceAllIgnoreCase(result, "%PACKAGE%", idPart);
    return Core::Text::ReplaceAllIgnoreCase(result, "%NAME%", namePart);
}

std::string InstallOptionsFactory::ExpandEnvironmentVariables(std::string_view text) {
    if (text.empty()) {
        return std::string(text);
    }
    // Only the syntax chosen by the setting is expanded; placeholders in the other one remain
    // literal text.
    return Settings::Get(Settings::K::ExpandEnvVarsWithPercentSyntax) ? ExpandPercentVariables(text)
                                                                      : ExpandAngleBracketVariables(text);
}

std::string InstallOptionsFactory::StoragePath::Get(const Interfaces::IPackageManager& manager) {
    return "GlobalValues." + ManagerComponent(manager.Name()) + ".json";
}

std::string InstallOptionsFactory::StoragePath::Get(const Interfaces::IPackage& package) {
    // The hash tells apart packages whose ids turn into the same text in MakeValidFileName, as
    // long as their storage keys differ in the first 16 digits.
    return "PackageOptions." + ManagerComponent(package.Manager()->Name()) + "." +
           Core::Processes::MakeValidFileName(package.Id()) + "_" + IdentityHash(package) + ".json";
}

std::string InstallOptionsFactory::StoragePath::GetLegacy(const Interfaces::IPackage& package) {
    // The id goes in as it is, because the name must match files stored under this older form. If
    // the id contains a separator, TryResolveOptionsPath rejects the name and the load carries on
    // with the current one.
    return ManagerComponent(package.Manager()->Name()) + "." + package.Id() + ".json";
}

std::string InstallOptionsFactory::StoragePath::ManagerComponent(std::string_view managerName) {
    std::string kept;
    for (const char c : managerName) {
        // Dots separate the parts of the file name, so the manager's own are dropped along with
        // blanks: "My Mgr.2" becomes "MyMgr2".
        if (c != ' ' && c != '.') {
            kept.push_back(c);
        }
    }
    return Core::Processes::MakeValidFileName(kept);
}

std::string InstallOptionsFactory::StoragePath::IdentityHash(const Interfaces::IPackage& package) {
    // The storage key is "vkz1-" and the upper-case digest; its first 16 digits are the first 8 bytes.
    constexpr std::string_view prefix = "vkz1-";
    const auto& key = package.StorageKey();
    // A key without the prefix is used from its start. "vkz1-ABCDEF0123456789FF" gives
    // "abcdef0123456789"; a key with fewer than 16 digits gives what it has, since substr stops at
    // the end.
    const auto digits = key.starts_with(prefix) ? std::string_view(key).substr(prefix.size()) : std::string_view(key);
    return Core::Text::ToLowerInvariant(digits.substr(0, 16));
}

} // namespace Lumapak::PackageEngine::Packages
