#pragma once
// Where the built-in core keeps its files (the application root and its two layouts) and where its
// list of sources comes from: its own "sources.json", WinGet's packaged "user_sources" and
// "sources_metadata" when the root is App Installer's data folder, a mirror of the system winget's
// sources, or the system winget itself. Every call works on disk at once and keeps nothing in
// memory; files are written whole through the platform's atomic replace.
//
// Text rules are invariant: names compare ordinally ignoring case, numbers and dates of the
// packaged files are read by invariant rules.

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include "Lumapak/Core/Text/Strings.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vestrel::Tamsel::Core {

// The source mode in force after loading.
enum class EffectiveSourceMode : std::int32_t {
    // The core's own list: "sources.json" or WinGet's packaged files.
    Private = 0,
    // The system winget's export, read afresh each time and never stored.
    SystemWingetDirect = 1,
    // The mirror files "system-sources.json" and "system-sources.stamp".
    SystemWingetMirror = 2,
};

// What changed in a store that is saved. In the packaged layout only a change of the sources
// themselves rewrites WinGet's "user_sources"; a refresh's new cache metadata goes to
// "sources_metadata" alone, so the user's own source settings are never rewritten by a refresh.
enum class SourceStoreChange { CacheMetadata, Sources };

// One entry of a packaged YAML file: keys compare ignoring case; a later value of a key replaces
// the earlier one.
using YamlEntry = std::map<std::string, std::string, Lumapak::Core::Text::OrdinalIgnoreCaseLess>;

class SourceStoreManager {
public:
    // --- Application root and layout -------------------------------------------------------

    // The full path of the root to use: `appRoot` (made absolute from the current directory) when it
    // is not absent or blank; else, with a package identity, LocalApplicationData/"Packages"/
    // "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe"/"LocalState"; else LocalApplicationData/
    // "Vestrel"/"Tamsel". Every call below that takes a root passes it through this first.
    static std::filesystem::path NormalizeAppRoot(const Text& appRoot);
    static std::filesystem::path NormalizeAppRoot(const std::filesystem::path& appRoot);
    // Whether the process runs with a package identity (the platform's answer).
    static bool HasCurrentPackageIdentity();
    // True when the root's last three folders are "Packages", "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe"
    // and "LocalState" (ignoring case) with a further folder above "Packages": App Installer's own data
    // folder, where the core shares WinGet's files.
    static bool UsesPackagedLayout(const std::filesystem::path& appRoot);
    // Creates the root and, in the packaged layout, the file cache root and the folder of
    // "user_sources"; in the private layout the folder "sources". Existing folders are no error;
    // a failure raises FileError or AccessError.
    static void EnsureAppDirs(const std::filesystem::path& appRoot);

    // --- Paths --------------------------------------------------------------------------------

    // One source's state folder. Private layout: root/"sources"/<Name>, or <Identifier> when
    // `byIdentifier`; packaged layout: root/<source type text>/<Identifier>. Each name passes through
    // SanitizePathSegment. A kind without a type text raises InvalidOperationError "Unsupported
    // source kind: <kind>" in the packaged layout.
    static std::filesystem::path SourceStateDir(const SourceRecord& source, const std::filesystem::path& appRoot,
                                                bool byIdentifier);
    // The source's "installed.db": in its state folder (private), root/<Identifier>/"installed.db"
    // (packaged).
    static std::filesystem::path SourceInstalledDbPath(const SourceRecord& source, const std::filesystem::path& appRoot,
                                                       bool byIdentifier);
    // root/"pins.db" (private) or root/"pinning.db" (packaged).
    static std::filesystem::path PinsDbPath(const std::filesystem::path& appRoot);
    // root/"Microsoft"/"Windows Package Manager" in both layouts.
    static std::filesystem::path GetPackagedFileCacheRoot(const std::filesystem::path& appRoot);
    // root/"system-sources.json" and root/"system-sources.stamp" in both layouts.
    static std::filesystem::path SystemWingetMirrorStorePath(const std::filesystem::path& appRoot);
    static std::filesystem::path SystemWingetMirrorExportStampPath(const std::filesystem::path& appRoot);
    // A text safe as one folder name below its parent: "\\", "/", ":", "*", "?", "\"", "<", ">", "|"
    // and control characters become "_", so do trailing dots and blanks (so "." and ".." never name
    // the folder or its parent); a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case,
    // with or without extension) gets a leading "_"; the empty text becomes "_".
    static std::string SanitizePathSegment(std::string_view text);

    // --- The core's own store -------------------------------------------------------------------

    // The packaged files (when the layout is packaged and they give a store), else "sources.json",
    // else SourceStore::Default() (never written here). A "sources.json" holding null counts as
    // missing; an unreadable or malformed one raises (FileError, AccessError, InvalidDataError).
    static SourceStore Load(const std::filesystem::path& appRoot);
    // The store and the mode in force for a requested mode: the system winget's export
    // (SystemWingetDirect) whenever UsesSystemWingetSourceCommands; Private: Load; SystemWingetMirror:
    // the mirror file, or a refresh when there is none (failures raise); Auto: as SystemWingetMirror,
    // but any failure there gives (Load, Private) without a report.
    static std::pair<SourceStore, EffectiveSourceMode> LoadEffective(const std::filesystem::path& appRoot,
                                                                     SourceMode requested);
    // True in the packaged layout when "user_sources" exists and is a secure-settings stub: WinGet's
    // sources can then only be read and changed through winget.
    static bool UsesSystemWingetSourceCommands(const std::filesystem::path& appRoot);
    // Writes the core's own list: refused with InvalidOperationError "System WinGet source settings
    // must be modified through winget." (nothing written) when UsesSystemWingetSourceCommands; the
    // packaged files in the packaged layout (SavePackagedStore with `change`); else root/"sources.json"
    // (the root is not created here).
    static void Save(const SourceStore& store, const std::filesystem::path& appRoot,
                     SourceStoreChange change = SourceStoreChange::CacheMetadata);

