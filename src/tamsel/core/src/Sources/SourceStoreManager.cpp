// The application root, its layouts and paths, the core's own "sources.json" and the mirror of the
// system winget's sources.

#include "Vestrel/Tamsel/Core/SourceStoreManager.h"
#include "Lumapak/Platform/PathText.h"

#include "Vestrel/Tamsel/Core/SourceStoreJson.h"
#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"
#include "src/Sources/SourceFiles.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/PackageIdentity.h"

#include <array>
#include <unordered_map>

namespace fs = std::filesystem;

namespace Vestrel::Tamsel::Core {

namespace {

namespace TextOps = Lumapak::Core::Text;

// NormalizeAppRoot builds the packaged root with this name and UsesPackagedLayout recognises the
// root by it, so a change here moves both together.
constexpr std::string_view AppInstallerFamily = "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe";

bool IsReservedDeviceName(std::string_view segment) {
    // Windows reserves these names with any extension, so only the part before the first dot counts.
    const std::string base = TextOps::ToUpperAscii(segment.substr(0, segment.find('.')));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") {
        return true;
    }
    // The size test comes first so that base[3] exists. "COM1" to "COM9" and "LPT1" to "LPT9"
    // match; "COM0" and "COM10" do not.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// Gives paths one spelling, so that their last folder names can be compared. Dots are resolved by
// text alone, without following links: "C:\a\.\b\..\c\" becomes "C:\a\c". If the path cannot be
// made absolute, it is normalised as given.
fs::path FullPath(const fs::path& path) {
    std::error_code error;
    fs::path full = fs::absolute(path, error);
    if (error) {
        full = path;
    }
    full = full.lexically_normal();
    // "a/b/" names the folder "a/b": drop the empty last element that a trailing separator leaves.
    if (!full.has_filename() && full.has_relative_path()) {
        // A bare root such as "C:\" has no relative part, so it does not get here and stays as it
        // is.
        full = full.parent_path();
    }
    return full;
}

} // namespace

// The fallback of Load when no stored list can be read, and the "previous" list of a mirror
// refresh that finds no mirror yet.
SourceStore SourceStore::Default() {
    SourceRecord winget("winget", SourceKind::PreIndexed, "https://cdn.winget.microsoft.com/cache",
                        "Microsoft.Winget.Source_8wekyb3d8bbwe");
    winget.TrustLevel = "Trusted";
    SourceRecord msstore("msstore", SourceKind::Rest, "https://storeedgefd.dsx.mp.microsoft.com/v9.0", "StoreEdgeFD");
    msstore.TrustLevel = "Trusted";
    return SourceStore{MakeList<SourceRecord>({std::move(winget), std::move(msstore)})};
}

// A given root wins; a blank one selects the default, which depends on whether the process has
// package identity. Normalising a normalised root gives the same path back, so the methods below
// can each do it on entry and pass the result on to one another.
fs::path SourceStoreManager::NormalizeAppRoot(const Text& appRoot) {
    if (!IsNullOrWhiteSpace(appRoot)) {
        return FullPath(Lumapak::Platform::PathFromUtf8(*appRoot));
    }
    const fs::path local = Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::LocalApplicationData);
    if (HasCurrentPackageIdentity()) {
        return FullPath(local / "Packages" / std::string(AppInstallerFamily) / "LocalState");
    }
    return FullPath(local / "Vestrel" / "Tamsel");
}

// An empty path becomes a null text, which selects the default root.
fs::path SourceStoreManager::NormalizeAppRoot(const fs::path& appRoot) {
    return NormalizeAppRoot(appRoot.empty() ? Text() : Text(Lumapak::Platform::PathToUtf8(appRoot)));
}

bool SourceStoreManager::HasCurrentPackageIdentity() { return Lumapak::Platform::HasCurrentPackageIdentity(); }

// Decides by the last three folder names, ignoring case, and not by the identity of the running
// process. An unpackaged process that is given "...\Packages\<family>\LocalState" therefore works
// with the packaged layout too.
bool SourceStoreManager::UsesPackagedLayout(const fs::path& appRoot) {
    const fs::path root = NormalizeAppRoot(appRoot);
    const fs::path family = root.parent_path();
    const fs::path packages = family.parent_path();
    // The parent of a drive root is the drive root itself, so climbing two levels from
    // "C:\LocalState" ends at "C:\", which has no relative part and fails here.
    // "C:\Packages\<family>\LocalState" passes.
    const bool packagesHasParent = packages.has_relative_path() && packages.parent_path() != packages;
    return packagesHasParent &&
           TextOps::EqualsIgnoreCase(Lumapak::Platform::PathToUtf8(root.filename()), "LocalState") &&
           TextOps::EqualsIgnoreCase(Lumapak::Platform::PathToUtf8(family.filename()), AppInstallerFamily) &&
           TextOps::EqualsIgnoreCase(Lumapak::Platform::PathToUtf8(packages.filename()), "Packages");
}

