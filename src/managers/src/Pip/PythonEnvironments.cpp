/*
 * Finds Python interpreters in install folders and on the search path, works out what kind of
 * environment each belongs to, and orders them for use. RankCandidates joins the steps: it drops
 * repeats, classifies each remaining path, applies the user's choice and sorts by rank. The
 * lower-cased folder of the interpreter serves both as the identity for spotting repeats and as
 * the key for the user's overrides. Nothing is cached between calls, so results follow the disk
 * and the settings as they are at that moment.
 */
#include "Lumapak/PackageEngine/Pip/PythonEnvironments.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ExecutableSearch.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Regex.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/PythonLayout.h"
#include "Lumapak/Platform/SearchPath.h"

#include <algorithm>
#include <filesystem>

namespace Lumapak::PackageEngine::Pip {

namespace {

namespace fs = std::filesystem;
namespace Text = Core::Text;
using Core::Logging::Logger;
using Core::SettingsEngine::Settings;

// A relative path is resolved against the current directory. Normalising works on the text alone,
// so a path that does not exist still gets a result.
std::optional<fs::path> Absolute(std::string_view path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    auto absolute = fs::absolute(Platform::PathFromUtf8(path), error);
    if (error) {
        return std::nullopt;
    }
    // The full path as the system spells it: "." and ".." steps resolved, links left alone.
    return absolute.lexically_normal();
}

bool IsFolder(const fs::path& path) {
    // With an error code the query does not throw on a file system failure; a path that cannot be
    // examined counts as no folder.
    std::error_code error;
    return fs::is_directory(path, error);
}

bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool AllowCustomManagerPaths() {
    using Core::Security::SecureSettings;
    return SecureSettings::GetForUser(Platform::UserName(),
                                      SecureSettings::ResolveKey(SecureSettings::K::AllowCustomManagerPaths));
}

} // namespace

std::string_view PythonEnvironmentKindName(PythonEnvironmentKind kind) {
    switch (kind) {
    case PythonEnvironmentKind::System: return "System";
    case PythonEnvironmentKind::StoreAlias: return "StoreAlias";
    case PythonEnvironmentKind::VirtualEnvironment: return "VirtualEnvironment";
    case PythonEnvironmentKind::CondaEnvironment: return "CondaEnvironment";
    case PythonEnvironmentKind::Embedded: return "Embedded";
    case PythonEnvironmentKind::Unknown: return "Unknown";
    }
    // Reached only by a value outside the listed enumerators, such as one cast from a number.
    return "Unknown";
}

std::vector<std::string> PythonEnvironments::GetPythonInstallRoots() {
    const auto local = Platform::GetKnownFolder(Platform::KnownFolder::LocalApplicationData);
    // An unknown local folder must yield an empty entry: joining "Programs" to an empty path would
    // make a relative root. FindInstalledPythons skips empty entries.
    return {
        Platform::PathToUtf8(Platform::GetKnownFolder(Platform::KnownFolder::ProgramFiles)),
        Platform::PathToUtf8(Platform::GetKnownFolder(Platform::KnownFolder::ProgramFilesX86)),
        local.empty() ? std::string() : Platform::PathToUtf8(local / "Programs" / "Python"),
        local.empty() ? std::string() : Platform::PathToUtf8(local / "Python"),
    };
}

std::optional<std::pair<int, int>> PythonEnvironments::MatchInstallDirectoryName(std::string_view name) {
    // The major version is one digit and the minor one to three, with an optional dot between:
    // "Python312" gives 3 and 12, "pythoncore-3.14-64" gives 3 and 14. The closing group demands a
    // non-digit or the end, so "Python31234" is refused instead of being read as 3.123. "Python3"
    // has no minor part and does not match.
    static const Text::Regex pattern(R"(^(?:Python|pythoncore-)(?<major>[0-9])\.?(?<minor>[0-9]{1,3})(?:[^0-9]|$))",
                                     Text::RegexOptions::IgnoreCase);
    static const int major = pattern.GroupNumber("major");
    static const int minor = pattern.GroupNumber("minor");
    const auto match = pattern.Match(name);
    if (!match) {
        return std::nullopt;
    }
    const auto majorNumber = Text::ParseInt32Digits(match.Group(major).value_or(""));
    const auto minorNumber = Text::ParseInt32Digits(match.Group(minor).value_or(""));
    if (!majorNumber || !minorNumber) {
        return std::nullopt;
    }
    return std::pair{*majorNumber, *minorNumber};
}

std::vector<std::string> PythonEnvironments::FindInstalledPythons(const std::vector<std::string>& roots) {
    std::vector<std::string> distinct;
    for (const auto& root : roots) {
        // Roots that differ only in case count as one, and the first spelling is kept; otherwise
        // the same folder would be listed twice.
        const bool seen = std::any_of(distinct.begin(), distinct.end(),
                                      [&](const std::string& known) { return Text::EqualsIgnoreCase(known, root); });
        if (!seen) {
            distinct.push_back(root);
        }
    }
    struct Found {
        std::pair<int, int> Version;
        std::string Path;
    };
    std::vector<Found> found;
    for (const auto& root : distinct) {
        if (root.empty() || !Platform::IsPathRooted(root) || !IsFolder(root)) {
            continue;
        }
        std::error_code error;
        // A failure ends the search of this root only. Interpreters found before it are kept, and
        // the remaining roots are still searched.
        for (fs::directory_iterator it(Platform::PathFromUtf8(root), error), end; !error && it != end;
             it.increment(error)) {
            const auto version = MatchInstallDirectoryName(Platform::PathToUtf8(it->path().filename()));
            if (!version) {
                continue;
            }
            const auto interpreter = Platform::InterpreterInInstallFolder(it->path());
            // A matching folder name is not enough: a folder left behind without its interpreter
            // must not become a candidate.
            if (IsFile(interpreter)) {
                found.push_back({*version, Platform::PathToUtf8(interpreter)});
            }
        }
        if (error) {
            Logger::Debug("Pip: " + root + " could not be searched for Python installs (" + error.message() + ")",
                          "FindInstalledPythons");
        }
    }
    // Newest first, compared as numbers, so 3.10 comes before 3.9, which a comparison of text
    // would reverse. Equal versions stay in the order of their roots.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.Version > b.Version; });
    std::vector<std::string> paths;
    for (auto& entry : found) {
        paths.push_back(std::move(entry.Path));
    }
    return paths;
}

std::vector<std::string> PythonEnvironments::FindOnSearchPath() {
    std::vector<std::string> paths;
    for (const auto& folder : Text::Split(Core::Processes::BuildSearchPath(), ';')) {
        if (Text::Trim(folder).empty()) {
            continue;
        }
        for (const auto& name : Platform::InterpreterCommandNames()) {
            const auto candidate =
                Platform::PathToUtf8(Platform::ToFileSystemPath(folder) / Platform::PathFromUtf8(name));
            // Only an identical path is dropped here. Two command names in the same folder both
            // stay in the list, and RankCandidates later reduces them to the first.
            if (IsFile(candidate) && std::find(paths.begin(), paths.end(), candidate) == paths.end()) {
                paths.push_back(candidate);
            }
        }
    }
    return paths;
}

// The key is the folder, not the interpreter, so all interpreters in one folder share it:
// "C:\Python312\python.exe" gives "c:\python312". GetEnvironmentChoice looks up saved overrides by
// this exact text, so a change to its form would leave existing entries unmatched.
std::optional<std::string> PythonEnvironments::GetEnvironmentKey(std::string_view path) {
    const auto absolute = Absolute(path);
    if (!absolute) {
        return std::nullopt;
    }
    const auto folder = absolute->parent_path();
    if (folder.empty()) {
        return Text::ToLowerInvariant(Platform::PathToUtf8(*absolute));
    }
    return Text::ToLowerInvariant(Platform::PathToUtf8(folder));
}

std::string PythonEnvironments::GetCandidateIdentity(std::string_view path) {
    // A path that cannot be made absolute still needs an identity, so its own lower-cased text
    // stands in.
    return GetEnvironmentKey(path).value_or(Text::ToLowerInvariant(path));
}

// Both signs are required: "C:\conda\envs\data" with a "conda-meta" folder inside qualifies, while
// "C:\conda" with the same folder inside does not, as its parent is not "envs".
bool PythonEnvironments::IsCondaNamedEnvironment(const std::string& folder) {
    const fs::path path = Platform::PathFromUtf8(folder);
    return IsFolder(path / "conda-meta") &&
           Text::ToLowerAscii(Platform::PathToUtf8(path.parent_path().filename())) == "envs";
}

// Judges by the name of the parent folder alone and does not touch the disk.
bool PythonEnvironments::IsAppExecutionAlias(std::string_view path) {
    return Text::ToLowerAscii(Platform::PathToUtf8(Platform::PathFromUtf8(path).parent_path().filename())) ==
           "windowsapps";
}

// True only when the whole folder was listed and held no directory whose name starts with the
// prefix below. If the listing fails the answer is false, so an unreadable folder does not push a
// candidate down in GetCandidateRank.
bool PythonEnvironments::IsStoreInstallerStub(std::string_view path) {
    const auto absolute = Absolute(path);
    if (!absolute || absolute->parent_path().empty()) {
        return false;
    }
    std::error_code error;
    for (fs::directory_iterator it(absolute->parent_path(), error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (it->is_directory(typeError) &&
            Text::StartsWithIgnoreCase(Platform::PathToUtf8(it->path().filename()), "PythonSoftwareFoundation.")) {
            return false;
        }
    }
    return !error;
}

// The first matching test decides, so the order matters: a virtual environment is recognised
// before the conda, alias and embedded tests, and System is what remains when none applies.
PythonEnvironmentKind PythonEnvironments::ClassifyEnvironment(std::string_view path) {
    const auto absolute = Absolute(path);
    if (!absolute || absolute->parent_path().empty()) {
        return PythonEnvironmentKind::Unknown;
    }
    const auto folder = absolute->parent_path();
    const auto above = folder.parent_path();
    // The parent of a drive root is the root itself, hence the inequality. The level above is
    // needed because an interpreter may sit one folder down: for "C:\app\.venv\Scripts\python.exe"
    // the file "pyvenv.cfg" lies in ".venv", not in "Scripts".
    const bool hasAbove = !above.empty() && above != folder && IsFolder(above);
    if (IsFile(folder / "pyvenv.cfg") || (hasAbove && IsFile(above / "pyvenv.cfg"))) {
        return PythonEnvironmentKind::VirtualEnvironment;
    }
    if (IsCondaNamedEnvironment(Platform::PathToUtf8(folder)) ||
        (hasAbove && IsCondaNamedEnvironment(Platform::PathToUtf8(above)))) {
        return PythonEnvironmentKind::CondaEnvironment;
    }
    if (IsAppExecutionAlias(path)) {
        return PythonEnvironmentKind::StoreAlias;
    }
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto name = Platform::PathToUtf8(it->path().filename());
        // The embeddable Python package carries such a file, for example "python312._pth", next to
        // its interpreter.
        if (Text::StartsWithIgnoreCase(name, "python") && Text::EndsWithIgnoreCase(name, "._pth")) {
            std::error_code typeError;
            if (it->is_regular_file(typeError)) {
                return PythonEnvironmentKind::Embedded;
            }
        }
    }
    // A listing cut short cannot rule out an embedded copy, so it gives Unknown, which is not
    // managed by default, whereas System is.
    return error ? PythonEnvironmentKind::Unknown : PythonEnvironmentKind::System;
}

EnvironmentChoice PythonEnvironments::GetEnvironmentChoice(std::string_view path) {
    const auto key = GetEnvironmentKey(path);
    if (!key) {
        return EnvironmentChoice::None;
    }
    const auto overrides = Settings::getDictionary(Settings::K::PipEnvironmentOverrides);
    if (!overrides) {
        return EnvironmentChoice::None;
    }
    const auto entry = overrides->find(*key);
    if (entry == overrides->end()) {
        return EnvironmentChoice::None;
    }
    if (entry->second == "managed") {
        // Choosing "managed" takes effect only while the secure setting allows custom paths;
        // without it the entry counts as no choice. "ignored" needs no permission. Both words must
        // match exactly, and other text means no choice.
        return AllowCustomManagerPaths() ? EnvironmentChoice::Managed : EnvironmentChoice::None;
    }
    return entry->second == "ignored" ? EnvironmentChoice::Ignored : EnvironmentChoice::None;
}

// An explicit choice outranks the kind. Without one, virtual, conda, embedded and unknown
// environments are left unmanaged.
bool PythonEnvironments::IsEnvironmentManaged(std::string_view path, PythonEnvironmentKind kind) {
    switch (GetEnvironmentChoice(path)) {
    case EnvironmentChoice::Managed: return true;
    case EnvironmentChoice::Ignored: return false;
    case EnvironmentChoice::None: break;
    }
    return kind == PythonEnvironmentKind::System || kind == PythonEnvironmentKind::StoreAlias;
}

int PythonEnvironments::GetCandidateRank(const PythonCandidate& candidate) {
    // Tested first so that the folder listing in IsStoreInstallerStub runs only for managed
    // aliases. Lower ranks sort earlier: 0 for managed, 1 for a managed alias taken to be a stub,
    // 2 for unmanaged.
    if (!candidate.Managed) {
        return 2;
    }
    if (candidate.Kind == PythonEnvironmentKind::StoreAlias && IsStoreInstallerStub(candidate.Path)) {
        return 1;
    }
    return 0;
}

std::vector<PythonCandidate> PythonEnvironments::RankCandidates(const std::vector<std::string>& onSearchPath,
                                                                const std::vector<std::string>& installed) {
    std::vector<std::string> identities;
    std::vector<PythonCandidate> candidates;
    // The first path seen for a folder wins, and later ones are dropped before the costlier
    // classification.
    auto add = [&](const std::string& path) {
        auto identity = GetCandidateIdentity(path);
        if (std::find(identities.begin(), identities.end(), identity) != identities.end()) {
            return;
        }
        identities.push_back(std::move(identity));
        const auto kind = ClassifyEnvironment(path);
        candidates.push_back({path, kind, IsEnvironmentManaged(path, kind)});
    };
    // The search path goes first, so its spelling is kept when an install folder is found both
    // ways. for_each copies the lambda, but its captures are references, so both passes fill the
    // same two lists.
    std::for_each(onSearchPath.begin(), onSearchPath.end(), add);
    std::for_each(installed.begin(), installed.end(), add);
    std::vector<std::pair<int, PythonCandidate>> ranked;
    for (auto& candidate : candidates) {
        // The rank is taken before the candidate is moved away, and once per candidate, because
        // working it out may read the disk; a comparator would repeat that.
        const int rank = GetCandidateRank(candidate);
        ranked.emplace_back(rank, std::move(candidate));
    }
    // Stability keeps the order of discovery within a rank: ranks 2, 0, 1, 0 come out as the
    // second, fourth, third and first candidate.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PythonCandidate> result;
    for (auto& entry : ranked) {
        result.push_back(std::move(entry.second));
    }
    return result;
}

} // namespace Lumapak::PackageEngine::Pip