    // --- The system winget mirror ---------------------------------------------------------------

    // True when both mirror files exist and the stamp's last write (UTC) lies at least zero and less
    // than `maxAge` before the clock's current UTC time (a stamp in the future is stale).
    static bool SystemWingetMirrorIsFresh(const std::filesystem::path& appRoot, std::chrono::milliseconds maxAge);
    // Exports the system winget's sources, carries the previous mirror's (else the defaults') cache
    // metadata over by identifier, writes the mirror and its stamp and answers the new store. A failing
    // export or merge raises and leaves the old mirror files as they were.
    static SourceStore RefreshSystemWingetMirrorStore(const std::filesystem::path& appRoot);
    // The mirror file's store; none when the file is missing. A file holding null raises
    // InvalidOperationError "Failed to parse system WinGet mirror source store."; other faults raise as
    // Load's do.
    static std::optional<SourceStore> LoadSystemWingetMirrorStore(const std::filesystem::path& appRoot);
    // Creates the root when missing and writes "system-sources.json".
    static void SaveSystemWingetMirrorStore(const std::filesystem::path& appRoot, const SourceStore& store);
    // Writes the clock's current UTC time into "system-sources.stamp"; a file failure is ignored
    // (the mirror then counts as stale).
    static void StampSystemWingetMirrorExport(const std::filesystem::path& appRoot);
    // For each source of `target` whose Identifier (ignoring case) is in `previous`, copies LastUpdate,
    // SourceVersion, ETag and LastModified from there, absent values included. Two sources of `previous`
    // with one identifier raise ArgumentError.
    static void MergeSourceCacheMetadata(SourceStore& target, const SourceStore& previous);

    // --- WinGet's packaged files ------------------------------------------------------------------

    // ProgramData/"Microsoft"/"WinGet"/<the user's SID in upper case, or "UnknownSid">/"settings"/"pkg"/
    // "Microsoft.DesktopAppInstaller", the folder of "user_sources"; the root plays no part.
    static std::filesystem::path GetPackagedSecureSettingsRoot();
    static std::filesystem::path GetPackagedUserSourcesPath(const std::filesystem::path& appRoot);
    // Reads "user_sources" and root/"sources_metadata" (missing files count as no text). When
    // "user_sources" is a secure-settings stub, the system winget's export instead; else
    // ParsePackagedSourceStore. File faults raise.
    static std::optional<SourceStore> LoadPackagedStore(const std::filesystem::path& appRoot);
    // Writes "user_sources" (only for SourceStoreChange::Sources: every source of the store, then an
    // "IsTombstone: true" entry for each built-in source the store lacks, so a removal stays) and then
    // root/"sources_metadata" (the sources with any cache metadata). A kind without a type text raises
    // before anything is written; a failed "user_sources" leaves "sources_metadata" unwritten.
    static void SavePackagedStore(const std::filesystem::path& appRoot, const SourceStore& store,
                                  SourceStoreChange change = SourceStoreChange::Sources);

    // The steps of the packaged files' reader. The reader is line-oriented: indentation carries no
    // meaning, no escapes are read and comments after a value stay part of it.

    // None when both texts are absent or blank; else the defaults, changed by the entries of
    // `userSources` in order (a true "IsTombstone" removes the source of that name, a mapped entry
    // replaces or adds it), with the cache metadata of `metadata` on the sources it names, sorted:
    // not explicit first, then priority highest first, then name ordinal ignoring case.
    static std::optional<SourceStore> ParsePackagedSourceStore(const Text& userSources, const Text& metadata);
    // The entries of the text: each begins at a line starting with "- "; blank lines, "#" lines and a
    // "Sources:" line are skipped; lines before the first entry are ignored.
    static std::vector<YamlEntry> EnumerateYamlSources(const Text& text);
    // Adds "key: value" to the entry (the value trimmed and unquoted); a line without a colon, or
    // one starting with it, is ignored.
    static void AddYamlKeyValue(YamlEntry& entry, std::string_view line);
    // Drops one pair of matching surrounding double or single quotes; nothing else.
    static std::string UnquoteYamlScalar(std::string_view text);
    // The source of an entry with a non-blank "Name", a known "Type" and a non-blank "Arg"; else none.
    static std::optional<SourceRecord> TryMapSourceRecord(const YamlEntry& entry);
    // "Microsoft.PreIndexed.Package" / "Microsoft.Rest", ignoring case.
    static std::optional<SourceKind> TryMapSourceKind(std::string_view type);
    // The reverse; another kind raises InvalidOperationError "Unsupported source kind: <kind>".
    static std::string ToPackagedSourceType(SourceKind kind);
    // "Trusted" for a number above 0 or the word Trusted in any case; else "None" (also without the key).
    static std::string MapYamlTrustLevel(const YamlEntry& entry);
    // The value as a 32-bit signed number (blanks and a leading sign allowed); none otherwise.
    static std::optional<std::int32_t> GetYamlInt(const YamlEntry& entry, std::string_view key);
    // Seconds since 1970-01-01 UTC (none outside the clock's range), else an ISO 8601 date and time
    // (without zone: local), else none.
    static std::optional<UtcTime> TryGetYamlDateTime(const YamlEntry& entry, std::string_view key);
};

} // namespace Vestrel::Tamsel::Core