// Creates the folders shared by the sources of the layout in use. The folders of single sources,
// as named by SourceStateDir, are not made here.
void SourceStoreManager::EnsureAppDirs(const fs::path& appRoot) {
    const fs::path root = NormalizeAppRoot(appRoot);
    Detail::CreateFolder(root);
    if (UsesPackagedLayout(root)) {
        Detail::CreateFolder(GetPackagedFileCacheRoot(root));
        const fs::path userSources = GetPackagedUserSourcesPath(root);
        if (userSources.has_parent_path()) {
            Detail::CreateFolder(userSources.parent_path());
        }
    } else {
        Detail::CreateFolder(root / "sources");
    }
}

// In the packaged layout the folder is the source type and then the identifier, and byIdentifier
// has no effect. Elsewhere byIdentifier picks the name: the default winget source gets
// "sources\winget" without it and "sources\Microsoft.Winget.Source_8wekyb3d8bbwe" with it. A
// missing name or identifier ends up as "_".
fs::path SourceStoreManager::SourceStateDir(const SourceRecord& source, const fs::path& appRoot, bool byIdentifier) {
    const fs::path root = NormalizeAppRoot(appRoot);
    if (UsesPackagedLayout(root)) {
        return root / ToPackagedSourceType(source.Kind) /
               Lumapak::Platform::PathFromUtf8(SanitizePathSegment(source.Identifier.value_or("")));
    }
    const Text& name = byIdentifier ? source.Identifier : source.Name;
    return root / "sources" / Lumapak::Platform::PathFromUtf8(SanitizePathSegment(name.value_or("")));
}

// The packaged layout keeps this database in a folder named after the identifier directly under
// the root, without the type folder that SourceStateDir adds. The other layout keeps it inside the
// state folder.
fs::path SourceStoreManager::SourceInstalledDbPath(const SourceRecord& source, const fs::path& appRoot,
                                                   bool byIdentifier) {
    const fs::path root = NormalizeAppRoot(appRoot);
    if (UsesPackagedLayout(root)) {
        return root / Lumapak::Platform::PathFromUtf8(SanitizePathSegment(source.Identifier.value_or(""))) /
               "installed.db";
    }
    return SourceStateDir(source, root, byIdentifier) / "installed.db";
}

fs::path SourceStoreManager::PinsDbPath(const fs::path& appRoot) {
    const fs::path root = NormalizeAppRoot(appRoot);
    return root / (UsesPackagedLayout(root) ? "pinning.db" : "pins.db");
}

fs::path SourceStoreManager::GetPackagedFileCacheRoot(const fs::path& appRoot) {
    return NormalizeAppRoot(appRoot) / "Microsoft" / "Windows Package Manager";
}

fs::path SourceStoreManager::SystemWingetMirrorStorePath(const fs::path& appRoot) {
    return NormalizeAppRoot(appRoot) / "system-sources.json";
}

fs::path SourceStoreManager::SystemWingetMirrorExportStampPath(const fs::path& appRoot) {
    return NormalizeAppRoot(appRoot) / "system-sources.stamp";
}

// Turns a name into one folder name: "a/b:c." gives "a_b_c_", ".." gives "__" and an empty text
// gives "_". Bytes of 0x80 and above are kept, so UTF-8 letters stay whole. Different texts can
// share a result, as "a/b" and "a:b" do.
std::string SourceStoreManager::SanitizePathSegment(std::string_view text) {
    std::string safe(text);
    for (char& c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    // Windows drops trailing dots and blanks from a name, so "a." would be "a" and ".." the parent.
    for (auto it = safe.rbegin(); it != safe.rend() && (*it == '.' || *it == ' '); ++it) {
        *it = '_';
    }
    // Runs after the replacements, on the final spelling. The prefix changes the part before the
    // first dot, so "nul.txt" becomes "_nul.txt" and is no longer a device name.
    if (safe.empty() || IsReservedDeviceName(safe)) {
        safe.insert(safe.begin(), '_');
    }
    return safe;
}

// Tries the packaged store when the root has that layout, then "sources.json", then the built-in
// defaults. A text from which ReadSourceStoreJson yields no store falls through to the defaults
// instead of raising an error.
SourceStore SourceStoreManager::Load(const fs::path& appRoot) {
    const fs::path root = NormalizeAppRoot(appRoot);
    if (UsesPackagedLayout(root)) {
        if (auto store = LoadPackagedStore(root)) {
            return std::move(*store);
        }
    }
    if (const Text json = Detail::ReadTextFileIfPresent(root / "sources.json")) {
        if (auto store = ReadSourceStoreJson(*json)) {
            return std::move(*store);
        }
    }
    return SourceStore::Default();
}

// Returns the store with the mode really used, which can differ from the one requested. The check
// for settings that winget manages comes first and overrides the request, even a request for
// Private.
std::pair<SourceStore, EffectiveSourceMode> SourceStoreManager::LoadEffective(const fs::path& appRoot,
                                                                              SourceMode requested) {
    const fs::path root = NormalizeAppRoot(appRoot);
    if (UsesSystemWingetSourceCommands(root)) {
        return {SystemWingetSourceStore::Load(), EffectiveSourceMode::SystemWingetDirect};
    }
    if (requested == SourceMode::Private) {
        return {Load(root), EffectiveSourceMode::Private};
    }
    // A stored mirror is used whatever its age, and winget runs only when there is none. Age is a
    // separate question, answered by SystemWingetMirrorIsFresh.
    const auto mirror = [&] {
        if (auto store = LoadSystemWingetMirrorStore(root)) {
            return std::move(*store);
        }
        return RefreshSystemWingetMirrorStore(root);
    };
    if (requested == SourceMode::SystemWingetMirror) {
        return {mirror(), EffectiveSourceMode::SystemWingetMirror};
    }
    try {
        return {mirror(), EffectiveSourceMode::SystemWingetMirror};
    } catch (const std::exception&) {
        // Auto falls back to the core's own list whatever kept the mirror from loading.
        return {Load(root), EffectiveSourceMode::Private};
    }
}

// True when the packaged user sources file holds a "SHA256:" stub in place of a source list.
// LoadEffective then asks winget directly, and Save refuses to write.
bool SourceStoreManager::UsesSystemWingetSourceCommands(const fs::path& appRoot) {
    const fs::path root = NormalizeAppRoot(appRoot);
    if (!UsesPackagedLayout(root)) {
        return false;
    }
    const Text userSources = Detail::ReadTextFileIfPresent(GetPackagedUserSourcesPath(root));
    return userSources && SystemWingetSourceStore::IsSecureSettingsStub(*userSources);
}

// The refusal comes before anything is written, so the stub stays untouched. The kind of change
// matters to the packaged store alone; the other layout rewrites "sources.json" from the whole
// store.
void SourceStoreManager::Save(const SourceStore& store, const fs::path& appRoot, SourceStoreChange change) {
    const fs::path root = NormalizeAppRoot(appRoot);
    if (UsesSystemWingetSourceCommands(root)) {
        throw Lumapak::Core::InvalidOperationError("System WinGet source settings must be modified through winget.");
    }
    if (UsesPackagedLayout(root)) {
        SavePackagedStore(root, store, change);
        return;
    }
    Detail::WriteTextFile(root / "sources.json", WriteSourceStoreJson(store));
}

// Needs both the mirror and its stamp, because a mirror saved without a stamp has no known export
// time. The limit itself is already too old: with a maximum of 5 minutes, 4:59 is fresh and 5:00
// is not.
bool SourceStoreManager::SystemWingetMirrorIsFresh(const fs::path& appRoot, std::chrono::milliseconds maxAge) {
    const fs::path root = NormalizeAppRoot(appRoot);
    if (!Detail::FileExists(SystemWingetMirrorStorePath(root))) {
        return false;
    }
    std::error_code error;
    const auto written = fs::last_write_time(SystemWingetMirrorExportStampPath(root), error);
    if (error || !Detail::FileExists(SystemWingetMirrorExportStampPath(root))) {
        return false;
    }
    const auto age = Lumapak::Core::Runtime::Clock::Current().UtcNow() - fs::file_time_type::clock::to_sys(written);
    // A stamp from the future, as after the clock was set back, gives a negative age and counts as
    // stale. Without the lower bound it would pass as fresh until the clock caught up.
    return age >= UtcTime::duration::zero() && age < maxAge;
}

// The order matters: the previous mirror is read before the save replaces it, and the stamp comes
// last, so an export or save that throws does not mark the mirror as fresh.
SourceStore SourceStoreManager::RefreshSystemWingetMirrorStore(const fs::path& appRoot) {
    const fs::path root = NormalizeAppRoot(appRoot);
    const SourceStore previous = LoadSystemWingetMirrorStore(root).value_or(SourceStore::Default());
    SourceStore current = SystemWingetSourceStore::Load();
    MergeSourceCacheMetadata(current, previous);
    SaveSystemWingetMirrorStore(root, current);
    StampSystemWingetMirrorExport(root);
    return current;
}

// No file gives none, which lets the caller start a first export. A file that cannot be parsed
// raises an error instead; LoadEffective passes it on for an explicit mirror request and falls
// back to the private list for Auto.
std::optional<SourceStore> SourceStoreManager::LoadSystemWingetMirrorStore(const fs::path& appRoot) {
    const Text json = Detail::ReadTextFileIfPresent(SystemWingetMirrorStorePath(appRoot));
    if (!json) {
        return std::nullopt;
    }
    auto store = ReadSourceStoreJson(*json);
    if (!store) {
        throw Lumapak::Core::InvalidOperationError("Failed to parse system WinGet mirror source store.");
    }
    return store;
}

// Creates the root itself, so a refresh does not depend on EnsureAppDirs having run.
void SourceStoreManager::SaveSystemWingetMirrorStore(const fs::path& appRoot, const SourceStore& store) {
    const fs::path root = NormalizeAppRoot(appRoot);
    Detail::CreateFolder(root);
    Detail::WriteTextFile(SystemWingetMirrorStorePath(root), WriteSourceStoreJson(store));
}

void SourceStoreManager::StampSystemWingetMirrorExport(const fs::path& appRoot) {
    const fs::path stamp = SystemWingetMirrorExportStampPath(appRoot);
    const UtcTime now = Lumapak::Core::Runtime::Clock::Current().UtcNow();
    try {
        Detail::WriteTextFile(stamp, TextOps::FormatRoundTripUtc(now));
        // Freshness reads the last-write time: make it the time written, which is the clock's.
        std::error_code ignored;
        // An error here is dropped; the file then keeps the write time the system gave it.
        fs::last_write_time(stamp, fs::file_time_type::clock::from_sys(now), ignored);
    } catch (const Lumapak::Core::IoError&) {
        // A stamp that could not be written leaves the mirror stale: it is exported again next time.
    } catch (const Lumapak::Core::AccessError&) {
    }
}

// Carries the cache state over a refresh, since ParseSourceElement does not set these four fields
// from winget's export. Name, argument, trust and the rest stay as exported. The map points into
// the previous store, which must stay unchanged during the call.
void SourceStoreManager::MergeSourceCacheMetadata(SourceStore& target, const SourceStore& previous) {
    std::unordered_map<std::string, const SourceRecord*, TextOps::OrdinalIgnoreCaseHash,
                       TextOps::OrdinalIgnoreCaseEqual>
        byIdentifier;
    if (!previous.Sources || !target.Sources) {
        return;
    }
    // A source without an identifier matches nothing.
    for (const auto& source : *previous.Sources) {
        // Keys ignore case, so two previous sources whose identifiers differ in case alone also
        // count as duplicates and raise the error.
        if (source.Identifier && !byIdentifier.emplace(*source.Identifier, &source).second) {
            throw Lumapak::Core::ArgumentError("An item with the same key has already been added. Key: " +
                                               *source.Identifier);
        }
    }
    for (auto& source : *target.Sources) {
        const auto found = source.Identifier ? byIdentifier.find(*source.Identifier) : byIdentifier.end();
        if (found == byIdentifier.end()) {
            // A source that is new in the export keeps the values it came with.
            continue;
        }
        source.LastUpdate = found->second->LastUpdate;
        source.SourceVersion = found->second->SourceVersion;
        source.ETag = found->second->ETag;
        source.LastModified = found->second->LastModified;
    }
}

} // namespace Vestrel::Tamsel::Core
